// SPDX-License-Identifier: GPL-3.0-or-later
// Manifest.cpp - splitting "update.txt" into entries.
#include "Manifest.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <unordered_set>
#include <vector>

#include "FolderTree.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// What one line held: nothing (blank or a comment), an entry, or content
// that gave no entry.
enum class LineKind { kNothing, kEntry, kSkipped };

LineKind ParseLine(std::string line, FileList& list) {
  if (line.empty() || line[0] == '#') return LineKind::kNothing;
  // The line is read as a C string: a NUL byte ends it.
  line.resize(std::min(line.size(), line.find('\0')));
  std::vector<std::string> fields;
  size_t i = 0;
  while (fields.size() < 3) {
    while (i < line.size() && IsBlank(line[i])) i++;
    if (i == line.size()) break;
    size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) i++;
    fields.push_back(line.substr(start, i - start));
  }
  if (fields.empty()) return LineKind::kNothing;
  if (fields.size() != 3) return LineKind::kSkipped;
  for (const auto& f : fields)
    if (f.size() > kManifestFieldMax) return LineKind::kSkipped;
  if (!IsSafeRelativePath(fields[1])) return LineKind::kSkipped;
  FileInfo info;
  info.url = fields[0];
  info.fileName = fields[1];
  info.digest = fields[2];
  list.push_back(std::move(info));
  return LineKind::kEntry;
}

bool Refuse(std::string* reason, const std::string& why) {
  if (reason) *reason = why;
  return false;
}

}  // namespace

bool IsUtf8Text(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c == 0) return false;
    if (c < 0x80) {
      i++;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; k++) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

bool ParseManifest(const std::string& text, FileList& list, std::string* reason) {
  if (!IsUtf8Text(text))
    return Refuse(reason, "The manifest is not text (a NUL byte or not UTF-8)");
  const size_t first = list.size();
  bool content = false;
  // CR LF, LF and CR all end a line; a last line without an end still counts.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (ParseLine(text.substr(start, end - start), list) != LineKind::kNothing) content = true;
    if (end == text.size()) break;
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  bool anyHttp = false;
  std::unordered_set<std::string> seen;
  for (size_t i = first; i < list.size(); i++) {
    anyHttp = anyHttp || IsHttpAddress(list[i].url);
    // Two entries for one file would back it up twice, the second backup
    // holding the first one's new version: the old file would be lost.
    if (!seen.insert(NativeRelativePath(list[i].fileName)).second)
      return Refuse(reason,
                    "The manifest names \"" + NativeRelativePath(list[i].fileName) + "\" twice");
  }
  if (content && !anyHttp)
    return Refuse(reason, "The answer is not a manifest: no line names a file to download");
  return true;
}

bool IsSafeRelativePath(const std::string& fileName) {
  if (fileName.empty()) return false;
  if (fileName[0] == '/' || fileName[0] == '\\') return false;
  if (fileName.size() >= 2 && fileName[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(fileName[0])))
    return false;
  size_t start = 0;
  for (bool first = true;; first = false) {
    size_t end = fileName.find_first_of("/\\", start);
    std::string part = fileName.substr(start, end == std::string::npos ? end : end - start);
    // "." names a folder, never a file; the staging and backup folders and
    // the client's own files are not part of any release.
    if (part.empty() || part == "." || part == "..") return false;
    if (part.rfind(kTempPrefix, 0) == 0) return false;
    if (first && (part == "update" || part == "bakup" || part.rfind(".quorvid-", 0) == 0))
      return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

std::string NativeRelativePath(const std::string& fileName) {
  std::string p = fileName;
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

bool IsHttpAddress(const std::string& url) {
  auto colon = url.find("://");
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme == "http" || scheme == "https";
}

bool ReadManifestStamp(const std::string& text, ManifestStamp& stamp) {
  stamp = ManifestStamp();
  const std::string prefix = kStampPrefix;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.rfind(prefix, 0) != 0) continue;
    if (stamp.present) return false;
    long long version = -1;
    int year, month, day, hour, minute, second, used = 0;
    if (std::sscanf(line.c_str() + prefix.size(), "version=%lld expires=%4d-%2d-%2dT%2d:%2d:%2dZ%n",
                    &version, &year, &month, &day, &hour, &minute, &second, &used) != 7 ||
        version < 0 || line.size() != prefix.size() + static_cast<size_t>(used) || month < 1 ||
        month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
      return false;
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    stamp.present = true;
    stamp.version = version;
    stamp.expires = timegm(&t);
  }
  return true;
}

std::string FormatManifestStamp(int64_t version, int64_t expires) {
  std::time_t when = static_cast<std::time_t>(expires);
  std::tm t{};
  gmtime_r(&when, &t);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &t);
  return std::string(kStampPrefix) + "version=" + std::to_string(version) + " expires=" + date +
         "\r\n";
}
