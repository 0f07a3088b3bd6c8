// Manifest.cpp - splitting "update.txt" into entries.
#include "Manifest.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <vector>

#include "FolderTree.h"

namespace {

// Turns manifest text into list entries and handles its stamp line. ParseManifest cuts the text
// into lines, and ParseLine appends an entry for a line only if its fields and its path pass the
// checks. ReadManifestStamp scans the same text separately for the line that FormatManifestStamp
// writes.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

void ParseLine(std::string line, FileList& list) {
  if (line.empty() || line[0] == '#') return;
  // The line is read as a C string: a NUL byte ends it.
  line.resize(std::min(line.size(), line.find('\0')));
  std::vector<std::string> fields;
  size_t i = 0;
  // Stops after three fields, so further text on the line is ignored: "u n d extra" still gives an
  // entry.
  while (fields.size() < 3) {
    while (i < line.size() && IsBlank(line[i])) i++;
    if (i == line.size()) break;
    size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) i++;
    fields.push_back(line.substr(start, i - start));
  }
  if (fields.size() != 3) return;
  for (const auto& f : fields)
    if (f.size() > kManifestFieldMax) return;
  if (!IsSafeRelativePath(fields[1])) return;
  FileInfo info;
  info.url = fields[0];
  info.fileName = fields[1];
  info.digest = fields[2];
  list.push_back(std::move(info));
}

}  // namespace

void ParseManifest(const std::string& text, FileList& list) {
  // CR LF, LF and CR all end a line; a last line without an end still counts.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      ParseLine(text.substr(start), list);
      break;
    }
    ParseLine(text.substr(start, end - start), list);
    // Skips CR LF as one end: in "a\r\nb" end is 1 and the next line starts at 3.
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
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
    // A trailing separator leaves an empty last part, so "a/" is refused below.
    std::string part = fileName.substr(start, end == std::string::npos ? end : end - start);
    // "." names a folder, never a file; the staging and backup folders and
    // the client's own files are not part of any release.
    if (part.empty() || part == "." || part == "..") return false;
    if (part.rfind(kTempPrefix, 0) == 0) return false;
    // Checked on the first part only: "update/x" is refused, "lib/update/x" is not.
    if (first && (part == "update" || part == "bakup" || part.rfind(".quorvid-", 0) == 0))
      return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// IsSafeRelativePath splits at both separators, so this conversion creates no component that it
// has not already checked.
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

// Gives true with stamp.present unset when no line has the prefix; a malformed or second stamp
// line gives false.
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
    // %n is not counted among the 7 conversions. If the closing Z is missing, sscanf still returns
    // 7 but used stays 0, so the length comparison rejects the line, as it does when text follows
    // the Z.
    if (std::sscanf(line.c_str() + prefix.size(), "version=%lld expires=%4d-%2d-%2dT%2d:%2d:%2dZ%n",
                    &version, &year, &month, &day, &hour, &minute, &second, &used) != 7 ||
        version < 0 || line.size() != prefix.size() + static_cast<size_t>(used) || month < 1 ||
        month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
      return false;
    std::tm t{};
    // tm counts years from 1900 and months from 0, so 2030-01 is stored as 130 and 0.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    stamp.present = true;
    stamp.version = version;
    // timegm reads the fields as UTC, matching the Z; mktime would shift the expiry by the local
    // time zone.
    stamp.expires = timegm(&t);
  }
  return true;
}

// The layout must stay in step with the sscanf format in ReadManifestStamp. An expires of 0 is
// written as 1970-01-01T00:00:00Z.
std::string FormatManifestStamp(int64_t version, int64_t expires) {
  std::time_t when = static_cast<std::time_t>(expires);
  std::tm t{};
  gmtime_r(&when, &t);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &t);
  return std::string(kStampPrefix) + "version=" + std::to_string(version) + " expires=" + date +
         "\r\n";
}
