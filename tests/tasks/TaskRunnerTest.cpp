// SPDX-License-Identifier: GPL-3.0-or-later
// The task runner against a stand-in engine whose timing each test chooses:
// start, pause, resume, stop (also of a worker that ignores the cancel), the
// engine binding's failures and the joins at destruction.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConvMgr.h"
#include "TaskFill.h"
#include "TaskRunner.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "WaitFor.h"

namespace {

using namespace std::chrono_literals;
using testwait::WaitFor;

const std::string kStandIn = QUORVID_TEST_BIN_DIR "/libStandInEngine.so";
const std::string kStandInNoProbe = QUORVID_TEST_BIN_DIR "/libStandInEngineNoProbe.so";

// Each started task claims its own file in this test's output folder.
TaskPtr Task(const std::string& behaviour, const std::string& dest) {
  auto t = NewTaskItem();
  EXPECT_TRUE(SetTaskPaths(*t, "standin:" + behaviour, dest));
  return t;
}

class Runner : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { engine = new ConvMgr(kStandIn.c_str()); }
  static void TearDownTestSuite() {
    delete engine;
    engine = nullptr;
  }
  TaskPtr Task(const std::string& behaviour) { return ::Task(behaviour, out / "out.3gp"); }

  void SetUp() override {
    ASSERT_NE(engine->module, nullptr) << dlerror();
    runner = std::make_unique<TaskRunner>([this] { refreshes.fetch_add(1); }, *engine);
  }

  static long Steps() {
    using Fn = long (*)();
    return reinterpret_cast<Fn>(dlsym(engine->module, "StandInSteps"))();
  }
  bool Ends(const TaskPtr& t, TaskState s) {
    return WaitFor([&] { return GetTaskState(*t) == s && GetTaskThreadHandle(*t) == 0; });
  }

  static ConvMgr* engine;
  TempDir out;
  std::atomic<int> refreshes{0};
  std::unique_ptr<TaskRunner> runner;
};
ConvMgr* Runner::engine = nullptr;

TEST_F(Runner, ConversionEndsFinishedOrFailed) {
  auto good = Task("steps=20");
  auto bad = Task("steps=20,fail=1");
  ASSERT_TRUE(runner->StartTaskThread(good));
  ASSERT_TRUE(runner->StartTaskThread(bad));
  ASSERT_TRUE(Ends(good, tsFinished));
  ASSERT_TRUE(Ends(bad, tsFailed));
  EXPECT_EQ(GetTaskProgress(*good), 1.0);
  // A failure keeps the last progress the engine reported.
  EXPECT_DOUBLE_EQ(GetTaskProgress(*bad), 20.0 / 21.0);
  EXPECT_TRUE(WaitFor([&] { return runner->LiveWorkers() == 0; }));
  EXPECT_GE(refreshes.load(), 2 * 22);
  // No worker any more: pausing is refused and leaves the final state.
  EXPECT_FALSE(runner->SuspendTaskThread(good));
  EXPECT_EQ(GetTaskState(*good), tsFinished);
  EXPECT_TRUE(runner->StopTaskThread(bad));
  EXPECT_EQ(GetTaskState(*bad), tsFailed);
}

TEST_F(Runner, AFailedTaskKeepsTheEnginesReasonUntilItStartsAgain) {
  auto good = Task("steps=5");
  auto bad = Task("steps=5,fail=1");
  auto cancelled = Task("steps=100000,stepms=1");
  for (const auto& t : {good, bad, cancelled}) ASSERT_TRUE(runner->StartTaskThread(t));
  ASSERT_TRUE(WaitFor([&] { return GetTaskProgress(*cancelled) > 0; }));
  ASSERT_TRUE(runner->StopTaskThread(cancelled));
  ASSERT_TRUE(Ends(good, tsFinished));
  ASSERT_TRUE(Ends(bad, tsFailed));
  EXPECT_EQ(runner->Report(good).failure, "");
  EXPECT_EQ(runner->Report(bad).failure, "stand-in: failed after step 5");
  EXPECT_EQ(runner->Report(cancelled).state, tsFailed);
  EXPECT_EQ(runner->Report(cancelled).failure, "stand-in: cancelled");

  // Another task failing on another worker does not touch this reason, and a
  // new start forgets it.
  auto other = Task("steps=3,fail=1");
  ASSERT_TRUE(runner->StartTaskThread(other));
  ASSERT_TRUE(Ends(other, tsFailed));
  EXPECT_EQ(runner->Report(bad).failure, "stand-in: failed after step 5");
  ASSERT_TRUE(runner->StartTaskThread(cancelled));
  EXPECT_EQ(runner->Report(cancelled).failure, "");
  ASSERT_TRUE(runner->StopTaskThread(cancelled));
}

TEST_F(Runner, EstimatesComeOnceThereIsEnoughProgressAndLeaveOutPauses) {
  // The estimates run on a clock that moves only when this test moves it, so
  // they can be checked exactly however fast the machine is. It also counts
  // the readings workers make, to know when a paused worker has parked.
  std::atomic<int64_t> nowMs{0};
  std::atomic<int> workerReadings{0};
  const auto testThread = std::this_thread::get_id();
  runner->SetClock([&] {
    if (std::this_thread::get_id() != testThread) workerReadings.fetch_add(1);
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(nowMs.load()));
  });
  // 100 s of source in 20000 steps of 1 ms: long enough never to end on its own
  // while the test looks at it.
  auto t = Task("steps=20000,stepms=1,duration=100");
  ASSERT_TRUE(runner->StartTaskThread(t));
  ASSERT_TRUE(WaitFor([&] { return GetTaskProgress(*t) > 0; }));
  const TaskReport early = runner->Report(t);
  EXPECT_LT(early.secondsLeft, 0) << "an estimate before any time has passed";
  EXPECT_LT(early.speed, 0);

  // 2 s of converting: the first report (0 % at time 0) and the latest one
  // give the rate.
  nowMs += 2000;
  TaskReport report;
  ASSERT_TRUE(WaitFor([&] {
    report = runner->Report(t);
    return report.secondsLeft >= 0 || report.state != tsConverting;
  }));
  ASSERT_EQ(report.state, tsConverting) << "ended before any estimate";
  EXPECT_NEAR(report.speed, 100 * report.progress / 2, 1e-9);
  // Time left and speed tell the same story: what is left of the source at
  // that speed.
  EXPECT_NEAR(report.secondsLeft, 2 * (1 - report.progress) / report.progress, 1e-9);

  ASSERT_TRUE(runner->SuspendTaskThread(t));
  EXPECT_LT(runner->Report(t).secondsLeft, 0) << "a paused task has no time left";
  // The worker's next reading of the clock is where it parks; the 100 s
  // paused pass after it.
  const int readings = workerReadings.load();
  ASSERT_TRUE(WaitFor([&] { return workerReadings.load() > readings; }));
  nowMs += 100000;
  ASSERT_TRUE(runner->StartTaskThread(t));
  // Its next reading is where it wakes; 2 s more of converting come after.
  ASSERT_TRUE(WaitFor([&] { return workerReadings.load() > readings + 1; }));
  nowMs += 2000;
  const double resumedAt = GetTaskProgress(*t);
  ASSERT_TRUE(WaitFor([&] {
    report = runner->Report(t);
    return report.progress > resumedAt || report.state != tsConverting;
  }));
  ASSERT_EQ(report.state, tsConverting);
  // 4 s converting, not 104: the pause is left out.
  EXPECT_NEAR(report.speed, 100 * report.progress / 4, 1e-9);
  EXPECT_NEAR(report.secondsLeft, 4 * (1 - report.progress) / report.progress, 1e-9);

  ASSERT_TRUE(runner->StopTaskThread(t));
  ASSERT_TRUE(Ends(t, tsFailed));
  EXPECT_LT(runner->Report(t).secondsLeft, 0) << "an ended task has no time left";
}

TEST_F(Runner, MarkedConvertingBeforeTheWorkerCanEnd) {
  // A worker that fails at once must not have its final state overwritten
  // by the start's mark, nor its slot left set.
  for (int i = 0; i < 50; ++i) {
    auto t = NewTaskItem();
    ASSERT_TRUE(SetTaskPaths(*t, "/no/such/source.avi", out / "o.3gp"));
    ASSERT_TRUE(runner->StartTaskThread(t));
    TaskState s = GetTaskState(*t);
    EXPECT_TRUE(s == tsConverting || s == tsFailed) << s;
    ASSERT_TRUE(Ends(t, tsFailed));
  }
}

TEST_F(Runner, PauseHoldsTheEngineAndResumesTheSameWorker) {
  auto t = Task("steps=400,stepms=2");
  const long before = Steps();  // every earlier worker has been joined
  ASSERT_TRUE(runner->StartTaskThread(t));
  ASSERT_TRUE(WaitFor([&] { return GetTaskProgress(*t) > 0.01; }));
  const uint32_t handle = GetTaskThreadHandle(*t);
  ASSERT_NE(handle, 0u);

  ASSERT_TRUE(runner->SuspendTaskThread(t));
  EXPECT_EQ(GetTaskState(*t), tsWaiting);
  // Progress stands still from the pause on. The engine may finish the step
  // it is in and then parks in its next report, before that report is stored:
  // one step more made than reported. From then on nothing moves.
  const double progress = GetTaskProgress(*t);
  ASSERT_TRUE(WaitFor([&] { return Steps() - before == std::lround(progress * 401) + 1; }));
  const long steps = Steps();
  const int seen = refreshes.load();
  // How long nothing may move: an observation, not a wait.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Steps(), steps);
  EXPECT_EQ(GetTaskProgress(*t), progress);
  EXPECT_EQ(refreshes.load(), seen);
  EXPECT_EQ(GetTaskThreadHandle(*t), handle);
  EXPECT_EQ(runner->LiveWorkers(), 1);

  ASSERT_TRUE(runner->StartTaskThread(t));
  EXPECT_EQ(GetTaskState(*t), tsConverting);
  EXPECT_EQ(GetTaskThreadHandle(*t), handle);
  ASSERT_TRUE(Ends(t, tsFinished));
  EXPECT_GT(Steps(), steps);
  EXPECT_EQ(GetTaskProgress(*t), 1.0);
}

TEST_F(Runner, StartAgainAfterTheEndMakesANewWorker) {
  auto t = Task("steps=10");
  ASSERT_TRUE(runner->StartTaskThread(t));
  const uint32_t first = GetTaskThreadHandle(*t);
  ASSERT_TRUE(Ends(t, tsFinished));
  ASSERT_TRUE(runner->StartTaskThread(t));
  EXPECT_NE(GetTaskThreadHandle(*t), first);
  EXPECT_LT(GetTaskProgress(*t), 1.0);
  ASSERT_TRUE(Ends(t, tsFinished));
  EXPECT_EQ(GetTaskProgress(*t), 1.0);
}

TEST_F(Runner, StopEndsConvertingAndPausedWorkers) {
  auto never = Task("steps=10");
  EXPECT_TRUE(runner->StopTaskThread(never));
  EXPECT_EQ(GetTaskState(*never), tsWaiting);
  EXPECT_EQ(never->cancelFlag, 0);

  auto converting = Task("steps=100000,stepms=1");
  auto paused = Task("steps=100000,stepms=1");
  ASSERT_TRUE(runner->StartTaskThread(converting));
  ASSERT_TRUE(runner->StartTaskThread(paused));
  ASSERT_TRUE(WaitFor([&] { return GetTaskProgress(*paused) > 0; }));
  ASSERT_TRUE(runner->SuspendTaskThread(paused));
  for (const auto& t : {converting, paused}) {
    EXPECT_TRUE(runner->StopTaskThread(t));
    // The worker ended the task itself, before the delete mark can follow.
    EXPECT_EQ(GetTaskState(*t), tsFailed);
    EXPECT_EQ(GetTaskThreadHandle(*t), 0u);
  }
  EXPECT_TRUE(WaitFor([&] { return runner->LiveWorkers() == 0; }));
}

TEST_F(Runner, StubbornWorkerIsGivenUpButKeepsItsRecord) {
  auto t = Task("steps=100000,stepms=1,ignorecancel=1500");
  ASSERT_TRUE(runner->StartTaskThread(t));
  ASSERT_TRUE(WaitFor([&] { return GetTaskProgress(*t) > 0; }));
  ASSERT_TRUE(runner->StopTaskThread(t));
  EXPECT_EQ(GetTaskThreadHandle(*t), 0u);
  EXPECT_EQ(runner->LiveWorkers(), 1);
  // The window marks it deleted; the worker that ends later leaves the mark
  // alone, and a start is refused while it still runs on the record.
  SetTaskState(*t, tsDeleted);
  EXPECT_FALSE(runner->StartTaskThread(t));
  ASSERT_TRUE(WaitFor([&] { return runner->LiveWorkers() == 0; }));
  EXPECT_EQ(GetTaskState(*t), tsDeleted);

  // The list lets go of a given-up task at once; the worker keeps the record
  // alive, and destroying the runner joins it.
  auto u = Task("steps=100000,stepms=1,ignorecancel=1500");
  ASSERT_TRUE(runner->StartTaskThread(u));
  ASSERT_TRUE(WaitFor([&] { return GetTaskProgress(*u) > 0; }));
  ASSERT_TRUE(runner->StopTaskThread(u));
  std::weak_ptr<TaskItem> record = u;
  u.reset();
  EXPECT_FALSE(record.expired());
  runner.reset();
  EXPECT_TRUE(record.expired());
}

TEST_F(Runner, DestructionCancelsAndJoinsEveryWorker) {
  std::vector<TaskPtr> tasks;
  for (int i = 0; i < 4; ++i) {
    tasks.push_back(Task("steps=100000,stepms=1"));
    ASSERT_TRUE(runner->StartTaskThread(tasks.back()));
  }
  ASSERT_TRUE(WaitFor([&] { return GetTaskProgress(*tasks[1]) > 0; }));
  ASSERT_TRUE(runner->SuspendTaskThread(tasks[1]));
  runner.reset();
  // Every worker is joined: nothing reports any more.
  const int after = refreshes.load();
  for (const auto& t : tasks) {
    EXPECT_EQ(GetTaskState(*t), tsFailed);
    EXPECT_EQ(t.use_count(), 1);  // no worker holds it any more
  }
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(refreshes.load(), after);
}

// Many workers started, paused, resumed and stopped from the test thread at
// once: the orderings the runner secures, under ThreadSanitizer.
TEST_F(Runner, ConcurrentCommandsKeepStatesConsistent) {
  std::vector<TaskPtr> tasks;
  for (int i = 0; i < 8; ++i) tasks.push_back(Task("steps=" + std::to_string(30 + 7 * i)));
  for (int round = 0; round < 30; ++round) {
    for (size_t i = 0; i < tasks.size(); ++i) {
      const auto& t = tasks[i];
      switch ((round + i) % 4) {
        case 0:
        case 1:
          if (GetTaskState(*t) != tsConverting) runner->StartTaskThread(t);
          break;
        case 2:
          if (runner->SuspendTaskThread(t)) {
            EXPECT_EQ(GetTaskState(*t), tsWaiting);
            EXPECT_NE(GetTaskThreadHandle(*t), 0u);
          }
          break;
        case 3:
          if (round % 3 == 0) {
            EXPECT_TRUE(runner->StopTaskThread(t));
          }
          break;
      }
    }
    std::this_thread::sleep_for(3ms);
  }
  for (const auto& t : tasks) {
    if (GetTaskThreadHandle(*t) != 0) {
      ASSERT_TRUE(runner->StartTaskThread(t));
    }
  }
  for (const auto& t : tasks) {
    ASSERT_TRUE(WaitFor([&] { return GetTaskThreadHandle(*t) == 0; }));
    TaskState s = GetTaskState(*t);
    EXPECT_TRUE(s == tsFinished || s == tsFailed || s == tsWaiting) << s;
  }
  EXPECT_TRUE(WaitFor([&] { return runner->LiveWorkers() == 0; }));
}

// Whatever appeared under the task's name since it was added (a file with
// data, a link to a file elsewhere, a link to nowhere) is never written: the
// run claims the next free name and the row shows that one.
TEST_F(Runner, StartClaimsAFreshNameAndWritesNothingThatWasThere) {
  using testfiles::ReadFile;
  using testfiles::WriteFile;
  TempDir elsewhere;
  const std::string outside = elsewhere / "precious.txt";
  WriteFile(outside, "precious");
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
  } cases[] = {
      {"file", [](const std::string& at) { WriteFile(at, "someone's data"); }},
      {"link", [&](const std::string& at) { std::filesystem::create_symlink(outside, at); }},
      {"dangling link",
       [&](const std::string& at) { std::filesystem::create_symlink(elsewhere / "new", at); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = out / (std::string(c.what) + "-140509.3gp");
    auto t = ::Task("steps=1,record=1", name);
    c.plant(name);
    const std::string before = ReadFile(name);
    ASSERT_TRUE(runner->StartTaskThread(t));
    ASSERT_TRUE(Ends(t, tsFinished));
    EXPECT_EQ(std::string(t->destFile), out / (std::string(c.what) + "-140509-2.3gp"));
    EXPECT_NE(ReadFile(t->destFile).find("bitRate="), std::string::npos);
    EXPECT_EQ(ReadFile(name), before);
    EXPECT_EQ(ReadFile(outside), "precious");
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "new"));
  }

  // A run again after the end never writes over the first run's file.
  auto t = Task("steps=1,record=1");
  ASSERT_TRUE(runner->StartTaskThread(t));
  ASSERT_TRUE(Ends(t, tsFinished));
  const std::string first = t->destFile;
  WriteFile(first, "kept");
  ASSERT_TRUE(runner->StartTaskThread(t));
  ASSERT_TRUE(Ends(t, tsFinished));
  EXPECT_NE(std::string(t->destFile), first);
  EXPECT_EQ(ReadFile(first), "kept");
}

TEST_F(Runner, ANameThatCannotBeClaimedFailsTheTaskWithTheReason) {
  auto t = ::Task("steps=1", out / "gone/out.3gp");
  EXPECT_FALSE(runner->StartTaskThread(t));
  EXPECT_EQ(GetTaskState(*t), tsFailed);
  EXPECT_EQ(GetTaskThreadHandle(*t), 0u);
  EXPECT_NE(runner->Report(t).failure.find("cannot create the destination file"), std::string::npos)
      << runner->Report(t).failure;
}

// With one slot: a task started later but earlier in the list goes first,
// waiting tasks never reach the engine, and pause and stop reach them at once.
TEST_F(Runner, WaitingTasksTakeFreedSlotsInListOrder) {
  runner->SetMaxRunning(1);
  // The sink runs on the workers after a task's state is set, and may still
  // run after the test has ended: it owns what it counts.
  auto ended = std::make_shared<std::atomic<int>>(0);
  runner->SetEndedSink([ended] { ended->fetch_add(1); });
  auto a = Task("steps=5"), b = Task("steps=5"), c = Task("steps=5"), d = Task("steps=5");
  auto first = Task("steps=100000,stepms=1");
  ASSERT_TRUE(runner->StartTaskThread(first));
  ASSERT_TRUE(WaitFor([&] { return GetTaskProgress(*first) > 0; }));
  for (const TaskPtr& t : {d, c, b, a}) ASSERT_TRUE(runner->StartTaskThread(t));
  EXPECT_EQ(runner->LiveWorkers(), 5);
  for (const TaskPtr& t : {a, b, c, d}) {
    const TaskReport r = runner->Report(t);
    EXPECT_EQ(r.state, tsConverting);
    EXPECT_TRUE(r.queued);
    EXPECT_EQ(r.progress, 0);
  }
  EXPECT_FALSE(runner->Report(first).queued);

  // b paused and c stopped while they wait: at once, and c's claimed file goes.
  ASSERT_TRUE(runner->SuspendTaskThread(b));
  EXPECT_EQ(GetTaskState(*b), tsWaiting);
  const std::string cFile = c->destFile;
  ASSERT_TRUE(std::filesystem::exists(cFile));
  ASSERT_TRUE(runner->StopTaskThread(c));
  // Ended by its own worker, not given up after the wait.
  EXPECT_EQ(GetTaskState(*c), tsFailed);
  EXPECT_EQ(GetTaskThreadHandle(*c), 0u);
  EXPECT_FALSE(std::filesystem::exists(cFile));

  // The slot frees: a and d convert, b stays paused until it is started.
  ASSERT_TRUE(runner->StopTaskThread(first));
  for (const TaskPtr& t : {a, d}) ASSERT_TRUE(Ends(t, tsFinished));
  EXPECT_EQ(GetTaskProgress(*b), 0);
  EXPECT_TRUE(runner->Report(b).state == tsWaiting);
  ASSERT_TRUE(runner->StartTaskThread(b));
  ASSERT_TRUE(Ends(b, tsFinished));
  EXPECT_TRUE(WaitFor([&] { return ended->load() == 5; })) << ended->load();
}

TEST_F(Runner, StartOrderFollowsTheListWhenOneSlotFrees) {
  runner->SetMaxRunning(1);
  // Filled by the sink, which a worker calls after its task's state is set
  // (so perhaps after the test has looked) and may call after the test has
  // ended: it owns what it fills and the tasks it looks at.
  struct Seen {
    std::mutex m;
    std::vector<const TaskItem*> starts;
  };
  auto seen = std::make_shared<Seen>();
  auto a = Task("steps=20"), b = Task("steps=20"), c = Task("steps=20");
  auto first = Task("steps=100000,stepms=1");
  ASSERT_TRUE(runner->StartTaskThread(first));
  // Until its thread holds the slot, `first` is only waiting, and c, earlier
  // in the list, would rightly go before it.
  ASSERT_TRUE(WaitFor([&] { return GetTaskProgress(*first) > 0; }));
  for (const TaskPtr& t : {c, a, b}) ASSERT_TRUE(runner->StartTaskThread(t));
  runner->SetEndedSink([seen, a, b, c] {
    std::lock_guard<std::mutex> lock(seen->m);
    for (const TaskPtr& t : {a, b, c})
      if (GetTaskState(*t) == tsFinished &&
          std::find(seen->starts.begin(), seen->starts.end(), t.get()) == seen->starts.end())
        seen->starts.push_back(t.get());
  });
  ASSERT_TRUE(runner->StopTaskThread(first));
  for (const TaskPtr& t : {a, b, c}) ASSERT_TRUE(Ends(t, tsFinished));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(seen->m);
    return seen->starts.size() == 3;
  }));
  std::lock_guard<std::mutex> lock(seen->m);
  EXPECT_EQ(seen->starts, (std::vector<const TaskItem*>{a.get(), b.get(), c.get()}));
}

TEST_F(Runner, ClosingEndsWaitingTasksAndRemovesTheirClaims) {
  runner->SetMaxRunning(1);
  auto first = Task("steps=100000,stepms=1"), waiting = Task("steps=5");
  ASSERT_TRUE(runner->StartTaskThread(first));
  ASSERT_TRUE(WaitFor([&] { return GetTaskProgress(*first) > 0; }));
  ASSERT_TRUE(runner->StartTaskThread(waiting));
  const std::string claimed = waiting->destFile;
  ASSERT_TRUE(std::filesystem::exists(claimed));
  runner.reset();
  EXPECT_FALSE(std::filesystem::exists(claimed));
  // The one cancelled while converting leaves no empty claim either.
  EXPECT_FALSE(std::filesystem::exists(first->destFile));
  EXPECT_EQ(GetTaskProgress(*waiting), 0);
}

// A start claims the task's own earlier claim again (a task restored after
// the program was killed, whose empty file the saved queue names), but only
// while it is still that very empty file: anything else under the name,
// however alike, sends the task to a numbered name and stays as it is.
TEST_F(Runner, AStartTakesItsOwnEmptyClaimAgainAndNothingElse) {
  using testfiles::ReadFile;
  auto claim = [](const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const Reservation r = ReservationOf(fd);
    ::close(fd);
    return r;
  };
  struct Case {
    const char* what;
    std::function<Reservation(const std::string&)> place;  // the task's recorded claim
    bool reused;
  } cases[] = {
      {"its own claim", claim, true},
      {"someone's empty file",
       [&](const std::string& at) {
         claim(at);
         return Reservation{};
       },
       false},
      {"its claim, holding data now",
       [&](const std::string& at) {
         const Reservation r = claim(at);
         testfiles::WriteFile(at, "data");
         return r;
       },
       false},
      {"its claim, with a second name",
       [&](const std::string& at) {
         const Reservation r = claim(at);
         std::filesystem::create_hard_link(at, out / "elsewhere");
         return r;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = out / "clip-140509.3gp";
    std::filesystem::remove(name);
    std::filesystem::remove(out / "elsewhere");
    std::filesystem::remove(out / "clip-140509-2.3gp");
    auto t = ::Task("steps=1,record=1", name);
    t->reservation = c.place(name);
    const std::string before = ReadFile(name);
    ASSERT_TRUE(runner->StartTaskThread(t));
    ASSERT_TRUE(Ends(t, tsFinished));
    EXPECT_EQ(std::string(t->destFile), c.reused ? name : out / "clip-140509-2.3gp");
    EXPECT_NE(ReadFile(t->destFile).find("bitRate="), std::string::npos);
    if (!c.reused) {
      EXPECT_EQ(ReadFile(name), before);
    }
  }
}

// A failed or cancelled run gives its empty claim back, so that the next
// start takes the same name, not a numbered one.
TEST_F(Runner, AFailedRunLeavesNoClaimAndTheNextStartTakesTheSameName) {
  const std::string name = out / "clip-140509.3gp";
  auto t = ::Task("steps=2,fail=1", name);
  ASSERT_TRUE(runner->StartTaskThread(t));
  ASSERT_TRUE(Ends(t, tsFailed));
  EXPECT_FALSE(std::filesystem::exists(name));
  ASSERT_TRUE(runner->StartTaskThread(t));
  ASSERT_TRUE(Ends(t, tsFailed));
  EXPECT_EQ(std::string(t->destFile), name);
  EXPECT_EQ(testfiles::FolderNames(out.path()), std::vector<std::string>{});
}

TEST(EngineBinding, MissingLibraryOrEntryAnswersFalse) {
  ConvMgr missing("libNoSuchEngine.so");
  EXPECT_EQ(missing.module, nullptr);
  EXPECT_FALSE(missing.IsValid("standin:steps=1"));
  auto t = NewTaskItem();
  TempDir out;
  ASSERT_TRUE(SetTaskPaths(*t, "standin:steps=1", out / "o.3gp"));
  EXPECT_FALSE(missing.Convert(t.get(), nullptr, t.get()));
  {
    // A worker on a missing engine ends its task as failed.
    TaskRunner runner(nullptr, missing);
    ASSERT_TRUE(runner.StartTaskThread(t));
    ASSERT_TRUE(WaitFor([&] { return GetTaskThreadHandle(*t) == 0; }));
    EXPECT_EQ(GetTaskState(*t), tsFailed);
  }

  ConvMgr noProbe(kStandInNoProbe.c_str());
  ASSERT_NE(noProbe.module, nullptr);
  EXPECT_EQ(noProbe.isValidFormat, nullptr);
  EXPECT_FALSE(noProbe.IsValid("standin:steps=1"));
  EXPECT_TRUE(noProbe.Convert(t.get(), nullptr, t.get()));

  ConvMgr full(kStandIn.c_str());
  EXPECT_TRUE(full.IsValid("standin:steps=1"));
  EXPECT_FALSE(full.IsValid("/v/clip.avi"));
}

// A source's picture comes through the binding at the size the engine gives;
// an engine without pictures, or without the entry, gives none and no reason.
TEST(EngineBinding, ASourcesPictureComesThroughTheBinding) {
  ConvMgr full(kStandIn.c_str());
  std::vector<uint8_t> rgb;
  int width = 0, height = 0;
  std::string reason = "left over";
  ASSERT_TRUE(full.SourcePicture("standin:picture=640036", 2.5, 0, 160, 120, &rgb, &width,
                                 &height, &reason));
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 36);
  ASSERT_EQ(rgb.size(), 64u * 36 * 3);
  EXPECT_EQ(rgb[0], 25);  // the time asked for, in tenths
  EXPECT_EQ(reason, "");
  EXPECT_FALSE(full.SourcePicture("standin:steps=1", 0, 0, 160, 120, &rgb, &width, &height,
                                  &reason));
  EXPECT_TRUE(rgb.empty());
  EXPECT_EQ(reason, "");

  ConvMgr missing("libNoSuchEngine.so");
  EXPECT_FALSE(missing.SourcePicture("standin:picture=640036", 0, 0, 160, 120, &rgb, &width,
                                     &height, &reason));
}

}  // namespace
