// SPDX-License-Identifier: GPL-3.0-or-later
// CliOptions.h - the command line of tolvix-cli: what it accepts, the defaults
// each format starts from (the engine's own format table), and the one-line
// messages for everything it refuses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Tolvix.h"
#include "TolvixTask.h"

// How progress is shown: bars on a terminal and plain lines elsewhere, plain
// lines always, or one JSON object a line for scripts.
enum class ProgressMode { kAuto, kPlain, kJson };

// tolvix-cli turns the size to a portrait picture's shape unless told not to.
inline TolvixOptions DefaultCliJobOptions() {
  TolvixOptions options = tolvix::DefaultOptions();
  options.flags |= TOLVIX_OPT_TURN_SIZE;
  return options;
}

struct CliOptions {
  int formatType = TOLVIX_FORMAT_3GP;
  int width = 0;  // 0 until set: the format's default applies
  int height = 0;
  int bitRateKbps = 0;  // 0 until set: the format's default applies
  bool keepAspect = true;
  // Every job's choices beyond its record: the turn (on unless --no-turn),
  // --start and --end (seconds; 0 and 0: the whole clip, an end of 0: to
  // the clip's end), --max-size (bytes; 0: no limit) and the subtitles.
  TolvixOptions jobOptions = DefaultCliJobOptions();
  std::string outputDir = ".";
  int jobs = 0;  // 0: AutomaticJobs picks
  bool recursive = false;
  std::string fromFile;  // --from: a file of paths, "-" for standard input
  ProgressMode progress = ProgressMode::kAuto;
  bool dryRun = false;   // --dry-run: expected sizes only, nothing converted
  bool help = false;
  bool version = false;
  std::vector<std::string> files;  // files and folders as given
};

// The size and bit rate are checked by the format table's own checks
// (TolvixProfiles.h); this bounds only the job count.
inline constexpr int kMaxJobs = 64;

// Parses argv. On a usage error returns false with a one-line message in
// *error (without the program-name prefix). Fills in the format's defaults
// for size and bit rate that were not given.
bool ParseCliOptions(int argc, char** argv, CliOptions* out, std::string* error);

// How many files convert at once when --jobs is not given, from the cores
// this process may use and what each job asks of them.
int AutomaticJobs(const CliOptions& options);

std::string HelpText();
std::string VersionText();
