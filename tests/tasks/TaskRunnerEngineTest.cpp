// SPDX-License-Identifier: GPL-3.0-or-later
// The task runner with the real engine (libTolvix.so, loaded by bare name as
// the program does) on clips made by the ffmpeg tool: whole conversions,
// pause and resume, delete while converting and while paused, failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "ConvMgr.h"
#include "TaskFill.h"
#include "TaskRunner.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestMedia.h"
#include "WaitFor.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Real conversions on a busy machine: a limit for a hung run only.
bool WaitFor(const std::function<bool()>& pred) { return testwait::WaitFor(pred, 300s); }

// The nice value of every thread of this process, by thread id.
std::map<int, int> ThreadNiceValues() {
  std::map<int, int> nice;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    const std::string stat = testfiles::ReadFile(entry.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 19 && fields >> field; ++i)
      if (i == 19) nice[std::stoi(entry.path().filename().string())] = std::stoi(field);
  }
  return nice;
}

// Long enough (about 330 engine steps, a report every 100) that a pause
// lands in the middle.
std::string LongClip() {
  return testmedia::MakeFixture("runner-10s-160x120-8k.mp4",
                                "-f lavfi -i testsrc=size=160x120:rate=25:duration=10 "
                                "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=10 "
                                "-c:v mpeg4 -q:v 5 -c:a aac -b:a 64k -shortest");
}

std::string ShortClip() {
  return testmedia::MakeFixture("runner-2s-320x240.avi",
                                "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 "
                                "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=2 "
                                "-c:v mpeg4 -c:a pcm_s16le -shortest");
}

class EngineRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(GetConvMgr()->module, nullptr) << "libTolvix.so not found beside the tests";
    runner = std::make_unique<TaskRunner>([this] { refreshes.fetch_add(1); });
  }
  // The workers end before their folder goes.
  void TearDown() override { runner.reset(); }

  TaskPtr Task(const std::string& src, const std::string& name, int format = 0) {
    auto t = NewTaskItem();
    EXPECT_TRUE(SetTaskPaths(*t, src, dir / name));
    t->formatType = format;
    t->width = format == 0 ? 176 : 320;
    t->height = format == 0 ? 144 : 240;
    t->bitRate = 128 << 10;
    return t;
  }
  bool Ends(const TaskPtr& t, TaskState s) {
    return WaitFor([&] { return GetTaskThreadHandle(*t) == 0; }) && GetTaskState(*t) == s;
  }

  TempDir dir{"quorvid-runner"};
  std::atomic<int> refreshes{0};
  std::unique_ptr<TaskRunner> runner;
};

TEST_F(EngineRunner, ConvertsToTheEndAndAgain) {
  auto phone = Task(ShortClip(), "clip-140509.3gp", 0);
  auto mp4 = Task(ShortClip(), "clip-140509.mp4", 1);
  ASSERT_TRUE(runner->StartTaskThread(phone));
  ASSERT_TRUE(runner->StartTaskThread(mp4));
  for (const auto& t : {phone, mp4}) {
    ASSERT_TRUE(Ends(t, tsFinished)) << t->destFile;
    EXPECT_EQ(GetTaskProgress(*t), 1.0);
    auto streams = testmedia::ProbeStreams(t->destFile, "codec_type,codec_name,width,height");
    ASSERT_EQ(streams.size(), 2u) << t->destFile;
    EXPECT_EQ(streams[0]["width"], t == phone ? "176" : "320");
    EXPECT_TRUE(testmedia::DecodesCleanly(t->destFile));
  }
  EXPECT_GT(refreshes.load(), 4);

  // A finished task started again converts once more into the same path.
  fs::remove(phone->destFile);
  ASSERT_TRUE(runner->StartTaskThread(phone));
  ASSERT_TRUE(Ends(phone, tsFinished));
  EXPECT_EQ(GetTaskProgress(*phone), 1.0);
  EXPECT_TRUE(testmedia::DecodesCleanly(phone->destFile));
}

TEST_F(EngineRunner, FailedConversionsEndFailed) {
  const std::string text = dir / "not-a-video.avi";
  testfiles::WriteFile(text, "plain text, no video\n");
  auto unreadable = Task(text, "a.3gp");
  auto noFolder = Task(ShortClip(), "missing-folder/b.3gp");
  for (const auto& t : {unreadable, noFolder}) {
    // A destination that cannot be claimed fails the task before any thread
    // or engine call; an unreadable source fails in the engine.
    EXPECT_EQ(runner->StartTaskThread(t), t == unreadable);
    ASSERT_TRUE(Ends(t, tsFailed)) << t->destFile;
    EXPECT_LT(GetTaskProgress(*t), 1.0);
    // The engine's own reason reaches the task, naming the file it is about.
    const std::string reason = runner->Report(t).failure;
    EXPECT_NE(reason.find(t == unreadable ? "not-a-video.avi" : "b.3gp"), std::string::npos)
        << reason;
  }
}

TEST_F(EngineRunner, TheEngineTellsASourcesDuration) {
  EXPECT_NEAR(GetConvMgr()->SourceSeconds(LongClip().c_str()), 10.0, 0.1);
  const std::string text = dir / "not-a-video.avi";
  testfiles::WriteFile(text, "plain text, no video\n");
  EXPECT_EQ(GetConvMgr()->SourceSeconds(text.c_str()), 0);
  EXPECT_EQ(GetConvMgr()->SourceSeconds((dir / "missing.avi").c_str()), 0);
}

TEST_F(EngineRunner, PauseStopsTheConversionAndStartResumesIt) {
  auto t = Task(LongClip(), "long-000000.3gp");
  ASSERT_TRUE(runner->StartTaskThread(t));
  ASSERT_TRUE(WaitFor([&] { return GetTaskProgress(*t) > 0 || GetTaskThreadHandle(*t) == 0; }));
  ASSERT_TRUE(runner->SuspendTaskThread(t)) << "ended before it could be paused";
  const uint32_t handle = GetTaskThreadHandle(*t);
  EXPECT_EQ(GetTaskState(*t), tsWaiting);
  // From the pause on the worker stores no progress (it parks at the
  // engine's next report), all the while another whole conversion runs.
  const double progress = GetTaskProgress(*t);
  EXPECT_LT(progress, 1.0);

  // The paused worker holds no engine lock: other work goes on meanwhile.
  EXPECT_TRUE(GetConvMgr()->IsValid(ShortClip().c_str()));
  auto other = Task(ShortClip(), "other.3gp");
  ASSERT_TRUE(runner->StartTaskThread(other));
  ASSERT_TRUE(Ends(other, tsFinished));
  EXPECT_EQ(GetTaskProgress(*t), progress);

  // Conversions yield to the window: the thread that runs the runner keeps
  // its priority, the paused worker (and the codec threads it started) run
  // lower.
  const auto nice = ThreadNiceValues();
  const int lower = std::min(nice.at(getpid()) + 10, 19);
  EXPECT_GE(std::count_if(nice.begin(), nice.end(), [&](auto& n) { return n.second >= lower; }), 1);

  ASSERT_TRUE(runner->StartTaskThread(t));
  EXPECT_EQ(GetTaskThreadHandle(*t), handle);
  EXPECT_EQ(GetTaskState(*t), tsConverting);
  ASSERT_TRUE(Ends(t, tsFinished));
  EXPECT_EQ(GetTaskProgress(*t), 1.0);
  auto format = testmedia::ProbeFormat(t->destFile);
  EXPECT_NEAR(std::atof(format["duration"].c_str()), 10.0, 0.5);
}

TEST_F(EngineRunner, DeleteWhileConvertingOrPaused) {
  auto converting = Task(LongClip(), "a.3gp");
  auto paused = Task(LongClip(), "b.3gp");
  ASSERT_TRUE(runner->StartTaskThread(converting));
  ASSERT_TRUE(runner->StartTaskThread(paused));
  ASSERT_TRUE(runner->SuspendTaskThread(paused));
  ASSERT_TRUE(WaitFor([&] { return GetTaskProgress(*converting) > 0; }));
  for (const auto& t : {converting, paused}) {
    ASSERT_TRUE(runner->StopTaskThread(t));
    // No worker is attached any more, whether the engine saw the cancel within
    // the stop's wait or the worker was given up to end on its own.
    EXPECT_EQ(GetTaskThreadHandle(*t), 0u);
  }
  // Both workers end at the engine's next cancel check, however busy the
  // machine is (a hang ends at the test's own timeout).
  ASSERT_TRUE(testwait::WaitFor([&] { return runner->LiveWorkers() == 0; }, testwait::kNoLimit));
  for (const auto& [t, asFound] :
       {std::pair{converting, tsConverting}, std::pair{paused, tsWaiting}}) {
    SCOPED_TRACE(t->destFile);
    // A worker the stop waited for ended its task failed; one it gave up
    // leaves the record, which is being deleted, as the stop found it. Neither
    // finished the conversion, and neither left a file.
    const TaskState state = GetTaskState(*t);
    EXPECT_TRUE(state == tsFailed || state == asFound) << state;
    EXPECT_LT(GetTaskProgress(*t), 1.0);
    EXPECT_FALSE(fs::exists(t->destFile));
  }
}

// Whatever the end of a run, only a whole file is left under a name that
// looks finished, and no part file stays: a success leaves the converted
// file, a failure and a cancel (also while paused) leave nothing at all.
TEST_F(EngineRunner, OnlyAFinishedRunLeavesAFile) {
  const std::string text = dir / "src/not-a-video.avi";
  testfiles::WriteFile(text, "plain text, no video\n");
  const std::string cut = dir / "src/cut.mp4";
  const std::string bytes = testfiles::ReadFile(LongClip());
  testfiles::WriteFile(cut, bytes.substr(0, bytes.size() * 3 / 10));
  enum End { kFinish, kFail, kCancel, kCancelPaused };
  struct Case {
    const char* what;
    std::string src;
    End end;
  } cases[] = {
      {"success", ShortClip(), kFinish},
      {"failure at the start", text, kFail},
      {"failure part way", cut, kFail},
      {"cancel", LongClip(), kCancel},
      {"cancel while paused", LongClip(), kCancelPaused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    auto t = Task(c.src, "out/clip-140509.3gp");
    ASSERT_TRUE(runner->StartTaskThread(t));
    if (c.end == kCancel || c.end == kCancelPaused) {
      ASSERT_TRUE(WaitFor([&] { return GetTaskProgress(*t) > 0; }));
      if (c.end == kCancelPaused) {
        ASSERT_TRUE(runner->SuspendTaskThread(t));
      }
      ASSERT_TRUE(runner->StopTaskThread(t));
      // The worker may have been given up to end on its own: what it leaves
      // is known once it has ended.
      ASSERT_TRUE(
          testwait::WaitFor([&] { return runner->LiveWorkers() == 0; }, testwait::kNoLimit));
      // One the stop waited for ended its task failed; one it gave up left
      // the record as the stop found it.
      const TaskState state = GetTaskState(*t);
      EXPECT_TRUE(state == tsFailed || state == (c.end == kCancel ? tsConverting : tsWaiting))
          << state;
    } else {
      ASSERT_TRUE(Ends(t, c.end == kFinish ? tsFinished : tsFailed)) << runner->Report(t).failure;
    }
    if (c.end == kFinish) {
      EXPECT_EQ(testfiles::FolderNames(dir / "out"), std::vector<std::string>{"clip-140509.3gp"});
      EXPECT_TRUE(testmedia::DecodesCleanly(t->destFile));
    } else {
      EXPECT_EQ(testfiles::FolderNames(dir / "out"), std::vector<std::string>{});
    }
  }
}

}  // namespace
