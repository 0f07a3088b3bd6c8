// SPDX-License-Identifier: GPL-3.0-or-later
// SizeLimitTests.cpp - a size limit: the finished file is never larger, it
// uses the budget where the limit binds, a limit too small is refused before
// anything is written with the smallest limit that works, and a further
// pass keeps the progress running once and leaves nothing when cancelled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "EngineTestUtil.h"

using namespace enginetest;

namespace {

// Grain on a moving fractal: every picture costs bits, as camera footage does.
std::string Grainy(int seconds) {
  return testmedia::MakeFixture(
      "size-grainy-" + std::to_string(seconds) + "s.mp4",
      "-f lavfi -i mandelbrot=size=320x240:rate=30 -f lavfi -i sine=frequency=440:duration=" +
          std::to_string(seconds) + " -vf noise=alls=8:allf=t+u -t " + std::to_string(seconds) +
          " -c:v libx264 -preset ultrafast -crf 26 -pix_fmt yuv420p -c:a aac -b:a 64k");
}

std::string GrainyVideoOnly(int seconds) {
  return testmedia::MakeFixture(
      "size-grainy-video-" + std::to_string(seconds) + "s.mp4",
      "-f lavfi -i mandelbrot=size=320x240:rate=30 -vf noise=alls=8:allf=t+u -t " +
          std::to_string(seconds) + " -c:v libx264 -preset ultrafast -crf 26 -pix_fmt yuv420p");
}

int32_t ConvertLimited(ProgressRecorder& rec, int64_t maxBytes) {
  TolvixOptions options = tolvix::DefaultOptions();
  options.maxBytes = maxBytes;
  return ConvertVideoWith(&rec.task, &options, &ProgressRecorder::Callback, &rec);
}

int64_t Expected(const TaskItem& task, int64_t maxBytes) {
  TolvixOptions options = tolvix::DefaultOptions();
  options.maxBytes = maxBytes;
  return TolvixExpectedSize(&task, &options);
}

size_t FilesIn(const TempDir& dir) {
  size_t n = 0;
  for ([[maybe_unused]] auto& entry : fs::directory_iterator(dir.path())) ++n;
  return n;
}

struct SizeCase {
  const char* name;
  int formatType;
  int width, height;
  int kbps;  // the asked rate: high where the limit is to bind
  int seconds;
  bool audio;
  int64_t maxBytes;
  enum { kFits, kBinds, kRefused } verdict;
  const char* reason;  // part of the refusal's reason
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class SizeLimitTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeLimitTest, NeverOverAndUsesTheBudget) {
  const SizeCase& c = GetParam();
  TempDir dir;
  const std::string dest =
      dir / (c.formatType == TOLVIX_FORMAT_3GP ? "out.3gp" : "out.mp4");
  const std::string src = c.audio ? Grainy(c.seconds) : GrainyVideoOnly(c.seconds);
  ProgressRecorder rec{MakeTask(src, dest, c.formatType, c.width, c.height, c.kbps * 1024)};
  const int64_t expected = Expected(rec.task, c.maxBytes);
  const int32_t rc = ConvertLimited(rec, c.maxBytes);
  const std::string reason = TolvixLastError();

  if (c.verdict == SizeCase::kRefused) {
    EXPECT_EQ(rc, 0);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    // The rule names the same smallest limit as the reason.
    // Refused before the destination was even reserved.
    EXPECT_EQ(FilesIn(dir), 0u);
    // The smallest limit named is one that works.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(reason, m, std::regex("needs at least ([0-9.]+) MB"))) << reason;
    const int64_t smallest = static_cast<int64_t>(std::atof(m[1].str().c_str()) * 1e6 + 0.5);
    EXPECT_EQ(expected, -smallest);
    ProgressRecorder again{rec.task};
    ASSERT_EQ(ConvertLimited(again, smallest), 1) << TolvixLastError();
    EXPECT_LE(static_cast<int64_t>(fs::file_size(dest)), smallest);
    return;
  }
  ASSERT_EQ(rc, 1) << reason;
  const int64_t size = static_cast<int64_t>(fs::file_size(dest));
  EXPECT_LE(size, c.maxBytes);
  EXPECT_EQ(FilesIn(dir), 1u) << "a part file was left beside " << dest;
  if (c.verdict == SizeCase::kBinds) {
    EXPECT_GE(size, c.maxBytes * 0.97);
  }
  // The expectation the front ends show is the file's size within 3 %.
  EXPECT_NEAR(static_cast<double>(expected) / size, 1.0, 0.03) << expected << " vs " << size;
  ASSERT_GE(rec.reports.size(), 2u);
  EXPECT_EQ(rec.reports.front(), 0.0);
  EXPECT_EQ(rec.reports.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(rec.reports.begin(), rec.reports.end()));
}

// Limits in bytes: 1 MB and a third, 3 MB, a limit that does not bind, and
// limits too small for the picture or for the sound alone.
INSTANTIATE_TEST_SUITE_P(
    Formats, SizeLimitTest,
    ::testing::Values(
        SizeCase{"Binds3gp", TOLVIX_FORMAT_3GP, 176, 144, 2000, 10, true, 250000,
                 SizeCase::kBinds, ""},
        SizeCase{"BindsMp4", TOLVIX_FORMAT_MP4, 320, 240, 2000, 10, true, 1000000,
                 SizeCase::kBinds, ""},
        SizeCase{"BindsHd", TOLVIX_FORMAT_HD_MP4, 640, 360, 4000, 10, true, 3000000,
                 SizeCase::kBinds, ""},
        SizeCase{"BindsMp4VideoOnly", TOLVIX_FORMAT_MP4, 320, 240, 2000, 10, false, 500000,
                 SizeCase::kBinds, ""},
        SizeCase{"BindsHdLonger", TOLVIX_FORMAT_HD_MP4, 480, 270, 4000, 20, true, 1000000,
                 SizeCase::kBinds, ""},
        SizeCase{"ShortHdNeverOver", TOLVIX_FORMAT_HD_MP4, 640, 360, 4000, 5, true, 300000,
                 SizeCase::kFits, ""},
        SizeCase{"DoesNotBindMp4", TOLVIX_FORMAT_MP4, 320, 240, 192, 10, true, 10000000,
                 SizeCase::kFits, ""},
        SizeCase{"PictureTooLarge3gp", TOLVIX_FORMAT_3GP, 352, 288, 128, 10, true, 60000,
                 SizeCase::kRefused, "choose a smaller picture or a shorter clip"},
        SizeCase{"SoundAloneHd", TOLVIX_FORMAT_HD_MP4, 640, 360, 768, 10, true, 50000,
                 SizeCase::kRefused, "the sound alone takes"}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// Part files of this folder (a pass writes into one of its own).
std::vector<std::string> PartFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tolvix-part-") != std::string::npos) names.push_back(name);
  }
  return names;
}

// Cancels once a second pass writes: its part file has a name of its own.
struct SecondPassCanceller : ProgressRecorder {
  std::string folder;
  std::string firstPart;
  bool cancelled = false;
  using ProgressRecorder::ProgressRecorder;
  static void Callback(void* context, double progress) {
    auto* self = static_cast<SecondPassCanceller*>(context);
    self->reports.push_back(progress);
    for (const std::string& name : PartFiles(self->folder)) {
      if (self->firstPart.empty()) self->firstPart = name;
      if (name != self->firstPart && !self->cancelled) {
        self->cancelled = true;
        tolvix::RequestCancel(self->task);
      }
    }
  }
};

class SizeLimitPassTest : public ::testing::Test {
 protected:
  // Aims the first pass past the limit, so that a further pass always runs.
  void SetUp() override { setenv("TOLVIX_SIZE_FIRST_PASS_FACTOR", "1.3", 1); }
  void TearDown() override { unsetenv("TOLVIX_SIZE_FIRST_PASS_FACTOR"); }
};

// A first pass aimed over the limit, or well under the least it must fill:
// either way a further pass lands between the two, with the progress
// running once from 0 to 1 and one file left.
TEST_F(SizeLimitPassTest, FitsWithProgressRunningOnce) {
  for (const char* factor : {"1.3", "0.8"}) {
    SCOPED_TRACE(factor);
    setenv("TOLVIX_SIZE_FIRST_PASS_FACTOR", factor, 1);
    TempDir dir;
    const std::string dest = dir / "out.mp4";
    ProgressRecorder rec{MakeTask(Grainy(10), dest, TOLVIX_FORMAT_MP4, 320, 240, 2000 * 1024)};
    ASSERT_EQ(ConvertLimited(rec, 1000000), 1) << TolvixLastError();
    const int64_t size = static_cast<int64_t>(fs::file_size(dest));
    EXPECT_LE(size, 1000000);
    EXPECT_GE(size, 970000);
    EXPECT_EQ(FilesIn(dir), 1u);
    EXPECT_TRUE(std::is_sorted(rec.reports.begin(), rec.reports.end()));
    EXPECT_EQ(std::count(rec.reports.begin(), rec.reports.end(), 1.0), 1);
    EXPECT_EQ(rec.reports.back(), 1.0);
  }
  EXPECT_NE(EngineLogText().find(", under 970000 of the limit of 1000000: converting again at"),
            std::string::npos);
}

// Counts the passes by their part files: each writes into one of its own.
struct PassCounter : ProgressRecorder {
  std::string folder;
  std::set<std::string> parts;
  using ProgressRecorder::ProgressRecorder;
  static void Callback(void* context, double progress) {
    auto* self = static_cast<PassCounter*>(context);
    self->reports.push_back(progress);
    for (const std::string& name : PartFiles(self->folder)) self->parts.insert(name);
  }
};

// An hd pass under a binding limit is steered towards the budget as it
// runs: started a third over or a fifth under its rate, on grainy pictures,
// it still lands between 97 % and the limit in the one pass.
TEST_F(SizeLimitPassTest, SteeredHdLandsInOnePass) {
  for (const char* factor : {"1.3", "0.8"}) {
    SCOPED_TRACE(factor);
    setenv("TOLVIX_SIZE_FIRST_PASS_FACTOR", factor, 1);
    TempDir dir;
    const std::string dest = dir / "out.mp4";
    PassCounter rec{MakeTask(Grainy(30), dest, TOLVIX_FORMAT_HD_MP4, 480, 270, 4000 * 1024)};
    rec.folder = dir.path();
    TolvixOptions options = tolvix::DefaultOptions();
    options.maxBytes = 1500000;
    ASSERT_EQ(ConvertVideoWith(&rec.task, &options, &PassCounter::Callback, &rec), 1)
        << TolvixLastError();
    const int64_t size = static_cast<int64_t>(fs::file_size(dest));
    EXPECT_LE(size, 1500000);
    EXPECT_GE(size, 1500000 * 0.97);
    EXPECT_EQ(rec.parts.size(), 1u) << "more than one pass";
    EXPECT_EQ(FilesIn(dir), 1u);
    EXPECT_EQ(rec.reports.back(), 1.0);
  }
  EXPECT_NE(EngineLogText().find("size-grainy-30s.mp4] Pass 1 steered the video rate"),
            std::string::npos);
}

// x264's settings as it writes them into the stream ("... ratetol=1.0 ...").
std::string EncoderSettings(const std::string& path) {
  const std::string bytes = ReadFile(path);
  const size_t at = bytes.find("ratetol=");
  return at == std::string::npos ? "" : bytes.substr(at, 11);
}

// The times of the key pictures in a file's video, seconds.
std::vector<double> KeyPictureTimes(const std::string& path) {
  std::istringstream lines(testmedia::Run(
      "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags -of csv=p=0 " +
      testmedia::Quote(path)));
  std::vector<double> times;
  for (std::string line; std::getline(lines, line);)
    if (line.find(",K") != std::string::npos) times.push_back(std::atof(line.c_str()));
  return times;
}

// An hd pass under a binding limit on a clip too short to steer (5 to 30
// s) is held to its average and its encoder restarted two thirds of the way
// in (a second key picture there, in a stream that decodes strictly). From
// 10 s it or a further pass lands between 97 % and the limit, also from a
// first pass aimed a third over or a fifth under the budget, with the
// progress running once from 0 to 1. Shorter clips, limits that do not bind
// and jobs without a limit keep x264's own tolerance and one encoder. (How
// many passes it takes depends on x264's threads, so on the machine:
// bench/size.py counts them.)
TEST_F(SizeLimitPassTest, ShortHdIsHeldToItsAverage) {
  struct Case {
    int seconds, width, height;
    int64_t maxBytes;  // 0: no limit
    const char* factor;
    const char* settings;
  };
  for (const Case& c : {Case{10, 480, 270, 1000000, "1", "ratetol=0.1"},
                        Case{20, 480, 270, 1000000, "1", "ratetol=0.1"},
                        Case{10, 640, 360, 3000000, "1.3", "ratetol=0.1"},
                        Case{10, 640, 360, 3000000, "0.8", "ratetol=0.1"},
                        Case{5, 640, 360, 300000, "1", "ratetol=0.1"},
                        Case{4, 640, 360, 250000, "1", "ratetol=1.0"},
                        Case{10, 480, 270, 10000000, "1", "ratetol=1.0"},
                        Case{10, 480, 270, 0, "1", "ratetol=1.0"}}) {
    SCOPED_TRACE(std::to_string(c.seconds) + " s, " + std::to_string(c.maxBytes) + " bytes, " +
                 c.factor);
    setenv("TOLVIX_SIZE_FIRST_PASS_FACTOR", c.factor, 1);
    TempDir dir;
    const std::string dest = dir / "out.mp4";
    PassCounter rec{
        MakeTask(Grainy(c.seconds), dest, TOLVIX_FORMAT_HD_MP4, c.width, c.height, 4000 * 1024)};
    rec.folder = dir.path();
    TolvixOptions options = tolvix::DefaultOptions();
    options.maxBytes = c.maxBytes;
    ASSERT_EQ(ConvertVideoWith(&rec.task, &options, &PassCounter::Callback, &rec), 1)
        << TolvixLastError();
    EXPECT_EQ(EncoderSettings(dest), c.settings);
    const int64_t size = static_cast<int64_t>(fs::file_size(dest));
    if (c.maxBytes > 0) {
      EXPECT_LE(size, c.maxBytes);
    }
    const bool held = std::string(c.settings) == "ratetol=0.1";
    const std::vector<double> keys = KeyPictureTimes(dest);
    const bool restarted = std::any_of(keys.begin(), keys.end(), [&](double t) {
      return std::abs(t - c.seconds * 2.0 / 3) < 0.1;
    });
    EXPECT_EQ(restarted, held);
    if (held) {
      if (c.seconds >= 10) {
        EXPECT_GE(size, c.maxBytes * 0.97);
      }
      EXPECT_EQ(testmedia::Run("ffmpeg -nostdin -v error -err_detect explode -i " +
                               testmedia::Quote(dest) + " -f null - 2>&1"),
                "");
    } else if (c.seconds >= 10) {
      EXPECT_EQ(rec.parts.size(), 1u) << "a limit that does not bind takes one pass";
    }
    EXPECT_EQ(FilesIn(dir), 1u);
    EXPECT_TRUE(std::is_sorted(rec.reports.begin(), rec.reports.end()));
    EXPECT_EQ(std::count(rec.reports.begin(), rec.reports.end(), 1.0), 1);
    EXPECT_EQ(rec.reports.back(), 1.0);
  }
}

// Pictures that cost no bits (one colour, still): at the limit's rate the
// encoder writes a sliver of the budget at its finest quantiser, and a
// higher rate would write no more, so the first pass is kept, however far
// under the least it should fill.
TEST(SizeLimitUnspent, AnEncoderThatCannotSpendTheRateConvertsOnce) {
  const std::string src = testmedia::MakeFixture(
      "size-flat-10s.mp4",
      "-f lavfi -i color=c=0x336699:size=320x240:rate=30:duration=10 -f lavfi "
      "-i sine=frequency=440:duration=10 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
      "-c:a aac -b:a 64k");
  struct Case {
    int formatType, width, height;
    int64_t maxBytes;
  };
  for (const Case& c : {Case{TOLVIX_FORMAT_3GP, 176, 144, 250000},
                        Case{TOLVIX_FORMAT_HD_MP4, 640, 360, 3000000}}) {
    SCOPED_TRACE(c.formatType);
    TempDir dir;
    const std::string dest = dir / (c.formatType == TOLVIX_FORMAT_3GP ? "out.3gp" : "out.mp4");
    PassCounter rec{MakeTask(src, dest, c.formatType, c.width, c.height, 4000 * 1024)};
    rec.folder = dir.path();
    TolvixOptions options = tolvix::DefaultOptions();
    options.maxBytes = c.maxBytes;
    ASSERT_EQ(ConvertVideoWith(&rec.task, &options, &PassCounter::Callback, &rec), 1)
        << TolvixLastError();
    EXPECT_LT(static_cast<int64_t>(fs::file_size(dest)), c.maxBytes * 0.97);
    EXPECT_EQ(rec.parts.size(), 1u) << "more than one pass";
    EXPECT_EQ(FilesIn(dir), 1u);
    EXPECT_NE(EngineLogText().find(dest + ": the video came to "), std::string::npos);
  }
}

TEST_F(SizeLimitPassTest, CancelDuringTheSecondPassLeavesNothing) {
  TempDir dir;
  const std::string dest = dir / "out.mp4";
  SecondPassCanceller rec{MakeTask(Grainy(10), dest, TOLVIX_FORMAT_MP4, 320, 240, 2000 * 1024)};
  rec.folder = dir.path();
  TolvixOptions options = tolvix::DefaultOptions();
  options.maxBytes = 1000000;
  ASSERT_EQ(ConvertVideoWith(&rec.task, &options, &SecondPassCanceller::Callback, &rec), 0);
  EXPECT_TRUE(rec.cancelled) << "no second pass was seen";
  EXPECT_STREQ(TolvixLastError(), "Cancelled");
  EXPECT_EQ(FilesIn(dir), 0u);
}

}  // namespace

namespace {

// A trimmed job's budget is spread over its part of the clip, not the
// whole: ten of twenty seconds fill the limit, and the expectation says so.
TEST(SizeLimitTrim, TheBudgetIsForThePartConverted) {
  TempDir dir;
  const std::string dest = dir / "out.mp4";
  ProgressRecorder rec{MakeTask(Grainy(20), dest, TOLVIX_FORMAT_MP4, 320, 240, 2000 * 1024)};
  TolvixOptions options = tolvix::DefaultOptions();
  options.maxBytes = 600000;
  options.startSeconds = 5;
  options.endSeconds = 15;
  const int64_t expected = TolvixExpectedSize(&rec.task, &options);
  ASSERT_EQ(ConvertVideoWith(&rec.task, &options, &ProgressRecorder::Callback, &rec), 1)
      << TolvixLastError();
  const int64_t size = static_cast<int64_t>(fs::file_size(dest));
  EXPECT_LE(size, 600000);
  EXPECT_GE(size, 600000 * 0.97);
  EXPECT_NEAR(static_cast<double>(expected) / size, 1.0, 0.03);
}

}  // namespace
