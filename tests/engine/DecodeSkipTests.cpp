// SPDX-License-Identifier: GPL-3.0-or-later
// DecodeSkipTests.cpp - pictures the frame grid drops are not decoded when
// nothing else needs them, and the output's video is bit for bit what
// decoding every picture gives; deblocking is left out only where the
// output is small enough to erase it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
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
  bool deblockingSkipped = false;
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

// MD5 of the encoded video stream's packets.
std::string VideoMd5(const std::string& path) {
  return testmedia::Run("ffmpeg -nostdin -v error -i " + testmedia::Quote(path) +
                        " -map 0:v -c copy -f md5 - 2>&1");
}

// Whether the engine logged a line about `dest` that goes on with `rest` (a
// regular expression); `group` gets its first group.
bool LoggedFor(const std::string& dest, const std::string& rest, std::string* group = nullptr) {
  const std::string log = EngineLogText();
  std::smatch m;
  std::regex line(std::regex_replace(dest, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                  ": " + rest);
  if (!std::regex_search(log, m, line)) return false;
  if (group) *group = m[1].str();
  return true;
}

// The engine's own count of pictures it sent to the decoder to be skipped.
long SkipRequests(const std::string& dest) {
  std::string count;
  return LoggedFor(dest, R"((\d+) pictures the frame grid drops)", &count)
             ? std::atol(count.c_str())
             : -1;
}

bool DeblockingSkipped(const std::string& dest) {
  return LoggedFor(dest, "pictures of .* non-reference pictures are decoded without deblocking");
}

// Deblocking is left out only when the environment asks for it.
struct SkipDeblocking {
  SkipDeblocking() { setenv("TOLVIX_SKIP_ERASED_DEBLOCKING", "1", 1); }
  ~SkipDeblocking() { unsetenv("TOLVIX_SKIP_ERASED_DEBLOCKING"); }
  SkipDeblocking(const SkipDeblocking&) = delete;
  SkipDeblocking& operator=(const SkipDeblocking&) = delete;
};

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
  std::optional<SkipDeblocking> deblocking;
  if (c.deblockingSkipped) deblocking.emplace();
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
    // Both runs decode by the same deblocking rule, so the frame grid's
    // skip is compared on its own: with deblocking left out where it may
    // be, the 176x144 sources keep it, the one at twice the size leaves it
    // out of both.
    EXPECT_EQ(DeblockingSkipped(full), c.deblockingSkipped);
    EXPECT_EQ(DeblockingSkipped(skipped), c.deblockingSkipped);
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
                 0},
        SkipCase{"H264AtTwiceTheOutputSize", "engine-skip-twice.mp4",
                 "-f lavfi -i testsrc2=size=352x288:rate=30:duration=2 -c:v libx264 "
                 "-preset fast -bf 3",
                 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct DeblockCase {
  const char* name;
  const char* file;
  const char* args;
  int formatType;
  int width;
  int height;
  bool keepAspect;
  bool skipped;
  bool turned = false;  // a copy whose display matrix turns it by 90 degrees
};

void PrintTo(const DeblockCase& c, std::ostream* os) { *os << c.name; }

class DeblockTest : public ::testing::TestWithParam<DeblockCase> {};

// Asked to, the engine leaves deblocking out of the non-reference pictures
// only where the source's pixels fill a rectangle of at most half their
// number each way, upright and as placed in the output; the output still
// decodes strictly as the profile's codec.
TEST_P(DeblockTest, SkippedOnlyWhereTheOutputIsSmallEnough) {
  const DeblockCase& c = GetParam();
  SkipDeblocking asked;
  std::string src = testmedia::MakeFixture(c.file, c.args);
  if (c.turned)
    src = testmedia::MakeFixture("engine-deblock-turned.mp4",
                                 "-i " + testmedia::Quote(src) + " -c copy -metadata:s:v:0 rotate=90");
  TempDir dir;
  const std::string dest = dir / (c.formatType == 0 ? "out.3gp" : "out.mp4");
  TaskItem task = MakeTask(src, dest, c.formatType, c.width, c.height);
  if (c.keepAspect) task.options |= TOLVIX_KEEP_ASPECT;
  ASSERT_EQ(ConvertVideo(&task, nullptr, &task), 1);
  EXPECT_EQ(DeblockingSkipped(dest), c.skipped);

  const auto streams =
      testmedia::ProbeStreams(dest, "codec_type,codec_name,profile,width,height");
  ASSERT_FALSE(streams.empty());
  EXPECT_EQ(streams[0].at("codec_name"), c.formatType == 0 ? "h263" : "mpeg4");
  if (c.formatType == 1) {
    EXPECT_EQ(streams[0].at("profile"), "Simple Profile");
  }
  EXPECT_EQ(streams[0].at("width"), std::to_string(c.width));
  EXPECT_EQ(streams[0].at("height"), std::to_string(c.height));
  int status = 0;
  const std::string errors = testmedia::Run("ffmpeg -nostdin -v error -err_detect explode -i " +
                                                testmedia::Quote(dest) + " -f null - 2>&1",
                                            &status);
  EXPECT_EQ(status, 0) << errors;
  EXPECT_EQ(errors, "");
}

#define DEBLOCK_SOURCE "-f lavfi -i testsrc2=size=352x288:rate=25:duration=1 "
#define DEBLOCK_H264 DEBLOCK_SOURCE "-c:v libx264 -preset fast -bf 3"

// Not asked, every picture keeps its deblocking at any size.
TEST(Deblocking, KeptUnlessAsked) {
  std::string src = testmedia::MakeFixture("engine-deblock.mp4", DEBLOCK_H264);
  TempDir dir;
  const std::string dest = dir / "out.3gp";
  TaskItem task = MakeTask(src, dest, 0, 176, 144);
  ASSERT_EQ(ConvertVideo(&task, nullptr, &task), 1);
  EXPECT_FALSE(DeblockingSkipped(dest));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, DeblockTest,
    ::testing::Values(
        DeblockCase{"H264HalfEachWay", "engine-deblock.mp4", DEBLOCK_H264, 0, 176, 144, false,
                    true},
        DeblockCase{"H264SameSize", "engine-deblock.mp4", DEBLOCK_H264, 0, 352, 288, false, false},
        DeblockCase{"H264HalfOneWayOnly", "engine-deblock.mp4", DEBLOCK_H264, 1, 176, 288, false,
                    false},
        DeblockCase{"H264JustAboveHalf", "engine-deblock.mp4", DEBLOCK_H264, 1, 178, 144, false,
                    false},
        // 352x144 keeping the shape places a 176x144 picture between bars.
        DeblockCase{"H264PlacedBetweenBars", "engine-deblock.mp4", DEBLOCK_H264, 1, 352, 144,
                    true, true},
        DeblockCase{"H264FilledOneWay", "engine-deblock.mp4", DEBLOCK_H264, 1, 352, 144, false,
                    false},
        // Upright it is 288x352: 176x144 is not half of that across.
        DeblockCase{"H264TurnedUpright", "engine-deblock.mp4", DEBLOCK_H264, 0, 176, 144, false,
                    false, true},
        DeblockCase{"HevcHalfEachWay", "engine-deblock.mkv",
                    DEBLOCK_SOURCE "-c:v libx265 -preset fast -x265-params log-level=error", 0,
                    176, 144, false, true},
        DeblockCase{"Mpeg4Part2HasNone", "engine-deblock-mpeg4.mp4",
                    DEBLOCK_SOURCE "-c:v mpeg4 -bf 2", 0, 176, 144, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
