// SPDX-License-Identifier: GPL-3.0-or-later
// TerminalText.h - file names as plain and bar output shows them. A name is
// any bytes but '/' and NUL: a line end in it would forge a line of its own,
// an escape byte would drive the terminal. Such bytes are written C-style
// (\n, \t, \e, \\, \xNN), so every name stays on its line and reads back
// unambiguously.
#pragma once

#include <cstddef>
#include <string>

// Length of the valid UTF-8 sequence at s[i] (1 to 4), 0 when the byte starts
// none: a stray byte, an overlong form, a surrogate, past U+10FFFF.
size_t Utf8SequenceLength(const std::string& s, size_t i);

// `text` in the locale's codeset, escaped for a terminal line.
std::string Escaped(const std::string& text);

// A destination as the engine wrote it (UTF-8) in the locale's codeset where
// it has an exact form there, else as its UTF-8 bytes; escaped.
std::string EscapedUtf8Name(const std::string& utf8);
