// SPDX-License-Identifier: GPL-3.0-or-later
// DecodeSkipTests.cpp - pictures the frame grid drops are not decoded when
// nothing else needs them, and the output's video is bit for bit what
// decoding every picture gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "EngineTestUtil.h"

using namespace enginetest;

namespace {

struct SkipCase {
  const char* name;
  const char* file;
  const char* args;
  // 1: pictures are left undecoded; 0: the order cannot be told, all are
  // decoded; -1: either (the plan gives up midway).
  int skips;
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

// MD5 of the encoded video stream's packets.
std::string VideoMd5(const std::string& path) {
  return testmedia::Run("ffmpeg -nostdin -v error -i " + testmedia::Quote(path) +
                        " -map 0:v -c copy -f md5 - 2>&1");
}

// The engine's own count of pictures it sent to the decoder to be skipped.
long SkipRequests(const std::string& dest) {
  const std::string log = EngineLogText();
  std::smatch m;
  std::regex line(std::regex_replace(dest, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                  R"(: (\d+) pictures the frame grid drops)");
  return std::regex_search(log, m, line) ? std::atol(m[1].str().c_str()) : -1;
}

std::string Convert(const std::string& src, const std::string& dest, int formatType,
                    bool decodeEvery) {
  if (decodeEvery)
    setenv("TOLVIX_DECODE_EVERY_PICTURE", "1", 1);
  else
    unsetenv("TOLVIX_DECODE_EVERY_PICTURE");
  TaskItem task = MakeTask(src, dest, formatType, 176, 144);
  int32_t result = ConvertVideo(&task, nullptr, &task);
  unsetenv("TOLVIX_DECODE_EVERY_PICTURE");
  EXPECT_EQ(result, 1) << dest;
  return VideoMd5(dest);
}

class SkipTest : public ::testing::TestWithParam<SkipCase> {};

// 30 fps sources into 15 fps (3GP) and 20 fps (MP4): half and a third of the
// pictures are dropped.
TEST_P(SkipTest, VideoIsBitIdenticalToDecodingEveryPicture) {
  const SkipCase& c = GetParam();
  std::string src = testmedia::MakeFixture(c.file, c.args);
  TempDir dir;
  for (int formatType : {0, 1}) {
    SCOPED_TRACE(formatType);
    const char* ext = formatType == 0 ? ".3gp" : ".mp4";
    std::string full = dir / (std::string("every") + ext);
    std::string skipped = dir / (std::string("skipped") + ext);
    std::string expected = Convert(src, full, formatType, true);
    ASSERT_NE(expected.find("MD5="), std::string::npos) << expected;
    EXPECT_EQ(Convert(src, skipped, formatType, false), expected);
    if (c.skips == 1) {
      EXPECT_GT(SkipRequests(skipped), 0);
    } else if (c.skips == 0) {
      EXPECT_LE(SkipRequests(skipped), 0);
    }
  }
}

#define SKIP_PICTURES "-f lavfi -i testsrc2=size=176x144:rate=30:duration=2 "

INSTANTIATE_TEST_SUITE_P(
    Sources, SkipTest,
    ::testing::Values(
        SkipCase{"H264BPyramidOpenGop", "engine-skip-pyramid.mp4",
                 SKIP_PICTURES "-c:v libx264 -preset medium -bf 3 "
                               "-x264-params b-pyramid=normal:keyint=20:open-gop=1",
                 1},
        SkipCase{"H264VariableRateMkv", "engine-skip-vfr.mkv",
                 SKIP_PICTURES "-vf setpts='(N+floor(N/4)*0.6)/30/TB' -fps_mode passthrough "
                               "-c:v libx264 -preset fast -bf 2",
                 1},
        SkipCase{"H264TransportStreamWithAJump", "engine-skip-jump.ts",
                 SKIP_PICTURES "-vf setpts='PTS+gte(N\\,30)*20/TB' -fps_mode passthrough "
                               "-c:v libx264 -preset fast -bf 3",
                 1},
        SkipCase{"HevcBPyramidMkv", "engine-skip-hevc.mkv",
                 SKIP_PICTURES "-c:v libx265 -preset fast "
                               "-x265-params log-level=error:bframes=3:b-pyramid=1:keyint=20",
                 1},
        SkipCase{"Mpeg2TransportStream", "engine-skip-mpeg2.ts",
                 SKIP_PICTURES "-c:v mpeg2video -bf 2 -g 12", 1},
        // Small pictures share their packets and only the first
        // of each carries a time: the plan stops there.
        SkipCase{"Mpeg2ProgramStreamWithUntimedPictures", "engine-skip-mpeg2.mpg",
                 SKIP_PICTURES "-c:v mpeg2video -bf 2 -g 12", -1},
        SkipCase{"Mpeg4Part2", "engine-skip-mpeg4.mp4", SKIP_PICTURES "-c:v mpeg4 -bf 2 -g 12", 1},
        SkipCase{"Mpeg4Part2InAvi", "engine-skip-mpeg4.avi", SKIP_PICTURES "-c:v mpeg4 -bf 2 -g 12",
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
