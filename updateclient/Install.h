// SPDX-License-Identifier: GPL-3.0-or-later
// Install.h - putting verified staged files in place: backup, atomic
// replacement and rollback, all of it below the program folder through
// FolderTree, so that no link there can carry a write elsewhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FolderTree.h"

// The three places of one file of a release.
enum class Root {
  kInstalled,  // the program folder itself; a link on the way is refused
  kStaged,     // "update/": downloads, kept until they are applied
  kBackup      // "bakup/": the installed file as it was before its replacement
};

// One file to put in place: its path below the program folder ('/' between
// folders, already checked) and the MD5 digest of its new content.
struct InstallEntry {
  std::string rel;
  std::string digest;
};

// The folder of a place and its name there. With create, missing folders
// are made; links in the staging and backup folders are replaced by real
// folders, a link in the installed tree makes the place unreachable.
std::optional<PlaceAt> Locate(const FolderTree& tree, Root root, const std::string& rel,
                              bool create);

// Backs up every entry's installed file first (synced to the disk), then
// replaces each entry in order. A backup that cannot be written ends the
// apply before any file is replaced; when a replacement fails (or cancelled
// is seen), what this apply replaced is put back. Either way the result is
// false and reason (when given) says why, in English. A list that names a
// file twice is refused. On success the staged files are deleted and, when
// manifestVersion is not negative, it is recorded as the version applied.
// The staged files must have been verified.
//
// A journal in "update/" names every entry before the first file is
// touched and goes only when the apply has ended one way or the other, so
// that FinishInterruptedUpdate can end an apply that was killed midway. Only
// one apply or recovery runs in a program folder at a time; a second one
// gives false at once.
bool InstallEntries(const FolderTree& tree, const std::vector<InstallEntry>& entries,
                    const std::atomic<bool>& cancelled, int64_t manifestVersion = -1,
                    std::string* reason = nullptr);

enum class Recovery {
  kNothing,     // no apply was interrupted
  kCompleted,   // an interrupted apply was finished
  kRolledBack,  // its downloads were damaged: what it replaced was put back
  kBusy         // another program is applying an update right now
};

// Called by both programs at start-up: finishes an apply that was
// interrupted (every staged file is verified against the journal before any
// is applied, else the apply is rolled back) and removes temporary copies
// that an interrupted run left in the program folder, update/ and bakup/.
Recovery FinishInterruptedUpdate(const std::string& programFolder);

// The highest manifest version applied in the program folder; 0 when none
// was recorded.
int64_t AppliedManifestVersion(const FolderTree& tree);

// Names the client keeps for itself: the journal in update/, and the
// version applied in the program folder.
inline constexpr char kJournalName[] = ".quorvid-journal";
inline constexpr char kVersionName[] = ".quorvid-version";
