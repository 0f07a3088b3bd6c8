// SPDX-License-Identifier: GPL-3.0-or-later
// RateTests.cpp - the video bit rate a user asks for is the rate the file
// gets, within a tenth, on a short and a longer clip; and the phone formats'
// video still decodes strictly as its profile says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "EngineTestUtil.h"

using namespace enginetest;

namespace {

// A moving fractal with fine grain, so that every picture costs bits the way
// camera footage does and the rate control has something to hold.
std::string GrainyClip(int seconds) {
  return testmedia::MakeFixture(
      "engine-grainy-" + std::to_string(seconds) + "s.mp4",
      "-f lavfi -i mandelbrot=size=320x240:rate=30 -f lavfi -i sine=frequency=440:duration=" +
          std::to_string(seconds) + " -vf noise=alls=8:allf=t+u -t " + std::to_string(seconds) +
          " -c:v libx264 -preset ultrafast -crf 26 -pix_fmt yuv420p -c:a aac -b:a 64k");
}

// Video bits over the span of the video packets' timestamps.
double VideoBitRate(const std::string& path) {
  double bits = 0, first = 1e30, last = -1e30;
  for (const auto& row : testmedia::ParseCompact(testmedia::Run(
           "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,duration_time,size "
           "-of compact=p=0 " + testmedia::Quote(path) + " 2>/dev/null"))) {
    auto at = [&](const char* key) { return std::atof(row.at(key).c_str()); };
    bits += 8 * at("size");
    first = std::min(first, at("pts_time"));
    last = std::max(last, at("pts_time") + at("duration_time"));
  }
  return last > first ? bits / (last - first) : 0;
}

struct RateCase {
  const char* name;
  int formatType;
  const char* ext;
  int width, height;
  int kbps;
  int seconds;
  const char* codec;
  const char* profile;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class RateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateTest, KeepsTheAskedVideoRate) {
  const RateCase& c = GetParam();
  TempDir dir;
  std::string dest = dir / (std::string("out") + c.ext);
  const int asked = c.kbps * 1024;
  ProgressRecorder rec{
      MakeTask(GrainyClip(c.seconds), dest, c.formatType, c.width, c.height, asked)};
  ASSERT_EQ(rec.Run(), 1);

  EXPECT_NEAR(VideoBitRate(dest) / asked, 1.0, 0.10);
  auto streams = testmedia::ProbeStreams(dest, "codec_type,codec_name,profile");
  ASSERT_FALSE(streams.empty());
  EXPECT_EQ(streams[0]["codec_name"], c.codec);
  if (*c.profile) {
    EXPECT_EQ(streams[0]["profile"], c.profile);
  }
  int status = 0;
  std::string errors = testmedia::Run("ffmpeg -nostdin -v error -err_detect explode -i " +
                                          testmedia::Quote(dest) + " -f null - 2>&1",
                                      &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(errors, "");
}

// The default encoders drifted up to 1.6x the asked rate on short clips.
INSTANTIATE_TEST_SUITE_P(
    PhoneFormats, RateTest,
    ::testing::Values(
        RateCase{"Short3gp", TOLVIX_FORMAT_3GP, ".3gp", 176, 144, 128, 5, "h263", ""},
        RateCase{"Long3gp", TOLVIX_FORMAT_3GP, ".3gp", 176, 144, 128, 20, "h263", ""},
        RateCase{"ShortMp4", TOLVIX_FORMAT_MP4, ".mp4", 320, 240, 192, 5, "mpeg4",
                 "Simple Profile"},
        RateCase{"LongMp4", TOLVIX_FORMAT_MP4, ".mp4", 320, 240, 192, 20, "mpeg4",
                 "Simple Profile"}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

}  // namespace
