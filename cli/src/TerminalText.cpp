// SPDX-License-Identifier: GPL-3.0-or-later
// TerminalText.cpp - escaping names for plain and bar output.
#include "TerminalText.h"

#include <langinfo.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "TextEncoding.h"

namespace {

// A C or POSIX locale is taken as UTF-8, as the rest of the program does.
bool LocaleIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return !codeset || !*codeset || std::strcmp(codeset, "UTF-8") == 0 ||
         std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || std::strcmp(codeset, "ASCII") == 0;
}

void AppendHex(std::string& out, const std::string& s, size_t from, size_t count) {
  for (size_t k = from; k < from + count; ++k) {
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned char>(s[k]));
    out += esc;
  }
}

// One ASCII byte: printable ones as they are, the rest by name or number.
void AppendAscii(std::string& out, unsigned char c) {
  switch (c) {
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case 0x1b: out += "\\e"; return;
    default: break;
  }
  if (c >= 0x20 && c < 0x7f) {
    out += static_cast<char>(c);
  } else {
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\x%02x", c);
    out += esc;
  }
}

std::string EscapedAs(const std::string& s, bool utf8) {
  std::string out;
  out.reserve(s.size());
  std::mbstate_t state{};
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      AppendAscii(out, c);
      ++i;
      continue;
    }
    size_t n;
    bool printable;
    if (utf8) {
      n = Utf8SequenceLength(s, i);
      // U+0080..U+009F are the C1 controls (0x9b alone starts a terminal
      // sequence); everything else that decodes is shown as it is.
      printable = n > 0 && !(n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0);
    } else {
      wchar_t wc;
      n = std::mbrtowc(&wc, s.data() + i, s.size() - i, &state);
      if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) {
        state = std::mbstate_t{};
        n = 0;
      }
      printable = n > 0 && std::iswprint(static_cast<wint_t>(wc));
    }
    if (n == 0) n = 1;
    if (printable)
      out.append(s, i, n);
    else
      AppendHex(out, s, i, n);
    i += n;
  }
  return out;
}

}  // namespace

size_t Utf8SequenceLength(const std::string& s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i);
  size_t n = b < 0x80                 ? 1
             : b >= 0xC2 && b <= 0xDF ? 2
             : b >= 0xE0 && b <= 0xEF ? 3
             : b >= 0xF0 && b <= 0xF4 ? 4
                                      : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  if (n == 3 && ((b == 0xE0 && byte(i + 1) < 0xA0) || (b == 0xED && byte(i + 1) >= 0xA0))) return 0;
  if (n == 4 && ((b == 0xF0 && byte(i + 1) < 0x90) || (b == 0xF4 && byte(i + 1) >= 0x90))) return 0;
  return n;
}

std::string Escaped(const std::string& text) { return EscapedAs(text, LocaleIsUtf8()); }

std::string EscapedUtf8Name(const std::string& utf8) {
  if (LocaleIsUtf8()) return EscapedAs(utf8, true);
  // Shown in the terminal's codeset only where that names the same file.
  const std::string local = Utf8ToAnsi(utf8);
  if (!local.empty() && AnsiToUtf8(local) == utf8) return EscapedAs(local, false);
  return EscapedAs(utf8, true);
}
