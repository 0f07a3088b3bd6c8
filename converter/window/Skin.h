// SPDX-License-Identifier: GPL-3.0-or-later
// Skin.h - the window's look: a style sheet built into the program and the
// interface font.
#pragma once

#include <QFont>
#include <QString>

// The style sheet laid over the main window (the task rows are drawn by the
// window itself and are left alone).
QString SkinStyleSheet();

// 12 pixels high, "宋体" where it is installed, else a CJK face that is.
QFont InterfaceFont();
