// SPDX-License-Identifier: GPL-3.0-or-later
// PictureTests.cpp - the picture step, checked on decoded pixels: sources
// turned by their display matrix come out upright, the keep-aspect option
// fits the picture inside the size with black bars, odd sizes are rounded
// down to even, and a picture that already has the output's shape is
// handed on unscaled; helper threads for small pictures change no bit of
// the output.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "EngineTestUtil.h"

using namespace enginetest;

namespace {

// A picture with a red quarter at the top left, the rest blue: every turn
// and mirror of it is told apart by where the red lies.
std::string QuadrantClip(int width, int height, const std::string& name,
                         const std::string& extra = "") {
  return testmedia::MakeFixture(
      name, "-f lavfi -i \"color=c=blue:s=" + std::to_string(width) + "x" + std::to_string(height) +
                ":d=1:r=25,drawbox=x=0:y=0:w=" + std::to_string(width / 2) +
                ":h=" + std::to_string(height / 2) +
                ":color=red:t=fill\" -c:v libx264 -preset ultrafast -pix_fmt yuv420p " + extra);
}

// The first picture of a file as RGB, read as it is stored (no turning by
// the ffmpeg tool), with its size.
struct Picture {
  int width = 0, height = 0;
  std::string rgb;
  enum Colour { kRed, kBlue, kBlack, kOther };
  Colour At(int x, int y) const {
    size_t i = (static_cast<size_t>(y) * width + x) * 3;
    int r = static_cast<unsigned char>(rgb[i]), g = static_cast<unsigned char>(rgb[i + 1]),
        b = static_cast<unsigned char>(rgb[i + 2]);
    if (r > 180 && g < 80 && b < 80) return kRed;
    if (b > 180 && r < 80 && g < 80) return kBlue;
    if (r < 40 && g < 40 && b < 40) return kBlack;
    return kOther;
  }
};

Picture FirstPicture(const std::string& path) {
  Picture p;
  testmedia::Fields video = StreamOfType(path, "video");
  p.width = std::atoi(video["width"].c_str());
  p.height = std::atoi(video["height"].c_str());
  p.rgb = testmedia::Run("ffmpeg -nostdin -v error -noautorotate -i " + testmedia::Quote(path) +
                         " -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
  EXPECT_EQ(p.rgb.size(), static_cast<size_t>(p.width) * p.height * 3) << path;
  return p;
}

int Convert(const std::string& src, const std::string& dest, int formatType, int width, int height,
            int options = 0) {
  TaskItem task = MakeTask(src, dest, formatType, width, height);
  task.options = options;
  return ConvertVideo(&task, nullptr, &task);
}

// Which quarter of the picture (or of the given rectangle) is red:
// 0 top left, 1 top right, 2 bottom left, 3 bottom right, -1 none or several.
int RedQuarter(const Picture& p, int x0, int y0, int w, int h) {
  int found = -1;
  for (int q = 0; q < 4; ++q) {
    int x = x0 + (q % 2 ? 3 * w / 4 : w / 4), y = y0 + (q / 2 ? 3 * h / 4 : h / 4);
    if (p.At(x, y) == Picture::kRed) {
      if (found >= 0) return -1;
      found = q;
    } else if (p.At(x, y) != Picture::kBlue) {
      return -1;
    }
  }
  return found;
}

TEST(Pictures, TurnedSourcesComeOutUprightAndCarryNoTurn) {
  TempDir dir;
  const std::string stored = QuadrantClip(320, 180, "engine-quadrant-320x180.mp4");
  struct {
    int degrees;
    int redQuarter;  // where the red lies once upright
  } cases[] = {{0, 0}, {90, 1}, {180, 3}, {270, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.degrees);
    std::string src =
        Turned(stored, c.degrees, dir / ("turned" + std::to_string(c.degrees) + ".mp4"));
    for (int formatType : {1, 2}) {
      std::string dest = dir / "out.mp4";
      ASSERT_EQ(Convert(src, dest, formatType, 320, 240), 1);
      Picture p = FirstPicture(dest);
      ASSERT_EQ(p.width, 320);
      EXPECT_EQ(RedQuarter(p, 0, 0, 320, 240), c.redQuarter);
      EXPECT_EQ(testmedia::Run("ffprobe -v error -select_streams v -show_entries "
                               "stream_side_data=rotation -of default=nw=1 " +
                               testmedia::Quote(dest) + " 2>/dev/null"),
                "");
      fs::remove(dest);
    }
  }
}

// With the option, the upright picture keeps its display aspect (its sample
// aspect ratio included) inside the size; black fills the rest. Without it
// the picture fills the size, as before.
TEST(Pictures, KeepAspectFitsThePictureInsideWithBlackBars) {
  TempDir dir;
  const std::string wide = QuadrantClip(320, 180, "engine-quadrant-320x180.mp4");
  // Stored 320x240 with 4:3 pixels: shown as 16:9.
  const std::string anamorphic =
      QuadrantClip(320, 240, "engine-quadrant-320x240-sar4-3.mp4", "-aspect 16:9");
  const std::string portrait = Turned(wide, 90, dir / "portrait.mp4");
  struct Case {
    std::string name, src;
    int formatType, width, height;
    int x, y, w, h;  // where the picture must lie
    int redQuarter;
  } cases[] = {
      {"16:9 in 4:3", wide, 1, 320, 240, 0, 30, 320, 180, 0},
      {"4:3 pixels in 4:3", anamorphic, 1, 320, 240, 0, 30, 320, 180, 0},
      {"portrait in 16:9", portrait, 2, 640, 360, 218, 0, 202, 360, 1},
      {"16:9 in 3GP 11:9", wide, 0, 176, 144, 0, 22, 176, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dest = dir / (c.formatType == 0 ? "out.3gp" : "out.mp4");
    ASSERT_EQ(Convert(c.src, dest, c.formatType, c.width, c.height, TOLVIX_KEEP_ASPECT), 1);
    Picture p = FirstPicture(dest);
    ASSERT_EQ(p.width, c.width);
    // Two pixels in from the edges, clear of the encoder's blur.
    EXPECT_EQ(RedQuarter(p, c.x + 2, c.y + 2, c.w - 4, c.h - 4), c.redQuarter);
    if (c.y > 0) {
      EXPECT_EQ(p.At(c.width / 2, c.y / 2), Picture::kBlack);
      EXPECT_EQ(p.At(c.width / 2, c.height - c.y / 2), Picture::kBlack);
    }
    if (c.x > 0) {
      EXPECT_EQ(p.At(c.x / 2, c.height / 2), Picture::kBlack);
      EXPECT_EQ(p.At(c.width - c.x / 2, c.height / 2), Picture::kBlack);
    }
    // Every picture, not only the first, keeps its bars.
    std::string errors;
    EXPECT_TRUE(testmedia::DecodesCleanly(dest, &errors)) << errors;
    std::string lastBar =
        testmedia::Run("ffmpeg -nostdin -v error -sseof -0.2 -i " + testmedia::Quote(dest) +
                       " -frames:v 1 -vf crop=4:4:0:0 -f rawvideo -pix_fmt gray - 2>/dev/null");
    ASSERT_EQ(lastBar.size(), 16u);
    for (char luma : lastBar) EXPECT_LT(static_cast<unsigned char>(luma), 24);

    fs::remove(dest);
    ASSERT_EQ(Convert(c.src, dest, c.formatType, c.width, c.height, 0), 1);
    EXPECT_NE(FirstPicture(dest).At(1, 1), Picture::kBlack);
    fs::remove(dest);
  }
}

// The scaler writes rows in whole blocks of pixels; a placed picture whose
// width is not a multiple of them got a grey column inside the bar on its
// right. Every pixel outside the picture is black in Y, U and V, on every
// picture: checked on an upright portrait clip of a strong colour, whose
// chroma is far from the bars'.
TEST(Pictures, BarsAreBlackRightUpToThePicture) {
  TempDir dir;
  const std::string src = testmedia::MakeFixture(
      "engine-portrait-orange-1080x1920.mp4",
      "-f lavfi -i color=c=orange:s=1080x1920:d=1:r=10 -c:v libx264 -preset ultrafast "
      "-pix_fmt yuv420p");
  struct Case {
    int formatType, width, height;
    int x, w;  // the picture's columns
  } cases[] = {{2, 640, 360, 218, 202}, {0, 176, 144, 46, 82}, {1, 320, 240, 92, 136}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const std::string dest = dir / (c.formatType == 0 ? "out.3gp" : "out.mp4");
    ASSERT_EQ(Convert(src, dest, c.formatType, c.width, c.height, TOLVIX_KEEP_ASPECT), 1);
    const std::string yuv = testmedia::Run("ffmpeg -nostdin -v error -i " + testmedia::Quote(dest) +
                                           " -f rawvideo -pix_fmt yuv420p - 2>/dev/null");
    const size_t lumaSize = static_cast<size_t>(c.width) * c.height;
    const size_t pictureSize = lumaSize * 3 / 2;
    ASSERT_GT(yuv.size(), 0u);
    ASSERT_EQ(yuv.size() % pictureSize, 0u);
    int wrong = 0;
    for (size_t at = 0; at < yuv.size(); at += pictureSize) {
      for (int plane = 0; plane < 3; ++plane) {
        const int shift = plane ? 1 : 0;
        const int width = c.width >> shift, height = c.height >> shift;
        const size_t base = at + (plane ? lumaSize + (plane - 1) * lumaSize / 4 : 0);
        // The encoder blurs the edge by a pixel or two.
        const int left = (c.x >> shift) - 2, right = ((c.x + c.w) >> shift) + 2;
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x) {
            if (x >= left && x < right) continue;
            const int value = static_cast<unsigned char>(yuv[base + y * width + x]);
            if (plane == 0 ? value > 22 : std::abs(value - 128) > 4) ++wrong;
          }
      }
    }
    EXPECT_EQ(wrong, 0);
    fs::remove(dest);
  }
}

TEST(Pictures, OddSizesAreRoundedDownToEven) {
  TempDir dir;
  const std::string src = QuadrantClip(320, 180, "engine-quadrant-320x180.mp4");
  for (int formatType : {1, 2}) {
    std::string dest = dir / "out.mp4";
    ASSERT_EQ(Convert(src, dest, formatType, 641, 361), 1);
    testmedia::Fields video = StreamOfType(dest, "video");
    EXPECT_EQ(video["width"], "640");
    EXPECT_EQ(video["height"], "360");
    EXPECT_EQ(RedQuarter(FirstPicture(dest), 0, 0, 640, 360), 0);
    fs::remove(dest);
  }
  EXPECT_NE(
      EngineLogText().find("[" + src + "] The output size 641x361 is rounded down to 640x360\n"),
      std::string::npos);
  EXPECT_EQ(Convert(src, dir / "tiny.mp4", 1, 1, 240), 0);
  EXPECT_STREQ(TolvixLastError(), "The output size 1x240 is too small");
}

// A source already in the output's size and pixel format goes to the
// encoder without a scaler pass; its pictures must still be the source's.
TEST(Pictures, APictureOfTheOutputsShapeGoesOnUnscaled) {
  TempDir dir;
  const std::string src = QuadrantClip(176, 144, "engine-quadrant-176x144.mp4");
  for (int formatType : {0, 1, 2}) {
    std::string dest = dir / (formatType == 0 ? "out.3gp" : "out.mp4");
    ASSERT_EQ(Convert(src, dest, formatType, 176, 144, TOLVIX_KEEP_ASPECT), 1);
    EXPECT_EQ(RedQuarter(FirstPicture(dest), 0, 0, 176, 144), 0);
    std::string errors;
    EXPECT_TRUE(testmedia::DecodesCleanly(dest, &errors)) << errors;
    fs::remove(dest);
  }
  EXPECT_NE(EngineLogText().find("[" + src +
                                 "] Pictures of 176x144 (yuv420p, smpte170m tv) unscaled, go to "
                                 "176x144 at 0,0 of 176x144 (same colour space)\n"),
            std::string::npos);
}

// The scaler's and the colour conversion's slices give the pictures one
// thread gives, and the phone encoders keep one slice, so both streams are
// the same bit for bit with helpers; the source is 720p and untagged, so its
// pictures also go through the matrix conversion.
TEST(Pictures, HelperThreadsForSmallPicturesChangeNoScaledPicture) {
  TempDir dir;
  const std::string src = testmedia::MakeFixture(
      "engine-helpers-720p.mp4",
      "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=1 -c:v libx264 -preset ultrafast "
      "-pix_fmt yuv420p");
  auto video = [](const std::string& path) {
    return testmedia::Run("ffmpeg -nostdin -v error -i " + testmedia::Quote(path) +
                          " -map 0:v -c copy -f md5 - 2>&1");
  };
  std::string alone[2], helped[2];
  for (const char* helpers : {"1", "4"}) {
    setenv("TOLVIX_SMALL_PICTURE_HELPERS", helpers, 1);
    for (int formatType : {0, 1}) {
      SCOPED_TRACE(std::string(helpers) + " helpers, format " + std::to_string(formatType));
      const std::string dest = dir / (std::string(helpers) + (formatType == 0 ? ".3gp" : ".mp4"));
      const int width = formatType == 0 ? 176 : 320, height = formatType == 0 ? 144 : 240;
      ASSERT_EQ(Convert(src, dest, formatType, width, height, TOLVIX_KEEP_ASPECT), 1);
      (*helpers == '1' ? alone : helped)[formatType] = video(dest);
      const auto streams = testmedia::ProbeStreams(dest, "codec_type,width,profile");
      ASSERT_FALSE(streams.empty());
      testmedia::Fields stream = streams[0];
      EXPECT_EQ(stream["width"], std::to_string(width));
      if (formatType == 1) {
        EXPECT_EQ(stream["profile"], "Simple Profile");
      }
      int status = 0;
      const std::string errors =
          testmedia::Run("ffmpeg -nostdin -v error -err_detect explode -i " +
                             testmedia::Quote(dest) + " -f null - 2>&1",
                         &status);
      EXPECT_EQ(status, 0) << errors;
      EXPECT_EQ(errors, "");
    }
  }
  unsetenv("TOLVIX_SMALL_PICTURE_HELPERS");
  ASSERT_NE(alone[0].find("MD5="), std::string::npos) << alone[0];
  EXPECT_EQ(helped[0], alone[0]);
  EXPECT_EQ(helped[1], alone[1]);
}

// A front end's picture of a source: upright, with its display shape
// (turns and a non-square sample aspect), fitted inside the box asked for.
TEST(Pictures, ASourcesPictureIsUprightWithItsOwnShape) {
  TempDir dir;
  const std::string stored = QuadrantClip(320, 180, "engine-quadrant-320x180.mp4");
  const std::string narrow =
      QuadrantClip(320, 180, "engine-quadrant-320x180-sar1to2.mp4", "-vf setsar=1/2");
  struct {
    const char* name;
    std::string source;
    int width, height;
    int redQuarter;
  } cases[] = {
      {"as stored", stored, 160, 90, 0},
      {"turned 90", Turned(stored, 90, dir / "t90.mp4"), 90, 160, 1},
      {"turned 180", Turned(stored, 180, dir / "t180.mp4"), 160, 90, 3},
      {"turned 270", Turned(stored, 270, dir / "t270.mp4"), 90, 160, 2},
      // 320x180 pixels twice as tall as wide show as 160x180.
      {"narrow pixels", narrow, 142, 160, 0},
  };
  std::vector<uint8_t> rgb(160 * 160 * 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t width = 0, height = 0;
    ASSERT_EQ(TolvixSourcePicture(c.source.c_str(), 0.1, TOLVIX_PICTURE_AT_FRACTION, 160, 160,
                                  rgb.data(), static_cast<int32_t>(rgb.size()), &width, &height),
              1)
        << TolvixLastError();
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    Picture p;
    p.width = width;
    p.height = height;
    p.rgb.assign(reinterpret_cast<const char*>(rgb.data()), static_cast<size_t>(width) * height * 3);
    EXPECT_EQ(RedQuarter(p, 0, 0, width, height), c.redQuarter);
  }
}

// A source without pictures, or none at all, gives its reason and leaves the
// buffer alone; so does a buffer too small for the picture.
TEST(Pictures, NoPictureComesWithItsReason) {
  TempDir dir;
  const std::string sound = testmedia::MakeFixture(
      "engine-sine-1s.m4a", "-f lavfi -i sine=frequency=440:duration=1 -c:a aac");
  const std::string text = dir / "notes.mp4";
  WriteFile(text, "not a video at all\n");
  const std::string stored = QuadrantClip(320, 180, "engine-quadrant-320x180.mp4");
  struct {
    const char* name;
    std::string path;
    int32_t bufferSize;
    const char* reason;
  } cases[] = {
      {"sound only", sound, 160 * 160 * 3, "has no pictures"},
      {"not a video", text, 160 * 160 * 3, "Cannot open source"},
      {"missing", dir / "gone.mp4", 160 * 160 * 3, "gone.mp4"},
      {"room too small", stored, 100, "the room given holds 100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> rgb(160 * 160 * 3, 0xAB);
    int32_t width = -1, height = -1;
    EXPECT_EQ(TolvixSourcePicture(c.path.c_str(), 0, 0, 160, 160, rgb.data(), c.bufferSize,
                                  &width, &height),
              0);
    EXPECT_NE(std::string(TolvixLastError()).find(c.reason), std::string::npos)
        << TolvixLastError();
    EXPECT_EQ(width, -1);
    EXPECT_EQ(rgb[0], 0xAB);
  }
}

}  // namespace
