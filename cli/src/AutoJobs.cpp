// SPDX-License-Identifier: GPL-3.0-or-later
// AutoJobs.cpp - how many files convert at once when --jobs is not given.
#include <sched.h>

#include <algorithm>
#include <thread>

#include "CliOptions.h"

namespace {

// The cores this process may run on (taskset, a container's cpuset), not
// every core of the machine.
int UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

int AutomaticJobs(const CliOptions&) {
  // One file per core. Each job's decoding, scaling, audio and muxing run
  // one after another on its own thread, and the codecs' helper threads
  // (the engine gives them for large pictures and x264) cover only part of
  // a job, so one job leaves cores idle that a second job fills; past one
  // job per core the jobs only share the cores and each file takes longer
  // to be ready. bench/batch.py measures this against running one file at a
  // time.
  return std::clamp(UsableCores(), 1, kMaxJobs);
}
