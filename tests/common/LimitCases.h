// SPDX-License-Identifier: GPL-3.0-or-later
// LimitCases.h - one table of picture sizes and bit rates with the verdict
// every front end and the engine must give them: the format table's limits
// seen from the engine, tolvix-cli and the window's settings reader.
#pragma once

#include <string>
#include <vector>

namespace limitcases {

struct LimitCase {
  int formatType;  // 0 3gp, 1 mp4, 2 hd
  int width;
  int height;
  int bitRateKbps;
  bool accepted;
  const char* why;  // words of the refusal's reason; "" when accepted
};

inline std::vector<LimitCase> Table() {
  return {
      // H.264: level 5.1's frame size, either way up.
      {2, 4096, 2304, 768, true, ""},
      {2, 2304, 4096, 768, true, ""},
      {2, 3840, 2160, 768, true, ""},
      {2, 4112, 2304, 768, false, "too large for hd: at most 4096x2304 either way up"},
      {2, 4096, 2320, 768, false, "too large for hd"},
      {2, 8192, 8192, 768, false, "too large for hd"},
      {2, 1, 240, 768, false, "too small"},
      // MPEG-4 Part 2: 2048 on a side.
      {1, 2048, 2048, 192, true, ""},
      {1, 2064, 1024, 192, false, "too large for mp4: at most 2048x2048"},
      {1, 320, 0, 192, false, "too small"},
      // 3GP: its five sizes only.
      {0, 1408, 1152, 128, true, ""},
      {0, 1152, 1408, 128, false, "3GP takes"},
      // Bit rates: positive, and x 1024 inside a 32-bit field.
      {1, 320, 240, 1, true, ""},
      {1, 320, 240, 2097151, true, ""},
      {1, 320, 240, 0, false, "from 1 to 2097151 Kbps"},
      {1, 320, 240, 2097152, false, "from 1 to 2097151 Kbps"},
  };
}

// "WxH" as a user may type it, and whether it is read as a size at all. Every
// size read is one the hd format takes, so a front end accepts exactly the
// rows read.
struct SizeForm {
  const char* text;
  bool read;
  int width;
  int height;
};

inline std::vector<SizeForm> SizeForms() {
  return {
      {"640x360", true, 640, 360},
      {"640X360", true, 640, 360},
      {"0640x0360", true, 640, 360},
      {"640x360junk", false, 0, 0},
      {"640x360p", false, 0, 0},
      {" 640x360", false, 0, 0},
      {"640x360 ", false, 0, 0},
      {"640 x 360", false, 0, 0},
      {"+640x360", false, 0, 0},
      {"-640x360", false, 0, 0},
      {"640x-360", false, 0, 0},
      {"640xX360", false, 0, 0},
      {"640x360x2", false, 0, 0},
      {"640*360", false, 0, 0},
      {"640", false, 0, 0},
      {"x360", false, 0, 0},
      {"640x", false, 0, 0},
      {"", false, 0, 0},
      // One past INT32_MAX, and a side that a 64-bit sum would wrap.
      {"2147483648x360", false, 0, 0},
      {"640x99999999999999999999", false, 0, 0},
  };
}

inline std::string SizeText(const LimitCase& c) {
  return std::to_string(c.width) + "x" + std::to_string(c.height);
}

}  // namespace limitcases
