// SPDX-License-Identifier: GPL-3.0-or-later
// QueueTest.cpp - queue.json: the unfinished tasks kept across a kill, offered
// back once at start, a damaged file set aside, vanished sources left out,
// and a second window that leaves the first one's queue alone.
#include <signal.h>
#include <sys/stat.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <filesystem>

#include "MainFormText.h"
#include "StatusPanels.h"
#include "TaskQueue.h"
#include "WindowTestSupport.h"

using namespace wintest;

namespace {

QJsonArray QueuedTasks(const TempDir& dir) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(dir / "queue.json")))
      .object()
      .value("tasks")
      .toArray();
}

// A queue as the window writes it, naming these sources.
std::string QueueJson(const std::vector<std::string>& sources, const std::string& destDir) {
  QJsonArray list;
  int n = 0;
  for (const std::string& s : sources) {
    ++n;
    list.append(QJsonObject{
        {"source", QString::fromStdString(s)},
        {"destination", QString::fromStdString(destDir + "/out" + std::to_string(n) + ".mp4")},
        {"type", 2},
        {"width", 640},
        {"height", 360},
        {"bitRate", 512 * 1024},
        {"options", 1}});
  }
  QJsonObject top{{"format", "quorvid-queue"}, {"version", 1}, {"tasks", list}};
  return QJsonDocument(top).toJson().toStdString();
}

void ShowAndSettle(FormHarness& f) {
  f->show();
  Pump(100);
}

}  // namespace

// Child mode of this test program (see main.cpp): a window in DIR that adds
// the sources as HD tasks and then waits to be killed.
int RunQueueChild(int argc, char** argv) {
  TFormMainOptions options;
  options.appDir = argv[2];
  options.webBrowser = false;
  options.startPageAddress = "http://127.0.0.1:9/start";
  TFormMain w(options);
  w.show();
  Pump(200);
  std::vector<std::string> sources(argv + 3, argv + argc);
  AddSources(w, sources, argv[2], 2, "640x360", "512");
  // The queue is written on a thread of its own; the kill comes once it is
  // on disk.
  WaitUntil([&] {
    return QJsonDocument::fromJson(QByteArray::fromStdString(
                                       ReadFile(std::string(argv[2]) + "/queue.json")))
               .object()
               .value("tasks")
               .toArray()
               .size() == static_cast<qsizetype>(sources.size());
  });
  std::printf("added %zu\n", w.tasks.size());
  std::fflush(stdout);
  return QApplication::exec();
}

TEST(Queue, TasksQueuedWhenTheWindowWasKilledComeBackOnYes) {
  TempDir dir;
  WriteFile(dir / "config.ini", "[Setting]\nKeepAspect=1\n");
  const auto sources = Copies(dir, SmallClip(), {"a.avi", "b.avi", "c.avi"});
  QProcess child;
  QStringList args = {"--queue-child", QString::fromStdString(dir.path())};
  for (const auto& s : sources) args << QString::fromStdString(s);
  child.start(QCoreApplication::applicationFilePath(), args);
  ASSERT_TRUE(child.waitForStarted(10000));
  ASSERT_TRUE(WaitUntil([&] { return child.readAllStandardOutput().contains("added 3"); }, 60000));
  ASSERT_EQ(::kill(static_cast<pid_t>(child.processId()), SIGKILL), 0);
  ASSERT_TRUE(child.waitForFinished(10000));
  ASSERT_EQ(QueuedTasks(dir).size(), 3);

  ModalAnswerer answers({QMessageBox::Yes});
  FormHarness f(dir);
  ShowAndSettle(f);
  ASSERT_EQ(answers.seen().size(), 1u);
  EXPECT_EQ(answers.seen()[0].text, "上次有 3 个任务未完成，是否恢复到任务列表？");
  ASSERT_EQ(f->tasks.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const TaskItem& t = *f->tasks[i];
    EXPECT_EQ(std::string(t.srcFile), sources[i]);
    EXPECT_EQ(GetTaskState(t), tsWaiting);
    EXPECT_EQ(t.formatType, 2);
    EXPECT_EQ(t.width, 640);
    EXPECT_EQ(t.height, 360);
    EXPECT_EQ(t.bitRate, 512 * 1024);
    EXPECT_EQ(t.options, TOLVIX_KEEP_ASPECT);
    EXPECT_EQ(std::filesystem::path(t.destFile).parent_path(), dir.path());
  }
  EXPECT_EQ(f->StatusText(), "已恢复 3 个任务");

  // Restored tasks convert like any other, and a finished one leaves the file.
  SelectRows(*f.form, {0});
  f->btnStartClick();
  ASSERT_TRUE(WaitUntil([&] { return GetTaskState(*f->tasks[0]) == tsFinished; }, 60000));
  EXPECT_EQ(testmedia::ProbeStreams(f->tasks[0]->destFile, "codec_name").size(), 2u);
  ASSERT_TRUE(WaitUntil([&] { return QueuedTasks(dir).size() == 2; }));
}

TEST(Queue, MissingSourcesAreLeftOutAndNoForgetsTheRest) {
  for (auto answer : {QMessageBox::Yes, QMessageBox::No}) {
    SCOPED_TRACE(answer == QMessageBox::Yes ? "yes" : "no");
    TempDir dir;
    const auto sources = Copies(dir, SmallClip(), {"a.avi", "b.avi", "c.avi"});
    WriteFile(dir / "queue.json", QueueJson(sources, dir.path()));
    std::filesystem::remove(sources[1]);
    ModalAnswerer answers({answer});
    FormHarness f(dir);
    ShowAndSettle(f);
    ASSERT_EQ(answers.seen().size(), 1u);
    if (answer == QMessageBox::Yes) {
      ASSERT_EQ(f->tasks.size(), 2u);
      EXPECT_EQ(std::string(f->tasks[0]->srcFile), sources[0]);
      EXPECT_EQ(std::string(f->tasks[1]->srcFile), sources[2]);
      EXPECT_EQ(std::string(f->tasks[1]->destFile), dir / "out3.mp4");
      EXPECT_EQ(f->StatusText(), "已恢复 2 个任务，1 个源文件已不存在，未恢复");
      EXPECT_TRUE(WaitUntil([&] { return QueuedTasks(dir).size() == 2; }));
    } else {
      EXPECT_EQ(f->tasks.size(), 0u);
      EXPECT_TRUE(WaitUntil([&] { return QueuedTasks(dir).size() == 0; }));
    }
  }
  // Nothing left: no question at all.
  TempDir dir;
  WriteFile(dir / "queue.json", QueueJson({}, dir.path()));
  ModalAnswerer answers;
  FormHarness f(dir);
  ShowAndSettle(f);
  EXPECT_TRUE(answers.seen().empty());
}

// A file cut short, a foreign file, a bad entry or a FIFO under the name is
// set aside and the window starts as always, keeping its queue anew.
TEST(Queue, ADamagedFileIsSetAsideAndNeverStopsTheStart) {
  TempDir src;
  const auto sources = Copies(src, SmallClip(), {"a.avi"});
  const std::string whole = QueueJson(sources, src.path());
  std::string badType = whole;
  badType.replace(badType.find("\"type\": 2"), 9, "\"type\": 7");
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"cut short", whole.substr(0, whole.size() / 2)},
      {"foreign", R"({"tasks": []})"},
      {"bad entry", badType},
      {"not json", std::string("\x89PNG\r\n", 6)},
  };
  for (const auto& [what, content] : cases) {
    SCOPED_TRACE(what);
    TempDir dir;
    WriteFile(dir / "queue.json", content);
    ModalAnswerer answers;
    FormHarness f(dir);
    ShowAndSettle(f);
    EXPECT_TRUE(answers.seen().empty());
    EXPECT_EQ(ReadFile(dir / "queue.json.bad"), content);
    EXPECT_EQ(f->StatusText(), "任务队列文件已损坏，已移到 queue.json.bad");
    AddSources(*f.form, sources, dir.path());
    EXPECT_TRUE(WaitUntil([&] { return QueuedTasks(dir).size() == 1; }));
  }
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "queue.json").c_str(), 0600), 0);
  FormHarness f(dir);
  ShowAndSettle(f);
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "queue.json.bad"));
}

// The second window neither asks nor writes: its list would replace the
// first window's tasks, which are still alive there.
TEST(Queue, ASecondWindowLeavesTheFirstOnesQueueAlone) {
  TempDir dir;
  const auto sources = Copies(dir, SmallClip(), {"a.avi", "b.avi", "c.avi"});
  FormHarness first(dir, UseStandInEngine);
  ShowAndSettle(first);
  AddSources(*first.form, {StandInSource(dir, "steps=1")}, dir.path());
  ASSERT_TRUE(WaitUntil([&] { return QueuedTasks(dir).size() == 1; }));
  const std::string kept = ReadFile(dir / "queue.json");

  ModalAnswerer answers;
  FormHarness second(dir);
  ShowAndSettle(second);
  EXPECT_FALSE(second->KeepsQueue());
  EXPECT_TRUE(answers.seen().empty());
  EXPECT_EQ(second->StatusText(), "另一个窗口正在保存任务队列，本窗口的任务不会保存");
  AddSources(*second.form, sources, dir.path());
  ASSERT_EQ(second->tasks.size(), 3u);
  SelectRows(*second.form, {0, 1, 2});
  second->btnDelClick();
  second.form->close();
  EXPECT_EQ(ReadFile(dir / "queue.json"), kept);

  // The first one goes on keeping its own: added, then finished and gone.
  const std::string later = StandInSource(dir, "steps=2");
  AddSources(*first.form, {later}, dir.path());
  EXPECT_TRUE(WaitUntil([&] { return QueuedTasks(dir).size() == 2; }));
  SelectRows(*first.form, {0});
  first->btnStartClick();
  ASSERT_TRUE(WaitUntil([&] { return QueuedTasks(dir).size() == 1; }));
  EXPECT_EQ(QueuedTasks(dir)[0].toObject().value("source").toString().toStdString(), later);
}

// A logout or shutdown while the question is on screen is no answer: the
// file stays as it was, and the next start asks again. The window is closed
// from inside the question, as a termination signal closes it (Startup.cpp).
TEST(Queue, ClosingTheWindowAtTheQuestionLeavesTheFileAsItWas) {
  TempDir dir;
  const auto sources = Copies(dir, SmallClip(), {"a.avi", "b.avi", "c.avi"});
  const std::string kept = QueueJson(sources, dir.path());
  WriteFile(dir / "queue.json", kept);
  {
    FormHarness f(dir);
    QTimer closeAtQuestion;
    bool closing = false;
    int ticksAfter = 0;
    bool outlived = false;
    QObject::connect(&closeAtQuestion, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!closing && box) {
        closing = true;
        f.form->close();
      } else if (closing && box && ++ticksAfter > 200) {
        // A question left on screen by the closed window: ends the test
        // instead of waiting for an answer that never comes.
        outlived = true;
        box->reject();
      }
    });
    closeAtQuestion.start(10);
    f->show();
    ASSERT_TRUE(WaitUntil([&] { return closing && !f->isVisible(); }, 10000));
    EXPECT_FALSE(QApplication::activeModalWidget());
    EXPECT_FALSE(outlived) << "the question outlived the window";
    EXPECT_TRUE(f->tasks.empty());
  }
  EXPECT_EQ(ReadFile(dir / "queue.json"), kept);

  ModalAnswerer answers({QMessageBox::Yes});
  FormHarness f(dir);
  ShowAndSettle(f);
  ASSERT_EQ(answers.seen().size(), 1u);
  EXPECT_EQ(answers.seen()[0].text, "上次有 3 个任务未完成，是否恢复到任务列表？");
  EXPECT_EQ(f->tasks.size(), 3u);
}

// Whatever the window writes it reads back: a queue the size of tens of
// thousands of tasks with long paths, and one past the file's limit, which is
// cut to the tasks that fit rather than refused at the next start.
TEST(Queue, EveryQueueTheWindowWritesIsReadBack) {
  auto tasksOf = [](size_t count, size_t pathBytes) {
    std::vector<QueuedTask> list(count);
    for (size_t i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      list[i].srcFile = "/videos/" + std::string(pathBytes - 12 - n.size(), 's') + n + ".avi";
      list[i].destFile = "/out/" + std::string(pathBytes - 9 - n.size(), 'd') + n + ".mp4";
      list[i].formatType = 2;
      list[i].width = 640;
      list[i].height = 360;
      list[i].bitRate = 512 * 1024;
    }
    return list;
  };
  struct Case {
    const char* what;
    size_t count;
    off_t maxBytes;
    bool allFit;
  };
  const Case cases[] = {
      {"21,000 tasks with long paths", 21000, TaskQueueFile::kMaxBytes, true},
      {"more than the limit takes", 300, 64 << 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::vector<QueuedTask> list = tasksOf(c.count, 370);
    size_t written = 0;
    {
      TaskQueueFile queue(dir.path(), c.maxBytes);
      ASSERT_TRUE(queue.Write(list, &written));
    }
    EXPECT_LE(static_cast<off_t>(std::filesystem::file_size(dir / "queue.json")), c.maxBytes);
    if (c.allFit) {
      EXPECT_EQ(written, c.count);
    } else {
      EXPECT_GT(written, 0u);
      EXPECT_LT(written, c.count);
    }
    TaskQueueFile queue(dir.path(), c.maxBytes);
    std::vector<QueuedTask> read;
    ASSERT_EQ(queue.Read(read), TaskQueueFile::ReadResult::kRead);
    ASSERT_EQ(read.size(), written);
    for (size_t i : {size_t{0}, written - 1}) {
      EXPECT_EQ(read[i].srcFile, list[i].srcFile);
      EXPECT_EQ(read[i].destFile, list[i].destFile);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "queue.json.bad"));
  }
}

// A second damaged file goes beside the first, which stays as it was.
TEST(Queue, ASetAsideFileIsNeverReplaced) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> damaged = {
      {"first damaged", "queue.json.bad"},
      {"second damaged", "queue.json.bad.2"},
      {"third damaged", "queue.json.bad.3"},
  };
  for (const auto& [content, name] : damaged) {
    SCOPED_TRACE(name);
    WriteFile(dir / "queue.json", content);
    FormHarness f(dir);
    ShowAndSettle(f);
    EXPECT_EQ(f->StatusText(), "任务队列文件已损坏，已移到 " + QString::fromStdString(name));
  }
  for (const auto& [content, name] : damaged) EXPECT_EQ(ReadFile(dir / name), content);
}

// A task that failed comes back failed, with the reason it failed for; the
// waiting one beside it comes back waiting.
TEST(Queue, AFailedTaskComesBackFailedWithItsReason) {
  TempDir dir;
  const std::string failing = StandInSource(dir, "steps=2,fail=1");
  const std::string waiting = StandInSource(dir, "steps=1");
  QString reason;
  {
    FormHarness f(dir, UseStandInEngine);
    ShowAndSettle(f);
    AddSources(*f.form, {failing, waiting}, dir.path());
    ASSERT_EQ(f->tasks.size(), 2u);
    SelectRows(*f.form, {0});
    f->btnStartClick();
    ASSERT_TRUE(WaitUntil([&] { return GetTaskState(*f->tasks[0]) == tsFailed; }));
    reason = ToolTipOf(*f.form, 0);
    ASSERT_TRUE(reason.startsWith("转换失败：stand-in: failed")) << reason.toStdString();
    ASSERT_TRUE(WaitUntil([&] {
      const QJsonArray queued = QueuedTasks(dir);
      return queued.size() == 2 && queued[0].toObject().value("failed").toBool();
    }));
  }
  ModalAnswerer answers({QMessageBox::Yes});
  FormHarness f(dir, UseStandInEngine);
  ShowAndSettle(f);
  ASSERT_EQ(f->tasks.size(), 2u);
  EXPECT_EQ(GetTaskState(*f->tasks[0]), tsFailed);
  EXPECT_EQ(ToolTipOf(*f.form, 0), reason);
  EXPECT_EQ(GetTaskState(*f->tasks[1]), tsWaiting);
  // Kept failed as long as it is not started again.
  f.form->close();
  EXPECT_TRUE(QueuedTasks(dir)[0].toObject().value("failed").toBool());
  EXPECT_FALSE(QueuedTasks(dir)[1].toObject().value("failed").toBool());
}

// A task whose start had claimed its empty file when the window was killed
// claims that very file again when restored: no numbered copy and no empty
// file left. An empty file the queue does not name as the task's own is
// someone's and stays; a killed run's part file goes at the start. On No,
// the claims the queue names go, and only they.
TEST(Queue, RestoredTasksTakeTheirOwnClaimsAgain) {
  for (auto answer : {QMessageBox::Yes, QMessageBox::No}) {
    SCOPED_TRACE(answer == QMessageBox::Yes ? "yes" : "no");
    TempDir dir;
    const auto sources = Copies(dir, SmallClip(), {"a.avi", "b.avi"});
    // The two names hold empty files; only the first is the task's own claim.
    WriteFile(dir / "out1.mp4", "");
    WriteFile(dir / "out2.mp4", "");
    struct stat claim {};
    ASSERT_EQ(::stat((dir / "out1.mp4").c_str(), &claim), 0);
    QJsonDocument queue =
        QJsonDocument::fromJson(QByteArray::fromStdString(QueueJson(sources, dir.path())));
    QJsonObject top = queue.object();
    QJsonArray list = top.value("tasks").toArray();
    QJsonObject first = list[0].toObject();
    first.insert("reservation", QString("%1:%2")
                                    .arg(static_cast<qulonglong>(claim.st_dev))
                                    .arg(static_cast<qulonglong>(claim.st_ino)));
    list[0] = first;
    top.insert("tasks", list);
    WriteFile(dir / "queue.json", QJsonDocument(top).toJson().toStdString());
    // What a killed conversion of this program leaves: a part file whose
    // writer is gone.
    QProcess gone;
    gone.start("/bin/true", {});
    ASSERT_TRUE(gone.waitForStarted(10000));
    const qint64 deadPid = gone.processId();
    ASSERT_TRUE(gone.waitForFinished(10000));
    ASSERT_GT(deadPid, 0);
    const std::string part = dir / (".old.mp4.tolvix-part-" + std::to_string(deadPid) + "-Ab12Cd");
    WriteFile(part, "half a file");

    ModalAnswerer answers({answer});
    FormHarness f(dir);
    ShowAndSettle(f);
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(part));
    if (answer == QMessageBox::No) {
      EXPECT_FALSE(std::filesystem::exists(dir / "out1.mp4"));
      EXPECT_TRUE(std::filesystem::exists(dir / "out2.mp4"));
      continue;
    }
    ASSERT_EQ(f->tasks.size(), 2u);
    SelectRows(*f.form, {0, 1});
    f->btnStartClick();
    ASSERT_TRUE(WaitUntil(
        [&] {
          return GetTaskState(*f->tasks[0]) == tsFinished &&
                 GetTaskState(*f->tasks[1]) == tsFinished;
        },
        120000));
    EXPECT_EQ(std::string(f->tasks[0]->destFile), dir / "out1.mp4");
    EXPECT_EQ(std::string(f->tasks[1]->destFile), dir / "out2-2.mp4");
    EXPECT_EQ(testmedia::ProbeStreams(dir / "out1.mp4", "codec_name").size(), 2u);
    EXPECT_EQ(std::filesystem::file_size(dir / "out2.mp4"), 0u);
  }
}

// The choices beyond the record's fields come back with their task; a value
// that is no such choice sets the file aside as any damage does.
TEST(Queue, ATasksJobChoicesComeBackWithIt) {
  TempDir dir;
  std::vector<QueuedTask> list(2);
  for (size_t i = 0; i < list.size(); ++i) {
    list[i].srcFile = dir / ("clip" + std::to_string(i) + ".avi");
    list[i].destFile = dir / ("clip" + std::to_string(i) + ".mp4");
    list[i].formatType = 2;
    list[i].width = 640;
    list[i].height = 360;
    list[i].bitRate = 512 * 1024;
  }
  list[1].turnSize = true;
  {
    TaskQueueFile queue(dir.path(), TaskQueueFile::kMaxBytes);
    size_t written = 0;
    ASSERT_TRUE(queue.Write(list, &written));
  }
  const std::string json = ReadFile(dir / "queue.json");
  std::vector<QueuedTask> read;
  {
    TaskQueueFile queue(dir.path(), TaskQueueFile::kMaxBytes);
    ASSERT_EQ(queue.Read(read), TaskQueueFile::ReadResult::kRead);
  }
  ASSERT_EQ(read.size(), 2u);
  EXPECT_FALSE(read[0].turnSize);
  EXPECT_TRUE(read[1].turnSize);

  const std::string written = "\"turnSize\":true";
  const size_t at = json.find(written);
  ASSERT_NE(at, std::string::npos) << json;
  WriteFile(dir / "queue.json",
            json.substr(0, at) + "\"turnSize\":1" + json.substr(at + written.size()));
  TaskQueueFile queue(dir.path(), TaskQueueFile::kMaxBytes);
  EXPECT_EQ(queue.Read(read), TaskQueueFile::ReadResult::kSetAside);
}
