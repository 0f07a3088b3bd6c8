// SPDX-License-Identifier: GPL-3.0-or-later
// SizeLimits.h - sizes as people write them ("10MiB", "16M", "2.5G") and the
// table of platform limits installed with the programs (size-limits.txt in
// the program folder), which a user's own copy in the XDG config folder
// extends and overrides by name. tolvix-cli and the window read the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvid {

// The largest limit taken: far past any file a phone plays.
inline constexpr int64_t kLargestSizeLimit = int64_t{1} << 50;

// Bytes from "12345", "2.5M", "10 MiB" (k, M, G: powers of 1000; KiB, MiB,
// GiB: of 1024; also kB, MB, GB). False for anything else, a size of 0 or
// one past kLargestSizeLimit.
bool ParseByteSize(const std::string& text, int64_t* bytes);

// "9.8 MB", "512 kB", "812 B": decimal, one decimal from 1 MB on.
std::string ByteSizeText(int64_t bytes);

struct SizeLimit {
  std::string name;
  int64_t bytes = 0;
  std::string description;
};

// The installed table (folder/size-limits.txt) with the user's on top, in
// the installed table's order and then the user's new names. A line that
// cannot be read is left out, never a reason to refuse the rest.
std::vector<SizeLimit> LoadSizeLimits(const std::string& programFolder);
// The user's own table: $XDG_CONFIG_HOME/quorvid/size-limits.txt, by default
// ~/.config/quorvid/size-limits.txt; empty when there is no home.
std::string UserSizeLimitsPath();

}  // namespace quorvid
