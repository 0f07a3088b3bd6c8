// SPDX-License-Identifier: GPL-3.0-or-later
// JobThread.h - what every thread a conversion starts beside the job's own
// does the same way: how it is started, and how its work is kept from
// leaving it.
#pragma once

#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "JobContext.h"

namespace tolvix {

// Starts `thread` running `body`; false when the system has no thread to give.
template <class Body>
bool StartThread(std::thread& thread, Body body) {
  try {
    thread = std::thread(std::move(body));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// A side thread's work, its log lines the job's. Nothing may leave the
// thread: a failure, out of memory included, ends the job with its reason
// ("Out of memory while <doing>").
template <class Work>
void RunForJob(JobContext& job, const char* doing, Work work) {
  JobLogScope scope(job.log);
  try {
    work();
  } catch (const std::bad_alloc&) {
    SideThreadFailed(job, doing);
  } catch (...) {
    SideThreadFailed(job, nullptr);
  }
}

}  // namespace tolvix
