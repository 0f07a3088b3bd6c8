// SPDX-License-Identifier: GPL-3.0-or-later
// UpdateChecker.h - the converter's start-up update check: one background
// thread that runs the update client's check once and says so when files of
// the installed release differ from the manifest.
//
// Shaped like the task runner: the owner holds the checker, and the checker's
// destructor aborts the check, wakes it (breaks its running transfer) and
// joins the thread, so the check never outlives the window that asked for it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "UpdateProcess.h"

class UpdateChecker {
 public:
  // `found` runs on the checker's thread when at least one file differs; it
  // must only queue work for the window, never touch a widget itself.
  UpdateChecker(std::string manifestAddress, UpdateOptions settings, std::function<void()> found);
  ~UpdateChecker();
  UpdateChecker(const UpdateChecker&) = delete;
  UpdateChecker& operator=(const UpdateChecker&) = delete;

  // Starts the check on its own thread; once per checker.
  void Start();
  // True once the check has ended, found something or not, or was aborted.
  bool Done() const { return done_; }

 private:
  void UpdateCheckThread();

  const std::string manifestAddress_;
  const UpdateOptions settings_;
  const std::function<void()> found_;
  std::thread thread_;
  std::mutex mutex_;
  UpdateProcess* process_ = nullptr;  // the running check's client; guarded by mutex_
  bool abort_ = false;                // guarded by mutex_
  std::atomic<bool> done_{false};
};
