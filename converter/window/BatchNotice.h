// SPDX-License-Identifier: GPL-3.0-or-later
// BatchNotice.h - tells the desktop how the running conversions go: their
// overall progress on the program's launcher entry (docks and panels show it
// on the program's icon), and one notification when the last of them ends
// while the window is in the back.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "TaskRunner.h"

class TaskListModel;

// D-Bus names the desktop listens on.
inline constexpr char kLauncherAppUri[] = "application://com.quorvid.Quorvid.desktop";
inline constexpr char kLauncherObjectPath[] = "/com/canonical/unity/launcherentry/quorvid";

// Sends a notification through org.freedesktop.Notifications on the session
// bus; returns at once, a desktop without the service is not reported.
void SendDesktopNotification(const QString& summary, const QString& body);
// Emits com.canonical.Unity.LauncherEntry.Update for the program's entry.
void PublishLauncherProgress(double progress, bool visible);

// How the batch stands after an update.
struct BatchState {
  bool running = false;     // some task of it runs (or is paused, or waits)
  double progress = 0;      // of the whole batch, 0..1
  double secondsLeft = -1;  // negative: not known yet
  bool ended = false;       // this update saw its last task end
  int converted = 0;        // at the end: files converted, and failed
  int failed = 0;
};

class BatchNotice {
 public:
  using ReportFn = std::function<TaskReport(const TaskPtr&)>;
  // Looks at the tasks after a change (the window calls it with each merged
  // repaint). A batch begins when a task starts while none runs and ends when
  // none runs any more; a paused task still counts as running. `report`
  // gives the runner's estimates, for the batch's time left.
  BatchState Update(const TaskListModel& tasks, bool windowActive, const ReportFn& report = {});
  // A task was started: it belongs to the batch even if it ends before the
  // next Update.
  void Started(const TaskPtr& task);
  // The window closes: the launcher entry shows no progress any more.
  void Stop();

 private:
  std::vector<std::weak_ptr<TaskEntry>> batch_;  // every task that ran in it
  double shown_ = -1;                            // progress last published
};
