// SPDX-License-Identifier: GPL-3.0-or-later
// BatchNotice.cpp - launcher progress and the notification at a batch's end.
#include "BatchNotice.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>
#include <algorithm>
#include <cmath>

#include "TaskListView.h"

namespace {

// A waiting task counts only while it holds a nonzero thread handle; one without a handle neither
// joins a batch nor keeps it open.
bool IsRunning(const TaskItem& task) {
  const TaskState state = GetTaskState(task);
  return state == tsConverting || (state == tsWaiting && GetTaskThreadHandle(task) != 0);
}

}  // namespace

void SendDesktopNotification(const QString& summary, const QString& body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                     "/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "Notify");
  QVariantMap hints;
  // Lets the notification server find the program's icon and name.
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("com.quorvid.Quorvid"));
  // The argument types and their order must match the Notify signature: the id is unsigned, where
  // 0 replaces no earlier notification, and a timeout of -1 leaves the duration to the server.
  call << QStringLiteral("Quorvid") << 0u << QStringLiteral("com.quorvid.Quorvid") << summary
       << body << QStringList() << hints << -1;
  // No reply is awaited: a notification server may take its time.
  bus.send(call);
}

void PublishLauncherProgress(double progress, bool visible) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage signal = QDBusMessage::createSignal(kLauncherObjectPath,
                                                   "com.canonical.Unity.LauncherEntry", "Update");
  signal << QString::fromLatin1(kLauncherAppUri)
         << QVariantMap{{"progress", std::clamp(progress, 0.0, 1.0)},
                        {"progress-visible", visible}};
  bus.send(signal);
}

// Safe to repeat for the same task: a duplicate would weigh twice in the average. Expired entries
// lock to null and so never match a live task.
void BatchNotice::Started(const TaskPtr& task) {
  const bool known = std::any_of(batch_.begin(), batch_.end(),
                                 [&](const auto& seen) { return seen.lock() == task; });
  if (!known) batch_.push_back(task);
}

BatchState BatchNotice::Update(const TaskListModel& tasks, bool windowActive,
                              const ReportFn& report) {
  BatchState out;
  bool anyRunning = false;
  for (const TaskPtr& task : tasks) {
    if (!IsRunning(*task)) continue;
    anyRunning = true;
    Started(task);
  }
  if (batch_.empty()) return out;

  // Tasks deleted from the list leave the batch; an ended one counts whole.
  double sum = 0;
  int counted = 0, converted = 0, failed = 0;
  // The time left: the work left (in tasks) at the rate the running tasks
  // get through theirs; tasks still waiting are taken to be like them.
  double workLeft = 0, rate = 0;
  bool rateKnown = false;
  for (const auto& seen : batch_) {
    const TaskPtr task = seen.lock();
    if (!task || std::find(tasks.begin(), tasks.end(), task) == tasks.end()) continue;
    const TaskState state = GetTaskState(*task);
    ++counted;
    if (state == tsFinished) ++converted;
    if (state == tsFailed) ++failed;
    const bool running = IsRunning(*task);
    const double done = running ? std::clamp(GetTaskProgress(*task), 0.0, 1.0) : 1.0;
    sum += done;
    if (!running) continue;
    workLeft += 1 - done;
    if (!report) continue;
    const TaskReport r = report(task);
    if (r.state == tsConverting && !r.queued && r.secondsLeft > 0 && std::isfinite(r.secondsLeft)) {
      rate += (1 - std::clamp(r.progress, 0.0, 1.0)) / r.secondsLeft;
      rateKnown = true;
    }
  }

  if (anyRunning) {
    const double progress = counted ? sum / counted : 0;
    out.running = true;
    out.progress = progress;
    if (rateKnown && rate > 0) out.secondsLeft = workLeft / rate;
    // Whole percents are all a launcher shows; repaints come far more often.
    if (shown_ < 0 || std::abs(progress - shown_) >= 0.01) {
      shown_ = progress;
      PublishLauncherProgress(progress, true);
    }
    return out;
  }
  Stop();
  out.ended = true;
  out.converted = converted;
  out.failed = failed;
  if (!windowActive && converted + failed > 0)
    SendDesktopNotification(
        QCoreApplication::translate("BatchNotice", "转换完成"),
        QCoreApplication::translate("BatchNotice", "已转换 %1 个文件，失败 %2 个。")
            .arg(converted)
            .arg(failed));
  return out;
}

// A negative shown_ means nothing is on display, so a repeated call sends no signal.
void BatchNotice::Stop() {
  if (shown_ >= 0) PublishLauncherProgress(0, false);
  shown_ = -1;
  batch_.clear();
}
