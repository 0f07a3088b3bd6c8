// SPDX-License-Identifier: GPL-3.0-or-later
// SourcePictures.h - pictures of the tasks' sources, made by the engine
// (TolvixSourcePicture) on threads of their own, for the task rows'
// tooltips and the trim dialog's cut points. A row's picture is made once,
// the first time its tooltip is asked for, and kept as long as its task.
#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "TaskRunner.h"

class ConvMgr;

class SourcePictures : public QObject {
  Q_OBJECT
 public:
  // The box a tooltip's picture fits in, and where in the clip it is taken.
  static constexpr int kToolTipWidth = 160;
  static constexpr int kToolTipHeight = 120;
  static constexpr double kToolTipAt = 0.1;

  // `engine` null: the program's single ConvMgr.
  explicit SourcePictures(ConvMgr* engine, QObject* parent = nullptr);
  // Drops the pictures not begun and waits for the ones being made.
  ~SourcePictures() override;

  struct Shot {
    QImage image;        // null when there is none
    QString reason;      // why not, in the engine's words ("" from an engine without pictures)
    double clipSeconds;  // the clip's length, when asked for; 0 unknown
  };
  using Done = std::function<void(const Shot&)>;
  // Makes a picture of `path` (locale codeset) on a thread of the pool, and
  // with `withLength` finds the clip's length too (another reading of the
  // source); `done` runs on this object's thread, and never once it is gone.
  void Take(const std::string& path, double at, int flags, QSize box, bool withLength, Done done);

  // A row's tooltip: `text` (or `hint` when the row has none) under the
  // picture of its source once it is made; the first call for a task starts
  // making it and returns `text` alone meanwhile. A source the engine cannot
  // picture adds the reason instead.
  QString ToolTip(const TaskPtr& task, const QString& text, const QString& hint);
  // Whether the task's picture (or its reason) is there.
  bool Ready(const TaskPtr& task) const;

 signals:
  void pictureReady(const TaskEntry* task);

 private:
  struct Entry {
    std::weak_ptr<TaskEntry> task;
    bool done = false;
    QString html;    // the <img> of the picture
    QString reason;  // when there is no picture
  };
  // The entry of a live task; entries of tasks that are gone are dropped.
  Entry* Find(const TaskPtr& task);
  void DropTheGone();

  ConvMgr* engine_;
  QThreadPool pool_;
  std::unordered_map<const TaskEntry*, Entry> entries_;
};
