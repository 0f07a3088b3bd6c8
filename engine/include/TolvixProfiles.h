// SPDX-License-Identifier: GPL-3.0-or-later
// TolvixProfiles.h - the three output formats as the engine writes them and as
// every front end offers them: name, file extension, frame and sample rate,
// the default picture size and bit rate, the only sizes 3GP takes and the
// largest picture of the others; and the one check of a size and a bit rate.
//
// The engine, tolvix-cli and the converter window all read this one table and
// call the same checks, so a format or a limit changes in one place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Tolvix.h"

namespace tolvix {

struct PictureSize {
  int width;
  int height;
};

// H.263 codes only these picture formats (sub-QCIF, QCIF, CIF, 4CIF, 16CIF).
inline constexpr PictureSize k3gpSizes[] = {
    {128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};

struct FormatInfo {
  const char* name;       // short name, as tolvix-cli's --format takes it
  const char* extension;  // of the destination file, with its dot
  int frameRate;          // frames per second written
  int sampleRate;         // audio samples per second written (mono)
  PictureSize size;       // picture size chosen when the format is picked
  int bitRateKbps;        // video bit rate chosen with it, 1 Kbps = 1024 bit/s
  // The largest picture, either way up (a portrait picture turns it), and
  // the most 16x16 macroblocks a picture may hold (0: no count of its own).
  PictureSize largest;
  int maxMacroblocks;
};

// Index = TaskItem.formatType. H.264 stays within level 5.1's frame size, the
// highest that phones and players are made for; MPEG-4 Part 2 within 2048
// on a side, as its profiles' decoders expect. Past these the encoders take
// gigabytes and the files play nowhere.
inline constexpr FormatInfo kFormats[] = {
    {"3gp", ".3gp", 15, 8000, {128, 96}, 128, {1408, 1152}, 0},         // TOLVIX_FORMAT_3GP
    {"mp4", ".mp4", 20, 22050, {320, 240}, 192, {2048, 2048}, 0},       // TOLVIX_FORMAT_MP4
    {"hd", ".mp4", 25, 44100, {640, 360}, 768, {4096, 2304}, 36864},  // TOLVIX_FORMAT_HD_MP4
};
inline constexpr int kFormatCount = sizeof kFormats / sizeof kFormats[0];
static_assert(kFormatCount == TOLVIX_FORMAT_HD_MP4 + 1);

// What a finished file of each format is made of besides its video, as
// measured on the engine's own files (bench/size.py), and the least video
// rate worth writing. One rule, SizeModel, reads them: the expected size the
// front ends show and the budget of a size limit both come from it.
struct SizeFacts {
  int audioBitRate;         // asked of the audio encoder, bits per second
  int audioBytesPerSecond;  // what that encoder writes (AMR-NB's frames carry a header byte)
  // The container's index and headers: a fixed part, and per second of
  // output with and without an audio stream (the MP4 writer's chunk and
  // sample tables grow with the packets, and audio brings most of them).
  int fixedOverhead;
  int overheadPerSecond;
  int overheadPerSecondVideoOnly;
  // Below this many bits per pixel of each picture the pictures fall apart
  // into blocks, and the phone encoders, at their coarsest quantiser, cannot
  // get below about 0.045 on grainy footage; H.264 goes far lower.
  double leastBitsPerPixel;
  // Seconds of video rate a file holds beyond its length: the phone
  // encoders spend a few tenths of a second's worth more than the rate
  // (the first key picture, their tolerance), 3 % of a 10 s clip.
  double videoLeadSeconds;
};

inline constexpr SizeFacts kSizeFacts[] = {
    {12200, 1600, 2048, 360, 120, 0.06, 0.3},  // TOLVIX_FORMAT_3GP
    {54000, 6780, 2048, 440, 130, 0.06, 0.3},  // TOLVIX_FORMAT_MP4
    {49000, 6190, 2048, 940, 330, 0.02, 0.0},  // TOLVIX_FORMAT_HD_MP4
};
static_assert(sizeof kSizeFacts / sizeof kSizeFacts[0] == sizeof kFormats / sizeof kFormats[0]);

constexpr bool IsFormatType(int formatType) { return formatType >= 0 && formatType < kFormatCount; }

constexpr bool IsValid3gpSize(int width, int height) {
  for (const PictureSize& s : k3gpSizes)
    if (s.width == width && s.height == height) return true;
  return false;
}

inline std::string SizeText(PictureSize size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// Reads "WxH" as every front end takes it: digits, an x or X, digits, and
// nothing else (no sign, no blanks, nothing after). A side past INT32_MAX is
// no size either. Only the form is read here; whether the format takes the
// size is SizeProblem's verdict.
inline bool ParseSizeText(std::string_view text, PictureSize* size) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string_view::npos) return false;
  int sides[2] = {0, 0};
  const std::string_view parts[2] = {text.substr(0, x), text.substr(x + 1)};
  for (int i = 0; i < 2; ++i) {
    if (parts[i].empty()) return false;
    int64_t value = 0;
    for (char c : parts[i]) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
      if (value > INT32_MAX) return false;
    }
    sides[i] = static_cast<int>(value);
  }
  *size = {sides[0], sides[1]};
  return true;
}

// "128x96, 176x144, ..." with `lastJoin` (", ", " or ", " and ") before the last.
inline std::string Describe3gpSizes(const char* lastJoin) {
  std::string text;
  const int count = sizeof k3gpSizes / sizeof k3gpSizes[0];
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += i + 1 == count ? lastJoin : ", ";
    text += SizeText(k3gpSizes[i]);
  }
  return text;
}

// The reason a picture of width x height cannot be written in the format,
// empty when it can. Sides below 2 leave no 4:2:0 picture; an odd side of
// an MP4 is rounded down later, so it is checked as given.
inline std::string SizeProblem(int formatType, int width, int height) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (!IsFormatType(formatType)) return "There is no output profile " + std::to_string(formatType);
  if (formatType == TOLVIX_FORMAT_3GP) {
    if (IsValid3gpSize(width, height)) return {};
    return "3GP takes " + Describe3gpSizes(" or ") + ", not " + size;
  }
  if (width < 2 || height < 2) return "The output size " + size + " is too small";
  const FormatInfo& format = kFormats[formatType];
  const int longSide = width > height ? width : height;
  const int shortSide = width > height ? height : width;
  const int64_t macroblocks = ((width + 15LL) / 16) * ((height + 15LL) / 16);
  if (longSide > format.largest.width || shortSide > format.largest.height ||
      (format.maxMacroblocks > 0 && macroblocks > format.maxMacroblocks)) {
    std::string most = SizeText(format.largest);
    if (format.largest.width != format.largest.height) most += " either way up";
    return "The output size " + size + " is too large for " + format.name + ": at most " + most;
  }
  return {};
}

// Bit rates in Kbps of 1024 bit/s: positive, and their bits per second fit
// TaskItem.bitRate.
inline constexpr int64_t kMaxBitRateKbps = INT32_MAX / 1024;

inline std::string BitRateProblem(int64_t kbps) {
  if (kbps >= 1 && kbps <= kMaxBitRateKbps) return {};
  return "The bit rate must be from 1 to " + std::to_string(kMaxBitRateKbps) + " Kbps, not " +
         std::to_string(kbps);
}

}  // namespace tolvix
