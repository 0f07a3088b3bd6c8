// SPDX-License-Identifier: GPL-3.0-or-later
// Destination names "base-hhnnss.ext" and their numbering when taken, how
// both front ends fill a task (paths whole or refused, names that no file or
// task has), and which files count as videos.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <vector>
#include <string>

#include "DestName.h"
#include "TaskFill.h"
#include "TaskRunner.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "VideoFiles.h"

namespace {

std::tm At(int h, int m, int s) {
  std::tm t{};
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  return t;
}

TEST(DestName, NamesFromFolderSourceAndTime) {
  struct Case {
    const char* folder;
    const char* src;
    const char* ext;
    const char* want;
  } cases[] = {
      {"/out", "/v/clip.avi", ".3gp", "/out/clip-140509.3gp"},
      {"/out/", "/v/clip.avi", ".mp4", "/out/clip-140509.mp4"},
      {"/", "/v/clip.avi", ".3gp", "/clip-140509.3gp"},
      {"/out", "/v/movie.part1.avi", ".3gp", "/out/movie.part1-140509.3gp"},
      {"/out", "/v/clip", ".mp4", "/out/clip-140509.mp4"},
      // '\' and ':' are ordinary file-name bytes on this system.
      {"/out", "/v/a:b\\c.avi", ".3gp", "/out/a:b\\c-140509.3gp"},
      {"/out", "/v.d/clip", ".3gp", "/out/clip-140509.3gp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    EXPECT_EQ(MakeDestPath(c.folder, c.src, c.ext, At(14, 5, 9), nullptr), c.want);
  }
  EXPECT_EQ(MakeDestPath("/o", "x.avi", ".3gp", At(0, 0, 0), nullptr), "/o/x-000000.3gp");
  EXPECT_EQ(MakeDestPath("/o", "x.avi", ".3gp", At(23, 59, 59), nullptr), "/o/x-235959.3gp");
  EXPECT_EQ(FileNamePart("/a/b/c.d.e"), "c.d.e");
  EXPECT_EQ(BaseName("c.d.e"), "c.d");
}

TEST(DestName, TakenNamesGetANumber) {
  std::set<std::string> taken;
  auto isTaken = [&](const std::string& p) { return taken.count(p) > 0; };
  // The same source added three times within one second: three files.
  for (const char* want :
       {"/out/clip-140509.3gp", "/out/clip-140509-2.3gp", "/out/clip-140509-3.3gp"}) {
    std::string got = MakeDestPath("/out", "/v/clip.avi", ".3gp", At(14, 5, 9), isTaken);
    EXPECT_EQ(got, want);
    taken.insert(got);
  }
  // clip.mp4 shares the base name with clip.avi.
  EXPECT_EQ(MakeDestPath("/out", "/w/clip.mp4", ".3gp", At(14, 5, 9), isTaken),
            "/out/clip-140509-4.3gp");
  // A predicate that never lets go ends with "" instead of hanging.
  EXPECT_EQ(MakeDestPath("/out", "c.avi", ".3gp", At(1, 2, 3), [](auto&) { return true; }), "");
}

// A caller that keeps the number starts where the last name ended: names
// below it are not asked about again, a taken one still moves it on, and
// the bound holds.
TEST(DestName, AKeptNumberStartsTheSearchThere) {
  std::vector<std::string> asked;
  auto isTaken = [&](const std::string& p) {
    asked.push_back(p);
    return p == "/out/clip-140509-7.3gp";
  };
  int number = 7;
  EXPECT_EQ(MakeDestPath("/out", "clip.avi", ".3gp", At(14, 5, 9), isTaken, &number),
            "/out/clip-140509-8.3gp");
  EXPECT_EQ(number, 8);
  EXPECT_EQ(asked, (std::vector<std::string>{"/out/clip-140509-7.3gp", "/out/clip-140509-8.3gp"}));
  number = 1;
  EXPECT_EQ(MakeDestPath("/out", "clip.avi", ".3gp", At(14, 5, 9), nullptr, &number),
            "/out/clip-140509.3gp");
  number = kMaxDestNameNumber + 1;
  EXPECT_EQ(MakeDestPath("/out", "clip.avi", ".3gp", At(14, 5, 9), nullptr, &number), "");
}

TEST(TaskPaths, PathsThatDoNotFitAreRefusedWhole) {
  const std::string fits(TOLVIX_MAX_PATH, 'a');
  const std::string tooLong(TOLVIX_MAX_PATH + 1, 'a');
  // "视" is three bytes in UTF-8: 125 of them fill the field exactly, one more
  // would be cut in the middle of a character.
  std::string chinese;
  for (int i = 0; i < 125; ++i) chinese += "\xE8\xA7\x86";

  auto task = NewTaskItem();
  ASSERT_TRUE(SetTaskPaths(*task, fits, chinese));
  EXPECT_EQ(std::string(task->srcFile), fits);
  EXPECT_EQ(std::string(task->destFile), chinese);
  EXPECT_EQ(task->srcFile[TOLVIX_MAX_PATH], '\0');

  struct Case {
    const char* what;
    std::string src;
    std::string dest;
  } refused[] = {
      {"source too long", tooLong, "/o/x.3gp"},
      {"destination too long", "/v/x.avi", chinese + "\xE8\xA7\x86"},
      {"empty source", "", "/o/x.3gp"},
      {"zero byte inside", std::string("/v/a\0b", 6), "/o/x.3gp"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(SetTaskPaths(*task, c.src, c.dest));
    // The record keeps what it had.
    EXPECT_EQ(std::string(task->destFile), chinese);
  }
}

TEST(FillTask, FillsTheRecordWithTheFormatsExtension) {
  TempDir dir;
  struct Case {
    int formatType;
    const char* want;
  } cases[] = {{TOLVIX_FORMAT_3GP, "/clip-140509.3gp"},
               {TOLVIX_FORMAT_MP4, "/clip-140509.mp4"},
               {TOLVIX_FORMAT_HD_MP4, "/clip-140509.mp4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formatType);
    TaskRequest request{"/v/clip.avi", dir.path(), c.formatType,      480,
                        272,           300 * 1024, TOLVIX_KEEP_ASPECT};
    auto task = NewTaskItem();
    std::string dest;
    ASSERT_EQ(FillTask(*task, request, At(14, 5, 9), nullptr, &dest), FillResult::kFilled);
    EXPECT_EQ(dest, dir.path() + c.want);
    EXPECT_STREQ(task->destFile, dest.c_str());
    EXPECT_STREQ(task->srcFile, "/v/clip.avi");
    EXPECT_EQ(task->formatType, c.formatType);
    EXPECT_EQ(task->width, 480);
    EXPECT_EQ(task->height, 272);
    EXPECT_EQ(task->bitRate, 300 * 1024);
    EXPECT_EQ(task->options, TOLVIX_KEEP_ASPECT);
    EXPECT_EQ(task->state, tsWaiting);
  }
}

// A name is taken by a file of any kind on disk, or by another task.
TEST(FillTask, NeverNamesAFileThatExistsOrIsPlanned) {
  TempDir dir;
  std::ofstream(dir / "clip-140509.3gp") << "keep";
  std::filesystem::create_directory(dir / "clip-140509-2.3gp");
  std::set<std::string> planned = {dir / "clip-140509-3.3gp"};
  auto plannedElsewhere = [&](const std::string& utf8) { return planned.count(utf8) > 0; };

  TaskRequest request{"/v/clip.avi", dir.path()};
  request.width = 128;
  request.height = 96;
  for (const char* want : {"clip-140509-4.3gp", "clip-140509-5.3gp"}) {
    auto task = NewTaskItem();
    ASSERT_EQ(FillTask(*task, request, At(14, 5, 9), plannedElsewhere), FillResult::kFilled);
    EXPECT_EQ(std::string(task->destFile), dir / want);
    planned.insert(task->destFile);
  }
}

TEST(FillTask, RefusalsLeaveTheRecordAsItWas) {
  TempDir dir;
  std::string deep = dir.path();
  while (deep.size() < TOLVIX_MAX_PATH - 12) deep += "/" + std::string(50, 'd');
  deep.resize(TOLVIX_MAX_PATH - 12);  // "/clip-140509.3gp" no longer fits
  const auto everything = [](const std::string&) { return true; };
  const auto nothing = [](const std::string&) { return false; };

  struct Case {
    const char* what;
    TaskRequest request;
    std::function<bool(const std::string&)> planned;
    FillResult want;
  } cases[] = {
      {"source too long",
       {std::string(TOLVIX_MAX_PATH + 1, 's'), dir.path()},
       nothing,
       FillResult::kSourceTooLong},
      {"destination too long", {"/v/clip.avi", deep}, nothing, FillResult::kDestTooLong},
      {"every name taken", {"/v/clip.avi", dir.path()}, everything, FillResult::kNoFreeName},
      {"unknown format", {"/v/clip.avi", dir.path(), 3}, nothing, FillResult::kBadFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto task = NewTaskItem();
    EXPECT_EQ(FillTask(*task, c.request, At(14, 5, 9), c.planned), c.want);
    EXPECT_STREQ(task->srcFile, "");
    EXPECT_STREQ(task->destFile, "");
  }
}

// The claim takes its naming rule from the front end: a taken name asks the
// rule for the next, the name claimed goes into the record, and the rule's
// refusal or any error other than a taken name leaves the record as it was.
TEST(ClaimDestination, TakenNamesFollowTheCallersRule) {
  TempDir dir;
  const std::string first = dir / "clip.mp4";
  std::ofstream(first) << "keep";
  std::ofstream(dir / "b.mp4") << "keep";
  std::vector<std::string> names = {dir / "b.mp4", dir / "c.mp4"};
  std::vector<int> attempts;
  auto fromList = [&](const std::string& taken, int attempt, std::string* reason) {
    EXPECT_EQ(taken, first);
    attempts.push_back(attempt);
    if (attempts.size() <= names.size()) return names[attempts.size() - 1];
    *reason = "the list is used up";
    return std::string();
  };

  auto task = NewTaskItem();
  ASSERT_TRUE(SetTaskPaths(*task, "/v/clip.avi", first));
  std::string reason;
  Reservation claimed;
  const int fd = ClaimDestination(*task, fromList, &reason, nullptr, &claimed);
  ASSERT_GE(fd, 0) << reason;
  EXPECT_EQ(ReservationOf(fd), claimed);
  ::close(fd);
  EXPECT_EQ(std::string(task->destFile), dir / "c.mp4");
  EXPECT_EQ(std::filesystem::file_size(dir / "c.mp4"), 0u);
  EXPECT_EQ(attempts, (std::vector<int>{2, 3}));

  struct Case {
    const char* what;
    std::string dest;
    const char* reason;
  } cases[] = {
      {"the rule has no name left", first, "the list is used up"},
      {"the folder is gone", dir / "gone/clip.mp4", "cannot create the destination file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto again = NewTaskItem();
    ASSERT_TRUE(SetTaskPaths(*again, "/v/clip.avi", c.dest));
    attempts.clear();
    names = {dir / "b.mp4"};
    reason.clear();
    EXPECT_EQ(ClaimDestination(*again, fromList, &reason), -1);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_EQ(std::string(again->destFile), c.dest);
  }
  EXPECT_EQ(testfiles::ReadFile(first), "keep");
}

TEST(VideoFiles, ExtensionsInAnyLetterCase) {
  struct Case {
    const char* name;
    bool video;
  } cases[] = {{"a.mp4", true},   {"a.MP4", true},      {"a.Mkv", true},   {"a.b.rmvb", true},
               {"a.m4v", true},   {"a.mp4.txt", false}, {"a.mp", false},   {"mp4", false},
               {"a.", false},     {"dir.mp4/x", false}, {"a.mp44", false}, {"a.rm", true},
               {"clip.3GP", true}};
  for (const Case& c : cases) EXPECT_EQ(HasVideoExtension(c.name), c.video) << c.name;
  EXPECT_EQ(VideoFilePatterns(),
            "*.MP4;*.3GP;*.AVI;*.ASF;*.MOV;*.MPG;*.VOB;*.RM;*.RMVB;*.WMV;*.MKV;*.MTS;*.FLV;*.SWF;"
            "*.M4V");
}

}  // namespace

TEST(NumberedDestPath, ReplacesTheNumberAfterTheStampOnly) {
  const struct {
    const char* path;
    const char* want;
  } cases[] = {
      {"/out/clip-140509.3gp", "/out/clip-140509-7.3gp"},
      {"/out/clip-140509-3.3gp", "/out/clip-140509-7.3gp"},
      {"/out/take-2-140509.mp4", "/out/take-2-140509-7.mp4"},
      {"/out/clip-12-3.mp4", "/out/clip-12-3-7.mp4"},  // no stamp: nothing is taken off
      {"/out.d/clip", "/out.d/clip-7"},
      {"/out/-140509-2.3gp", "/out/-140509-7.3gp"},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberedDestPath(c.path, 7), c.want) << c.path;
}
