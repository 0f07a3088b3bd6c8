// SPDX-License-Identifier: GPL-3.0-or-later
// DestName.h - how a task's destination file is named, shared by the window
// and tolvix-cli.
#pragma once

#include <ctime>
#include <functional>
#include <string>

// The file name part of a path: what follows its last '/'.
std::string FileNamePart(const std::string& path);
// The file name up to, not including, its last '.'; a name without '.' whole.
std::string BaseName(const std::string& fileName);

// folder + '/' (unless folder already ends with one) + base name of srcPath +
// "-" + hhnnss of `now` + ext (".3gp" or ".mp4"). Two tasks must never write the
// same file: while isTaken(path) answers true for the candidate (an existing
// file, or another task's destination), "-2", "-3", ... is added after the
// time stamp ("clip-140509-2.3gp") until it is free. "" when even
// kMaxDestNameNumber is taken. A caller that names many files with the same
// base in the same second keeps *number: in, the first number still worth
// trying (1 is the name without a number); out, the number the name got. The
// search then does not walk every taken name again.
constexpr int kMaxDestNameNumber = 9999;
std::string MakeDestPath(const std::string& folder, const std::string& srcPath,
                         const std::string& ext, const std::tm& now,
                         const std::function<bool(const std::string&)>& isTaken,
                         int* number = nullptr);

// The same destination with the number n (>= 2) in place of any number it
// carries after its time stamp: "clip-140509.3gp" and "clip-140509-3.3gp"
// both become "clip-140509-n.3gp". A name without a time stamp gets "-n"
// before its extension.
std::string NumberedDestPath(const std::string& path, int n);
