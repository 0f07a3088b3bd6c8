// SPDX-License-Identifier: GPL-3.0-or-later
// ClipTime.cpp - reading and writing times within a clip.
#include "ClipTime.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace quorvid {
namespace {

// Digits only, at least one, at most nine (no unit of a clip needs more,
// and the sum stays exact in a double).
bool Digits(const std::string& text, size_t from, size_t to) {
  if (to <= from || to - from > 9) return false;
  for (size_t i = from; i < to; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

}  // namespace

bool ParseClipTime(const std::string& text, double* seconds) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t colon = text.find(':', from);
    parts.push_back(
        text.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  if (parts.size() > 3) return false;
  // The last part may carry a fraction.
  std::string& last = parts.back();
  const size_t dot = last.find('.');
  double fraction = 0;
  if (dot != std::string::npos) {
    if (!Digits(last, dot + 1, last.size())) return false;
    fraction = std::stod("0" + last.substr(dot));
    last.resize(dot);
  }
  double total = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!Digits(parts[i], 0, parts[i].size())) return false;
    const double value = std::stod(parts[i]);
    if (i > 0 && value >= 60) return false;
    total = total * 60 + value;
  }
  *seconds = total + fraction;
  return true;
}

std::string ClipTimeText(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  const long long millis = std::llround(seconds * 1000);
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", millis / 3600000,
                millis / 60000 % 60, millis / 1000 % 60, millis % 1000);
  return text;
}

}  // namespace quorvid
