// SPDX-License-Identifier: GPL-3.0-or-later
// IniFile.cpp - the settings file reader and writer of the converter window.
#include "IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QSaveFile>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

namespace {

constexpr size_t kMaxValue = 2047;
// Settings take a few hundred bytes; anything far larger is not a settings
// file, and reading it whole (five times a load) would cost the window dear.
constexpr off_t kMaxFileSize = 1 << 20;

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// One line of the file as read: its text without the line end.
struct Line {
  std::string text;
};

struct Parsed {
  std::vector<Line> lines;
  std::string eol = "\n";   // the style the file already uses
  bool endsWithEol = true;  // whether the last line had a line end
};

Parsed Parse(const std::string& bytes) {
  Parsed p;
  size_t first = bytes.find('\n');
  if (first != std::string::npos && first > 0 && bytes[first - 1] == '\r') p.eol = "\r\n";
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    if (end == std::string::npos) {
      p.lines.push_back({bytes.substr(pos)});
      p.endsWithEol = false;
      break;
    }
    std::string text = bytes.substr(pos, end - pos);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    p.lines.push_back({std::move(text)});
    pos = end + 1;
  }
  return p;
}

// "[name]" gives name; anything else gives false.
bool SectionName(const std::string& line, std::string* name) {
  std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return false;
  size_t close = t.find(']');
  if (close == std::string::npos) return false;
  *name = Trim(t.substr(1, close - 1));
  return true;
}

bool KeyOf(const std::string& line, std::string* key, std::string* value) {
  size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  *key = Trim(line.substr(0, eq));
  if (value) *value = Trim(line.substr(eq + 1));
  return true;
}

// Index range [begin, end) of the lines that belong to `section` (after its
// header), or begin == npos when the section is not there.
struct Range {
  size_t header = std::string::npos;
  size_t end = 0;
};

Range FindSection(const Parsed& p, const std::string& section) {
  Range r;
  std::string name;
  for (size_t i = 0; i < p.lines.size(); ++i) {
    if (!SectionName(p.lines[i].text, &name)) continue;
    if (r.header != std::string::npos) {
      r.end = i;
      return r;
    }
    if (SameName(name, section)) r.header = i;
  }
  r.end = p.lines.size();
  return r;
}

// A settings file is a regular file (a link to one counts) of at most
// kMaxFileSize bytes. A pipe would block the window, a device would never
// end, and neither may be written through.
bool IsUsableSettingsFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_size <= kMaxFileSize;
}

// False when the file cannot be read (missing, a folder, denied, not a usable
// settings file): the reader then gives the defaults, as for a missing file.
bool ReadFile(const std::string& path, std::string* bytes) {
  bytes->clear();
  // Non-blocking, so that opening a pipe returns at once; fstat then tells
  // what was opened.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && IsUsableSettingsFile(st);
  char buffer[4096];
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    bytes->append(buffer, static_cast<size_t>(n));
    // The file grew since fstat: still never more than the limit.
    if (bytes->size() > static_cast<size_t>(kMaxFileSize)) ok = false;
  }
  ::close(fd);
  if (!ok) bytes->clear();
  return ok;
}

// Whether a write may replace the file at `path`: it is not there yet, or it
// is a usable settings file (a dangling link is not).
bool MayWrite(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  return ::stat(path.c_str(), &st) == 0 && IsUsableSettingsFile(st);
}

}  // namespace

int32_t StrToIntDef(const std::string& text, int32_t fallback) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return fallback;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    int digit;
    char c = text[i];
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return fallback;
    value = value * base + digit;
    if (value > 0xFFFFFFFFull) return fallback;
  }
  if (base == 10) {
    // Decimal stays within the signed range; hexadecimal may use all 32 bits.
    if (negative ? value > 2147483648ull : value > 2147483647ull) return fallback;
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(value))
                    : static_cast<int32_t>(value);
  }
  auto bits = static_cast<uint32_t>(value);
  if (negative) bits = 0u - bits;
  return static_cast<int32_t>(bits);
}

IniFile::IniFile(std::string path) : path_(std::move(path)) {}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& fallback) const {
  std::string bytes;
  if (!ReadFile(path_, &bytes)) return fallback;
  Parsed p = Parse(bytes);
  Range r = FindSection(p, section);
  if (r.header == std::string::npos) return fallback;
  std::string k, v;
  for (size_t i = r.header + 1; i < r.end; ++i) {
    if (!KeyOf(p.lines[i].text, &k, &v) || !SameName(k, key)) continue;
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    if (v.size() > kMaxValue) v.resize(kMaxValue);
    return v;
  }
  return fallback;
}

int32_t IniFile::ReadInteger(const std::string& section, const std::string& key,
                             int32_t fallback) const {
  std::string v = ReadString(section, key, "");
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) v = "$" + v.substr(2);
  return StrToIntDef(v, fallback);
}

void IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
  if (!MayWrite(path_)) throw IniFileError("Unable to write to " + path_);
  std::string bytes;
  ReadFile(path_, &bytes);  // a missing file is created by the first write
  Parsed p = Parse(bytes);
  const std::string newLine = key + "=" + value;
  Range r = FindSection(p, section);
  if (r.header == std::string::npos) {
    p.lines.push_back({"[" + section + "]"});
    p.lines.push_back({newLine});
    p.endsWithEol = true;
  } else {
    std::string k;
    bool replaced = false;
    size_t lastEntry = r.header;
    for (size_t i = r.header + 1; i < r.end; ++i) {
      if (!Trim(p.lines[i].text).empty()) lastEntry = i;
      if (KeyOf(p.lines[i].text, &k, nullptr) && SameName(k, key)) {
        p.lines[i].text = newLine;
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      p.lines.insert(p.lines.begin() + static_cast<std::ptrdiff_t>(lastEntry + 1), {newLine});
      if (lastEntry + 1 == p.lines.size() - 1) p.endsWithEol = true;
    }
  }
  std::string out;
  for (size_t i = 0; i < p.lines.size(); ++i) {
    out += p.lines[i].text;
    if (i + 1 < p.lines.size() || p.endsWithEol) out += p.eol;
  }

  // A temporary file renamed over the old one: a crash never leaves a
  // half-written settings file. Where the folder refuses new files but the
  // file itself may be written, it is written in place.
  QSaveFile file(QFile::decodeName(path_.c_str()));
  file.setDirectWriteFallback(true);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(out.data(), static_cast<qint64>(out.size())) != static_cast<qint64>(out.size()) ||
      !file.commit())
    throw IniFileError("Unable to write to " + path_);
}

void IniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}
