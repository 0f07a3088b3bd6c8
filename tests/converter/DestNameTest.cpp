// Destination names "base-hhnnss.ext" and their numbering when taken.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "DestName.h"
#include "TaskRunner.h"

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

}  // namespace
