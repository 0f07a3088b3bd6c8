// SPDX-License-Identifier: GPL-3.0-or-later
// LogFileTest.cpp - the programs' one log writer (quorvid::LogFile): what it
// writes, what it refuses to open under a log's name, and rotation; then the
// update log, which writes through it with lines and a cap of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "LogFile.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "UpdateLog.h"

namespace fs = std::filesystem;
using testfiles::ReadFile;
using testfiles::WriteFile;

namespace {

const std::string kStamp = "[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}: ";
constexpr uid_t kOtherUser = 65534;

bool IsRoot() { return geteuid() == 0; }

// What lies under the log's name (or whose the folder is) before the log is
// opened, and whether the writer may take it.
struct Case {
  const char* what;
  std::function<void(const TempDir&)> make;
  bool opened;
  bool rootOnly;
};

std::vector<Case> Cases() {
  return {
      {"nothing yet", [](const TempDir&) {}, true, false},
      {"a plain file", [](const TempDir& d) { WriteFile(d / "app.log", "kept\n"); }, true, false},
      {"a FIFO without a reader",
       [](const TempDir& d) { ASSERT_EQ(mkfifo((d / "app.log").c_str(), 0644), 0); }, false, false},
      {"a FIFO with a reader",
       [](const TempDir& d) {
         ASSERT_EQ(mkfifo((d / "app.log").c_str(), 0644), 0);
         // Kept open for the process's life: the test only needs a reader.
         ASSERT_GE(open((d / "app.log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), 0);
       },
       false, false},
      {"a link to a file",
       [](const TempDir& d) {
         WriteFile(d / "elsewhere", "kept\n");
         fs::create_symlink(d / "elsewhere", d / "app.log");
       },
       false, false},
      {"a link to nothing",
       [](const TempDir& d) { fs::create_symlink(d / "elsewhere", d / "app.log"); }, false, false},
      {"a folder", [](const TempDir& d) { fs::create_directory(d / "app.log"); }, false, false},
      {"a file of another user, for root",
       [](const TempDir& d) {
         WriteFile(d / "app.log", "kept\n");
         ASSERT_EQ(chown((d / "app.log").c_str(), kOtherUser, kOtherUser), 0);
       },
       false, true},
      {"a second name of root's file, for root",
       [](const TempDir& d) {
         WriteFile(d / "elsewhere", "kept\n");
         fs::create_hard_link(d / "elsewhere", d / "app.log");
       },
       false, true},
      {"a folder of another user, for root",
       [](const TempDir& d) { ASSERT_EQ(chown(d.path().c_str(), kOtherUser, kOtherUser), 0); },
       false, true},
  };
}

TEST(LogFile, OpensOnlyAPlainFileOfItsOwn) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    if (c.rootOnly && !IsRoot()) continue;
    TempDir dir;
    c.make(dir);
    const fs::file_status before = fs::symlink_status(dir / "app.log");
    const std::string old = fs::is_regular_file(before) ? ReadFile(dir / "app.log") : "";
    quorvid::LogFile log;
    EXPECT_EQ(log.Open(dir.path(), "app.log", 1 << 20), c.opened);
    log.Write("one line\n");
    log.Close();
    EXPECT_EQ(fs::symlink_status(dir / "app.log").type(),
              c.opened ? fs::file_type::regular : before.type());
    if (c.opened) {
      EXPECT_TRUE(
          std::regex_match(ReadFile(dir / "app.log"), std::regex(old + kStamp + "one line\n")))
          << ReadFile(dir / "app.log");
    } else if (fs::is_regular_file(before)) {
      EXPECT_EQ(ReadFile(dir / "app.log"), old);
    }
    // Nothing reached, or was made at, the other end of a link ("kept\n" is
    // all a link's target ever holds here).
    if (fs::exists(fs::symlink_status(dir / "elsewhere"))) {
      EXPECT_EQ(ReadFile(dir / "elsewhere"), "kept\n");
    }
  }
}

// At the cap the log becomes NAME.1 (replacing the older one) before the
// next line, which begins the new log; a log a line short of it is not moved.
TEST(LogFile, RotatesAtItsCapKeepingOneOlderFile) {
  TempDir dir;
  const std::string full(1000, 'x');
  for (long cap : {1000L, 1001L}) {
    SCOPED_TRACE(cap);
    WriteFile(dir / "app.log", full);
    WriteFile(dir / "app.log.1", "oldest\n");
    quorvid::LogFile log;
    ASSERT_TRUE(log.Open(dir.path(), "app.log", cap));
    log.Write("next\n");
    log.Write("and more\n");
    if (cap == 1000) {
      EXPECT_EQ(ReadFile(dir / "app.log.1"), full);
      EXPECT_TRUE(std::regex_match(ReadFile(dir / "app.log"),
                                   std::regex(kStamp + "next\n" + kStamp + "and more\n")));
    } else {
      // Reaching the cap with "next" moves it only before "and more".
      EXPECT_TRUE(
          std::regex_match(ReadFile(dir / "app.log.1"), std::regex(full + kStamp + "next\n")));
      EXPECT_TRUE(std::regex_match(ReadFile(dir / "app.log"), std::regex(kStamp + "and more\n")));
    }
    EXPECT_FALSE(fs::exists(dir / "app.log.2"));
  }
}

// update.log goes through the same writer, with its own line (control
// characters blanked, a line end added) and a cap of 1 MiB.
TEST(UpdateLog, WritesThroughTheSharedWriter) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    if (c.rootOnly && !IsRoot()) continue;
    TempDir dir;
    c.make(dir);
    // The cases name "app.log"; here the log is update.log.
    if (fs::exists(fs::symlink_status(dir / "app.log")))
      fs::rename(dir / "app.log", dir / kUpdateLogName);
    WriteUpdateLog(dir.path(), "refused:\x1b[31m red\nline");
    // Read only as a plain file: reading the FIFO would wait for a writer.
    const std::string log = fs::is_regular_file(fs::symlink_status(dir / kUpdateLogName))
                                ? ReadFile(dir / kUpdateLogName)
                                : "";
    if (c.opened)
      EXPECT_TRUE(std::regex_search(log, std::regex(kStamp + "refused: \\[31m red line\n$")))
          << log;
    else
      EXPECT_EQ(log.find("refused"), std::string::npos) << log;
    if (fs::exists(fs::symlink_status(dir / "elsewhere"))) {
      EXPECT_EQ(ReadFile(dir / "elsewhere"), "kept\n");
    }
  }
  TempDir dir;
  WriteFile(dir / kUpdateLogName, std::string(kUpdateLogMaxBytes, 'x'));
  WriteUpdateLog(dir.path(), "after the cap");
  EXPECT_EQ(fs::file_size(dir / (std::string(kUpdateLogName) + ".1")),
            static_cast<uintmax_t>(kUpdateLogMaxBytes));
  EXPECT_TRUE(
      std::regex_match(ReadFile(dir / kUpdateLogName), std::regex(kStamp + "after the cap\n")));
}

}  // namespace
