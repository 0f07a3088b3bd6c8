// SPDX-License-Identifier: GPL-3.0-or-later
// SlotBench.cpp - N HD tasks started at once through the window's task runner
// and the real engine, with a given MaxRunning: wall time, CPU time, peak
// resident memory and when the first file was ready.
//
//   slot-bench ENGINE.so CLIP OUTDIR N MAXRUNNING
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ConvMgr.h"
#include "TaskFill.h"
#include "TaskRunner.h"
#include "TolvixProfiles.h"

// Builds N tasks that read the same clip, hands them all to one TaskRunner, then polls their
// states from this thread until each has finished or failed. The tasks vector shares every task
// with the runner, so the loop can read states while conversions go on. One JSON line goes to
// stdout at the end, and the exit code is 0 only if all N finished, 1 if the engine, a path or a
// task failed, and 2 for a wrong argument count.
int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: slot-bench ENGINE.so CLIP OUTDIR N MAXRUNNING\n");
    return 2;
  }
  ConvMgr engine(argv[1]);
  if (!engine.module) return 1;
  const int n = std::atoi(argv[4]);
  const tolvix::FormatInfo& hd = tolvix::kFormats[TOLVIX_FORMAT_HD_MP4];
  std::vector<TaskPtr> tasks;
  for (int i = 0; i < n; ++i) {
    TaskPtr t = NewTaskItem();
    // The index keeps the outputs apart: t0.mp4, t1.mp4 and so on.
    if (!SetTaskPaths(*t, argv[2], std::string(argv[3]) + "/t" + std::to_string(i) + ".mp4"))
      return 1;
    t->formatType = TOLVIX_FORMAT_HD_MP4;
    t->width = hd.size.width;
    t->height = hd.size.height;
    // The table holds kilobits with 1024 to the kilobit, so 2000 would become 2048000.
    t->bitRate = hd.bitRateKbps * 1024;
    tasks.push_back(t);
  }
  TaskRunner runner(nullptr, engine);
  runner.SetMaxRunning(std::atoi(argv[5]));
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (const TaskPtr& t : tasks) runner.StartTaskThread(t);
  double firstReady = -1;
  for (;;) {
    // Both counts start over on each pass, because every task is looked at again.
    int ended = 0, finished = 0;
    for (const TaskPtr& t : tasks) {
      const TaskState s = GetTaskState(*t);
      if (s == tsFinished || s == tsFailed) ++ended;
      if (s == tsFinished) ++finished;
    }
    // Taken once, on the first pass that sees a finished file, so it can lag by about one 20 ms
    // sleep; it stays -1 if none finishes.
    if (finished > 0 && firstReady < 0)
      firstReady = std::chrono::duration<double>(Clock::now() - start).count();
    if (ended == n) {
      const double wall = std::chrono::duration<double>(Clock::now() - start).count();
      rusage ru{};
      getrusage(RUSAGE_SELF, &ru);
      // User plus system time over all threads, so it can exceed the wall time.
      const double cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
                         ru.ru_stime.tv_usec / 1e6;
      // Linux gives ru_maxrss in KiB, hence the division by 1024.
      std::printf(
          "{\"max_running\": %s, \"tasks\": %d, \"finished\": %d, \"wall_s\": %.2f, "
          "\"cpu_s\": %.2f, \"peak_rss_mb\": %.1f, \"first_ready_s\": %.2f}\n",
          argv[5], n, finished, wall, cpu, ru.ru_maxrss / 1024.0, firstReady);
      return finished == n ? 0 : 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
