// SPDX-License-Identifier: GPL-3.0-or-later
// EventLoopWait.h - waiting for a condition while the window's event loop runs.
#pragma once

#include <QApplication>
#include <QThread>
#include <chrono>
#include <functional>

#include "WaitFor.h"

namespace wintest {

// Runs the event loop until pred() holds or the time is up; returns pred().
inline bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 20000) {
  return testwait::WaitFor(pred, std::chrono::milliseconds(timeoutMs), [] {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  });
}

// Runs the event loop for a while.
inline void Pump(int ms) {
  WaitUntil([] { return false; }, ms);
}

}  // namespace wintest
