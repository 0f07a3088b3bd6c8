// SPDX-License-Identifier: GPL-3.0-or-later
// LogFile.h - the one way the programs write their logs (convert.log,
// update.log): dated lines appended to a file in a folder that others may
// also write, so that nothing found under the log's name can hang a program
// or take its lines somewhere else.
#pragma once

#include <string>
#include <string_view>

namespace quorvid {

// The local date and time in front of every log line: "05/17/12 14:03:09".
std::string LogStamp();

// An appended log of one name in one folder. Opening it refuses what a log
// must not be:
//   - a link (never followed), a FIFO or device (never waited on), a folder:
//     only a regular file is written;
//   - for root: a folder another user owns (root writes no log into a tree a
//     user controls, such as that user's home under `sudo -E`), and a file
//     that is not root's own or has a second name (a hard link to a file
//     the user could not write).
// Past `capBytes` the file becomes "NAME.1" (replacing the one before) and a
// new file is begun. Several processes may share one log: the one that finds
// it full moves it while it holds a lock on it; the others then only open
// the new one. Not thread-safe: callers hold their own lock.
class LogFile {
 public:
  LogFile() = default;
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // False, and closed, when the log cannot be had in `folder` (empty: none).
  bool Open(const std::string& folder, const std::string& name, long capBytes);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  // Writes the stamp, ": " and `text` as it stands (no line end is added)
  // in one write; a full log is rotated first. Errors are not reported.
  void Write(std::string_view text);

 private:
  void RotateWhenFull();

  int dir_ = -1;
  int fd_ = -1;
  std::string name_;
  long cap_ = 0;
};

}  // namespace quorvid
