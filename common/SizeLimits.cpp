// SPDX-License-Identifier: GPL-3.0-or-later
// SizeLimits.cpp - reading sizes and the tables of platform limits.
#include "SizeLimits.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace quorvid {
namespace {

// ReadTable compares names byte for byte, so allowing only lower-case letters, digits and '-' (1
// to 32 of them) rules out two spellings that differ in case.
bool IsName(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  for (char c : name)
    if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
          c == '-'))
      return false;
  return true;
}

// Merges one file into limits, so the file read last wins. A file that cannot be opened yields no
// lines and leaves limits as it was.
void ReadTable(const std::string& path, std::vector<SizeLimit>* limits) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > 4096) continue;
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] == '#') continue;
    size_t end = line.find_first_of(" \t", at);
    const std::string name = line.substr(at, end == std::string::npos ? end : end - at);
    if (end == std::string::npos || !IsName(name)) continue;
    at = line.find_first_not_of(" \t", end);
    if (at == std::string::npos) continue;
    end = line.find_first_of(" \t", at);
    SizeLimit limit;
    limit.name = name;
    // The size ends at the first blank, so a table writes 10MiB as one word; what follows the
    // blank is the description.
    if (!ParseByteSize(line.substr(at, end == std::string::npos ? end : end - at), &limit.bytes))
      continue;
    if (end != std::string::npos) {
      at = line.find_first_not_of(" \t", end);
      if (at != std::string::npos) limit.description = line.substr(at);
    }
    bool replaced = false;
    for (SizeLimit& known : *limits)
      if (known.name == limit.name) {
        // The whole entry is replaced but keeps its place in the order; a new line without a
        // description clears the old one.
        known = limit;
        replaced = true;
      }
    if (!replaced) limits->push_back(limit);
  }
}

}  // namespace

// On false, *bytes is left untouched.
bool ParseByteSize(const std::string& text, int64_t* bytes) {
  size_t digits = 0;
  bool point = false;
  while (digits < text.size() &&
         (std::isdigit(static_cast<unsigned char>(text[digits])) || (text[digits] == '.' && !point))) {
    point = point || text[digits] == '.';
    ++digits;
  }
  // Digits must stand on both sides of a point: ".5M" and "5.M" are refused, "0.5M" gives 500000.
  if (digits == 0 || digits > 20 || text[0] == '.' || text[digits - 1] == '.') return false;
  size_t unitAt = digits;
  if (unitAt < text.size() && text[unitAt] == ' ') ++unitAt;
  const std::string unit = text.substr(unitAt);
  double factor;
  if (unit.empty() || unit == "B") factor = 1;
  else if (unit == "k" || unit == "K" || unit == "kB" || unit == "KB") factor = 1e3;
  else if (unit == "M" || unit == "MB") factor = 1e6;
  else if (unit == "G" || unit == "GB") factor = 1e9;
  else if (unit == "KiB" || unit == "kiB") factor = 1024.0;
  else if (unit == "MiB") factor = 1024.0 * 1024;
  else if (unit == "GiB") factor = 1024.0 * 1024 * 1024;
  else return false;
  // A bare number is a count of bytes: whole.
  if (factor == 1 && point) return false;
  const double value = std::strtod(text.substr(0, digits).c_str(), nullptr) * factor;
  // The range is checked before the cast, so the value fits int64_t. "0.0001k" comes to 0.1 and is
  // refused; "1.0005k" comes to 1000.5 and is cut to 1000.
  if (!(value >= 1) || value > static_cast<double>(kLargestSizeLimit)) return false;
  *bytes = static_cast<int64_t>(std::floor(value));
  return true;
}

// Kilobytes are cut, not rounded: 999999 gives "999 kB", never "1000 kB". Megabytes are rounded to
// one decimal, so 9840000 gives "9.8 MB".
std::string ByteSizeText(int64_t bytes) {
  char text[32];
  if (bytes >= 1000000)
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  else if (bytes >= 1000)
    std::snprintf(text, sizeof text, "%lld kB", static_cast<long long>(bytes / 1000));
  else
    std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes));
  return text;
}

// A relative XDG_CONFIG_HOME counts as unset and HOME is tried instead.
std::string UserSizeLimitsPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + "/quorvid/size-limits.txt";
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return {};
  return std::string(home) + "/.config/quorvid/size-limits.txt";
}

// The installed table must be read first: the second read overrides its entries in place and
// appends new names.
std::vector<SizeLimit> LoadSizeLimits(const std::string& programFolder) {
  std::vector<SizeLimit> limits;
  ReadTable(programFolder + "/size-limits.txt", &limits);
  const std::string own = UserSizeLimitsPath();
  if (!own.empty()) ReadTable(own, &limits);
  return limits;
}

}  // namespace quorvid
