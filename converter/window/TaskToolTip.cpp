// SPDX-License-Identifier: GPL-3.0-or-later
// TaskToolTip.cpp - the tooltip texts of task rows.
#include "TaskToolTip.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <cmath>
#include <system_error>

#include "ClipTime.h"
#include "ReasonText.h"

// Builds the tooltip texts of task rows and finds their subtitle notes without holding up the
// caller. The state's text and the note are made separately and joined by TaskToolTip.
// SubtitleLookup::Note answers from notes_ or queues the file for one worker thread, which posts
// its result back to the object's own thread. mutex_ guards just wanted_ and stopping_; notes_ and
// asked_ have no lock, so Note must be called on the object's thread.
QString ClockText(double seconds) {
  // Rounded up, so 59.2 seconds reads 1:00 and 0:00 appears only when nothing is left.
  const auto total = static_cast<long long>(std::ceil(seconds));
  const long long h = total / 3600, m = total / 60 % 60, s = total % 60;
  if (h > 0)
    return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QChar('0')).arg(s, 2, 10, QChar('0'));
  return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QChar('0'));
}

namespace {

QString StateToolTip(const TaskReport& report, const QString& destPath) {
  switch (report.state) {
    case tsFailed: {
      const QString reason = ReasonInWindowLanguage(report.failure);
      return reason.isEmpty()
                 ? QCoreApplication::translate("TaskToolTip", "转换失败")
                 : QCoreApplication::translate("TaskToolTip", "转换失败：%1").arg(reason);
    }
    case tsConverting: {
      // Tested first, so a queued task shows no speed or time left.
      if (report.queued) return QCoreApplication::translate("TaskToolTip", "等待中");
      QStringList lines;
      if (report.speed > 0)
        lines << QCoreApplication::translate("TaskToolTip", "速度：%1× 实时")
                     .arg(QLocale().toString(report.speed, 'f', 1));
      // Zero is a real value and is shown; a negative one leaves the line out. With neither line
      // the text is empty.
      if (report.secondsLeft >= 0)
        lines << QCoreApplication::translate("TaskToolTip", "剩余时间：%1")
                     .arg(ClockText(report.secondsLeft));
      return lines.join('\n');
    }
    case tsFinished: {
      const QFileInfo file(destPath);
      if (!file.isFile())
        return QCoreApplication::translate("TaskToolTip", "%1\n文件已不存在").arg(destPath);
      // The two-argument arg() fills both places in one pass, so a "%2" within the path stays as
      // it is.
      return QCoreApplication::translate("TaskToolTip", "%1\n大小：%2")
          .arg(destPath,
               QLocale().formattedDataSize(file.size(), 1, QLocale::DataSizeTraditionalFormat));
    }
    default:
      return {};
  }
}

}  // namespace

QString TrimToolTip(const TolvixOptions& options) {
  if (options.startSeconds == 0 && options.endSeconds == 0) return {};
  const QString start = QString::fromStdString(quorvid::ClipTimeText(options.startSeconds));
  // An end of 0 means the clip's own end: 10 and 0 give a range from 10 to the end.
  const QString end = options.endSeconds > 0
                          ? QString::fromStdString(quorvid::ClipTimeText(options.endSeconds))
                          : QCoreApplication::translate("TaskToolTip", "片尾");
  return QCoreApplication::translate("TaskToolTip", "转换片段：%1 – %2").arg(start, end);
}

QString TaskToolTip(const TaskReport& report, const QString& destPath, const QString& subtitles) {
  const QString state = StateToolTip(report, destPath);
  if (subtitles.isEmpty()) return state;
  return state.isEmpty() ? subtitles : state + '\n' + subtitles;
}

// Codes other than 1 and 2 give an empty note, which TaskToolTip leaves out.
QString SubtitleNote(int32_t found, const QString& description) {
  if (found == 1) return QCoreApplication::translate("TaskToolTip", "字幕：%1").arg(description);
  if (found == 2)
    return QCoreApplication::translate("TaskToolTip", "字幕为图像（%1），不能烧录进画面")
        .arg(description);
  return {};
}

SubtitleLookup::SubtitleLookup(Find find, std::function<void(const std::string&)> found,
                               QObject* parent)
    : QObject(parent), find_(std::move(find)), found_(std::move(found)) {}

// Drops the files still waiting, but join() waits for a search already running, since the worker
// uses this object's members.
SubtitleLookup::~SubtitleLookup() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wanted_.clear();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// No value means not known yet; an empty string means searched, with nothing to say. After found_
// is called for a file, asking again gets the answer.
std::optional<QString> SubtitleLookup::Note(const std::string& srcFile) {
  if (const auto it = notes_.find(srcFile); it != notes_.end()) return it->second;
  // A file stays in asked_, so repeated calls queue it once, even while its search is pending.
  if (!find_ || !asked_.insert(srcFile).second) return std::nullopt;
  {
    std::lock_guard lock(mutex_);
    wanted_.push_back(srcFile);
  }
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // No worker exists at this point to read find_, and clearing it stops later calls from
      // queueing more.
      find_ = nullptr;  // no thread to give: the tooltips go without the note
      return std::nullopt;
    }
  }
  wake_.notify_one();
  return std::nullopt;
}

void SubtitleLookup::Run() {
  for (;;) {
    std::string srcFile;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !wanted_.empty(); });
      if (stopping_) return;
      // Taken out under the lock but searched after its release, so a slow find_ never blocks
      // Note.
      srcFile = std::move(wanted_.front());
      wanted_.pop_front();
    }
    std::string description;
    const int32_t found = find_(srcFile, &description);
    // The engine gives the file name as the locale spells it.
    const QString note = SubtitleNote(found, QString::fromLocal8Bit(description.c_str()));
    // Posted to this object: once it is gone, so is the call.
    QMetaObject::invokeMethod(
        this,
        [this, srcFile, note] {
          // Runs on the object's thread, and stores the note before found_ so that a Note call
          // made from there finds it.
          notes_[srcFile] = note;
          if (found_) found_(srcFile);
        },
        Qt::QueuedConnection);
  }
}
