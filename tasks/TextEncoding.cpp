// SPDX-License-Identifier: GPL-3.0-or-later
// TextEncoding.cpp - code-page conversions through iconv, lenient on purpose:
// bad input bytes are replaced, unrepresentable characters become the target's
// default character, and only an impossible conversion gives "".
#include "TextEncoding.h"

#include <iconv.h>
#include <langinfo.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr char16_t kReplacement = 0xFFFD;

bool IsUtf8Name(const std::string& name) {
  return name == "UTF-8" || name == "utf-8" || name == "UTF8" || name == "utf8";
}

// The program's code page numbers as iconv charset names.
std::string CharsetOf(unsigned codePage) {
  switch (codePage) {
    case 0: {
      // Paths and settings are in the locale's codeset. A C/POSIX
      // locale reports plain ASCII; like Qt 6 we take UTF-8 there, so that
      // Chinese file names survive on a machine with no locale set.
      const char* codeset = nl_langinfo(CODESET);
      if (!codeset || !*codeset || std::strcmp(codeset, "ANSI_X3.4-1968") == 0 ||
          std::strcmp(codeset, "ASCII") == 0)
        return "UTF-8";
      return codeset;
    }
    case 65001:
      return "UTF-8";
    case 936:
      return "GBK";
    default:
      return "CP" + std::to_string(codePage);
  }
}

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Runs iconv over in[0, inLen) and appends to out. onBad is called with the
// unconverted rest when iconv stops on an invalid or unrepresentable sequence;
// it appends its replacement to out and returns how many input bytes to skip
// (at least one).
template <typename OnBad>
void Pump(iconv_t cd, const char* in, size_t inLen, std::string& out, OnBad onBad) {
  char buf[1024];
  char* src = const_cast<char*>(in);
  size_t left = inLen;
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    size_t rc = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, dst - buf);
    if (rc != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ (a bad or unrepresentable sequence) or EINVAL (cut off at the end).
    size_t skip = onBad(src, left, out);
    if (skip > left) skip = left;
    src += skip;
    left -= skip;
  }
  // Flush any shift state the target encoding keeps.
  char* dst = buf;
  size_t room = sizeof buf;
  iconv(cd, nullptr, nullptr, &dst, &room);
  out.append(buf, dst - buf);
}

}  // namespace

std::u16string MultiToWide(const std::string& bytes, const char* charset) {
  size_t len = std::strlen(bytes.c_str());
  if (len == 0 || !charset) return {};
  Converter conv(kUtf16, charset);
  if (!conv.ok()) return {};
  std::string raw;
  Pump(conv.get(), bytes.data(), len, raw, [](const char*, size_t, std::string& out) {
    // One replacement character per byte that cannot be decoded.
    out.append(reinterpret_cast<const char*>(&kReplacement), sizeof kReplacement);
    return size_t{1};
  });
  std::u16string wide(raw.size() / 2, u'\0');
  std::memcpy(wide.data(), raw.data(), wide.size() * 2);
  return wide.substr(0, wide.find(u'\0'));
}

std::string WideToMulti(const std::u16string& wide, const char* charset) {
  size_t len = wide.find(u'\0');
  if (len == std::u16string::npos) len = wide.size();
  if (len == 0 || !charset) return {};
  Converter conv(charset, kUtf16);
  if (!conv.ok()) return {};
  const bool toUtf8 = IsUtf8Name(charset);
  std::string out;
  Pump(conv.get(), reinterpret_cast<const char*>(wide.data()), len * 2, out,
       [toUtf8](const char* rest, size_t left, std::string& o) {
         char16_t unit = 0;
         char16_t next = 0;
         if (left >= 2) std::memcpy(&unit, rest, 2);
         if (left >= 4) std::memcpy(&next, rest + 2, 2);
         const bool pair = unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF;
         // UTF-8 can hold every character, so only a lone surrogate lands
         // here and it becomes U+FFFD; other targets get their default "?".
         o += toUtf8 ? "\xEF\xBF\xBD" : "?";
         return size_t{pair ? 4u : 2u};
       });
  return out.substr(0, std::strlen(out.c_str()));
}

std::u16string MultiToWide(const std::string& bytes, unsigned codePage) {
  return MultiToWide(bytes, CharsetOf(codePage).c_str());
}

std::string WideToMulti(const std::u16string& wide, unsigned codePage) {
  return WideToMulti(wide, CharsetOf(codePage).c_str());
}

std::string AnsiToUtf8(const std::string& ansi) {
  return WideToMulti(MultiToWide(ansi, 0u), 65001u);
}

std::string Utf8ToAnsi(const std::string& utf8) {
  return WideToMulti(MultiToWide(utf8, 65001u), 0u);
}
