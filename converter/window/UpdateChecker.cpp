// SPDX-License-Identifier: GPL-3.0-or-later
// UpdateChecker.cpp - the start-up update check's thread.
//
// The check runs with no progress bar and no status label, so the user sees
// nothing of it unless an update exists. A failed fetch, a failed size request
// (both leave the client as an UpdateError) and an abort all end it quietly.
#include "UpdateChecker.h"

UpdateChecker::UpdateChecker(std::string manifestAddress, UpdateOptions settings,
                             std::function<void()> found)
    : manifestAddress_(std::move(manifestAddress)),
      settings_(std::move(settings)),
      found_(std::move(found)) {}

UpdateChecker::~UpdateChecker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    abort_ = true;
    // Cancel only sets a flag and breaks the transfer; with no status label
    // attached it may be called from this thread.
    if (process_) process_->Cancel();
  }
  if (thread_.joinable()) thread_.join();
  done_ = true;
}

void UpdateChecker::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { UpdateCheckThread(); });
}

void UpdateChecker::UpdateCheckThread() {
  struct MarkDone {
    std::atomic<bool>& done;
    ~MarkDone() { done = true; }
  } markDone{done_};
  try {
    UpdateProcess process(manifestAddress_, nullptr, nullptr, settings_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (abort_) return;
      process_ = &process;
    }
    int found = -1;
    try {
      found = process.CheckUpdate();
    } catch (...) {
      found = -1;  // no manifest, or a failed size request
    }
    // Reported under the lock, so that no report leaves after an abort.
    std::lock_guard<std::mutex> lock(mutex_);
    process_ = nullptr;
    if (found > 0 && !abort_ && !process.cancelled && found_) found_();
  } catch (...) {
    // The client could not be made; nothing to report.
    std::lock_guard<std::mutex> lock(mutex_);
    process_ = nullptr;
  }
}
