// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop.h - what the window asks of the user's desktop: showing a file in the
// file manager and opening a web address in the user's browser.
#pragma once

#include <QString>
#include <QUrl>

// Shows the file selected in the desktop's file manager through
// org.freedesktop.FileManager1.ShowItems on the session bus; where no file
// manager answers there, opens the file's folder instead. Returns at once:
// false when the desktop can do neither (no file manager, no opener).
bool ShowInFileManager(const QString& path);

// Opens the address with the user's web browser; false when there is none.
bool OpenInBrowser(const QUrl& address);
