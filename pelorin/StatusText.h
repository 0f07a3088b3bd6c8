// SPDX-License-Identifier: GPL-3.0-or-later
// StatusText.h - the updater's status lines in the interface's language.
#pragma once

#include <QString>
#include <string>

// The status line for a text of the update run (UTF-8, written in Chinese by
// the update client and the window), translated when a translation is
// installed; a text the translation does not know is shown as it is.
QString StatusText(const std::string& text);
