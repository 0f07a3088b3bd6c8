// SPDX-License-Identifier: GPL-3.0-or-later
// WaitFor.h - waiting for a condition instead of sleeping a fixed time: the
// test goes on as soon as the condition holds, and a run that hangs fails at
// the deadline. The deadline is a limit, never a measurement.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testwait {

// A limit for a wait whose only bound should be the test's own timeout: the
// event comes however busy the machine is, and a hang fails the test there.
inline constexpr std::chrono::milliseconds kNoLimit = std::chrono::hours(24);

// Polls pred until it holds (true) or `limit` has passed (false). Between two
// polls it runs `idle`, by default a short sleep; a thread with an event loop
// passes one that runs the loop.
inline bool WaitFor(const std::function<bool()>& pred,
                    std::chrono::milliseconds limit = std::chrono::seconds(30),
                    const std::function<void()>& idle = {}) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (idle)
      idle();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace testwait
