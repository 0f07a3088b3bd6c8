// SPDX-License-Identifier: GPL-3.0-or-later
// SyncTests.cpp - the frame-rate synchronisation onto the profiles' fixed
// frame grids, read back from the encoded frames' timestamps, and sources
// whose clocks do not start at zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>

#include "EngineTestUtil.h"

using namespace enginetest;

namespace {

// Output frame numbers (timestamp × frame rate) of the encoded video, sorted,
// with each packet's size.
struct EncodedFrame {
  long index;
  long size;
};

std::vector<EncodedFrame> EncodedFrames(const std::string& path, int fps) {
  std::string tb = StreamOfType(path, "video")["time_base"];
  double num = std::atof(tb.c_str());
  double den = std::atof(tb.substr(tb.find('/') + 1).c_str());
  auto rows = testmedia::ParseCompact(testmedia::Run(
      "ffprobe -v error -select_streams v:0 -show_entries packet=pts,size -of compact=p=0 " +
      testmedia::Quote(path) + " 2>/dev/null"));
  std::vector<EncodedFrame> frames;
  for (auto& r : rows)
    frames.push_back(
        {std::lround(std::atof(r["pts"].c_str()) * num / den * fps), std::atol(r["size"].c_str())});
  std::sort(frames.begin(), frames.end(),
            [](const auto& a, const auto& b) { return a.index < b.index; });
  return frames;
}

struct SyncCase {
  const char* name;
  std::string (*source)();
  int formatType;
  int fps;
  long frames;  // the pictures the grid keeps, counting repeats
};

std::string Source30() { return VideoOnlyClip(30, 2); }
std::string Source10() { return VideoOnlyClip(10, 2); }
std::string Source25() { return VideoOnlyClip(25, 2); }
// 25 fps with a 2-second hole in the clock after the first second.
std::string SourceJump() {
  return testmedia::MakeFixture(
      "engine-jump-2s.mp4",
      "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 -vf 'setpts=N+gte(N\\,25)*50' "
      "-fps_mode passthrough -c:v libx264 -preset ultrafast -pix_fmt yuv420p -bf 0");
}

void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

class SyncTest : public ::testing::TestWithParam<SyncCase> {};

// 30 -> 15: pictures 0, 1, 2, then every even one (31 of 60).
// 10 -> 15: pictures 0, 1, 2 once, then odd ones twice and even ones once,
//   and the last picture holds to its end (30).
// 25 -> 20: every fifth picture from picture 6 on is dropped (41 of 50).
// 2-s jump at 25 fps: the first picture after it fills the hole, 50 times (100).
TEST_P(SyncTest, FramesLandOnTheProfilesGrid) {
  const SyncCase& c = GetParam();
  TempDir dir;
  std::string dest = dir / (c.formatType == 0 ? "out.3gp" : "out.mp4");
  TaskItem task = MakeTask(c.source(), dest, c.formatType, 176, 144);
  ASSERT_EQ(ConvertVideo(&task, nullptr, &task), 1);
  auto frames = EncodedFrames(dest, c.fps);
  ASSERT_EQ(static_cast<long>(frames.size()), c.frames);
  for (long i = 0; i < c.frames; ++i) ASSERT_EQ(frames[i].index, i) << "a hole in the grid";
}

INSTANTIATE_TEST_SUITE_P(Grids, SyncTest,
                         ::testing::Values(SyncCase{"From30To15", Source30, 0, 15, 31},
                                           SyncCase{"From10To15", Source10, 0, 15, 30},
                                           SyncCase{"From25To20", Source25, 1, 20, 41},
                                           SyncCase{"JumpOf2sAt25", SourceJump, 2, 25, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Sync, TheJumpIsFilledWithTheFirstPictureAfterIt) {
  TempDir dir;
  std::string dest = dir / "out.mp4";
  TaskItem task = MakeTask(SourceJump(), dest, 2, 176, 144);
  ASSERT_EQ(ConvertVideo(&task, nullptr, &task), 1);
  auto frames = EncodedFrames(dest, 25);
  ASSERT_EQ(frames.size(), 100u);
  // Repeats of one picture cost next to nothing; new pictures do not.
  auto median = [&](long from, long to) {
    std::vector<long> sizes;
    for (long i = from; i < to; ++i) sizes.push_back(frames[i].size);
    std::nth_element(sizes.begin(), sizes.begin() + sizes.size() / 2, sizes.end());
    return sizes[sizes.size() / 2];
  };
  EXPECT_LT(median(30, 74) * 5, median(76, 99));
}

// Output timestamps count from the source's start: an MPEG-TS clock at 10 s
// neither freezes the start nor lengthens the result.
TEST(StartTime, TransportStreamWithALateClockStartsAtOnce) {
  TempDir dir;
  std::string src = testmedia::MakeFixture(
      "engine-late-clock.ts",
      "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 -f lavfi "
      "-i sine=frequency=440:sample_rate=48000:duration=2 -c:v mpeg2video -c:a mp2 "
      "-output_ts_offset 10");
  ASSERT_GT(std::atof(testmedia::ProbeFormat(src, "start_time")["start_time"].c_str()), 9.0);
  std::string dest = dir / "out.mp4";
  TaskItem task = MakeTask(src, dest, 1, 176, 144);
  ASSERT_EQ(ConvertVideo(&task, nullptr, &task), 1);
  auto frames = EncodedFrames(dest, 20);
  EXPECT_NEAR(static_cast<double>(frames.size()), 40, 1);
  // No frozen opening: the first pictures are all different.
  for (int i = 1; i < 5; ++i) EXPECT_GT(frames[i].size, 200) << i;
  EXPECT_NEAR(ToDouble(StreamOfType(dest, "audio")["duration"]), 2.0, 0.05);
}

// Audio that starts half a second after the picture keeps its place: the
// output's sound begins after 0.5 s of silence, within one video frame.
TEST(StartTime, AudioStartingLaterStaysInSync) {
  TempDir dir;
  std::string src = testmedia::MakeFixture(
      "engine-late-audio.mkv",
      "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 -itsoffset 0.5 -f lavfi "
      "-i sine=frequency=440:sample_rate=44100:duration=1.5 -c:v mpeg4 -c:a aac");
  std::string dest = dir / "out.mp4";
  TaskItem task = MakeTask(src, dest, 1, 176, 144);
  ASSERT_EQ(ConvertVideo(&task, nullptr, &task), 1);
  std::string report = testmedia::Run("ffmpeg -nostdin -hide_banner -i " + testmedia::Quote(dest) +
                                      " -af silencedetect=n=-40dB:d=0.2 -vn -f null - 2>&1");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(report, m, std::regex("silence_start: (-?[0-9.e-]+)"))) << report;
  EXPECT_NEAR(std::atof(m[1].str().c_str()), 0.0, 0.01);
  ASSERT_TRUE(std::regex_search(report, m, std::regex("silence_end: ([0-9.]+)"))) << report;
  EXPECT_NEAR(std::atof(m[1].str().c_str()), 0.5, 1.0 / 20);
  EXPECT_NEAR(ToDouble(StreamOfType(dest, "audio")["duration"]), 2.0, 0.05);
}

// Where the source's last picture ends: its time plus its duration, in
// seconds from the earliest stream's start.
double EndOfLastPicture(const std::string& path) {
  auto rows = testmedia::ParseCompact(testmedia::Run(
      "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,duration_time "
      "-of compact=p=0 " +
      testmedia::Quote(path) + " 2>/dev/null"));
  double end = 0;
  for (auto& r : rows)
    end = std::max(end, std::atof(r["pts_time"].c_str()) + std::atof(r["duration_time"].c_str()));
  return end - ToDouble(testmedia::ProbeFormat(path, "start_time")["start_time"]);
}

// The last picture keeps its time: the video runs to where the source's last
// picture ends, so it ends with the audio. Both clips end near 6.1 s: about
// 152 frames at 25 fps (the old engine stopped at the last picture's start,
// one and a half frames short).
TEST(LastPicture, TheVideoEndsWhereTheLastPictureEnds) {
  struct {
    const char* name;
    const char* args;
  } cases[] = {
      {"engine-15fps.wmv",
       "-f lavfi -i testsrc=size=176x144:rate=15:duration=6.05 -f lavfi "
       "-i sine=frequency=440:sample_rate=44100:duration=6.05 -c:v wmv2 -c:a wmav2"},
      {"engine-12fps.flv",
       "-f lavfi -i testsrc=size=176x144:rate=12:duration=6.05 -f lavfi "
       "-i sine=frequency=440:sample_rate=44100:duration=6.05 -c:v flv1 -c:a libmp3lame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string src = testmedia::MakeFixture(c.name, c.args);
    std::string dest = dir / "out.mp4";
    TaskItem task = MakeTask(src, dest, 2, 176, 144);
    ASSERT_EQ(ConvertVideo(&task, nullptr, &task), 1);
    auto video = StreamOfType(dest, "video", true);
    const int frames = std::atoi(video["nb_read_frames"].c_str());
    EXPECT_NEAR(frames, EndOfLastPicture(src) * 25, 1.0);
    EXPECT_GE(frames, 151);
    auto frameList = EncodedFrames(dest, 25);
    ASSERT_EQ(static_cast<int>(frameList.size()), frames);
    EXPECT_EQ(frameList.back().index, frames - 1) << "a hole in the grid";
    EXPECT_NEAR(frames / 25.0, ToDouble(StreamOfType(dest, "audio")["duration"]), 0.1);
  }
}

// Breaks in the source's clock: no source makes the output longer than the
// media it holds plus a few seconds, and audio and video stay together.
// The old engine held a picture or a silence across each break (an hour).
struct BreakCase {
  const char* name;
  const char* file;
  const char* args;
};

void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }

class BreakTest : public ::testing::TestWithParam<BreakCase> {};

TEST_P(BreakTest, IsClosedAndKeepsTheStreamsTogether) {
  const BreakCase& c = GetParam();
  std::string src = testmedia::MakeFixture(c.file, c.args);
  // The fixture really claims an hour or more.
  ASSERT_GT(ToDouble(testmedia::ProbeFormat(src, "duration")["duration"]), 3000.0);
  TempDir dir;
  std::string dest = dir / "out.3gp";
  TaskItem task = MakeTask(src, dest, 0, 176, 144);
  ASSERT_EQ(ConvertVideo(&task, nullptr, &task), 1);
  const double length = ToDouble(testmedia::ProbeFormat(dest, "duration")["duration"]);
  EXPECT_GT(length, 2.5);
  EXPECT_LT(length, 3.0 + 2.0);
  auto video = StreamOfType(dest, "video", true);
  EXPECT_NEAR(std::atoi(video["nb_read_frames"].c_str()), 3.0 * 15, 3);
  EXPECT_NEAR(ToDouble(video["duration"]), ToDouble(StreamOfType(dest, "audio")["duration"]), 0.25);
  std::string errors;
  EXPECT_TRUE(testmedia::DecodesCleanly(dest, &errors)) << errors;
}

// 3 s of 25 fps pictures and 44.1 kHz tone in each.
#define BREAK_SOURCES                                             \
  "-f lavfi -i testsrc=size=176x144:rate=25:duration=3 -f lavfi " \
  "-i sine=frequency=440:sample_rate=44100:duration=3 "

INSTANTIATE_TEST_SUITE_P(
    Timestamps, BreakTest,
    ::testing::Values(
        BreakCase{"VideoJumpsAnHourAfterItsTenthPicture", "engine-break-video-jump.mkv",
                  BREAK_SOURCES "-vf setpts='PTS+gt(N\\,9)*3600/TB' -c:v mpeg4 -c:a aac"},
        BreakCase{"VideoStartsAnHourAfterTheAudio", "engine-break-late-video.mp4",
                  BREAK_SOURCES "-vf setpts=PTS+3600/TB -c:v libx264 -preset ultrafast -c:a aac"},
        BreakCase{"AudioStartsAnHourAfterTheVideo", "engine-break-late-audio.mkv",
                  "-f lavfi -i testsrc=size=176x144:rate=25:duration=3 -itsoffset 3600 -f lavfi "
                  "-i sine=frequency=440:sample_rate=44100:duration=3 -c:v mpeg4 -c:a aac"},
        BreakCase{"BothJumpAnHourInAnFlv", "engine-break-jump.flv",
                  BREAK_SOURCES
                  "-vf setpts='PTS+gte(T\\,1.5)*3600/TB' "
                  "-af asetpts='PTS+gte(T\\,1.5)*3600/TB' -c:v flv1 -c:a libmp3lame"}),
    [](const auto& info) { return std::string(info.param.name); });

// Audio whose rate and channels change midway (a broadcast recording that
// switches programmes) gets a new converter and keeps its length.
TEST(AudioFormat, ChangingRateAndChannelsMidwayKeepsTheLength) {
  TempDir dir;
  std::string a = testmedia::MakeFixture(
      "engine-format-a.ts",
      "-f lavfi -i testsrc=size=176x144:rate=25:duration=1.5 -f lavfi "
      "-i sine=frequency=440:sample_rate=48000:duration=1.5 -ac 2 -c:v mpeg2video -c:a mp2");
  std::string b = testmedia::MakeFixture(
      "engine-format-b.ts",
      "-f lavfi -i testsrc=size=176x144:rate=25:duration=1.5 -f lavfi "
      "-i sine=frequency=440:sample_rate=22050:duration=1.5 -ac 1 -c:v mpeg2video -c:a mp2 "
      "-output_ts_offset 1.5");
  std::string src = dir / "changing.ts";
  std::ofstream(src, std::ios::binary) << ReadFile(a) << ReadFile(b);
  std::string dest = dir / "out.mp4";
  TaskItem task = MakeTask(src, dest, 1, 176, 144);
  ASSERT_EQ(ConvertVideo(&task, nullptr, &task), 1);
  auto audio = StreamOfType(dest, "audio");
  EXPECT_EQ(audio["sample_rate"], "22050");
  EXPECT_NEAR(ToDouble(audio["duration"]), 3.0, 0.1);
  std::string errors;
  EXPECT_TRUE(testmedia::DecodesCleanly(dest, &errors)) << errors;
}

}  // namespace
