// SPDX-License-Identifier: GPL-3.0-or-later
// TaskToolTip.h - what a task row tells when the pointer rests on it.
#pragma once

#include <QObject>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "TaskRunner.h"

// A failed task: the engine's reason. A running task: its speed as a multiple
// of real time and the time left, once they can be estimated. A finished
// task: the destination's full path and size. Anything else, or a running
// task too young to estimate: "" (the list's own hint shows instead).
// The part of the clip a trimmed task converts ("转换片段：0:00:02.500 – 片尾");
// "" for the whole clip.
QString TrimToolTip(const TolvixOptions& options);
// `subtitles`, when not empty, is a last line of its own (see SubtitleNote).
QString TaskToolTip(const TaskReport& report, const QString& destPath,
                    const QString& subtitles = {});

// The tooltip's line about a source's subtitles from what the engine found
// (TolvixFindSubtitles: 1 text, 2 pictures only); "" for none.
QString SubtitleNote(int32_t found, const QString& description);

// Finds the subtitles of sources on a thread of its own, one source at a
// time, so that a slow disk never holds the window; each source is asked
// once and its note kept for the window's life.
class SubtitleLookup : public QObject {
  Q_OBJECT

 public:
  // `find` answers as TolvixFindSubtitles does, on the lookup's thread;
  // `found` is called on the window's thread with each source whose note
  // has come.
  using Find = std::function<int32_t(const std::string& srcFile, std::string* description)>;
  SubtitleLookup(Find find, std::function<void(const std::string&)> found, QObject* parent);
  ~SubtitleLookup() override;

  // The source's note once it is known (maybe ""); until then nothing, and
  // the source is asked for.
  std::optional<QString> Note(const std::string& srcFile);

 private:
  void Run();

  Find find_;
  std::function<void(const std::string&)> found_;
  std::unordered_map<std::string, QString> notes_;  // window thread only
  std::unordered_set<std::string> asked_;           // window thread only
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> wanted_;  // guarded by mutex_
  bool stopping_ = false;           // guarded by mutex_
  std::thread thread_;              // started with the first question
};

// A duration as the window shows it: 0:42, 12:05, 1:02:03.
QString ClockText(double seconds);
