// SPDX-License-Identifier: GPL-3.0-or-later
// VideoFiles.cpp - the video extensions, as patterns and as a test of a name.
#include "VideoFiles.h"

std::string VideoFilePatterns() {
  std::string patterns;
  for (const char* ext : kVideoExtensions) {
    if (!patterns.empty()) patterns += ';';
    patterns += std::string("*.") + ext;
  }
  return patterns;
}

bool HasVideoExtension(const std::string& fileName) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || fileName.find('/', dot) != std::string::npos) return false;
  // ASCII letters only: a locale's own case rules must not widen the match.
  const std::string ext = fileName.substr(dot + 1);
  for (const char* known : kVideoExtensions) {
    if (ext.size() != std::char_traits<char>::length(known)) continue;
    bool same = true;
    for (size_t i = 0; i < ext.size() && same; ++i) {
      char c = ext[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      same = c == known[i];
    }
    if (same) return true;
  }
  return false;
}
