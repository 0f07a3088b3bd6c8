// SPDX-License-Identifier: GPL-3.0-or-later
// ToolTipTest.cpp - what a task row tells when the pointer rests on it, asked
// through the list's viewport as the pointer would.
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QListView>
#include <QRegularExpression>
#include <QToolTip>
#include <filesystem>

#include "TaskListView.h"
#include "WindowTestSupport.h"

using namespace wintest;

TEST(ToolTips, EachRowTellsWhatItsStateMeans) {
  TempDir dir;
  // No limit: every started row converts at once.
  WriteFile(dir / "config.ini", "[Setting]\nMaxRunning=0\n");
  FormHarness f(dir, UseStandInEngine);
  f->show();
  AddSources(*f.form,
             {StandInSource(dir, "steps=5,fail=1"), StandInSource(dir, "steps=5"),
              StandInSource(dir, "steps=3000,stepms=5,duration=600"),
              StandInSource(dir, "steps=5,x=waiting")},
             dir.path());
  ASSERT_EQ(f->tasks.size(), 4u);
  const QString hint = "Ctrl/Shift/鼠标拖动多选";

  // Never started: the list's own hint.
  EXPECT_EQ(ToolTipOf(*f.form, 3), hint);

  SelectRows(*f.form, {0, 1, 2});
  f->btnStartClick();
  // Running, but too young to estimate: nothing of its own yet.
  EXPECT_EQ(ToolTipOf(*f.form, 2), hint);
  ASSERT_TRUE(WaitUntil([&] {
    return GetTaskState(*f->tasks[0]) == tsFailed && GetTaskState(*f->tasks[1]) == tsFinished;
  }));

  // Failed: the engine's reason, as the worker took it.
  EXPECT_EQ(ToolTipOf(*f.form, 0), "转换失败：stand-in: failed after step 5");

  // Finished: where the file is and how large. (The stand-in writes nothing
  // into the file claimed for it; it is filled as a conversion would.)
  const QString dest = QString::fromUtf8(f->tasks[1]->destFile);
  std::filesystem::remove(f->tasks[1]->destFile);
  EXPECT_EQ(ToolTipOf(*f.form, 1), dest + "\n文件已不存在");
  WriteFile(f->tasks[1]->destFile, std::string(1536, 'x'));
  const QString finished = ToolTipOf(*f.form, 1);
  EXPECT_TRUE(finished.startsWith(dest + "\n大小：1")) << finished.toStdString();
  EXPECT_TRUE(QRegularExpression("\n大小：1[.,]5 [kK]i?B$").match(finished).hasMatch())
      << finished.toStdString();

  // Converting: speed against real time and the time left, once estimated.
  // 3000 steps of 5 ms for 600 s of source: at most 40x, some 15 s in all.
  QString running;
  ASSERT_TRUE(WaitUntil([&] {
    running = ToolTipOf(*f.form, 2);
    return running != hint;
  }));
  const QRegularExpression shape("^速度：(\\d+\\.\\d)× 实时\\n剩余时间：(\\d+):(\\d\\d)$");
  const auto m = shape.match(running);
  ASSERT_TRUE(m.hasMatch()) << running.toStdString();
  const double speed = m.captured(1).toDouble();
  const int left = m.captured(2).toInt() * 60 + m.captured(3).toInt();
  EXPECT_GT(speed, 0);
  EXPECT_LE(speed, 40.5);
  // Both tell the same story: what is left of the source, at that speed.
  EXPECT_NEAR(left * speed / 600, 1 - GetTaskProgress(*f->tasks[2]), 0.12);

  // Paused: no estimate, the hint again.
  SelectRows(*f.form, {2});
  f->btnSuspendClick();
  EXPECT_EQ(ToolTipOf(*f.form, 2), hint);
}

// A row whose source has subtitles says so, once the engine has looked (off
// the window's thread); one with subtitles stored as pictures says they
// cannot be burned in; one without keeps its usual tooltip.
TEST(ToolTips, ARowTellsOfItsSourcesSubtitles) {
  TempDir dir;
  FormHarness f(dir, UseStandInEngine);
  f->show();
  AddSources(*f.form,
             {StandInSource(dir, "steps=5,subtitles=1"), StandInSource(dir, "steps=5,subtitles=2"),
              StandInSource(dir, "steps=5,fail=1")},
             dir.path());
  ASSERT_EQ(f->tasks.size(), 3u);
  const QString hint = "Ctrl/Shift/鼠标拖动多选";
  ASSERT_TRUE(WaitUntil([&] { return ToolTipOf(*f.form, 0) == "字幕：standin.srt"; }))
      << ToolTipOf(*f.form, 0).toStdString();
  ASSERT_TRUE(WaitUntil(
      [&] { return ToolTipOf(*f.form, 1) == "字幕为图像（dvd_subtitle），不能烧录进画面"; }))
      << ToolTipOf(*f.form, 1).toStdString();
  // Below the state's own lines when the row has any.
  SelectRows(*f.form, {0, 2});
  f->btnStartClick();
  ASSERT_TRUE(WaitUntil([&] { return GetTaskState(*f->tasks[2]) == tsFailed; }));
  EXPECT_EQ(ToolTipOf(*f.form, 2), "转换失败：stand-in: failed after step 5");
  ASSERT_TRUE(WaitUntil([&] { return GetTaskState(*f->tasks[0]) == tsFinished; }));
  const QString finished = ToolTipOf(*f.form, 0);
  EXPECT_TRUE(finished.endsWith("\n字幕：standin.srt")) << finished.toStdString();
}
