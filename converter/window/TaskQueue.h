// SPDX-License-Identifier: GPL-3.0-or-later
// TaskQueue.h - queue.json, the window's unfinished tasks kept beside
// config.ini, so that a crash, a kill or a logout loses no task.
//
// One window at a time keeps the queue: it holds a lock on queue.json.lock for
// its whole life. Any other window started meanwhile leaves the file alone,
// since writing its own list would drop the first window's tasks.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
  // A task whose last run failed comes back failed, with the engine's reason.
  bool failed = false;
  std::string failure;  // UTF-8
  Reservation reservation;  // the empty file its last start claimed, if any
  // The part of the clip converted (seconds; 0 and 0: the whole clip).
  double startSeconds = 0;
  double endSeconds = 0;
  bool burnSubtitles = false;  // the subtitles found for its source are burned in
  bool turnSize = false;       // TOLVIX_OPT_TURN_SIZE
  int64_t maxBytes = 0;        // the task's size limit; 0: none
};

class TaskQueueFile {
 public:
  // The largest file that is read back, and so also the largest that is
  // written: tens of thousands of tasks with paths of the longest kind.
  static constexpr off_t kMaxBytes = 64 << 20;

  // The queue in `folder` (created when missing); takes the lock if it is
  // free. `maxBytes` is kMaxBytes but for tests.
  explicit TaskQueueFile(const std::string& folder, off_t maxBytes = kMaxBytes);
  // Writes what was handed over and not written yet, then lets the lock go.
  ~TaskQueueFile();
  TaskQueueFile(const TaskQueueFile&) = delete;
  TaskQueueFile& operator=(const TaskQueueFile&) = delete;

  // Whether this window keeps the queue (holds the lock).
  bool Owner() const { return lockFd_ >= 0; }
  std::string Path() const { return path_; }

  enum class ReadResult { kRead, kAbsent, kSetAside };
  // Reads the tasks of the file. A file that is damaged, cut short, too large,
  // not a regular file or not a queue of this program is renamed (by the
  // owner only) to queue.json.bad, or to the first of queue.json.bad.2,
  // .bad.3, ... that is free: an earlier one is never replaced. It reads as
  // empty; *setAsideAs, when given, gets the name it was moved to ("" when it
  // could not be moved).
  ReadResult Read(std::vector<QueuedTask>& tasks, std::string* setAsideAs = nullptr);
  // Replaces the file with these tasks: a temporary file in the same folder,
  // written, flushed to disk and renamed over it, so that a crash leaves the
  // old file or the new one, never a mix. The file never grows past what Read
  // takes: when all would not fit, the first tasks that fit are written and
  // *written says how many. False when it could not be written or this window
  // is not the owner.
  bool Write(const std::vector<QueuedTask>& tasks, size_t* written = nullptr);

  // Hands the tasks to the queue's own thread, which writes (as Write does)
  // the newest list it has been given: tens of thousands of tasks take a
  // while to write, and the window does not wait for the disk.
  void WriteSoon(std::vector<QueuedTask> tasks);
  // Called on the queue's thread after each of its writes with how many
  // tasks were written of how many given. Set it before the first WriteSoon.
  void SetWrittenSink(std::function<void(size_t written, size_t given)> sink) {
    writtenSink_ = std::move(sink);
  }
  // Returns once the last list handed over is written (or failed to be).
  void Flush();

 private:
  std::string folder_;
  std::string path_;
  off_t maxBytes_;
  int lockFd_ = -1;

  void WriterLoop();
  std::function<void(size_t, size_t)> writtenSink_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::vector<QueuedTask>> pending_;  // guarded by mutex_
  bool writing_ = false;                            // guarded by mutex_
  bool stopping_ = false;                           // guarded by mutex_
  std::thread writer_;
};
