// TolvixProfiles.h - the three output formats as the engine writes them and as
// every front end offers them: name, file extension, frame and sample rate,
// the default picture size and bit rate, and the only sizes 3GP takes.
//
// The engine, tolvix-cli and the converter window all read this one table, so
// a format changes in one place.
#pragma once

#include <string>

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
};

// Index = TaskItem.formatType.
inline constexpr FormatInfo kFormats[] = {
    {"3gp", ".3gp", 15, 8000, {128, 96}, 128},    // TOLVIX_FORMAT_3GP
    {"mp4", ".mp4", 20, 22050, {320, 240}, 192},  // TOLVIX_FORMAT_MP4
    {"hd", ".mp4", 25, 44100, {640, 360}, 768},   // TOLVIX_FORMAT_HD_MP4
};
inline constexpr int kFormatCount = sizeof kFormats / sizeof kFormats[0];
static_assert(kFormatCount == TOLVIX_FORMAT_HD_MP4 + 1);

constexpr bool IsFormatType(int formatType) { return formatType >= 0 && formatType < kFormatCount; }

constexpr bool IsValid3gpSize(int width, int height) {
  for (const PictureSize& s : k3gpSizes)
    if (s.width == width && s.height == height) return true;
  return false;
}

inline std::string SizeText(PictureSize size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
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

}  // namespace tolvix
