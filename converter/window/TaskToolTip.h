// SPDX-License-Identifier: GPL-3.0-or-later
// TaskToolTip.h - what a task row tells when the pointer rests on it.
#pragma once

#include <QString>

#include "TaskRunner.h"

// A failed task: the engine's reason. A running task: its speed as a multiple
// of real time and the time left, once they can be estimated. A finished
// task: the destination's full path and size. Anything else, or a running
// task too young to estimate: "" (the list's own hint shows instead).
QString TaskToolTip(const TaskReport& report, const QString& destPath);

// A duration as the window shows it: 0:42, 12:05, 1:02:03.
QString ClockText(double seconds);
