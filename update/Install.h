// Install.h - putting verified staged files in place: backup, atomic
// replacement and rollback, all of it below the program folder through
// FolderTree, so that no link there can carry a write elsewhere.
#pragma once

#include <atomic>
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

// Backs up and replaces each entry in order; when a replacement fails (or
// cancelled is seen), puts back what this apply replaced and gives false.
// On success the staged files are deleted. The staged files must have been
// verified.
bool InstallEntries(const FolderTree& tree, const std::vector<InstallEntry>& entries,
                    const std::atomic<bool>& cancelled);
