// SPDX-License-Identifier: GPL-3.0-or-later
// TaskRunner.cpp - one worker thread per started task, cooperative pause and
// stop, and the task states a worker shares with the window.
//
// One mutex guards every state change and every use of a worker's slot, so
// the orderings between the window thread and a worker hold by construction:
// the tsConverting mark and the slot are stored before the new worker can
// take the lock to store its final state, a pause is refused once that final
// state is in, and the slot is cleared exactly once (by the worker at its
// end, or by StopTaskThread when it gives the worker up).
#include "TaskRunner.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "ConvMgr.h"
#include "TaskFill.h"
#include "TolvixTask.h"

namespace {

using Clock = std::chrono::steady_clock;

// Conversions are background work: a worker runs at a lower priority than the
// window, so that repaints and clicks come first on a busy machine. It lowers
// itself before the engine opens anything, so the codec threads it starts
// inherit the lower priority too.
void LowerWorkerPriority() {
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, tid);
  if (errno == 0) ::setpriority(PRIO_PROCESS, tid, std::min(current + 10, 19));
}

}  // namespace

TaskPtr NewTaskItem() {
  auto task = std::make_shared<TaskEntry>();
  TaskItem& record = *task;
  std::memset(&record, 0, sizeof record);
  record.state = tsWaiting;
  static std::atomic<uint64_t> created{0};
  task->order = created.fetch_add(1) + 1;
  return task;
}

TaskState GetTaskState(const TaskItem& task) {
  return static_cast<TaskState>(tolvix::LoadState(task));
}

void SetTaskState(TaskItem& task, TaskState state) { tolvix::StoreState(task, state); }

double GetTaskProgress(const TaskItem& task) { return tolvix::LoadProgress(task); }

uint32_t GetTaskThreadHandle(const TaskItem& task) { return tolvix::LoadThreadHandle(task); }

bool TaskIsUnderWay(const TaskItem& task) {
  const TaskState state = GetTaskState(task);
  return state == tsConverting || (state == tsWaiting && GetTaskThreadHandle(task) != 0);
}

struct TaskRunner::Impl {
  struct Worker {
    TaskPtr task;  // keeps the record alive for as long as the worker runs
    uint32_t id = 0;
    std::thread thread;
    bool paused = false;
    bool finalized = false;  // the final state is stored (or was given up)
    bool detached = false;   // StopTaskThread gave up waiting for it
    bool done = false;       // touches nothing of the runner any more
    bool waiting = true;     // has not yet had its turn for a slot
    bool holdsSlot = false;
    int claimFd = -1;  // the claimed destination, until the engine gets it
    std::string claimedPath;
    Reservation claimed;
  };

  explicit Impl(std::function<void()> r, ConvMgr* m) : refresh(std::move(r)), mgr(m) {}

  std::function<void()> refresh;
  ConvMgr* mgr;  // null: the program's single instance
  // What the estimates measure time with; read under `mutex`.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::list<std::shared_ptr<Worker>> workers;
  uint32_t nextId = 1;
  bool closing = false;
  int maxRunning = 0;  // 0: no limit
  int running = 0;     // workers holding a slot
  std::function<void()> ended;

  static bool Cancelled(const Worker& w) { return tolvix::CancelRequested(*w.task); }

  // Whether `self` may take a slot now: one is free and no waiting task that
  // came earlier in the list wants it.
  bool TurnOf(const Worker& self) const {
    if (self.paused) return false;
    if (maxRunning <= 0) return true;
    if (running >= maxRunning) return false;
    for (const auto& w : workers)
      if (w.get() != &self && w->waiting && !w->paused && !w->detached && !Cancelled(*w) &&
          w->task->order < self.task->order)
        return false;
    return true;
  }

  // The worker attached to `task` (the one its slot names), or null.
  std::shared_ptr<Worker> Attached(const TaskItem* task) const {
    uint32_t id = GetTaskThreadHandle(*task);
    if (id == 0) return nullptr;
    for (const auto& w : workers)
      if (w->id == id && w->task.get() == task && !w->detached) return w;
    return nullptr;
  }

  // Takes ended workers out of the list; their threads are joined by the
  // caller outside the lock.
  std::list<std::thread> TakeDone() {
    std::list<std::thread> ended;
    for (auto it = workers.begin(); it != workers.end();) {
      if ((*it)->done) {
        ended.push_back(std::move((*it)->thread));
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
    return ended;
  }

  void Reap() {
    std::list<std::thread> ended;
    {
      std::lock_guard<std::mutex> lock(mutex);
      ended = TakeDone();
    }
    for (auto& t : ended)
      if (t.joinable()) t.join();
  }

  void Refresh() {
    if (refresh) refresh();
  }

  static thread_local Impl* tCurrentRunner;
  static thread_local Worker* tCurrentWorker;

  void ConvertThreadProc(const std::shared_ptr<Worker>& self);
  static void ConvertProgressProc(void* context, double progress);
};

// The worker running on this thread, so that the progress callback, whose
// context must be the task record itself (the engine polls cancelFlag
// through it), can find its pause state.
thread_local TaskRunner::Impl* TaskRunner::Impl::tCurrentRunner = nullptr;
thread_local TaskRunner::Impl::Worker* TaskRunner::Impl::tCurrentWorker = nullptr;

void TaskRunner::Impl::ConvertProgressProc(void* context, double progress) {
  auto* task = static_cast<TaskItem*>(context);
  Impl* runner = tCurrentRunner;
  Worker* self = tCurrentWorker;
  if (!runner || !self || self->task.get() != task) {
    if (task) tolvix::StoreProgress(*task, progress);
    return;
  }
  TaskEntry& entry = *self->task;
  bool notify;
  {
    // A pause takes effect here, where the engine holds no lock: the worker
    // waits until it is resumed or cancelled, and only then reports, so the
    // progress of a paused task stands still.
    std::unique_lock<std::mutex> lock(runner->mutex);
    if (self->paused) {
      const auto pausedAt = runner->now();
      runner->changed.wait(
          lock, [&] { return !self->paused || tolvix::CancelRequested(*task) || runner->closing; });
      // Time spent paused is no time spent converting.
      entry.firstAt += runner->now() - pausedAt;
    }
    tolvix::StoreProgress(*task, progress);
    const auto now = runner->now();
    if (entry.firstProgress < 0) {
      entry.firstProgress = progress;
      entry.firstAt = now;
    }
    entry.lastProgress = progress;
    entry.lastAt = now;
    notify = !self->detached && !runner->closing;
  }
  if (notify) runner->Refresh();
}

void TaskRunner::Impl::ConvertThreadProc(const std::shared_ptr<Worker>& self) {
  LowerWorkerPriority();
  TaskEntry* task = self->task.get();
  bool turn;
  int claimFd;
  std::string claimedPath;
  Reservation claimed;
  {
    // The wait for a slot happens before the engine opens anything, so that
    // a waiting task costs no memory and answers pause and stop at once.
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return closing || Cancelled(*self) || TurnOf(*self); });
    turn = !closing && !Cancelled(*self);
    self->waiting = false;
    if (turn) {
      self->holdsSlot = true;
      ++running;
    }
    claimFd = std::exchange(self->claimFd, -1);
    claimedPath = self->claimedPath;
    claimed = self->claimed;
  }
  // Others waiting behind this one may now take a slot.
  changed.notify_all();

  bool ok = false;
  std::string failure = "cancelled before it started";
  if (turn) {
    ::close(claimFd);
    tCurrentRunner = this;
    tCurrentWorker = self.get();
    ConvMgr* engine = mgr ? mgr : GetConvMgr();
    const double seconds = engine->SourceSeconds(task->srcFile);
    {
      std::lock_guard<std::mutex> lock(mutex);
      task->sourceSeconds = seconds;
    }
    // The engine's context is the record itself: it polls cancelFlag there.
    TaskItem* record = task;
    ok = engine->Convert(record, task->jobOptions, &Impl::ConvertProgressProc, record);
    // The reason is the calling thread's, so it is taken here, at once.
    failure = ok ? std::string() : engine->LastError();
    tCurrentRunner = nullptr;
    tCurrentWorker = nullptr;
    // A failed or cancelled conversion leaves no empty file under the name;
    // a finished one has replaced the claim with the whole file.
    if (!ok) ReleaseReservation(claimedPath, claimed);
  } else {
    // Nothing was converted: the empty file claimed for it goes again.
    ReleaseUnusedClaim(claimFd, claimedPath);
  }

  bool notify;
  std::function<void()> endedSink;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (self->holdsSlot) {
      self->holdsSlot = false;
      --running;
    }
    // A worker that was given up by StopTaskThread leaves the record as it
    // is: its task is being deleted and the slot is no longer its own.
    if (!self->detached) {
      task->failure = std::move(failure);
      SetTaskState(*task, ok ? tsFinished : tsFailed);
      tolvix::StoreThreadHandle(*task, 0);
    }
    self->paused = false;
    self->finalized = true;
    notify = !self->detached && !closing;
    if (notify) endedSink = ended;
  }
  changed.notify_all();
  if (notify) Refresh();
  if (endedSink) endedSink();
  {
    std::lock_guard<std::mutex> lock(mutex);
    self->done = true;
  }
  changed.notify_all();
}

TaskRunner::TaskRunner(std::function<void()> refresh)
    : impl_(std::make_unique<Impl>(std::move(refresh), nullptr)) {}

TaskRunner::TaskRunner(std::function<void()> refresh, ConvMgr& engine)
    : impl_(std::make_unique<Impl>(std::move(refresh), &engine)) {}

TaskRunner::~TaskRunner() {
  std::list<std::thread> all;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->closing = true;
    for (auto& w : impl_->workers) {
      if (!w->finalized) tolvix::RequestCancel(*w->task);
      w->paused = false;
      all.push_back(std::move(w->thread));
    }
  }
  impl_->changed.notify_all();
  for (auto& t : all)
    if (t.joinable()) t.join();
}

bool TaskRunner::StartTaskThread(const TaskPtr& task) {
  if (!task) return false;
  impl_->Reap();
  bool started = false;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->closing) return false;
    // A given-up worker still runs on this record until its next cancel
    // check; clearing its flag would let it convert on beside a new one.
    for (const auto& other : impl_->workers)
      if (other->task == task && other->detached && !other->finalized) return false;
    tolvix::ClearCancel(*task);
    if (auto paused = impl_->Attached(task.get())) {
      // Resume the same worker; it is waiting in the progress callback.
      paused->paused = false;
      SetTaskState(*task, tsConverting);
      started = true;
    } else {
      auto w = std::make_shared<Impl::Worker>();
      w->task = task;
      tolvix::StoreProgress(*task, 0.0);
      task->firstProgress = -1;
      // Each run writes a file of its own, made here and now: never one that
      // holds an earlier run's data, nor whatever appeared under the name
      // since the task was added.
      std::string reason;
      w->claimFd =
          ClaimDestination(*task, NumberedNextName, &reason, &task->reservation, &w->claimed);
      if (w->claimFd < 0) {
        task->failure = reason;
        SetTaskState(*task, tsFailed);
        return false;
      }
      w->claimedPath = task->destFile;
      task->reservation = w->claimed;
      task->failure.clear();
      w->id = impl_->nextId++;
      if (impl_->nextId == 0) impl_->nextId = 1;
      // Mark and slot go in before the thread exists; it cannot store its
      // final state before this lock is released.
      SetTaskState(*task, tsConverting);
      tolvix::StoreThreadHandle(*task, w->id);
      try {
        Impl* impl = impl_.get();
        w->thread = std::thread([impl, w] { impl->ConvertThreadProc(w); });
        impl_->workers.push_back(w);
        started = true;
      } catch (const std::system_error&) {
        ReleaseUnusedClaim(std::exchange(w->claimFd, -1), w->claimedPath);
        tolvix::StoreThreadHandle(*task, 0);
        SetTaskState(*task, tsWaiting);
      }
    }
  }
  impl_->changed.notify_all();
  return started;
}

bool TaskRunner::SuspendTaskThread(const TaskPtr& task) {
  if (!task) return false;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto w = impl_->Attached(task.get());
    if (!w || w->finalized) return false;
    w->paused = true;
    SetTaskState(*task, tsWaiting);
  }
  // A paused task that waits for a slot gives way to those behind it.
  impl_->changed.notify_all();
  return true;
}

bool TaskRunner::StopTaskThread(const TaskPtr& task) {
  if (!task) return true;
  std::shared_ptr<Impl::Worker> w;
  {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    w = impl_->Attached(task.get());
    if (!w) return true;
    tolvix::RequestCancel(*task);
    w->paused = false;
    impl_->changed.notify_all();
    if (!impl_->changed.wait_for(lock, std::chrono::milliseconds(1000),
                                 [&] { return w->finalized; })) {
      // Not ended in time: give it up instead of killing it. It keeps its
      // record alive, stops at the engine's next cancel check and is joined
      // at the latest when the runner is destroyed.
      w->detached = true;
      tolvix::StoreThreadHandle(*task, 0);
    }
  }
  impl_->Reap();
  return true;
}

void TaskRunner::RefreshTaskList() { impl_->Refresh(); }

TaskReport TaskRunner::Report(const TaskPtr& task) const {
  TaskReport report;
  if (!task) return report;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  report.state = GetTaskState(*task);
  report.progress = GetTaskProgress(*task);
  if (report.state == tsFailed) report.failure = task->failure;
  if (report.state == tsConverting)
    // A worker not yet scheduled that will get a slot counts as running.
    if (auto w = impl_->Attached(task.get())) report.queued = w->waiting && !impl_->TurnOf(*w);
  if (report.state != tsConverting || task->firstProgress < 0) return report;
  const double done = task->lastProgress - task->firstProgress;
  const std::chrono::duration<double> spent = task->lastAt - task->firstAt;
  if (spent < kEstimateAfter || done < 0.01) return report;
  const double rate = done / spent.count();  // of the whole, per second
  const std::chrono::duration<double> sinceLast = impl_->now() - task->lastAt;
  report.secondsLeft = std::max(0.0, (1.0 - task->lastProgress) / rate - sinceLast.count());
  if (task->sourceSeconds > 0) report.speed = task->sourceSeconds * rate;
  return report;
}

void TaskRunner::SetClock(std::function<std::chrono::steady_clock::time_point()> now) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->now = std::move(now);
}

int TaskRunner::LiveWorkers() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  int n = 0;
  for (const auto& w : impl_->workers)
    if (!w->done) ++n;
  return n;
}

void TaskRunner::SetMaxRunning(int limit) {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->maxRunning = std::max(0, limit);
  }
  impl_->changed.notify_all();
}

int TaskRunner::MaxRunning() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->maxRunning;
}

void TaskRunner::SetEndedSink(std::function<void()> ended) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->ended = std::move(ended);
}
