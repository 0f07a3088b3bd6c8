// SPDX-License-Identifier: GPL-3.0-or-later
// WindowDriving.h - driving the converter window as a user does: sources
// added through the real click, rows selected, and the clips they convert. For
// the window's tests and for the window probe alike.
#pragma once

#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "EventLoopWait.h"
#include "MainForm.h"
#include "TaskListView.h"
#include "TempDir.h"
#include "TestMedia.h"

namespace wintest {

// The sources as the source box takes them: one path a line.
inline QString Lines(const std::vector<std::string>& paths) {
  QString lines;
  for (const std::string& p : paths) lines += QString::fromStdString(p) + "\n";
  return lines;
}

// Exactly these rows of the task list selected.
inline void SelectRows(TFormMain& w, std::initializer_list<int> rows) {
  w.lsbTask->clearSelection();
  for (int r : rows)
    w.lsbTask->selectionModel()->select(w.tasks.index(r), QItemSelectionModel::Select);
}

// The add click as a user waits for it: its sources are probed and named off
// the window thread, and its rows come when that ends.
inline void AddAndWait(TFormMain& w) {
  w.btnAddTaskClick();
  WaitUntil([&] { return !w.AddingTasks(); }, 60000);
}

// Copies of a clip in `dir` under these names, as sources of their own.
inline std::vector<std::string> Copies(const TempDir& dir, const std::string& clip,
                                       std::initializer_list<const char*> names) {
  std::vector<std::string> paths;
  for (const char* n : names) {
    paths.push_back(dir / n);
    std::filesystem::copy_file(clip, paths.back());
  }
  return paths;
}

// Adds one task per source through the real click, into `dir`: the format
// chosen as a user picks it (0 3GP at its first size, 1 MP4, 2 HD MP4), then
// the size of the MP4 formats and the bit rate typed in; an empty bit rate
// keeps the format's own.
inline void AddSources(TFormMain& w, const std::vector<std::string>& sources,
                       const std::string& dir, int type = 1, const QString& size = "320x240",
                       const QString& bitRate = "256") {
  w.mmFiles->setPlainText(Lines(sources));
  w.edtDestDir->setText(QString::fromStdString(dir));
  w.ccbType->setCurrentIndex(type);
  w.ccbTypeChange();
  w.ccbVR2->setEditText(size);
  if (!bitRate.isEmpty()) w.ccbRatio->setEditText(bitRate);
  AddAndWait(w);
}

// Short clips made by the ffmpeg tool and cached between runs.
inline std::string SmallClip() {
  return testmedia::MakeFixture("window-small.avi",
                                "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -f lavfi -i "
                                "sine=frequency=440:duration=1 "
                                "-c:v mpeg4 -c:a pcm_s16le -shortest");
}

// Long enough (at HD settings) to be caught converting, paused and resumed.
inline std::string LongClip() {
  return testmedia::MakeFixture(
      "window-long.mp4",
      "-f lavfi -i testsrc2=size=640x360:rate=25:duration=12 -f lavfi -i "
      "sine=frequency=300:duration=12 -c:v libx264 -preset ultrafast -c:a aac -shortest");
}

}  // namespace wintest
