// SPDX-License-Identifier: GPL-3.0-or-later
// FolderTree.h - file steps below the program folder that never follow a
// symbolic link: each folder on the way is opened relative to the one before
// it with O_NOFOLLOW, and every write happens relative to the folder found.
// A link in the tree can then never carry a write outside it, whoever runs
// the update.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "UniqueFd.h"
#include "Utils.h"

// What a walk does with a symbolic link where a folder is wanted.
enum class LinkRule {
  kRefuse,  // the walk fails: a link in the installed tree belongs to the user
  kReplace  // the link itself is removed and a real folder made in its place:
            // the staging and backup trees belong to the update client
};

// Permission bits of a copy.
enum class ModeRule {
  kFromSource,    // backup and rollback: the copy carries the source's bits
  kKeepInstalled  // install: the replaced file's bits, or new-file bits
};

// An open folder and a name in it.
struct PlaceAt {
  UniqueFd dir;
  std::string name;
};

class FolderTree {
 public:
  // The root itself is trusted as given (it is the program's own folder).
  explicit FolderTree(const std::string& root);
  bool Ok() const { return static_cast<bool>(root_); }
  int RootFd() const { return root_.get(); }

  // Opens the folder `rel` ('/' between components, "" for the root) below
  // the root. With create, missing folders are made.
  UniqueFd OpenFolder(const std::string& rel, bool create, LinkRule rule) const;
  // The folder of `rel`'s last component, opened as OpenFolder does, and the
  // last component's name.
  std::optional<PlaceAt> Locate(const std::string& rel, bool create, LinkRule rule) const;

 private:
  UniqueFd root_;
};

// Opens the regular file name in dir for reading, never waiting on a FIFO
// (OpenRegularFile); with noFollow a link there fails to open.
UniqueFd OpenReadAt(int dir, const std::string& name, bool noFollow);
// Creates name in dir for writing, empty. A link, FIFO or device standing
// there is removed first, so the file written is always a regular file in
// dir itself and the open never waits for a reader.
UniqueFd CreateFileAt(int dir, const std::string& name, mode_t mode);
// Copies src over dst so that dst is never seen half-written: the bytes go
// to a temporary ".qtmp-" file in dst's folder, which is then renamed over
// dst (a link at dst is replaced, never followed). followSource allows the
// source's own name to be a link (an installed file may be one).
bool CopyFileAt(int srcDir, const std::string& srcName, bool followSource, int dstDir,
                const std::string& dstName, ModeRule rule);
// Writes data to name in dir the same way, synced to the disk with its
// folder before it returns.
bool WriteFileAt(int dir, const std::string& name, const std::string& data, mode_t mode);
// The MD5 digest of name in dir, a link there not followed; none when it
// cannot be read or keepGoing stopped it.
std::optional<std::string> Md5At(int dir, const std::string& name, const KeepGoing& keepGoing = {});

// Writes all of data to fd, going on after short writes and signals.
bool WriteAll(int fd, const char* data, size_t size);

// The prefix of temporary copies; a name that starts with it is never a
// file of a release.
inline constexpr char kTempPrefix[] = ".qtmp-";
