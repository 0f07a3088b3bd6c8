// SPDX-License-Identifier: GPL-3.0-or-later
// LogFile.cpp - safe opening, dated lines and rotation of the programs' logs.
#include "LogFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace quorvid {
namespace {

// What root may write: a folder of its own. Anyone else writes where the
// folder's permissions let it, as any other file of theirs.
bool FolderIsFit(int dir) {
  struct stat st;
  if (fstat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return geteuid() != 0 || st.st_uid == 0;
}

// Opens NAME in `dir` for appending, creating it. O_NOFOLLOW: never through
// a link; O_NONBLOCK: a FIFO without a reader fails at once instead of
// waiting for one; the checks after the open refuse whatever else is not a
// plain file of this user's.
int OpenIn(int dir, const std::string& name) {
  int fd =
      openat(dir, name.c_str(),
             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat st;
  bool fit = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (fit && geteuid() == 0) fit = st.st_uid == 0 && st.st_nlink == 1;
  if (!fit) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string LogStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%m/%d/%y %H:%M:%S", &local);
  return stamp;
}

LogFile::~LogFile() { Close(); }

bool LogFile::Open(const std::string& folder, const std::string& name, long capBytes) {
  Close();
  if (folder.empty() || name.empty() || name.find('/') != std::string::npos) return false;
  dir_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_ >= 0 && FolderIsFit(dir_)) fd_ = OpenIn(dir_, name);
  if (fd_ < 0) {
    Close();
    return false;
  }
  name_ = name;
  cap_ = capBytes;
  return true;
}

void LogFile::Close() {
  if (fd_ >= 0) close(fd_);
  if (dir_ >= 0) close(dir_);
  fd_ = dir_ = -1;
}

void LogFile::RotateWhenFull() {
  struct stat mine;
  if (fstat(fd_, &mine) != 0 || mine.st_size < cap_) return;
  if (flock(fd_, LOCK_EX) != 0) return;
  // Another process may have moved it while this one waited for the lock:
  // then the name already holds a new log, and only that is opened.
  struct stat named;
  if (fstatat(dir_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == mine.st_dev && named.st_ino == mine.st_ino)
    renameat(dir_, name_.c_str(), dir_, (name_ + ".1").c_str());
  const int fresh = OpenIn(dir_, name_);
  flock(fd_, LOCK_UN);
  if (fresh < 0) return;  // the full log goes on rather than none
  close(fd_);
  fd_ = fresh;
}

void LogFile::Write(std::string_view text) {
  if (fd_ < 0) return;
  RotateWhenFull();
  std::string line = LogStamp();
  line += ": ";
  line.append(text);
  // One write, so that lines of processes sharing the log do not interleave.
  for (size_t done = 0; done < line.size();) {
    ssize_t n = write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace quorvid
