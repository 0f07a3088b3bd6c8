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
      EXPECT_EQ(QueuedTasks(dir).size(), 2);
    } else {
      EXPECT_EQ(f->tasks.size(), 0u);
      EXPECT_EQ(QueuedTasks(dir).size(), 0);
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
    EXPECT_EQ(QueuedTasks(dir).size(), 1);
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
  ASSERT_EQ(QueuedTasks(dir).size(), 1);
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
  EXPECT_EQ(QueuedTasks(dir).size(), 2);
  SelectRows(*first.form, {0});
  first->btnStartClick();
  ASSERT_TRUE(WaitUntil([&] { return QueuedTasks(dir).size() == 1; }));
  EXPECT_EQ(QueuedTasks(dir)[0].toObject().value("source").toString().toStdString(), later);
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
