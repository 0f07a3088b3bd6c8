// CommandsTest.cpp - Start, Pause, Browse and Delete on the selected rows, from
// the buttons and the pop-up menu, with the real engine converting.
#include <QAction>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <map>
#include <sstream>

#include "StatusPanels.h"
#include "TaskListView.h"
#include "WindowTestSupport.h"

using namespace wintest;

namespace {

const QString kDone = "操作已完成";
const QString kSelectFirst = "请先选择一个任务！";

// Adds one task per source through the real handler.
void AddTasks(TFormMain& w, const std::vector<std::string>& sources, const std::string& out,
              int type = 0, const QString& size = "320x240") {
  QString lines;
  for (const std::string& s : sources) lines += QString::fromStdString(s) + "\n";
  w.mmFiles->setPlainText(lines);
  w.edtDestDir->setText(QString::fromStdString(out));
  w.ccbType->setCurrentIndex(type);
  w.ccbVR->setCurrentIndex(0);
  w.ccbVR2->setEditText(size);
  w.ccbRatio->setEditText("256");
  w.btnAddTaskClick();
  ASSERT_EQ(w.StatusText(), "添加任务成功！");
}

void Select(TFormMain& w, std::initializer_list<int> rows) {
  w.lsbTask->clearSelection();
  for (int r : rows)
    w.lsbTask->selectionModel()->select(w.tasks.index(r), QItemSelectionModel::Select);
}

std::vector<std::string> Copies(const TempDir& dir, const std::string& clip,
                                std::initializer_list<const char*> names) {
  std::vector<std::string> paths;
  for (const char* n : names) {
    paths.push_back(dir / n);
    std::filesystem::copy_file(clip, paths.back());
  }
  return paths;
}

TaskState State(const TFormMain& w, int i) { return GetTaskState(*w.tasks[i]); }

// The nice value of every thread of this process, by thread id.
std::map<int, int> ThreadNiceValues() {
  std::map<int, int> nice;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string stat = ReadFile(entry.path().string() + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 19 && fields >> field; ++i)
      if (i == 19) nice[std::stoi(entry.path().filename().string())] = std::stoi(field);
  }
  return nice;
}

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
  AddTasks(*f.form, Copies(dir, SmallClip(), {"a.avi", "b.avi"}), dir.path());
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
  AddTasks(*f.form, Copies(dir, SmallClip(), {"a.avi", "b.avi", "c.avi"}), dir.path());
  Select(*f.form, {0, 2});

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
  Select(*f.form, {0, 1});
  f->N2->trigger();
  EXPECT_EQ(f->StatusText(), kDone);
  EXPECT_EQ(State(*f.form, 0), tsFinished);
  EXPECT_EQ(State(*f.form, 1), tsWaiting);
}

TEST(Commands, AFinishedTaskStartsAgainOnlyWhenTheUserSaysYes) {
  TempDir dir;
  FormHarness f(dir);
  f->show();
  AddTasks(*f.form, Copies(dir, SmallClip(), {"a.avi", "b.avi"}), dir.path());
  Select(*f.form, {0, 1});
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

TEST(Commands, PauseResumesTheSameWorkerAndDeleteStopsRunningAndPausedTasks) {
  TempDir dir;
  FormHarness f(dir);
  f->show();
  AddTasks(*f.form, Copies(dir, LongClip(), {"a.mp4", "b.mp4"}), dir.path(), 2, "640x360");
  Select(*f.form, {0, 1});
  QTest::mouseClick(f->btnStart, Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return GetTaskProgress(*f->tasks[0]) > 0.0; }));
  EXPECT_EQ(State(*f.form, 0), tsConverting);
  const uint32_t worker = GetTaskThreadHandle(*f->tasks[0]);
  ASSERT_NE(worker, 0u);

  // Start on a converting task leaves it alone.
  Select(*f.form, {0});
  f->btnStartClick();
  EXPECT_EQ(f->StatusText(), kDone);
  EXPECT_EQ(GetTaskThreadHandle(*f->tasks[0]), worker);
  EXPECT_EQ(f->LiveWorkers(), 2);

  Select(*f.form, {0, 1});
  QTest::mouseClick(f->btnSuspend, Qt::LeftButton);
  EXPECT_EQ(f->StatusText(), kDone);
  ASSERT_EQ(State(*f.form, 0), tsWaiting);
  ASSERT_EQ(State(*f.form, 1), tsWaiting);
  Pump(100);
  const double paused = GetTaskProgress(*f->tasks[0]);
  Pump(400);
  EXPECT_EQ(GetTaskProgress(*f->tasks[0]), paused) << "progress while paused";
  EXPECT_EQ(GetTaskThreadHandle(*f->tasks[0]), worker);
  EXPECT_EQ(f->LiveWorkers(), 2);
  // Conversions yield to the window: its thread keeps its priority, the
  // workers and the codec threads they started run lower.
  const auto nice = ThreadNiceValues();
  const int lower = std::min(nice.at(getpid()) + 10, 19);
  EXPECT_GE(std::count_if(nice.begin(), nice.end(), [&](auto& t) { return t.second >= lower; }), 2);

  Select(*f.form, {0});
  f->N1->trigger();  // resumes on the same worker
  EXPECT_EQ(State(*f.form, 0), tsConverting);
  EXPECT_EQ(GetTaskThreadHandle(*f->tasks[0]), worker);
  ASSERT_TRUE(WaitUntil([&] { return GetTaskProgress(*f->tasks[0]) > paused; }));

  // Delete the converting task and the paused one at once.
  TaskPtr first = f->tasks[0];
  Select(*f.form, {0, 1});
  QTest::mouseClick(f->btnDel, Qt::LeftButton);
  EXPECT_EQ(f->StatusText(), kDone);
  EXPECT_TRUE(f->tasks.empty());
  EXPECT_EQ(f->tasks.rowCount(), 0);
  ASSERT_TRUE(WaitUntil([&] { return f->LiveWorkers() == 0; }, 5000));
  EXPECT_NE(GetTaskState(*first), tsFinished);
}

TEST(Commands, DeletingTheMiddleOfThreeKeepsTheOthersInOrder) {
  TempDir dir;
  FormHarness f(dir);
  f->show();
  const auto sources = Copies(dir, SmallClip(), {"a.avi", "b.avi", "c.avi"});
  AddTasks(*f.form, sources, dir.path());
  Select(*f.form, {1});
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
