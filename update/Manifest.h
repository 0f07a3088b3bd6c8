// Manifest.h - the text format of "update.txt" and the rule that keeps every
// listed path inside the program folder.
#pragma once

#include <string>

#include "UpdateProcess.h"

// Longest field a manifest line may hold; a line with a longer one is skipped.
constexpr size_t kManifestFieldMax = 255;

// Appends the entries of a manifest text to list, in order; malformed lines
// are skipped silently.
void ParseManifest(const std::string& text, FileList& list);

// True for a relative path whose components ('/' or '\' between them) are all
// non-empty and neither "." nor "..", without a leading separator or a drive
// letter, outside the folders "update" and "bakup", and clear of the names
// the client keeps for itself (".qtmp-*" anywhere, ".quorvid-*" at the top).
bool IsSafeRelativePath(const std::string& fileName);

// The relative path with '/' between folders.
std::string NativeRelativePath(const std::string& fileName);

// True for an address whose scheme is http or https (any letter case).
bool IsHttpAddress(const std::string& url);
