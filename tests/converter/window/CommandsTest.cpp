// SPDX-License-Identifier: GPL-3.0-or-later
// CommandsTest.cpp - Start, Pause, Browse and Delete on the selected rows, from
// the buttons and the pop-up menu, with the real engine converting or, where
// a conversion must last, the stand-in.
#include <QAction>
#include <QPushButton>
#include <QTest>

#include "StatusPanels.h"
#include "TaskListView.h"
#include "WindowTestSupport.h"

using namespace wintest;

namespace {

const QString kDone = "操作已完成";
const QString kSelectFirst = "请先选择一个任务！";

TaskState State(const TFormMain& w, int i) { return GetTaskState(*w.tasks[i]); }

}  // namespace

TEST(Commands, NothingSelectedIsSaidByEveryCommand) {
  TempDir dir;
  FormHarness f(dir);
  f->show();
  auto run = [&] {
    std::vector<std::function<void()>> commands = {
        [&] { QTest::mouseClick(f->btnStart, Qt::LeftButton); },
        [&] { QTest::mouseClick(f->btnSuspend, Qt::LeftButton); },
        [&] { QTest::mouseClick(f->btnBrower, Qt::LeftButton); },
        [&] { QTest::mouseClick(f->btnDel, Qt::LeftButton); },
        [&] { f->N1->trigger(); },
        [&] { f->N2->trigger(); },
        [&] { f->N3->trigger(); },
        [&] { f->N5->trigger(); },
    };
    for (size_t i = 0; i < commands.size(); ++i) {
      f->SetStatusText("");
      commands[i]();
      EXPECT_EQ(f->StatusText(), kSelectFirst) << "command " << i;
    }
  };
  run();  // an empty list
  AddSources(*f.form, Copies(dir, SmallClip(), {"a.avi", "b.avi"}), dir.path(), 0);
  f->lsbTask->clearSelection();
  run();  // rows there, none selected
  ASSERT_EQ(f->tasks.size(), 2u);
  EXPECT_EQ(State(*f.form, 0), tsWaiting);
  EXPECT_EQ(State(*f.form, 1), tsWaiting);
  EXPECT_TRUE(f.shown.empty());
  EXPECT_EQ(f->LiveWorkers(), 0);
}

TEST(Commands, StartBrowseAndPauseActOnEverySelectedRow) {
  TempDir dir;
  FormHarness f(dir);
  f->show();
  AddSources(*f.form, Copies(dir, SmallClip(), {"a.avi", "b.avi", "c.avi"}), dir.path(), 0);
  ASSERT_EQ(f->tasks.size(), 3u);
  SelectRows(*f.form, {0, 2});

  QTest::mouseClick(f->btnBrower, Qt::LeftButton);  // also before any conversion
  EXPECT_EQ(f->StatusText(), kDone);
  ASSERT_EQ(f.shown.size(), 2u);
  EXPECT_EQ(f.shown[0].toStdString(), std::string(f->tasks[0]->destFile));
  EXPECT_EQ(f.shown[1].toStdString(), std::string(f->tasks[2]->destFile));

  QTest::mouseClick(f->btnStart, Qt::LeftButton);
  EXPECT_EQ(f->StatusText(), kDone);
  ASSERT_TRUE(WaitUntil(
      [&] { return State(*f.form, 0) == tsFinished && State(*f.form, 2) == tsFinished; }));
  EXPECT_EQ(State(*f.form, 1), tsWaiting);
  EXPECT_EQ(GetTaskProgress(*f->tasks[0]), 1.0);
  EXPECT_EQ(GetTaskProgress(*f->tasks[1]), 0.0);
  EXPECT_FALSE(std::filesystem::exists(f->tasks[1]->destFile));
  for (int i : {0, 2}) {
    auto streams = testmedia::ProbeStreams(f->tasks[i]->destFile, "codec_name,width,height");
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0]["codec_name"], "h263");
    EXPECT_EQ(streams[0]["width"], "128");
    EXPECT_EQ(streams[1]["codec_name"], "amr_nb");
  }
  ASSERT_TRUE(WaitUntil([&] { return f->LiveWorkers() == 0; }));

  // Pause on a finished task and on one never started changes nothing.
  SelectRows(*f.form, {0, 1});
  f->N2->trigger();
  EXPECT_EQ(f->StatusText(), kDone);
  EXPECT_EQ(State(*f.form, 0), tsFinished);
  EXPECT_EQ(State(*f.form, 1), tsWaiting);
}

TEST(Commands, AFinishedTaskStartsAgainOnlyWhenTheUserSaysYes) {
  TempDir dir;
  FormHarness f(dir);
  f->show();
  AddSources(*f.form, Copies(dir, SmallClip(), {"a.avi", "b.avi"}), dir.path(), 0);
  ASSERT_EQ(f->tasks.size(), 2u);
  SelectRows(*f.form, {0, 1});
  f->btnStartClick();
  ASSERT_TRUE(WaitUntil(
      [&] { return State(*f.form, 0) == tsFinished && State(*f.form, 1) == tsFinished; }));
  ASSERT_TRUE(WaitUntil([&] { return f->LiveWorkers() == 0; }));
  for (const TaskPtr& t : f->tasks) std::filesystem::remove(t->destFile);

  {
    ModalAnswerer answers({QMessageBox::No, QMessageBox::No});
    QTest::mouseClick(f->btnStart, Qt::LeftButton);
    ASSERT_EQ(answers.seen().size(), 2u);  // one question per finished task
    for (const auto& s : answers.seen()) {
      EXPECT_EQ(s.caption, "确认是否重新开始？");
      EXPECT_EQ(s.text,
                "该任务已完成，点击“浏览”即可查看转换后的文件。\n需要重新开始转换吗？\n"
                "点击“是”重新开始转换，点击“否”取消...");
      EXPECT_EQ(s.icon, QMessageBox::Question);
      EXPECT_TRUE(s.buttons.contains("是(&Y)") && s.buttons.contains("否(&N)"));
    }
    EXPECT_EQ(f->StatusText(), kSelectFirst);
    EXPECT_EQ(f->LiveWorkers(), 0);
    EXPECT_EQ(State(*f.form, 0), tsFinished);
  }
  {
    ModalAnswerer answers({QMessageBox::Yes, QMessageBox::No});
    f->N1->trigger();
    EXPECT_EQ(answers.seen().size(), 2u);
    EXPECT_EQ(f->StatusText(), kDone);
  }
  // The first converts again into its own destination; the second stays done.
  ASSERT_TRUE(WaitUntil([&] {
    return std::filesystem::exists(f->tasks[0]->destFile) && State(*f.form, 0) == tsFinished &&
           f->LiveWorkers() == 0;
  }));
  EXPECT_TRUE(testmedia::DecodesCleanly(f->tasks[0]->destFile));
  EXPECT_FALSE(std::filesystem::exists(f->tasks[1]->destFile));
  EXPECT_EQ(State(*f.form, 1), tsFinished);
}

// What the window adds to the runner's pause, resume and stop (whose rules
// the runner's own tests hold): each command reaches the selected rows and
// only those, Start leaves a converting row alone, and Delete takes running
// and paused rows out of the list at once.
TEST(Commands, PauseStartAndDeleteActOnTheSelectedRunningAndPausedRows) {
  TempDir dir;
  FormHarness f(dir, UseStandInEngine);
  f->show();
  AddSources(*f.form,
             {StandInSource(dir, "steps=100000,stepms=1,x=a"),
              StandInSource(dir, "steps=100000,stepms=1,x=b"), StandInSource(dir, "steps=5,x=c")},
             dir.path());
  ASSERT_EQ(f->tasks.size(), 3u);
  SelectRows(*f.form, {0, 1});
  QTest::mouseClick(f->btnStart, Qt::LeftButton);
  ASSERT_TRUE(WaitUntil(
      [&] { return GetTaskProgress(*f->tasks[0]) > 0 && GetTaskProgress(*f->tasks[1]) > 0; }));
  EXPECT_EQ(State(*f.form, 0), tsConverting);
  EXPECT_EQ(State(*f.form, 2), tsWaiting);
  const uint32_t worker = GetTaskThreadHandle(*f->tasks[0]);
  ASSERT_NE(worker, 0u);

  // Start on a converting row leaves it alone.
  SelectRows(*f.form, {0});
  f->btnStartClick();
  EXPECT_EQ(f->StatusText(), kDone);
  EXPECT_EQ(GetTaskThreadHandle(*f->tasks[0]), worker);
  EXPECT_EQ(f->LiveWorkers(), 2);

  SelectRows(*f.form, {0, 1});
  QTest::mouseClick(f->btnSuspend, Qt::LeftButton);
  EXPECT_EQ(f->StatusText(), kDone);
  EXPECT_EQ(State(*f.form, 0), tsWaiting);
  EXPECT_EQ(State(*f.form, 1), tsWaiting);
  EXPECT_EQ(f->LiveWorkers(), 2);

  // The menu's Start resumes the selected row on its worker; the other
  // paused row stays paused.
  SelectRows(*f.form, {0});
  f->N1->trigger();
  EXPECT_EQ(f->StatusText(), kDone);
  EXPECT_EQ(State(*f.form, 0), tsConverting);
  EXPECT_EQ(GetTaskThreadHandle(*f->tasks[0]), worker);
  EXPECT_EQ(State(*f.form, 1), tsWaiting);

  // Delete the converting row and the paused one at once; the row never
  // started stays.
  const TaskPtr converting = f->tasks[0], paused = f->tasks[1];
  SelectRows(*f.form, {0, 1});
  ModalAnswerer answers({QMessageBox::Yes});  // to stop their conversions
  QTest::mouseClick(f->btnDel, Qt::LeftButton);
  ASSERT_EQ(answers.seen().size(), 1u);
  EXPECT_EQ(f->StatusText(), kDone);
  ASSERT_EQ(f->tasks.size(), 1u);
  EXPECT_EQ(f->tasks.rowCount(), 1);
  EXPECT_EQ(f->tasks.RowText(0), "standin:steps=5,x=c");
  ASSERT_TRUE(WaitUntil([&] { return f->LiveWorkers() == 0; }, 5000));
  for (const TaskPtr& t : {converting, paused}) {
    EXPECT_EQ(GetTaskThreadHandle(*t), 0u);
    EXPECT_NE(GetTaskState(*t), tsFinished);
  }
}

TEST(Commands, DeletingTheMiddleOfThreeKeepsTheOthersInOrder) {
  TempDir dir;
  FormHarness f(dir);
  f->show();
  const auto sources = Copies(dir, SmallClip(), {"a.avi", "b.avi", "c.avi"});
  AddSources(*f.form, sources, dir.path(), 0);
  ASSERT_EQ(f->tasks.size(), 3u);
  SelectRows(*f.form, {1});
  f->N5->trigger();
  EXPECT_EQ(f->StatusText(), kDone);
  ASSERT_EQ(f->tasks.size(), 2u);
  ASSERT_EQ(f->tasks.rowCount(), 2);
  EXPECT_EQ(f->tasks.RowText(0), "a.avi");
  EXPECT_EQ(f->tasks.RowText(1), "c.avi");
  EXPECT_STREQ(f->tasks[0]->srcFile, sources[0].c_str());
  EXPECT_STREQ(f->tasks[1]->srcFile, sources[2].c_str());
  EXPECT_TRUE(f->SelectedRows().empty());
  // No file is deleted with a task.
  for (const std::string& s : sources) EXPECT_TRUE(std::filesystem::exists(s));
}

// A link planted under a task's name between add and start: the conversion
// goes to the next free name, shown in the row, and the link's target stays.
TEST(Commands, ANameTakenBetweenAddAndStartIsNeverWritten) {
  TempDir dir, elsewhere;
  WriteFile(elsewhere / "precious", "precious");
  FormHarness f(dir);
  f->show();
  AddSources(*f.form, Copies(dir, SmallClip(), {"a.avi"}), dir.path(), 1);
  ASSERT_EQ(f->tasks.size(), 1u);
  const std::string planned = f->tasks[0]->destFile;
  std::filesystem::create_symlink(elsewhere / "precious", planned);
  SelectRows(*f.form, {0});
  f->btnStartClick();
  ASSERT_TRUE(WaitUntil([&] { return State(*f.form, 0) == tsFinished; }, 60000));
  const std::string written = f->tasks[0]->destFile;
  EXPECT_EQ(written, planned.substr(0, planned.size() - 4) + "-2.mp4");
  EXPECT_EQ(testmedia::ProbeStreams(written, "codec_name").size(), 2u);
  EXPECT_EQ(ReadFile(elsewhere / "precious"), "precious");
  EXPECT_TRUE(std::filesystem::is_symlink(planned));
}

// One slot: the rows started after it wait at 0 % saying so, pause and delete
// reach them at once, and the window closes with one still waiting.
TEST(Commands, RowsWaitingForASlotAnswerPauseDeleteAndClose) {
  TempDir dir;
  WriteFile(dir / "config.ini", "[Setting]\nMaxRunning=1\n");
  auto f = std::make_unique<FormHarness>(dir, UseStandInEngine);
  TFormMain& w = *f->form;
  w.show();
  EXPECT_EQ(w.MaxRunning(), 1);
  AddSources(w,
             {StandInSource(dir, "steps=100000,stepms=1"), StandInSource(dir, "steps=5"),
              StandInSource(dir, "steps=6"), StandInSource(dir, "steps=7")},
             dir.path());
  ASSERT_EQ(w.tasks.size(), 4u);
  SelectRows(w, {0, 1, 2, 3});
  w.btnStartClick();
  ASSERT_TRUE(WaitUntil([&] { return GetTaskProgress(*w.tasks[0]) > 0; }));
  for (int row : {1, 2, 3}) {
    EXPECT_EQ(State(w, row), tsConverting);
    EXPECT_EQ(GetTaskProgress(*w.tasks[row]), 0);
    EXPECT_EQ(ToolTipOf(w, row), "等待中");
  }

  SelectRows(w, {1});
  w.btnSuspendClick();
  EXPECT_EQ(State(w, 1), tsWaiting);
  const std::string claimed = w.tasks[2]->destFile;
  ASSERT_TRUE(std::filesystem::exists(claimed));
  SelectRows(w, {2});
  ModalAnswerer answers({QMessageBox::Yes, QMessageBox::Yes});  // both deletes stop work
  w.btnDelClick();
  ASSERT_EQ(w.tasks.size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(claimed));

  // The running one goes: the next unpaused row in the list starts.
  SelectRows(w, {0});
  w.btnDelClick();
  ASSERT_TRUE(WaitUntil([&] { return State(w, 1) == tsFinished; }));
  EXPECT_EQ(State(w, 0), tsWaiting);

  SelectRows(w, {0});
  w.btnStartClick();
  ASSERT_TRUE(WaitUntil([&] { return State(w, 0) == tsFinished; }));

  // Closing with a row waiting behind a running one.
  AddSources(w, {StandInSource(dir, "steps=100000,stepms=2"), StandInSource(dir, "steps=8")},
             dir.path());
  SelectRows(w, {2, 3});
  w.btnStartClick();
  ASSERT_TRUE(WaitUntil([&] { return GetTaskProgress(*w.tasks[2]) > 0; }));
  const std::string waiting = w.tasks[3]->destFile;
  ASSERT_TRUE(std::filesystem::exists(waiting));
  f.reset();
  EXPECT_FALSE(std::filesystem::exists(waiting));
}
