// SPDX-License-Identifier: GPL-3.0-or-later
// PartFiles.h - the name a conversion writes under until its file is whole,
// shared by the engine, which makes such files, and by the window and
// tolvix-cli, which remove the ones a killed run left behind.
//
// A part file sits beside its destination as
//   ".<destination name>.tolvix-part-<pid>-<six letters or digits>"
// hidden, with a fixed marker, the writing process's id and a random tail.
// The writer holds an advisory lock (flock) on it for as long as it writes.
// A leftover is removed only when all of this holds: the name matches the
// pattern exactly, it is a regular file of this user (not a link, not a
// folder), the process named is gone, and nobody holds its lock. A user's
// file that merely looks like one is never touched.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace quorvid {

inline constexpr char kPartMarker[] = ".tolvix-part-";
inline constexpr size_t kPartTailLength = 6;
// Room in a 255-byte file name for the dot, the marker, a pid and the tail.
inline constexpr size_t kPartNameRoom =
    255 - 1 - (sizeof kPartMarker - 1) - 10 - 1 - kPartTailLength;

// The destination's name as the part file carries it: whole when it fits,
// else cut at a UTF-8 character's start (the cut name is only for the eye).
inline std::string PartNameStem(const std::string& destName) {
  if (destName.size() <= kPartNameRoom) return destName;
  size_t cut = kPartNameRoom;
  while (cut > 0 && (static_cast<unsigned char>(destName[cut]) & 0xC0) == 0x80) --cut;
  return destName.substr(0, cut);
}

inline std::string PartFileName(const std::string& destName, pid_t pid, const std::string& tail) {
  return "." + PartNameStem(destName) + kPartMarker + std::to_string(pid) + "-" + tail;
}

// Whether `name` is a part file's name; its writer's pid and the destination
// name it carries (possibly cut) when it is.
inline bool ParsePartFileName(const std::string& name, pid_t* pid, std::string* stem) {
  if (name.size() < 2 || name[0] != '.') return false;
  const size_t marker = name.rfind(kPartMarker);
  if (marker == std::string::npos || marker < 2) return false;
  const size_t digits = marker + sizeof kPartMarker - 1;
  const size_t dash = name.find('-', digits);
  if (dash == std::string::npos || dash == digits || dash - digits > 10) return false;
  if (name.size() != dash + 1 + kPartTailLength) return false;
  long long value = 0;
  for (size_t i = digits; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    value = value * 10 + (name[i] - '0');
  }
  if (name[digits] == '0' || value <= 0 || value > 0x7fffffff) return false;
  for (size_t i = dash + 1; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  if (pid) *pid = static_cast<pid_t>(value);
  if (stem) *stem = name.substr(1, marker - 1);
  return true;
}

// Whether the process is gone. A process of another user, or one this
// process may not signal, counts as alive.
inline bool ProcessIsGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Removes the part files that runs of this program left in `folder` when
// they were killed, and the empty file each had reserved under its
// destination's name (only when that name is still the empty file of one
// link that was there before the part file was last written). The number of
// part files removed.
inline int RemoveLeftoverPartFiles(const std::string& folder) {
  const int dirFd =
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return 0;
  DIR* dir = ::fdopendir(::dup(dirFd));
  if (!dir) {
    ::close(dirFd);
    return 0;
  }
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    pid_t pid = 0;
    std::string stem;
    if (!ParsePartFileName(name, &pid, &stem)) continue;
    if (pid == ::getpid() || !ProcessIsGone(pid)) continue;
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat part {};
    struct stat named {};
    const bool ours = ::fstat(fd, &part) == 0 && S_ISREG(part.st_mode) &&
                      part.st_uid == ::geteuid() &&
                      ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                      named.st_dev == part.st_dev && named.st_ino == part.st_ino;
    // A writer that still holds the lock is alive, whatever its pid says
    // (another pid namespace sharing the folder).
    if (ours && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlinkat(dirFd, name.c_str(), 0) == 0) {
      ++removed;
      struct stat reserved {};
      if (stem.size() < kPartNameRoom &&
          ::fstatat(dirFd, stem.c_str(), &reserved, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(reserved.st_mode) && reserved.st_size == 0 && reserved.st_nlink == 1 &&
          reserved.st_uid == ::geteuid() &&
          (reserved.st_ctim.tv_sec < part.st_ctim.tv_sec ||
           (reserved.st_ctim.tv_sec == part.st_ctim.tv_sec &&
            reserved.st_ctim.tv_nsec <= part.st_ctim.tv_nsec)))
        ::unlinkat(dirFd, stem.c_str(), 0);
    }
    ::close(fd);
  }
  ::closedir(dir);
  ::close(dirFd);
  return removed;
}

}  // namespace quorvid
