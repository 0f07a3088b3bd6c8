// SPDX-License-Identifier: GPL-3.0-or-later
// Inputs.h - the sources a batch works through, one at a time as the batch
// goes: the paths of a --from list (read as it arrives, so that a list still
// being written already converts), then the files as given, each folder
// replaced by its video files (and those of its sub-folders with -r).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "CliOptions.h"

// A path that did not make it into the list, and why.
struct InputProblem {
  std::string path;
  std::string what;
};

// The video files under `folder`, sorted by their bytes. Hidden entries are
// left out, links to folders are not followed. Folders that cannot be read
// are added to *problems, and the walk goes on.
std::vector<std::string> VideoFilesIn(const std::string& folder, bool recursive,
                                      std::vector<InputProblem>* problems);

// Opens the --from list ("-" is standard input); false with a usage message
// when it cannot be opened. -1 in *fd when there is no list.
bool OpenSourceList(const CliOptions& options, int* fd, std::string* error);

class SourceStream {
 public:
  // Takes over listFd (-1: no list). `stop` ends a wait for more of the list.
  SourceStream(const CliOptions& options, int listFd, const std::atomic<bool>& stop);
  ~SourceStream();
  SourceStream(const SourceStream&) = delete;
  SourceStream& operator=(const SourceStream&) = delete;

  // The next source; false when there is none left (or `stop` was raised).
  // A list entry is split at NUL bytes when a NUL comes within the list's
  // first 4096 bytes (no path is longer), otherwise at line ends (a CR before
  // the LF goes too). Empty entries are dropped; an entry longer than 4096
  // bytes is refused (in *problems) as soon as it is, and never kept whole.
  bool Next(std::string* path, std::vector<InputProblem>* problems);

 private:
  bool NextGiven(std::string* path, std::vector<InputProblem>* problems);
  bool NextListEntry(std::string* entry, std::vector<InputProblem>* problems);
  bool ReadMore(std::vector<InputProblem>* problems);

  const CliOptions& options_;
  const std::atomic<bool>& stop_;
  int fd_;
  std::string buf_;
  size_t pos_ = 0;
  size_t scanned_ = 0;     // buf_ before this holds no separator after pos_
  bool longEntry_ = false;  // passing over the rest of a refused entry
  enum class Split { kUnknown, kNul, kLines } split_ = Split::kUnknown;
  bool listDone_;
  size_t nextFile_ = 0;                // next of options_.files
  std::vector<std::string> inFolder_;  // a folder's video files still to hand out
  size_t nextInFolder_ = 0;
};
