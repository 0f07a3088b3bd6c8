// Inputs.h - the list of sources a batch works through: files as given,
// the video files of a folder (and of its sub-folders with -r), and the
// paths of a --from list.
#pragma once

#include <string>
#include <vector>

#include "CliOptions.h"

// A path that did not make it into the list, and why.
struct InputProblem {
  std::string path;
  std::string what;
};

// Splits a list of paths: at NUL bytes when the text holds one, otherwise at
// line ends (a CR before the LF goes too). Empty entries are dropped.
std::vector<std::string> SplitPathList(const std::string& text);

// The video files under `folder`, sorted by their bytes. Hidden entries are
// left out, links to folders are not followed. Folders that cannot be read
// are added to *problems, and the walk goes on.
std::vector<std::string> VideoFilesIn(const std::string& folder, bool recursive,
                                      std::vector<InputProblem>* problems);

// Every source of the batch, in order: the --from list first, then the
// arguments, each folder replaced by its video files. A list that cannot be
// read is a usage error: false with the message in *error.
bool CollectSources(const CliOptions& options, std::vector<std::string>* sources,
                    std::vector<InputProblem>* problems, std::string* error);
