// SPDX-License-Identifier: GPL-3.0-or-later
// InterruptTest.cpp - an apply killed at any moment: the next start finishes
// it (or rolls it back) and removes what the killed run left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <random>

#include "Install.h"
#include "UpdateTestSupport.h"

using namespace updatetest;

namespace {

constexpr int kFiles = 20;

// Runs of the kill test. Each is most of a whole apply, whose time is that of
// its fsyncs on the shared disk: about 1.5 s an apply under ASan on a busy
// machine, which made 20 runs reach the test's 120 s timeout. The sanitizers
// are there to check the memory and threads of the apply and its recovery,
// which a few kills show as well as many; the normal build keeps the spread.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kRuns = 6;
#else
constexpr int kRuns = 20;
#endif

std::string Name(int i) { return (i % 3 ? "lib/" : "") + std::string("f") + std::to_string(i); }
std::string OldContent(int i) { return Content(48 * 1024 + i, static_cast<char>(i)); }
std::string NewContent(int i) { return Content(40 * 1024 + 3 * i, static_cast<char>(i + 100)); }

// A program folder holding the old release with the new one staged and
// verified, as the updater has it just before it applies.
FileList StageRelease(const TempDir& app) {
  FileList list;
  for (int i = 0; i < kFiles; i++) {
    WriteFile(app / Name(i), OldContent(i));
    WriteFile(app / ("update/" + Name(i)), NewContent(i));
    list.push_back(FileInfo{"http://127.0.0.1:1/unused", Name(i), "", Md5Of(NewContent(i)), 0});
  }
  return list;
}

std::vector<std::string> Leftovers(const TempDir& app) {
  std::vector<std::string> found;
  for (auto& e : fs::recursive_directory_iterator(app.path())) {
    std::string name = e.path().filename().string();
    if (name.rfind(".qtmp-", 0) == 0 || name == kJournalName) found.push_back(e.path());
  }
  return found;
}

// Runs fn in a child process and kills it with SIGKILL after delay (or lets
// it end when it is quicker).
void RunAndKill(const std::function<void()>& fn, std::chrono::microseconds delay) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    fn();
    _exit(0);
  }
  const auto end = std::chrono::steady_clock::now() + delay;
  int status = 0;
  while (std::chrono::steady_clock::now() < end)
    if (waitpid(pid, &status, WNOHANG) == pid)
      return;
    else
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

void Apply(const std::string& appDir, const FileList& list) {
  UpdateOptions o;
  o.appDir = appDir;
  UpdateProcess up("http://127.0.0.1:1/unused", nullptr, nullptr, o);
  up.fileList = list;
  // What counts is the folder the kill leaves, not how the apply ended; an
  // error must not abort the child either.
  try {
    up.DoUpdate();
  } catch (const UpdateError&) {
  }
}

}  // namespace

TEST(InterruptedUpdate, KillNineAtRandomMomentsNeverLeavesAMixedFolder) {
  // How long a whole apply takes in a child here, so that the kills fall
  // across all of it.
  std::chrono::microseconds whole{0};
  {
    TempDir app;
    FileList list = StageRelease(app);
    auto start = std::chrono::steady_clock::now();
    RunAndKill([&] { Apply(app.path(), list); }, std::chrono::seconds(30));
    whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                  start);
    ASSERT_EQ(ReadFile(app / Name(kFiles - 1)), NewContent(kFiles - 1)) << "the apply must work";
  }
  std::mt19937 random(20261216);
  std::uniform_int_distribution<int64_t> moment(0, whole.count() * 6 / 5);
  int finished = 0;
  for (int run = 0; run < kRuns; run++) {
    SCOPED_TRACE("run " + std::to_string(run));
    TempDir app;
    FileList list = StageRelease(app);
    RunAndKill([&] { Apply(app.path(), list); }, std::chrono::microseconds(moment(random)));
    // Every other run, the first start-up's own recovery is killed as well.
    if (run % 2)
      RunAndKill([&] { FinishInterruptedUpdate(app.path()); },
                 std::chrono::microseconds(moment(random) / 4));
    if (FinishInterruptedUpdate(app.path()) == Recovery::kCompleted) finished++;

    int news = 0, olds = 0;
    for (int i = 0; i < kFiles; i++) {
      std::string now = ReadFile(app / Name(i));
      news += now == NewContent(i);
      olds += now == OldContent(i);
    }
    EXPECT_TRUE(news == kFiles || olds == kFiles) << news << " new, " << olds << " old";
    EXPECT_EQ(Leftovers(app), std::vector<std::string>{});
    for (int i = 0; i < kFiles; i++) {
      if (news == kFiles) {
        EXPECT_FALSE(fs::exists(app / ("update/" + Name(i)))) << "staged copy left";
        EXPECT_EQ(ReadFile(app / ("bakup/" + Name(i))), OldContent(i));
      } else {
        // Killed before the apply began: the verified downloads wait for
        // the next run.
        EXPECT_EQ(ReadFile(app / ("update/" + Name(i))), NewContent(i));
      }
    }
  }
  std::printf(
      "%d of %d runs were killed inside the apply and finished at the next start "
      "(a whole apply takes %lld us)\n",
      finished, kRuns, static_cast<long long>(whole.count()));
}

TEST(InterruptedUpdate, DamagedDownloadsRollTheInterruptedApplyBack) {
  TempDir app;
  FileList list = StageRelease(app);
  // The state of a run killed after its fifth replacement: journal written,
  // five files new with their backups taken.
  std::vector<InstallEntry> entries;
  for (const FileInfo& f : list) entries.push_back({f.fileName, f.digest});
  std::string journal = "quorvid-journal 1\nversion -1\n";
  for (const InstallEntry& e : entries) journal += e.digest + "\t" + e.rel + "\n";
  WriteFile(app / "update/.quorvid-journal", journal);
  for (int i = 0; i < 5; i++) {
    WriteFile(app / ("bakup/" + Name(i)), OldContent(i));
    WriteFile(app / Name(i), NewContent(i));
  }
  fs::remove(app / ("update/" + Name(0)));  // already cleaned up
  WriteFile(app / ("update/" + Name(7)), "damaged");
  WriteFile(app / "lib/.qtmp-Ab12Cd", "half a copy");
  WriteFile(app / "bakup/.qtmp-Ef34Gh", "half a backup");

  EXPECT_EQ(FinishInterruptedUpdate(app.path()), Recovery::kRolledBack);
  for (int i = 0; i < kFiles; i++) EXPECT_EQ(ReadFile(app / Name(i)), OldContent(i)) << i;
  EXPECT_EQ(Leftovers(app), std::vector<std::string>{});
  // Nothing more to do, and a folder that another program is updating is
  // left alone.
  EXPECT_EQ(FinishInterruptedUpdate(app.path()), Recovery::kNothing);
  UniqueFd held(open(app.path().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_EQ(flock(held.get(), LOCK_EX), 0);
  WriteFile(app / ".qtmp-busy00", "being written");
  EXPECT_EQ(FinishInterruptedUpdate(app.path()), Recovery::kBusy);
  EXPECT_TRUE(fs::exists(app / ".qtmp-busy00"));
}
