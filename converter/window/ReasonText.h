// SPDX-License-Identifier: GPL-3.0-or-later
// ReasonText.h - an engine reason in the window's language.
#pragma once

#include <QString>
#include <string>

// The engine's reason (one line of UTF-8, in the English of its log line) as
// the window says it: found in the engine's table of reasons by its words,
// and written in the window's language with its details (paths, times, the
// system's own message) as they were. A line the table does not know is shown
// as it is.
QString ReasonInWindowLanguage(const std::string& reasonUtf8);
