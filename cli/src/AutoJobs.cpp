// SPDX-License-Identifier: GPL-3.0-or-later
// AutoJobs.cpp - how many files convert at once when --jobs is not given.
#include <sched.h>

#include <algorithm>
#include <thread>

#include "CliOptions.h"

namespace {

constexpr int kHdJobs = 2;

// The cores this process may run on (taskset, a container's cpuset), not
// every core of the machine.
int UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

int AutomaticJobs(const CliOptions& options) {
  // One file per core. Each job's decoding, scaling, audio and muxing run
  // one after another on its own thread, and the codecs' helper threads
  // (the engine gives them for large pictures and x264) cover only part of
  // a job, so one job leaves cores idle that a second job fills; past one
  // job per core the jobs only share the cores and each file takes longer
  // to be ready. bench/batch.py measures this against running one file at a
  // time.
  //
  // hd is the exception: x264 alone spreads one job over every core, and
  // each job holds about 460 MB at 1280x720. Twelve files at once on fifteen
  // cores took 4.3 GB, 3.4 x the peers' peak, for a wall time two jobs at
  // once come within a sixth of (0.55 against 0.70 x the best peer's, with
  // 0.85 x its memory; bench/README.md).
  const int cores = std::clamp(UsableCores(), 1, kMaxJobs);
  return options.formatType == TOLVIX_FORMAT_HD_MP4 ? std::min(cores, kHdJobs) : cores;
}
