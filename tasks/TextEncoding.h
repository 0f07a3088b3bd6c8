// SPDX-License-Identifier: GPL-3.0-or-later
// TextEncoding.h - byte strings between the locale's codeset and UTF-8, by way
// of UTF-16.
//
// Code pages by number: 0 is the locale's codeset (nl_langinfo(CODESET) after
// setlocale(LC_ALL, ""); a C/POSIX locale counts as UTF-8, as Qt 6 takes it),
// 65001 is UTF-8, 936 is GBK. Conversions go through iconv. Inputs are
// read up to their first zero; a conversion that is impossible yields "".
#pragma once

#include <string>

std::u16string MultiToWide(const std::string& bytes, unsigned codePage);
std::u16string MultiToWide(const std::string& bytes, const char* charset);
std::string WideToMulti(const std::u16string& wide, unsigned codePage);
std::string WideToMulti(const std::u16string& wide, const char* charset);

std::string AnsiToUtf8(const std::string& ansi);
std::string Utf8ToAnsi(const std::string& utf8);
