// SPDX-License-Identifier: GPL-3.0-or-later
// Manifest.h - the text format of "update.txt" and the rule that keeps every
// listed path inside the program folder.
#pragma once

#include <cstdint>
#include <string>

#include "UpdateLimits.h"
#include "UpdateProcess.h"

// Appends the entries of a manifest text to list, in order; malformed lines
// (a field longer than kManifestFieldMax among them) are skipped silently. False, with the reason, when the text as a whole is
// not a manifest: it is not text (a NUL byte, or not UTF-8), it names one
// path twice ('/' and '\' alike; letter case counts, as it does for the
// files), or it has lines with content but not one entry with an http or
// https address (an error page, say). Comments and blank lines alone are a
// manifest with nothing in it. The list is left as parsed either way.
bool ParseManifest(const std::string& text, FileList& list, std::string* reason = nullptr);

// True for UTF-8 text without NUL bytes.
bool IsUtf8Text(const std::string& text);

// True for a relative path whose components ('/' or '\' between them) are all
// non-empty and neither "." nor "..", without a leading separator or a drive
// letter, outside the folders "update" and "bakup", and clear of the names
// the client keeps for itself (".qtmp-*" anywhere, ".quorvid-*" at the top).
bool IsSafeRelativePath(const std::string& fileName);

// The relative path with '/' between folders.
std::string NativeRelativePath(const std::string& fileName);

// The stamp line that quorvid-release writes into a manifest, inside its
// signature: "# quorvid-manifest version=N expires=YYYY-MM-DDTHH:MM:SSZ".
// Readers that do not know it skip it as a comment.
struct ManifestStamp {
  bool present = false;  // a manifest without the line: version 0, no expiry
  int64_t version = 0;
  int64_t expires = 0;  // seconds since 1970, UTC
};
inline constexpr char kStampPrefix[] = "# quorvid-manifest ";
// Reads the stamp line of a manifest text; false when the line is there but
// malformed (or given twice).
bool ReadManifestStamp(const std::string& text, ManifestStamp& stamp);
// The stamp line, with its line end.
std::string FormatManifestStamp(int64_t version, int64_t expires);

// True for an address whose scheme is http or https (any letter case).
bool IsHttpAddress(const std::string& url);
