// CliOptions.cpp - parsing and checking the command line of tolvix-cli.
#include "CliOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Index = formatType. Sizes and bit rates are what the window selects when
// its format box switches to that format.
const FormatDefaults kDefaults[] = {
    {"3gp", ".3gp", 128, 96, 128},
    {"mp4", ".mp4", 320, 240, 192},
    {"hd", ".mp4", 640, 360, 768},
};

const int k3gpSizes[][2] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};

// A whole decimal number in [lo, hi] and nothing else (no sign, no blanks).
bool ParseBounded(const std::string& text, long lo, long hi, int* out) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  long v = std::strtol(text.c_str(), nullptr, 10);
  if (v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

bool ParseSize(const std::string& text, int* w, int* h) {
  size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  return ParseBounded(text.substr(0, x), 1, kMaxSide, w) &&
         ParseBounded(text.substr(x + 1), 1, kMaxSide, h);
}

}  // namespace

const FormatDefaults& DefaultsOf(int formatType) { return kDefaults[formatType]; }

bool Is3gpSize(int width, int height) {
  for (const auto& s : k3gpSizes)
    if (s[0] == width && s[1] == height) return true;
  return false;
}

std::string ListOf3gpSizes() {
  std::string list;
  for (const auto& s : k3gpSizes) {
    if (!list.empty()) list += ", ";
    list += std::to_string(s[0]) + "x" + std::to_string(s[1]);
  }
  return list;
}

bool ParseCliOptions(int argc, char** argv, CliOptions* out, std::string* error) {
  CliOptions o;
  std::string sizeText, bitRateText;
  bool sizeGiven = false, bitRateGiven = false, optionsEnded = false;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      o.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      o.help = true;
      continue;
    }
    // "--name value" and "--name=value" are both accepted.
    std::string name = arg, value;
    bool hasValue = false;
    if (size_t eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    }
    if (name != "--format" && name != "--size" && name != "--bitrate" && name != "--output" &&
        name != "--jobs") {
      *error = "unknown option '" + arg + "' (see --help)";
      return false;
    }
    if (!hasValue) {
      if (i + 1 >= argc) {
        *error = name + " needs a value (see --help)";
        return false;
      }
      value = argv[++i];
    }

    if (name == "--format") {
      int found = -1;
      for (int f = 0; f < 3; ++f)
        if (value == kDefaults[f].name) found = f;
      if (found < 0) {
        *error = "--format must be 3gp, mp4 or hd, not '" + value + "'";
        return false;
      }
      o.formatType = found;
    } else if (name == "--size") {
      sizeText = value;
      sizeGiven = true;
    } else if (name == "--bitrate") {
      bitRateText = value;
      bitRateGiven = true;
    } else if (name == "--output") {
      if (value.empty()) {
        *error = "--output needs a folder";
        return false;
      }
      o.outputDir = value;
    } else {  // --jobs
      if (!ParseBounded(value, 1, kMaxJobs, &o.jobs)) {
        *error = "--jobs must be a whole number from 1 to " + std::to_string(kMaxJobs) +
                 ", not '" + value + "'";
        return false;
      }
    }
  }
  if (o.help) {
    *out = std::move(o);
    return true;
  }

  // Size and bit rate are checked once the format is known, whatever the
  // order of the options.
  const FormatDefaults& d = kDefaults[o.formatType];
  if (sizeGiven) {
    if (!ParseSize(sizeText, &o.width, &o.height)) {
      *error = "--size must be WIDTHxHEIGHT with whole numbers from 1 to " +
               std::to_string(kMaxSide) + ", not '" + sizeText + "'";
      return false;
    }
  } else {
    o.width = d.width;
    o.height = d.height;
  }
  if (o.formatType == TOLVIX_FORMAT_3GP && !Is3gpSize(o.width, o.height)) {
    *error = "3gp supports only the sizes " + ListOf3gpSizes() + ", not " +
             std::to_string(o.width) + "x" + std::to_string(o.height);
    return false;
  }
  if (bitRateGiven) {
    if (!ParseBounded(bitRateText, 1, kMaxBitRateKbps, &o.bitRateKbps)) {
      *error = "--bitrate must be a whole number of Kbps from 1 to " +
               std::to_string(kMaxBitRateKbps) + ", not '" + bitRateText + "'";
      return false;
    }
  } else {
    o.bitRateKbps = d.bitRateKbps;
  }
  if (o.files.empty()) {
    *error = "no input files (see --help)";
    return false;
  }
  *out = std::move(o);
  return true;
}

const char* HelpText() {
  return R"(Usage: tolvix-cli [OPTIONS] FILE...

Converts video files into files that mobile phones play, with the same engine
as the Quorvid window.

Options:
  --format 3gp|mp4|hd  output format (default 3gp):
                         3gp  H.263 + AMR-NB 8000 Hz mono, 15 fps, .3gp
                              default size 128x96, default bit rate 128
                         mp4  MPEG-4 Part 2 + AAC 22050 Hz mono, 20 fps, .mp4
                              default size 320x240, default bit rate 192
                         hd   H.264 + AAC 44100 Hz mono, 25 fps, .mp4
                              default size 640x360, default bit rate 768
  --size WxH           picture size in pixels, e.g. 480x272 (1 to 16384 each);
                       3gp takes only 128x96, 176x144, 352x288, 704x576 and
                       1408x1152
  --bitrate KBPS       video bit rate in Kbps (1 Kbps = 1024 bits per second),
                       1 to 2097151
  --output DIR         folder for the converted files (default: the current
                       folder); it must exist
  --jobs N             convert N files at once, each on its own thread
                       (1 to 64, default 1)
  -h, --help           show this text and exit
  --                   end of options: every later argument is a FILE

Each FILE becomes DIR/NAME-hhmmss.EXT, where NAME is the file's name without
its extension and hhmmss the local time when the file was queued. An existing
file is never overwritten: "-2", "-3", ... is added after the time instead
(clip-140509-2.3gp). Paths may be at most 375 bytes long.

Files that do not exist or that the engine cannot read are reported and
skipped; the others are still converted. On a terminal each file shows a
progress bar; otherwise progress is written as plain lines.

Ctrl-C cancels the running conversions cleanly (their files are left
incomplete) and starts no new one; a second Ctrl-C exits at once.
The engine's reasons for a failure are written to convert.log in the folder
of the tolvix-cli program.

Exit status:
  0    every file was converted
  1    at least one file was skipped or failed
  2    the command line was wrong (nothing was converted)
  130  cancelled with Ctrl-C (or SIGTERM)
)";
}
