// SPDX-License-Identifier: GPL-3.0-or-later
// TaskRunner.h - the converter's tasks and their worker threads, kept apart
// from the widgets so that it can be driven (and checked under
// ThreadSanitizer) without a window.
//
// The window owns one TaskRunner and forwards its task commands to it. A task
// record is owned through a shared pointer by the list and by its worker, so
// deleting a row never frees a record that a worker or the engine still reads.
//
// A worker is a std::thread. Pause never stops a thread from outside: the
// worker waits inside the progress callback, where the engine holds no lock,
// and Start wakes the same worker. Stop sets cancelFlag, wakes a paused
// worker, waits at most 1000 ms and then detaches a worker that is still
// running (it keeps its record alive and ends at its next cancel check).
// TaskItem.threadHandle holds a non-zero worker id while a worker exists, 0
// otherwise.
//
// At most MaxRunning conversions run at once: a started worker whose turn has
// not come waits for a slot before it touches the engine (and may be paused or
// stopped there at once). A freed slot goes to the waiting task that was
// created first, which is the list order, since rows are only ever appended.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TaskFill.h"
#include "Tolvix.h"
#include "TolvixTask.h"

class ConvMgr;

enum TaskState : int32_t {
  tsWaiting = 0,     // added and never started, or paused
  tsConverting = 1,  // a worker is converting it
  tsFinished = 2,    // the engine reported success
  tsFailed = 3,      // the engine reported failure, or it was cancelled
  tsDeleted = 4,     // transient mark of the delete command
};

// A task as the converter keeps it: the record that the engine reads, and what
// the runner learns of its conversion, which the engine never sees. The
// fields below the record are the runner's, guarded by it; read them through
// TaskRunner::Report.
struct TaskEntry : TaskItem {
  // The choices beyond the record's fields; set before the task first starts.
  TolvixOptions jobOptions = tolvix::DefaultOptions();
  // What the engine expects the file to come to, asked when the task was
  // made (0: it could not tell; negative: the smallest size limit that
  // works, for a limit too small). Read and written on the window's side.
  int64_t expectedBytes = 0;
  std::string failure;       // the engine's reason for the last failure
  double sourceSeconds = 0;  // the source's duration; 0 unknown
  // The current run: its first report, its latest one, and the paused time
  // already taken out of the first one's time.
  std::chrono::steady_clock::time_point firstAt, lastAt;
  double firstProgress = -1;  // negative: no report in this run yet
  double lastProgress = 0;
  uint64_t order = 0;  // creation order: who gets a freed slot first
  // The empty file the last start claimed under destFile (kept in the saved
  // queue), so that the task's next start, also after a restart of the
  // program, claims that file again instead of a numbered name. Read and
  // written on the thread that starts tasks only.
  Reservation reservation;
};

// What the window may show of a task.
struct TaskReport {
  TaskState state = tsWaiting;
  double progress = 0;
  std::string failure;      // set for a failed task: the engine's reason
  double secondsLeft = -1;  // of a running task; negative: not known yet
  double speed = -1;        // source seconds converted per second; negative: not known
  bool queued = false;      // started, but waiting for a free slot
};

using TaskPtr = std::shared_ptr<TaskEntry>;
// Row i of the task list shows entry i. Records never move: they are owned
// through pointers.
using TaskList = std::vector<TaskPtr>;

// A new zero-filled record in tsWaiting.
TaskPtr NewTaskItem();

// Shared fields are read and written through TolvixTask.h's atomic
// accessors; use these from any thread.
TaskState GetTaskState(const TaskItem& task);
void SetTaskState(TaskItem& task, TaskState state);
double GetTaskProgress(const TaskItem& task);
uint32_t GetTaskThreadHandle(const TaskItem& task);
// Converting, or started and waiting for a slot or paused midway: a task
// whose work stopping it would throw away.
bool TaskIsUnderWay(const TaskItem& task);

class TaskRunner {
 public:
  // refresh asks the window to repaint the task list: it is called from the
  // window thread and from workers (after every progress report and at a worker's end). It must
  // only queue a repaint, never touch a widget itself.
  explicit TaskRunner(std::function<void()> refresh);
  // Converts through `engine` instead of the program's single ConvMgr; it
  // must outlive the runner.
  TaskRunner(std::function<void()> refresh, ConvMgr& engine);
  // Cancels every worker (also detached ones), wakes paused ones and joins
  // them all before returning.
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Starts the task's conversion, or resumes its paused worker. On success the
  // task is already marked tsConverting when this returns (the mark is made
  // before the worker can reach its final state) and true is returned; the
  // caller must not set the state itself. A new worker first claims the
  // destination (ClaimDestination): when no name can be claimed the task is
  // marked tsFailed with the reason and false is returned. Also false when a
  // worker that StopTaskThread gave up is still converting the same record.
  bool StartTaskThread(const TaskPtr& task);
  // Pauses the task's running worker. On success the task is marked tsWaiting
  // and true is returned; a worker that has already finished is never marked
  // paused, and false is returned for a task without a running worker.
  bool SuspendTaskThread(const TaskPtr& task);
  // Ends the task's worker: cancelFlag, wake if paused, wait up to 1000 ms,
  // then detach. True when the task has no worker attached any more.
  bool StopTaskThread(const TaskPtr& task);
  // Asks for a repaint (calls the refresh sink).
  void RefreshTaskList();
  // The task's state and progress, the engine's reason for a failure, and
  // for a running task the estimates from its progress over time: nothing is
  // estimated before kEstimateAfter of converting and 1 % of progress.
  TaskReport Report(const TaskPtr& task) const;
  static constexpr std::chrono::milliseconds kEstimateAfter{1000};
  // The clock the estimates measure converting time with (steady_clock by
  // default), so that they can be checked against a clock that moves only
  // when told to. It is called under the runner's lock, from workers too.
  void SetClock(std::function<std::chrono::steady_clock::time_point()> now);

  // Number of workers still alive, detached ones included (for tests and exit).
  int LiveWorkers() const;

  // How many conversions may run at once; 0: no limit (the default).
  void SetMaxRunning(int limit);
  int MaxRunning() const;
  // Called from a worker when its conversion has ended (not for a runner that
  // is closing, nor for a worker that was given up). Like refresh, it must
  // only queue work for the window.
  void SetEndedSink(std::function<void()> ended);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
