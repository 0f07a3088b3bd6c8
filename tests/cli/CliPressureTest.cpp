// SPDX-License-Identifier: GPL-3.0-or-later
// CliPressureTest.cpp - tolvix-cli when the machine or its input pushes back:
// threads that cannot start, --from entries longer than any path, and a log
// name taken by a FIFO. Each must end with a summary and a status, never a
// hang, an abort or memory that grows with the input.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "CliProcess.h"

using namespace clitest;

namespace {

const RunOptions kStandIn = StandIn();

// A default thread stack larger than the address space: every thread the
// program asks for fails to start (the main thread lives on), whatever the
// machine or its memory.
constexpr rlim_t kNoThreadStack = rlim_t{1} << 50;

TEST(CliPressure, FilesThatNoThreadCanTakeFailWithTheReason) {
  TempDir tmp;
  const std::string a = StandInFile(tmp.path(), "a", "steps=1");
  const std::string b = StandInFile(tmp.path(), "b", "steps=1");
  rlimit stack{};
  getrlimit(RLIMIT_STACK, &stack);
  if (stack.rlim_max != RLIM_INFINITY && stack.rlim_max < kNoThreadStack)
    GTEST_SKIP() << "the hard stack limit is too low to ask for such stacks";
  RunOptions run = kStandIn;
  run.limits = {{RLIMIT_STACK, kNoThreadStack}};
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    Result r = RunCli({"--progress=plain", "-j", jobs, "-o", tmp.path(), a, b}, tmp.path(), run);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    for (const std::string& src : {a, b})
      EXPECT_NE(r.out.find("FAILED     " + src + ": cannot start a thread to convert it: "),
                std::string::npos)
          << r.out;
    EXPECT_NE(r.out.find("0 converted, 2 failed"), std::string::npos) << r.out;
    EXPECT_EQ(ListFiles(tmp.path()),
              (std::vector<std::string>{"a standin:steps=1.mp4", "b standin:steps=1.mp4"}));
  }
}

// An entry is refused once it is longer than any path, and what comes after
// it in the list is still taken. "x" entries are no files: a path of 4096
// bytes is refused later, as too long for the engine.
TEST(CliPressure, FromEntriesLongerThanAnyPathAreRefusedAsTheyCome) {
  TempDir tmp;
  const std::string after = StandInFile(tmp.path(), "after", "steps=1");
  const std::string refusedEntry = "list entry longer than 4096 bytes";
  struct Case {
    const char* what;
    std::string list;
    bool refused;
  } cases[] = {
      {"4096 bytes", std::string(4096, 'x') + "\n" + after + "\n", false},
      {"4096 bytes and a CR", std::string(4096, 'x') + "\r\n" + after + "\n", false},
      {"4097 bytes", std::string(4097, 'x') + "\n" + after + "\n", true},
      {"NUL-separated", after + '\0' + std::string(5000, 'x') + '\0' + after, true},
      {"at the end, without a line end", after + "\n" + std::string(70000, 'x'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string list = tmp / "list";
    testfiles::WriteFile(list, c.list);
    Result r = RunCli({"--progress=plain", "-o", tmp.path(), "--from", list}, tmp.path(), kStandIn);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find(refusedEntry) != std::string::npos, c.refused) << r.err;
    EXPECT_NE(r.out.find("done       " + after), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 converted, 1 skipped"), std::string::npos) << r.out;
  }
}

// A line of 128 MB: the program holds no more of it than a short list
// costs (it held all of it, and rescanned it at every read, before).
TEST(CliPressure, AHugeFromEntryIsNeverHeldInMemory) {
  TempDir tmp;
  const std::string after = StandInFile(tmp.path(), "after", "steps=1");
  const std::string list = tmp / "list";
  testfiles::WriteFile(list, after + "\n");
  RunOptions run = kStandIn;
  run.stdinFile = list;
  const Result small = RunCli({"-o", tmp.path(), "--from", "-"}, tmp.path(), run);
  {
    std::ofstream out(list, std::ios::binary);
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 128; ++i) out << block;
    out << "\n" << after << "\n";
  }
  const Result huge = RunCli({"-o", tmp.path(), "--from", "-"}, tmp.path(), run);
  EXPECT_EQ(huge.status, 1) << huge.err;
  EXPECT_NE(huge.err.find("list entry longer than 4096 bytes"), std::string::npos) << huge.err;
  EXPECT_NE(huge.out.find("1 converted, 1 skipped"), std::string::npos) << huge.out;
  EXPECT_LT(huge.maxRssKb, small.maxRssKb + 32 * 1024)
      << "a short list took " << small.maxRssKb << " KB";
}

// The engine opens its log before main: a FIFO under the log's name beside
// the program must neither hang it nor be written to.
TEST(CliPressure, AFifoNamedLikeTheLogHangsNothing) {
  TempDir tmp;
  const fs::path dir = tmp.path();
  const fs::path cli = fs::path(TOLVIX_CLI_PATH);
  fs::copy_file(cli, dir / "tolvix-cli");
  fs::create_symlink(cli.parent_path() / "libTolvix.so", dir / "libTolvix.so");
  ASSERT_EQ(mkfifo((dir / "convert.log").c_str(), 0644), 0);
  RunOptions run;
  run.program = dir / "tolvix-cli";
  CliProcess p({"--version"}, dir, run);
  Result r = p.Wait(60);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("tolvix-cli ", 0), 0u) << r.out;
  struct stat st;
  ASSERT_EQ(lstat((dir / "convert.log").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
