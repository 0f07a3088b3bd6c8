// SPDX-License-Identifier: GPL-3.0-or-later
// CliSizeTest.cpp - --max-size and --dry-run: sizes in every unit and the
// platform names (the installed table, the user's own on top), a limited
// conversion whose file stays under the limit and whose JSON tells its path
// and size, and the expected sizes of a dry run, which makes nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <regex>

#include "CliJson.h"
#include "CliProcess.h"
#include "SizeLimits.h"
#include "TempDir.h"
#include "TestMedia.h"

using namespace clitest;

namespace {

std::string GrainyClip() {
  return testmedia::MakeFixture(
      "cli-size-grainy-10s.mp4",
      "-f lavfi -i mandelbrot=size=320x240:rate=30 -f lavfi -i sine=frequency=440:duration=10 "
      "-vf noise=alls=8:allf=t+u -t 10 -c:v libx264 -preset ultrafast -crf 26 -pix_fmt yuv420p "
      "-c:a aac -b:a 64k");
}

TEST(CliSize, SizesInEveryUnit) {
  struct Case {
    const char* text;
    int64_t bytes;  // 0: refused
  } cases[] = {
      {"8000000", 8000000},  {"10M", 10000000},     {"10MB", 10000000},  {"500k", 500000},
      {"2.5M", 2500000},     {"1G", 1000000000},    {"10MiB", 10485760}, {"10 MiB", 10485760},
      {"64KiB", 65536},      {"1GiB", 1073741824},  {"1.5GiB", 1610612736},
      {"", 0},               {"M", 0},              {"10X", 0},          {"-5M", 0},
      {"0", 0},              {"1.5", 0},            {".5M", 0},          {"10Mi", 0},
      {"99999999999999999G", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t bytes = -1;
    EXPECT_EQ(quorvid::ParseByteSize(c.text, &bytes), c.bytes != 0);
    if (c.bytes) {
      EXPECT_EQ(bytes, c.bytes);
    }
  }
}

// The user's table adds names and overrides the installed ones by name; a
// line that cannot be read is left out.
TEST(CliSize, PlatformNamesFromTheTablesInHelpAndUse) {
  TempDir tmp;
  const fs::path config = fs::path(tmp.path()) / "config";
  fs::create_directories(config / "quorvid");
  std::ofstream(config / "quorvid" / "size-limits.txt")
      << "# mine\ndiscord 25M Nitro\nchat-app 2MiB my chat\nBad-Name 1M x\nbroken lots\n";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  Result help = RunCli({"--help"}, tmp.path());
  const Result bad = RunCli({"--max-size", "broken", "x.mp4"}, tmp.path());
  const fs::path out = fs::path(tmp.path()) / "out";
  fs::create_directories(out);
  const Result dry =
      RunCli({"--dry-run", "-f", "mp4", "-b", "4000", "--max-size", "chat-app", "-o", out,
              GrainyClip()},
             tmp.path());
  unsetenv("XDG_CONFIG_HOME");

  EXPECT_NE(help.out.find("discord (25.0 MB)"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("chat-app (2.1 MB)"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("whatsapp (16.0 MB)"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("Bad-Name"), std::string::npos);
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("or discord, whatsapp, github, email or chat-app; not 'broken'"),
            std::string::npos)
      << bad.err;
  // The limit binds: the expectation is its budget.
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find("2.1 MB  " + GrainyClip()), std::string::npos) << dry.out;
}

TEST(CliSize, ALimitedFileStaysUnderAndTellsItsSize) {
  TempDir tmp;
  const fs::path out = fs::path(tmp.path()) / "out";
  fs::create_directories(out);
  const std::string clip = GrainyClip();
  const Result dry = RunCli({"--dry-run", "-f", "hd", "-b", "4000", "--max-size", "1MiB", "-o",
                             out, clip, clip + ".missing"},
                            tmp.path());
  EXPECT_TRUE(ListFiles(out).empty()) << "a dry run made files";
  EXPECT_EQ(dry.status, 1) << "a file whose size was not told";
  std::smatch m;
  ASSERT_TRUE(std::regex_search(dry.out, m, std::regex("\\(([0-9]+) bytes\\)"))) << dry.out;
  const int64_t expected = std::stoll(m[1]);
  EXPECT_NE(dry.out.find("expected for 1 file"), std::string::npos) << dry.out;

  Result r = RunCli({"--progress=json", "-f", "hd", "-b", "4000", "--max-size", "1MiB", "-o", out,
                     clip},
                    tmp.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> made = ListFiles(out);
  ASSERT_EQ(made.size(), 1u);
  const int64_t size = static_cast<int64_t>(fs::file_size(out / made[0]));
  EXPECT_LE(size, 1048576);
  EXPECT_GE(size, 1048576 * 97 / 100);
  EXPECT_NEAR(static_cast<double>(expected) / size, 1.0, 0.03);
  bool doneSeen = false;
  for (const auto& j : JsonLines(r.out)) {
    EXPECT_EQ(j.at("output"), (out / made[0]).string()) << j;
    if (j.at("state") == "done") {
      doneSeen = true;
      EXPECT_EQ(j.at("size"), size) << j;
    } else {
      EXPECT_EQ(j.at("size"), 0) << j;
    }
  }
  EXPECT_TRUE(doneSeen) << r.out;
  EXPECT_NE(r.err.find("1 converted; 1.0 MB written"), std::string::npos) << r.err;

  // Too small for the clip: it fails at once, naming what would work.
  fs::remove(out / made[0]);
  r = RunCli({"-f", "hd", "--max-size", "50k", "-o", out, clip}, tmp.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("needs at least"), std::string::npos) << r.out;
  EXPECT_TRUE(ListFiles(out).empty());
}

}  // namespace
