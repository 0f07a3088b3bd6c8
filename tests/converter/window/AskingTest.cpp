// SPDX-License-Identifier: GPL-3.0-or-later
// AskingTest.cpp - work is not thrown away unasked: deleting a running task
// and closing the window with conversions running ask first.
#include <QCloseEvent>
#include <QWindow>

#include "WindowTestSupport.h"

using namespace wintest;

namespace {

// A close as the title bar's button or Alt+F4 asks for it: the window
// system's event to the window, not the program's own close().
void UserCloses(TFormMain& w) {
  ASSERT_NE(w.windowHandle(), nullptr);
  QCloseEvent event;
  QApplication::sendEvent(w.windowHandle(), &event);
}

}  // namespace

TEST(Asking, DeletingARunningTaskAsksAndNoKeepsItConverting) {
  TempDir dir;
  FormHarness f(dir, UseStandInEngine);
  f->show();
  AddSources(*f.form,
             {StandInSource(dir, "steps=100000,stepms=1"), StandInSource(dir, "steps=5,x=idle")},
             dir.path());
  SelectRows(*f.form, {0});
  f->btnStartClick();
  ASSERT_TRUE(WaitUntil([&] { return GetTaskProgress(*f->tasks[0]) > 0; }));
  {
    ModalAnswerer answers({QMessageBox::No});
    SelectRows(*f.form, {0, 1});
    f->btnDelClick();
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].caption, "确认删除");
    EXPECT_EQ(answers.seen()[0].text,
              "选中的任务中有 1 个正在转换，删除将停止转换，已转换的部分不会保留。\n确定要删除吗？");
    EXPECT_EQ(answers.seen()[0].buttons, QStringList({"是(&Y)", "否(&N)"}));
  }
  // No: nothing deleted, the conversion goes on.
  ASSERT_EQ(f->tasks.size(), 2u);
  EXPECT_EQ(GetTaskState(*f->tasks[0]), tsConverting);
  {
    // A task that does not run goes without a question.
    ModalAnswerer answers;
    SelectRows(*f.form, {1});
    f->btnDelClick();
    EXPECT_TRUE(answers.seen().empty());
    ASSERT_EQ(f->tasks.size(), 1u);
  }
  ModalAnswerer answers({QMessageBox::Yes});
  SelectRows(*f.form, {0});
  f->btnDelClick();
  EXPECT_EQ(answers.seen().size(), 1u);
  EXPECT_TRUE(f->tasks.empty());
  ASSERT_TRUE(WaitUntil([&] { return f->LiveWorkers() == 0; }));
}

TEST(Asking, ClosingWithAConversionRunningAsksAndNoKeepsTheWindow) {
  TempDir dir;
  FormHarness f(dir, UseStandInEngine);
  f->show();
  ASSERT_TRUE(WaitUntil([&] { return f->KeepsQueue(); }));
  {  // nothing running: closes at once... in a window of its own
    TempDir other;
    FormHarness idle(other, UseStandInEngine);
    idle->show();
    ModalAnswerer answers;
    UserCloses(*idle.form);
    EXPECT_TRUE(answers.seen().empty());
    EXPECT_FALSE(idle->isVisible());
  }
  AddSources(*f.form, {StandInSource(dir, "steps=100000,stepms=1")}, dir.path());
  SelectRows(*f.form, {0});
  f->btnStartClick();
  ASSERT_TRUE(WaitUntil([&] { return GetTaskProgress(*f->tasks[0]) > 0; }));
  {
    ModalAnswerer answers({QMessageBox::No});
    UserCloses(*f.form);
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].caption, "确认关闭");
    EXPECT_EQ(answers.seen()[0].text,
              "还有 1 个任务正在转换，关闭窗口将停止转换；未完成的任务会保留，下次启动时可以恢复。"
              "\n确定要关闭吗？");
  }
  EXPECT_TRUE(f->isVisible());
  EXPECT_EQ(GetTaskState(*f->tasks[0]), tsConverting);
  {
    ModalAnswerer answers({QMessageBox::Yes});
    UserCloses(*f.form);
    EXPECT_EQ(answers.seen().size(), 1u);
  }
  EXPECT_FALSE(f->isVisible());
  // The task is kept for the next start (its worker is stopped as the
  // window goes).
  EXPECT_NE(ReadFile(dir / "queue.json").find("standin:steps=100000,stepms=1"), std::string::npos);
}
