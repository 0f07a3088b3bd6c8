// SPDX-License-Identifier: GPL-3.0-or-later
// TrimTests.cpp - converting part of a clip: the first picture is the
// source's picture at the start, the output runs for the span asked, sound
// and picture stay together, progress runs over the span, and a part that
// lies outside the clip is refused before anything is written.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

#include "EngineTestUtil.h"

using namespace enginetest;

namespace {

constexpr int kSourceFps = 25;
constexpr double kFlashAt = 7.5;  // a white picture and a 1 kHz beep, together
constexpr int kGrayWidth = 80;
constexpr int kGrayHeight = 60;

// 12 s at 25 fps with key pictures every 4 s and B-pictures: a vertical bar
// moving 13 px and a horizontal one moving 7 px a picture, so that each
// picture differs plainly from its neighbours; at 7.5 s the picture turns
// white for 0.2 s and the sound beeps for the same 0.2 s.
std::string TrimSource() {
  return testmedia::MakeFixture(
      "engine-trim-bars-12s.mp4",
      "-f lavfi -i \"color=c=black:s=320x240:r=25:d=12,format=gray,"
      "geq=lum='if(lt(abs(X-mod(13*N\\,320))\\,10)+lt(abs(Y-mod(7*N\\,240))\\,6)\\,235\\,16)',"
      "format=yuv420p,drawbox=c=white:t=fill:enable='between(t\\,7.5\\,7.7)'\" "
      "-f lavfi -i \"aevalsrc=exprs='if(between(t\\,7.5\\,7.7)\\,0.8*sin(2*PI*1000*t)\\,0)':"
      "s=48000:d=12\" -c:v libx264 -preset ultrafast -g 100 -x264-params scenecut=0 -bf 3 "
      "-pix_fmt yuv420p -c:a aac -b:a 96k -shortest");
}

// The same clip in an MPEG-TS, whose clock starts at 1.4 s and which has
// no index to seek by.
std::string TrimSourceTs() {
  return testmedia::MakeFixture("engine-trim-bars-12s.ts",
                                "-i " + testmedia::Quote(TrimSource()) + " -c copy -f mpegts");
}

using Gray = std::vector<unsigned char>;

// Every picture of a file, decoded by the ffmpeg tool to small gray pictures.
std::vector<Gray> GrayPictures(const std::string& path) {
  const std::string raw = testmedia::Run(
      "ffmpeg -nostdin -v error -i " + testmedia::Quote(path) +
      " -map 0:v:0 -vf scale=" + std::to_string(kGrayWidth) + ":" + std::to_string(kGrayHeight) +
      " -fps_mode passthrough -pix_fmt gray -f rawvideo - 2>/dev/null");
  const size_t size = kGrayWidth * kGrayHeight;
  std::vector<Gray> pictures;
  for (size_t at = 0; at + size <= raw.size(); at += size)
    pictures.emplace_back(raw.begin() + at, raw.begin() + at + size);
  return pictures;
}

double Psnr(const Gray& a, const Gray& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * double(a[i] - b[i]);
  if (sum == 0) return 99.0;
  return 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

// Seconds to the first white picture (the output runs on a fixed grid).
double FlashTime(const std::vector<Gray>& pictures, int fps) {
  for (size_t i = 0; i < pictures.size(); ++i) {
    double mean = 0;
    for (unsigned char v : pictures[i]) mean += v;
    if (mean / pictures[i].size() > 200) return static_cast<double>(i) / fps;
  }
  return -1;
}

// Seconds to the first loud sample.
double BeepTime(const std::string& path) {
  const std::string raw = testmedia::Run("ffmpeg -nostdin -v error -i " + testmedia::Quote(path) +
                                         " -map 0:a:0 -ac 1 -ar 8000 -f s16le - 2>/dev/null");
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    const int16_t sample = static_cast<int16_t>(static_cast<unsigned char>(raw[i]) |
                                                static_cast<unsigned char>(raw[i + 1]) << 8);
    if (std::abs(sample) > 6000) return static_cast<double>(i / 2) / 8000;
  }
  return -1;
}

// How much later than the clip (its earliest stream) the pictures start:
// the TS keeps the sound's encoder delay that the MP4's edit list hid.
double PictureLead(const std::string& path) {
  double video = 0, audio = 0;
  for (auto& s : testmedia::ProbeStreams(path, "codec_type,start_time"))
    (s["codec_type"] == "video" ? video : audio) = ToDouble(s["start_time"]);
  return video - std::min(video, audio);
}

TolvixOptions Trim(double start, double end) {
  TolvixOptions options{};
  options.structSize = sizeof options;
  options.version = TOLVIX_OPTIONS_VERSION;
  options.startSeconds = start;
  options.endSeconds = end;
  return options;
}

struct Outcome {
  int result = 0;
  std::vector<double> reports;
  std::string reason;
};

Outcome Convert(const std::string& dest, int formatType, const TolvixOptions& options,
                const std::string& source = TrimSource()) {
  ProgressRecorder recorder(MakeTask(source, dest, formatType, formatType == 0 ? 176 : 320,
                                     formatType == 0 ? 144 : 240, 512000));
  Outcome run;
  run.result = ConvertVideoWith(&recorder.task, &options, &ProgressRecorder::Callback, &recorder);
  run.reports = recorder.reports;
  run.reason = TolvixLastError();
  return run;
}

struct TrimCase {
  const char* name;
  int formatType;
  int fps;
  double start, end;
  double span;  // what the output should run for
  // Whether enough progress reports come to tell progress over the span
  // from progress over the clip (one comes every hundred packets read).
  bool progressTold;
  std::string (*source)() = TrimSource;
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, FirstPictureLengthAndSyncFollowTheCut) {
  const TrimCase& c = GetParam();
  TempDir dir;
  const std::string dest = dir / (c.formatType == 0 ? "out.3gp" : "out.mp4");
  const Outcome run = Convert(dest, c.formatType, Trim(c.start, c.end), c.source());
  ASSERT_EQ(run.result, 1) << run.reason;

  // The first picture is the one on screen at the start: of the source's
  // pictures around it, the best match, within one picture.
  const std::vector<Gray> source = GrayPictures(TrimSource());
  const std::vector<Gray> output = GrayPictures(dest);
  ASSERT_FALSE(output.empty());
  const double lead = PictureLead(c.source());
  const int at = static_cast<int>(std::floor((c.start - lead) * kSourceFps + 1e-6));
  int best = -1;
  double bestPsnr = 0;
  for (int n = std::max(at - 3, 0); n <= std::min<int>(at + 3, source.size() - 1); ++n) {
    const double psnr = Psnr(output.front(), source[n]);
    if (psnr > bestPsnr) {
      bestPsnr = psnr;
      best = n;
    }
  }
  EXPECT_LE(std::abs(best - at), 1) << "the first picture is the source's picture " << best;
  EXPECT_GT(bestPsnr, 25.0);
  EXPECT_GT(bestPsnr, Psnr(output.front(), source[at >= 3 ? at - 3 : at + 3]) + 3)
      << "the pictures around the start are not told apart";

  // The length of the span, within one output picture (the audio also
  // within its encoder's last frame).
  const double frame = 1.0 / c.fps;
  const double video = ToDouble(StreamOfType(dest, "video")["duration"]);
  const double audio = ToDouble(StreamOfType(dest, "audio")["duration"]);
  EXPECT_NEAR(video, c.span, frame + 1e-3);
  EXPECT_NEAR(static_cast<double>(output.size()) / c.fps, c.span, frame + 1e-3);
  EXPECT_NEAR(audio, c.span, frame + 0.05);

  // Picture and sound of the flash land together where the cut puts them.
  if (kFlashAt > c.start && kFlashAt < c.start + c.span) {
    // The first white picture of the source, on the clip's clock.
    const double white = std::ceil(kFlashAt * kSourceFps) / kSourceFps + lead;
    const double flash = FlashTime(output, c.fps);
    const double beep = BeepTime(dest);
    EXPECT_NEAR(flash, white - c.start, frame + 1e-3);
    EXPECT_NEAR(beep, flash, frame + 0.01) << "sound and picture drift apart";
  }

  // Progress runs over the span: over the whole clip it would end below the
  // span's share of the clip.
  ASSERT_GE(run.reports.size(), 2u);
  double before = 0;
  for (size_t i = 0; i + 1 < run.reports.size(); ++i) before = std::max(before, run.reports[i]);
  if (c.progressTold) {
    EXPECT_GT(before, c.span / 12 + 0.1);
  }
  EXPECT_LE(before, 1.0 + 1e-9);
  EXPECT_EQ(run.reports.back(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Cuts, TrimTest,
                         ::testing::Values(
                             // From a picture between two key pictures, around the flash.
                             TrimCase{"HdMiddle", 2, 25, 7.0, 9.0, 2.0, true},
                             // A start between two source pictures, to the end, on the 20 fps grid.
                             TrimCase{"Mp4ToTheEnd", 1, 20, 3.3, 0, 8.7, true},
                             // Only an end: from the first picture.
                             TrimCase{"ThreeGpFirstPart", 0, 15, 0, 4.5, 4.5, false},
                             // An end past the clip's end is its end.
                             TrimCase{"EndPastTheClip", 2, 25, 10.5, 30, 1.5, false},
                             // Seeking by timestamps rather than an index, on a clock that
                             // starts late.
                             TrimCase{"TransportStream", 2, 25, 6.2, 8.4, 2.2, true, TrimSourceTs}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Refusal {
  const char* name;
  double start, end;
  const char* reason;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class TrimRefusalTest : public ::testing::TestWithParam<Refusal> {};

// Refused with the reason, and nothing is left in the destination's folder.
TEST_P(TrimRefusalTest, RefusedBeforeAnythingIsWritten) {
  const Refusal& c = GetParam();
  TempDir dir;
  const std::string dest = dir / "out.mp4";
  const Outcome run = Convert(dest, 2, Trim(c.start, c.end));
  EXPECT_EQ(run.result, 0);
  EXPECT_NE(run.reason.find(c.reason), std::string::npos) << run.reason;
  EXPECT_TRUE(fs::is_empty(dir.path())) << "the refused job left a file";
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, TrimRefusalTest,
    ::testing::Values(
        Refusal{"StartPastTheEnd", 12.5, 0, "lies past the end of the clip at 12.000 s"},
        Refusal{"StartAtTheEnd", 12.0, 14, "lies past the end of the clip"},
        Refusal{"EndBeforeStart", 5, 3, "The end at 3.000 s is not after the start at 5.000 s"},
        Refusal{"EndAtStart", 5, 5, "is not after the start"},
        Refusal{"NegativeStart", -1, 0, "times from 0 s on"},
        Refusal{"NotANumber", std::numeric_limits<double>::quiet_NaN(), 2, "times from 0 s on"}),
    [](const auto& info) { return std::string(info.param.name); });

// The cut is the same whether the pictures the frame grid drops (before the
// start among them) are decoded or not, bit for bit, and some are not.
TEST(TrimPlan, TheCutIsTheSameWithoutDecodingDroppedPictures) {
  struct {
    int formatType;
    double start, end;
  } cases[] = {{0, 7.0, 9.0}, {1, 3.3, 0}, {0, 10.5, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.formatType) + " from " + std::to_string(c.start));
    TempDir dir;
    std::string md5[2];
    for (int every = 0; every < 2; ++every) {
      const std::string dest =
          dir / ("out" + std::to_string(every) + (c.formatType ? ".mp4" : ".3gp"));
      if (every) setenv("TOLVIX_DECODE_EVERY_PICTURE", "1", 1);
      const Outcome run = Convert(dest, c.formatType, Trim(c.start, c.end));
      unsetenv("TOLVIX_DECODE_EVERY_PICTURE");
      ASSERT_EQ(run.result, 1) << run.reason;
      md5[every] = testmedia::Run("ffmpeg -nostdin -v error -i " + testmedia::Quote(dest) +
                                  " -map 0:v -c copy -f md5 - 2>&1");
      if (!every) {
        std::smatch m;
        const std::string log = EngineLogText();
        const std::regex line(dest + R"(: (\d+) pictures the frame grid drops)");
        ASSERT_TRUE(std::regex_search(log, m, line));
        EXPECT_GT(std::atol(m[1].str().c_str()), 0);
      }
    }
    EXPECT_EQ(md5[0], md5[1]);
  }
}

// A source that ends early is judged on the part converted: a part within
// what is there converts, one that reaches past it fails with where it
// stopped.
TEST(TrimStreams, ASourceThatEndsEarlyIsJudgedOnThePart) {
  TempDir dir;
  const std::string mkv =
      testmedia::MakeFixture("engine-10s.mkv",
                             "-f lavfi -i testsrc=size=160x120:rate=10:duration=10 -f lavfi -i "
                             "sine=duration=10 -c:v mpeg4 -q:v 8 -c:a aac -b:a 32k");
  const std::string bytes = ReadFile(mkv);
  const std::string cut = dir / "cut.mkv";
  WriteFile(cut, bytes.substr(0, bytes.size() / 2));
  struct {
    double start, end;
    const char* reason;  // empty: converts
  } cases[] = {{1, 3, ""},
               {2, 8, "before the end of the part to convert at 8.0 s"},
               {3, 0, "before the end of the part to convert at 10.0 s"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " to " + std::to_string(c.end));
    const std::string dest = dir / "out.mp4";
    fs::remove(dest);
    TaskItem task = MakeTask(cut, dest, 1, 176, 144);
    const TolvixOptions options = Trim(c.start, c.end);
    const int32_t result = ConvertVideoWith(&task, &options, nullptr, &task);
    if (!*c.reason) {
      ASSERT_EQ(result, 1) << TolvixLastError();
      EXPECT_NEAR(ToDouble(StreamOfType(dest, "video")["duration"]), c.end - c.start, 0.06);
      continue;
    }
    EXPECT_EQ(result, 0);
    const std::string reason = TolvixLastError();
    EXPECT_EQ(reason.rfind("The source ends at ", 0), 0u) << reason;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_FALSE(fs::exists(dest));
  }
}

// A source of sound only, or of pictures only, is cut the same way.
TEST(TrimStreams, SoundOnlyAndPicturesOnlyAreCutToo) {
  const std::string sound = testmedia::MakeFixture(
      "engine-sine-10s.m4a", "-f lavfi -i sine=frequency=440:duration=10 -c:a aac");
  const std::string pictures = VideoOnlyClip(25, 4);
  struct {
    const char* name;
    std::string source;
    const char* stream;
    double start, end, span;
  } cases[] = {
      {"sound only", sound, "audio", 3, 5, 2},
      {"pictures only", pictures, "video", 1.5, 0, 2.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string dest = dir / "out.mp4";
    TaskItem task = MakeTask(c.source, dest, 2, 320, 240);
    const TolvixOptions options = Trim(c.start, c.end);
    ASSERT_EQ(ConvertVideoWith(&task, &options, nullptr, &task), 1) << TolvixLastError();
    EXPECT_NEAR(ToDouble(StreamOfType(dest, c.stream)["duration"]), c.span, 0.05);
  }
}

// A record of the first version's size, without the trim's fields, still
// converts the whole clip.
TEST(TrimRecord, AShortRecordConvertsTheWholeClip) {
  TempDir dir;
  const std::string dest = dir / "out.mp4";
  TolvixOptions options = Trim(5, 6);
  options.structSize = offsetof(TolvixOptions, startSeconds);
  const Outcome run = Convert(dest, 2, options);
  ASSERT_EQ(run.result, 1) << run.reason;
  EXPECT_NEAR(ToDouble(StreamOfType(dest, "video")["duration"]), 12.0, 0.05);
}

// The picture a front end shows for a time is the source's picture on
// screen then, found through the key picture before it, also in a container
// without an index.
TEST(TrimPictures, ThePictureAtATimeIsTheSourcesPictureThen) {
  const std::vector<Gray> source = GrayPictures(TrimSource());
  for (const std::string& path : {TrimSource(), TrimSourceTs()})
    for (double at : {1.2, 6.52, 11.0}) {
      SCOPED_TRACE(path + " at " + std::to_string(at));
      std::vector<uint8_t> rgb(kGrayWidth * kGrayHeight * 3);
      int32_t width = 0, height = 0;
      ASSERT_EQ(TolvixSourcePicture(path.c_str(), at, 0, kGrayWidth, kGrayHeight, rgb.data(),
                                    static_cast<int32_t>(rgb.size()), &width, &height),
                1)
          << TolvixLastError();
      ASSERT_EQ(width, kGrayWidth);
      ASSERT_EQ(height, kGrayHeight);
      // Full-range RGB back to the studio-range gray the ffmpeg tool gives.
      Gray gray(kGrayWidth * kGrayHeight);
      for (size_t i = 0; i < gray.size(); ++i)
        gray[i] = static_cast<unsigned char>(std::lround(
            16 + (0.299 * rgb[3 * i] + 0.587 * rgb[3 * i + 1] + 0.114 * rgb[3 * i + 2]) * 219.0 /
                     255.0));
      const int n = static_cast<int>(std::floor((at - PictureLead(path)) * kSourceFps + 1e-6));
      const double psnr = Psnr(gray, source[n]);
      EXPECT_GT(psnr, 25.0);
      EXPECT_GT(psnr, Psnr(gray, source[n - 1]) + 3);
      EXPECT_GT(psnr, Psnr(gray, source[n + 1]) + 3);
    }
}

}  // namespace
