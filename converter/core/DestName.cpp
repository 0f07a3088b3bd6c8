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
