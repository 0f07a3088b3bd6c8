// SPDX-License-Identifier: GPL-3.0-or-later
// AddTasksTest.cpp - "添加到任务列表": the checks and their messages in order,
// the task records, the destination names, the paths that do not fit, and
// sources and saves that fail.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <cstring>
#include <ctime>
#include <set>

#include "LimitCases.h"
#include "StatusPanels.h"
#include "TaskListView.h"
#include "WindowTestSupport.h"

using namespace wintest;

namespace {

struct Inputs {
  QString sources;
  QString dest;
  int type = 0;
  QString vr = "176x144";  // ccbVR's item ("" selects none)
  QString vr2 = "320x240";
  QString rate = "128";
};

void Fill(TFormMain& w, const Inputs& in) {
  w.mmFiles->setPlainText(in.sources);
  w.edtDestDir->setText(in.dest);
  w.ccbType->setCurrentIndex(in.type);
  w.ccbVR->setCurrentIndex(w.ccbVR->findText(in.vr));
  w.ccbVR2->setEditText(in.vr2);
  w.ccbRatio->setEditText(in.rate);
}

void Click(TFormMain& w) {
  QTest::mouseClick(w.btnAddTask, Qt::LeftButton);
  WaitUntil([&] { return !w.AddingTasks(); }, 60000);
}

// A readable clip, an unreadable file and a folder in `dir`.
struct Sources {
  explicit Sources(const TempDir& dir)
      : good(dir / "clip.avi"),
        good2(dir / "other.avi"),
        bad(dir / "notvideo.avi"),
        folder(dir / "afolder") {
    std::filesystem::copy_file(SmallClip(), good);
    std::filesystem::copy_file(SmallClip(), good2);
    WriteFile(bad, "this is not a video\n");
    std::filesystem::create_directory(folder);
  }
  std::string good, good2, bad, folder;
};

}  // namespace

TEST(AddTasks, EachCheckStopsWithItsMessageAndAddsNothing) {
  TempDir dir;
  Sources src(dir);
  const QString out = QString::fromStdString(dir.path());
  const QString good = QString::fromStdString(src.good);
  struct Case {
    Case(const char* w, Inputs i, QString m, QString d = {})
        : what(w), in(std::move(i)), message(std::move(m)), detail(std::move(d)) {}
    const char* what;
    Inputs in;
    QString message;  // the check's own message comes first
    QString detail;   // then what it is about; null: not looked at here
  };
  const Case cases[] = {
      {"no sources, no folder", {"", "", 0}, "源文件为空，请先选择源文件！"},
      {"a missing file among good ones",
       {Lines({src.good, dir / "missing.avi", src.good2}), out},
       "源文件不存在，请重新选择！", "（missing.avi）"},
      {"several missing", {Lines({dir / "m1.avi", src.good, dir / "m2.avi", dir / "m3.avi",
                                  dir / "m4.avi"}), out},
       "源文件不存在，请重新选择！", "（m1.avi、m2.avi、m3.avi 等 4 个）"},
      {"an empty line", {good + "\n\n" + good + "\n", out}, "源文件不存在，请重新选择！",
       "（第 2 行为空）"},
      {"a folder as source", {Lines({src.folder}), out}, "源文件不存在，请重新选择！",
       "（afolder）"},
      {"a missing file after an unreadable one, no folder",
       {Lines({src.bad, dir / "missing.avi"}), ""},
       "源文件不存在，请重新选择！"},
      {"nothing readable", {Lines({src.bad}), out}, "源文件格式不支持，请到官方网站提交该问题！",
       "（notvideo.avi）"},
      {"no folder", {Lines({src.good}), ""}, "转换后的目录不能为空！"},
      {"folder missing", {Lines({src.good}), out + "/nope"}, "转换后的目录不存在，请重新选择！"},
      {"folder is a file", {Lines({src.good}), good}, "转换后的目录不存在，请重新选择！"},
      {"no format", {Lines({src.good}), out, -1}, "请选择视频格式！"},
      {"no 3GP size", {Lines({src.good}), out, 0, ""}, "分辨率设置不正确！",
       "（3GP 只支持 128x96、176x144、352x288、704x576、1408x1152）"},
      {"empty size", {Lines({src.good}), out, 2, "176x144", ""}, "分辨率设置不正确！"},
      {"one number", {Lines({src.good}), out, 1, "176x144", "640"}, "分辨率设置不正确！"},
      {"bit rate abc",
       {Lines({src.good}), out, 1, "176x144", "320x240", "abc"},
       "比特率设置不正确！"},
      {"bit rate 0", {Lines({src.good}), out, 0, "176x144", "320x240", "0"}, "比特率设置不正确！",
       "（允许 1–2097151 Kbps）"},
      {"bit rate empty",
       {Lines({src.good}), out, 0, "176x144", "320x240", ""},
       "比特率设置不正确！"},
      {"bit rate past the 32-bit field",
       {Lines({src.good}), out, 0, "176x144", "", "4194304"},
       "比特率设置不正确！"},
      {"signs as a scan reads them", {Lines({src.good}), out, 2, "", " 0x-7", "-1"},
       "分辨率设置不正确！"},
      {"negative bit rate", {Lines({src.good}), out, 2, "", "640x360", "-1"}, "比特率设置不正确！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir / "config.ini");  // the last window saved on closing
    FormHarness f(dir);
    Fill(*f.form, c.in);
    Click(*f.form);
    if (c.detail.isNull())
      EXPECT_TRUE(f->StatusText().startsWith(c.message)) << f->StatusText().toStdString();
    else
      EXPECT_EQ(f->StatusText(), c.message + c.detail);
    EXPECT_TRUE(f->tasks.empty());
    EXPECT_EQ(f->tasks.rowCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "config.ini")) << "a refused click saved settings";
  }
}

TEST(AddTasks, AcceptedInputsBecomeTaskRecords) {
  TempDir dir;
  Sources src(dir);
  const QString out = QString::fromStdString(dir.path());
  struct Case {
    const char* what;
    Inputs in;
    int formatType, width, height, bitRate;
    const char* ext;
  };
  const QString one = Lines({src.good});
  const Case cases[] = {
      {"3GP from ccbVR, not ccbVR2",
       {one, out, 0, "352x288", "640x480", "128"},
       0,
       352,
       288,
       131072,
       ".3gp"},
      {"MP4 from ccbVR2, not ccbVR",
       {one, out, 1, "128x96", "640X480", "192"},
       1,
       640,
       480,
       196608,
       ".mp4"},
      {"HD",
       {one, out, 2, "128x96", "1280x720", "768"},
       2,
       1280,
       720,
       786432,
       ".mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir / "config.ini");
    FormHarness f(dir);
    Fill(*f.form, c.in);
    Click(*f.form);
    EXPECT_EQ(f->StatusText(), "添加任务成功！");
    ASSERT_EQ(f->tasks.size(), 1u);
    const TaskItem& t = *f->tasks[0];
    EXPECT_STREQ(t.srcFile, src.good.c_str());
    EXPECT_EQ(t.formatType, c.formatType);
    EXPECT_EQ(t.width, c.width);
    EXPECT_EQ(t.height, c.height);
    EXPECT_EQ(t.bitRate, c.bitRate);
    EXPECT_EQ(t.state, tsWaiting);
    EXPECT_EQ(t.progress, 0.0);
    EXPECT_EQ(t.threadHandle, 0u);
    EXPECT_EQ(t.cancelFlag, 0);
    EXPECT_TRUE(QString(t.destFile).endsWith(c.ext));
    EXPECT_EQ(f->tasks.RowText(0), "clip.avi");
    EXPECT_TRUE(std::filesystem::exists(dir / "config.ini"));
  }
}

// ccbVR2 reads "WxH" in the one form tolvix-cli reads too: a text that is no
// size is refused as a wrong size, a size is the task's.
TEST(AddTasks, SizeTextHasOneForm) {
  TempDir dir;
  Sources src(dir);
  const QString out = QString::fromStdString(dir.path());
  for (const limitcases::SizeForm& form : limitcases::SizeForms()) {
    SCOPED_TRACE(std::string("'") + form.text + "'");
    std::filesystem::remove(dir / "config.ini");
    FormHarness f(dir);
    Fill(*f.form, {Lines({src.good}), out, 2, "176x144", form.text, "768"});
    Click(*f.form);
    if (form.read) {
      EXPECT_EQ(f->StatusText(), "添加任务成功！");
      ASSERT_EQ(f->tasks.size(), 1u);
      EXPECT_EQ(f->tasks[0]->width, form.width);
      EXPECT_EQ(f->tasks[0]->height, form.height);
    } else {
      EXPECT_TRUE(f->StatusText().startsWith("分辨率设置不正确！")) << f->StatusText().toStdString();
      EXPECT_TRUE(f->tasks.empty());
    }
  }
}

// The format table's verdict on each row of the shared table, as the add
// click gives it: the size first, then the bit rate, as the engine checks.
TEST(AddTasks, SizeAndBitRateGetTheFormatTablesVerdict) {
  TempDir dir;
  Sources src(dir);
  const QString out = QString::fromStdString(dir.path());
  for (const limitcases::LimitCase& c : limitcases::Table()) {
    const QString size = QString::fromStdString(limitcases::SizeText(c));
    SCOPED_TRACE(std::to_string(c.formatType) + " " + size.toStdString() + " " +
                 std::to_string(c.bitRateKbps));
    std::filesystem::remove(dir / "config.ini");
    FormHarness f(dir);
    // 3GP's sizes come from its list; a size not in it selects none.
    Fill(*f.form, {Lines({src.good}), out, c.formatType, size, size,
                   QString::number(c.bitRateKbps)});
    Click(*f.form);
    const bool badRate = std::string(c.why).find("Kbps") != std::string::npos;
    // The check's message first, then the values allowed.
    const QString said = c.accepted ? "添加任务成功！"
                         : badRate  ? "比特率设置不正确！（允许 1–2097151 Kbps）"
                                    : "分辨率设置不正确！（";
    EXPECT_TRUE(f->StatusText().startsWith(said)) << f->StatusText().toStdString();
    ASSERT_EQ(f->tasks.size(), c.accepted ? 1u : 0u);
    if (c.accepted) {
      EXPECT_EQ(f->tasks[0]->bitRate, c.bitRateKbps * 1024);
    }
  }
}

TEST(AddTasks, UnreadableSourcesAreLeftOutAndTheRestKeepTheirOrder) {
  TempDir dir;
  Sources src(dir);
  FormHarness f(dir);
  f->show();
  // A row selected before the click stays selected, with all the new ones.
  Fill(*f.form, {Lines({src.good2}), QString::fromStdString(dir.path())});
  Click(*f.form);
  ASSERT_EQ(f->tasks.size(), 1u);
  f->lsbTask->clearSelection();
  f->lsbTask->selectionModel()->select(f->tasks.index(0), QItemSelectionModel::Select);

  // other.avi waits in the list already with the same settings: not again.
  f->mmFiles->setPlainText(Lines({src.good, src.bad, src.good2, src.good}));
  Click(*f.form);
  EXPECT_EQ(f->StatusText(), "部分源文件格式不支持，不支持的将被忽略！（notvideo.avi）"
                             "2 个源文件已在任务列表中（设置相同），未重复添加");
  ASSERT_EQ(f->tasks.size(), 2u);
  EXPECT_EQ(f->tasks.RowText(1), "clip.avi");
  EXPECT_STREQ(f->tasks[1]->srcFile, src.good.c_str());
  EXPECT_EQ(f->SelectedRows(), std::vector<int>({0, 1}));
  // With other settings it is other work, and is added.
  f->ccbRatio->setEditText("200");
  f->mmFiles->setPlainText(Lines({src.good2}));
  Click(*f.form);
  EXPECT_EQ(f->StatusText(), "添加任务成功！");
  ASSERT_EQ(f->tasks.size(), 3u);
  EXPECT_EQ(f->tasks.RowText(2), "other.avi");
  // Only sources that are all waiting already: nothing is added, and it says so.
  Click(*f.form);
  EXPECT_EQ(f->StatusText(), "所选的 1 个源文件已在任务列表中（设置相同），未重复添加");
  EXPECT_EQ(f->tasks.size(), 3u);
  // A waiting task trimmed since is other work than the whole clip.
  f->tasks[2]->jobOptions.startSeconds = 0.5;
  Click(*f.form);
  EXPECT_EQ(f->StatusText(), "添加任务成功！");
  EXPECT_EQ(f->tasks.size(), 4u);
}

TEST(AddTasks, DestinationNamesAreBaseTimeAndExtensionAndNeverShared) {
  TempDir dir;
  const std::string out = dir / "out";
  std::filesystem::create_directory(out);
  for (const char* name : {"movie.part1.avi", "clip", "clip.mp4", "clip.avi"})
    std::filesystem::copy_file(SmallClip(), dir / name);
  // Files already there under this second's name and the next two: the new
  // task must not write over them.
  const std::time_t t0 = std::time(nullptr);
  for (int s = 0; s < 3; ++s) {
    std::time_t t = t0 + s;
    std::tm tm{};
    localtime_r(&t, &tm);
    char name[32];
    std::strftime(name, sizeof name, "clip-%H%M%S.3gp", &tm);
    WriteFile(out + "/" + name, "earlier output");
  }
  FormHarness f(dir);
  // clip.avi twice is one task: the same work is not listed twice.
  Fill(*f.form, {Lines({dir / "movie.part1.avi", dir / "clip", dir / "clip.mp4", dir / "clip.avi",
                        dir / "clip.avi"}),
                 QString::fromStdString(out + "/")});
  Click(*f.form);
  ASSERT_EQ(f->tasks.size(), 4u);
  const QRegularExpression shape(QString("^%1/(movie\\.part1|clip)-(\\d{6})(-\\d+)?\\.3gp$")
                                     .arg(QRegularExpression::escape(QString::fromStdString(out))));
  std::set<std::string> seen;
  for (size_t i = 0; i < f->tasks.size(); ++i) {
    const std::string dest = f->tasks[i]->destFile;
    SCOPED_TRACE(dest);
    auto m = shape.match(QString::fromStdString(dest));
    ASSERT_TRUE(m.hasMatch());
    EXPECT_EQ(m.captured(1), i == 0 ? "movie.part1" : "clip");
    EXPECT_TRUE(seen.insert(dest).second) << "two tasks share a destination";
    EXPECT_FALSE(ReadFile(dest) == "earlier output") << "an existing file would be overwritten";
    // hhnnss is the clock of the click.
    std::tm tm{};
    localtime_r(&t0, &tm);
    const int stamp = m.captured(2).toInt();
    const int secs = stamp / 10000 * 3600 + stamp / 100 % 100 * 60 + stamp % 100;
    const int now = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    const int apart = std::abs(secs - now);
    EXPECT_LE(std::min(apart, 86400 - apart), 5);
  }
  EXPECT_EQ(f->tasks.RowText(1), "clip");
}

TEST(AddTasks, PathsThatDoNotFitAreNotAdded) {
  TempDir dir;
  // A source whose own path is over 375 bytes, and a folder whose Chinese
  // name fits as typed but not once the destination is written out in full.
  std::string deep = dir.path();
  while (deep.size() < 380) deep += "/" + std::string(60, 'd');
  std::filesystem::create_directories(deep);
  const std::string longSource = deep + "/clip.avi";
  std::filesystem::copy_file(SmallClip(), longSource);
  const std::string shortSource = dir / "clip.avi";
  std::filesystem::copy_file(SmallClip(), shortSource);
  std::string part;
  for (int i = 0; i < 56; ++i) part += "视";  // 3 bytes each
  const std::string cjk = dir.path() + "/" + part + "/" + part;
  std::filesystem::create_directories(cjk);
  ASSERT_LE(cjk.size(), 375u);

  struct Case {
    const char* what;
    QString sources;
    std::string dest;
    size_t added;
  };
  const Case cases[] = {
      {"long source, short one added", Lines({longSource, shortSource}), dir.path(), 1},
      {"destination too long", Lines({shortSource}), cjk, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FormHarness f(dir);
    Fill(*f.form, {c.sources, QString::fromStdString(c.dest)});
    Click(*f.form);
    EXPECT_EQ(f->StatusText(), "部分文件路径过长，未添加到任务列表！");
    ASSERT_EQ(f->tasks.size(), c.added);
    EXPECT_EQ(f->tasks.rowCount(), static_cast<int>(c.added));
    for (const TaskPtr& t : f->tasks) {
      EXPECT_STREQ(t->srcFile, shortSource.c_str());
      EXPECT_LE(std::strlen(t->destFile), 375u);
    }
  }
}

TEST(AddTasks, AFailedSaveEndsTheClickAfterItsErrorBox) {
  TempDir dir;
  Sources src(dir);
  std::filesystem::create_directory(dir / "config.ini");  // cannot be written
  FormHarness f(dir);
  f->show();
  Fill(*f.form, {Lines({src.good}), QString::fromStdString(dir.path())});
  ModalAnswerer answers;
  Click(*f.form);
  ASSERT_EQ(answers.seen().size(), 1u);
  EXPECT_EQ(answers.seen()[0].text,
            QString::fromStdString("Unable to write to " + (dir / "config.ini")));
  // The task is in the list, but nothing says that all went well.
  EXPECT_EQ(f->tasks.size(), 1u);
  EXPECT_EQ(f->StatusText(), "准备就绪");
  std::filesystem::remove(dir / "config.ini");
}

TEST(AddTasks, APipeAsSourceIsUnsupportedAndNeverFreezesTheWindow) {
  TempDir dir;
  Sources src(dir);
  const std::string pipe = dir / "pipe.mp4";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const QString out = QString::fromStdString(dir.path());
  struct Case {
    QString sources;
    QString message;
    size_t added;
  };
  const Case cases[] = {
      {Lines({pipe}), "源文件格式不支持，请到官方网站提交该问题！（pipe.mp4）", 0},
      {Lines({src.good, pipe}), "部分源文件格式不支持，不支持的将被忽略！（pipe.mp4）", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sources.toStdString());
    FormHarness f(dir);
    Fill(*f.form, {c.sources, out});
    Click(*f.form);  // a blocking open of the pipe would never come back
    EXPECT_EQ(f->StatusText(), c.message);
    EXPECT_EQ(f->tasks.size(), c.added);
  }
}

namespace {

// `count` names for one clip (hard links: as many sources as wanted at the
// cost of one), with an unreadable file at every `badEvery`th place.
std::vector<std::string> ManySources(const TempDir& dir, size_t count, size_t badEvery) {
  const std::string clip = dir / "clip.avi";
  if (!std::filesystem::exists(clip)) std::filesystem::copy_file(SmallClip(), clip);
  std::filesystem::create_directories(dir / "many");
  std::vector<std::string> paths;
  for (size_t i = 0; i < count; ++i) {
    paths.push_back(dir / ("many/v" + std::to_string(i) + ".avi"));
    if (badEvery > 0 && i % badEvery == badEvery - 1)
      WriteFile(paths.back(), "not a video\n");
    else
      std::filesystem::create_hard_link(clip, paths.back());
  }
  return paths;
}

}  // namespace

// Thousands of sources: the click hands the window back at once, with the
// progress in the status bar and the Add button held until the rows come,
// all in one batch, as the synchronous click made them.
TEST(AddTasks, ManySourcesAreAddedOffTheWindowThreadWithTheSameResult) {
  TempDir dir;
  const std::vector<std::string> sources = ManySources(dir, 2000, 500);
  const std::string out = dir / "out";
  std::filesystem::create_directory(out);
  FormHarness f(dir);
  f->show();
  Fill(*f.form, {Lines(sources), QString::fromStdString(out)});
  int insertions = 0;
  QObject::connect(&f->tasks, &QAbstractItemModel::rowsInserted, [&] { ++insertions; });

  QTest::mouseClick(f->btnAddTask, Qt::LeftButton);
  // Back in the event loop before anything was probed into the list.
  EXPECT_TRUE(f->AddingTasks());
  EXPECT_TRUE(f->tasks.empty());
  EXPECT_FALSE(f->btnAddTask->isEnabled());
  EXPECT_EQ(f->StatusText(), "正在添加任务（0/2000）…");
  f->btnAddTaskClick();  // a second add waits for the first to end: ignored
  ASSERT_TRUE(WaitUntil([&] { return !f->AddingTasks(); }, 120000));

  EXPECT_TRUE(f->btnAddTask->isEnabled());
  EXPECT_TRUE(f->StatusText().startsWith("部分源文件格式不支持，不支持的将被忽略！"))
      << f->StatusText().toStdString();
  EXPECT_EQ(insertions, 1);
  ASSERT_EQ(f->tasks.size(), 1996u);
  std::set<std::string> dests;
  size_t row = 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    if (i % 500 == 499) continue;
    SCOPED_TRACE(sources[i]);
    EXPECT_STREQ(f->tasks[row]->srcFile, sources[i].c_str());
    EXPECT_TRUE(dests.insert(f->tasks[row]->destFile).second);
    EXPECT_EQ(std::filesystem::path(f->tasks[row]->destFile).parent_path(), out);
    ++row;
  }
  EXPECT_EQ(f->SelectedRows().size(), 1996u);
  EXPECT_TRUE(std::filesystem::exists(dir / "config.ini"));

  // Adding the same sources again, at another bit rate, names every one
  // anew, past the listed ones.
  f->ccbRatio->setEditText("200");
  AddAndWait(*f.form);
  ASSERT_EQ(f->tasks.size(), 2u * 1996u);
  for (size_t i = 1996; i < f->tasks.size(); ++i)
    EXPECT_TRUE(dests.insert(f->tasks[i]->destFile).second) << f->tasks[i]->destFile;
}

// Closing the window while an add runs cancels it: no rows, and
// the thread is gone when close returns.
TEST(AddTasks, ClosingTheWindowCancelsARunningAdd) {
  TempDir dir;
  const std::vector<std::string> sources = ManySources(dir, 2000, 0);
  FormHarness f(dir);
  f->show();
  Fill(*f.form, {Lines(sources), QString::fromStdString(dir.path())});
  QTest::mouseClick(f->btnAddTask, Qt::LeftButton);
  ASSERT_TRUE(f->AddingTasks());
  f.form->close();
  EXPECT_FALSE(f->AddingTasks());
  Pump(100);  // whatever the thread had posted arrives, and is dropped
  EXPECT_TRUE(f->tasks.empty());
  EXPECT_EQ(f->StatusText(), "正在添加任务（0/2000）…");
}

// A folder the user cannot write to is refused at the add, not at the start.
// Root may write to any folder by its rights, so a read-only mount stands for
// one: made where the system allows it, skipped where it does not.
TEST(AddTasks, AFolderThatCannotBeWrittenIsRefusedAtTheAdd) {
  TempDir dir;
  Sources src(dir);
  const std::string folder = dir / "locked";
  std::filesystem::create_directory(folder);
  bool mounted = false;
  if (::geteuid() == 0) {
    mounted = ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!mounted) GTEST_SKIP() << "no read-only mount for root here";
    if (::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      ::umount2(folder.c_str(), MNT_DETACH);
      GTEST_SKIP() << "no read-only mount for root here";
    }
  } else {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_exec);
  }
  {
    FormHarness f(dir);
    Fill(*f.form, {Lines({src.good}), QString::fromStdString(folder)});
    Click(*f.form);
    EXPECT_EQ(f->StatusText(),
              QString::fromStdString("转换后的目录无法写入，请重新选择！（" + folder + "）"));
    EXPECT_TRUE(f->tasks.empty());
  }
  if (mounted) {
    EXPECT_EQ(::umount2(folder.c_str(), MNT_DETACH), 0);
  } else {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder)) << "the folder's check left a file";
}
