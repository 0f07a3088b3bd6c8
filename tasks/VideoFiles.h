// SPDX-License-Identifier: GPL-3.0-or-later
// VideoFiles.h - which files the program takes for videos: the window's file
// dialog offers these extensions and tolvix-cli picks them out of a folder.
#pragma once

#include <string>

// In the order the file dialog lists them.
inline constexpr const char* kVideoExtensions[] = {"MP4", "3GP", "AVI", "ASF",  "MOV",
                                                   "MPG", "VOB", "RM",  "RMVB", "WMV",
                                                   "MKV", "MTS", "FLV", "SWF",  "M4V"};

// "*.MP4;*.3GP;...;*.M4V"
std::string VideoFilePatterns();

// True when fileName ends in '.' and one of the extensions, in any letter case.
bool HasVideoExtension(const std::string& fileName);
