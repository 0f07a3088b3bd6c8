// TaskQueue.h - queue.json, the window's unfinished tasks kept beside
// config.ini, so that a crash, a kill or a logout loses no task.
//
// One window at a time keeps the queue: it holds a lock on queue.json.lock for
// its whole life. Any other window started meanwhile leaves the file alone,
// since writing its own list would drop the first window's tasks.
#pragma once

#include <string>
#include <vector>

#include "TaskFill.h"

// One task as the queue keeps it: what the record needs to convert again.
struct QueuedTask {
  std::string srcFile;   // locale codeset, as the record holds it
  std::string destFile;  // UTF-8, as the record holds it
  int formatType = 0;
  int width = 0;
  int height = 0;
  int bitRate = 0;
  int options = 0;
  Reservation reservation;  // the empty file its last start claimed, if any
};

class TaskQueueFile {
 public:
  // The queue in `folder` (created when missing); takes the lock if it is free.
  explicit TaskQueueFile(const std::string& folder);
  ~TaskQueueFile();
  TaskQueueFile(const TaskQueueFile&) = delete;
  TaskQueueFile& operator=(const TaskQueueFile&) = delete;

  // Whether this window keeps the queue (holds the lock).
  bool Owner() const { return lockFd_ >= 0; }
  std::string Path() const { return path_; }

  enum class ReadResult { kRead, kAbsent, kSetAside };
  // Reads the tasks of the file. A file that is damaged, cut short, too large,
  // not a regular file or not a queue of this program is renamed to
  // queue.json.bad (by the owner only) and reads as empty.
  ReadResult Read(std::vector<QueuedTask>& tasks);
  // Replaces the file with these tasks: a temporary file in the same folder,
  // written, flushed to disk and renamed over it, so that a crash leaves the
  // old file or the new one, never a mix. False when it could not be written
  // or this window is not the owner.
  bool Write(const std::vector<QueuedTask>& tasks);

 private:
  std::string folder_;
  std::string path_;
  int lockFd_ = -1;
};
