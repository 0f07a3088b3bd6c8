// SPDX-License-Identifier: GPL-3.0-or-later
// DestName.cpp - destination names "base-hhnnss.ext", kept apart so that two
// tasks never write the same file.
//
// Only '/' separates folders; '\' and ':' are ordinary file-name bytes, and a
// UTF-8 or GBK trail byte is never '/', so a name needs no multi-byte care.
#include "DestName.h"

#include <algorithm>
#include <cstdio>
#include <string>

std::string FileNamePart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string BaseName(const std::string& fileName) {
  size_t dot = fileName.rfind('.');
  return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

std::string MakeDestPath(const std::string& folder, const std::string& srcPath,
                         const std::string& ext, const std::tm& now,
                         const std::function<bool(const std::string&)>& isTaken,
                         int* number) {
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d%02d%02d", now.tm_hour % 100, now.tm_min % 100,
                now.tm_sec % 100);
  std::string prefix = folder;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  prefix += BaseName(FileNamePart(srcPath)) + "-" + stamp;

  int n = number ? std::max(*number, 1) : 1;
  if (n > kMaxDestNameNumber) return {};
  auto numbered = [&] { return n == 1 ? prefix + ext : prefix + "-" + std::to_string(n) + ext; };
  std::string candidate = numbered();
  // A bound keeps a predicate that never lets go from freezing the caller.
  while (isTaken && isTaken(candidate)) {
    if (++n > kMaxDestNameNumber) return {};
    candidate = numbered();
  }
  if (number) *number = n;
  return candidate;
}

namespace {

bool AllDigits(const std::string& s, size_t from, size_t to) {
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

}  // namespace

std::string NumberedDestPath(const std::string& path, int n) {
  const size_t slash = path.rfind('/');
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < nameAt) dot = path.size();
  std::string stem = path.substr(0, dot);
  // "-hhnnss-N": the number goes, the stamp stays.
  const size_t dash = stem.rfind('-');
  if (dash != std::string::npos && dash > nameAt && AllDigits(stem, dash + 1, stem.size())) {
    const size_t stampDash = stem.rfind('-', dash - 1);
    if (stampDash != std::string::npos && stampDash >= nameAt && dash - stampDash == 7 &&
        AllDigits(stem, stampDash + 1, dash))
      stem.resize(dash);
  }
  return stem + "-" + std::to_string(n) + path.substr(dot);
}
