// CliOptions.h - the command line of tolvix-cli: what it accepts, the defaults
// each format starts from (the same as the window's format switch), and the
// one-line messages for everything it refuses.
#pragma once

#include <string>
#include <vector>

#include "Tolvix.h"

struct CliOptions {
  int formatType = TOLVIX_FORMAT_3GP;
  int width = 0;        // 0 until set: the format's default applies
  int height = 0;
  int bitRateKbps = 0;  // 0 until set: the format's default applies
  std::string outputDir = ".";
  int jobs = 1;
  bool help = false;
  std::vector<std::string> files;
};

// Limits that keep every value inside what the engine's 32-bit fields and its
// buffer arithmetic (7 x width x height) can hold.
inline constexpr int kMaxSide = 16384;
inline constexpr int kMaxBitRateKbps = 0x7fffffff / 1024;  // x 1024 still fits int32
inline constexpr int kMaxJobs = 64;

struct FormatDefaults {
  const char* name;       // as given to --format
  const char* extension;  // of the destination file
  int width, height, bitRateKbps;
};
const FormatDefaults& DefaultsOf(int formatType);

// Parses argv. On a usage error returns false with a one-line message in
// *error (without the program-name prefix). Fills in the format's defaults
// for size and bit rate that were not given.
bool ParseCliOptions(int argc, char** argv, CliOptions* out, std::string* error);

// "128x96, 176x144, ..." - the sizes the 3GP profile accepts.
std::string ListOf3gpSizes();
bool Is3gpSize(int width, int height);

const char* HelpText();
