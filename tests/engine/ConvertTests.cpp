// SPDX-License-Identifier: GPL-3.0-or-later
// ConvertTests.cpp - whole conversions through the C ABI: the three output
// profiles checked with ffprobe, the progress and cancel protocol, the 3GP
// size check, unusual and broken sources, failed writes and several
// conversions at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "EngineTestUtil.h"

using namespace enginetest;
using testmedia::Fields;

namespace {

struct ProfileCase {
  const char* name;
  int formatType;
  const char* ext;
  int width, height;
  const char* video;
  const char* audio;
  int sampleRate;
  int fps;
  double audioFrame;  // seconds in one encoder frame
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

class ProfileTest : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileTest, ConvertsToTheProfile) {
  const ProfileCase& c = GetParam();
  TempDir dir;
  std::string src = AvClip();
  std::string dest = dir / (std::string("out.") + c.ext);
  ProgressRecorder rec{MakeTask(src, dest, c.formatType, c.width, c.height)};
  ASSERT_EQ(rec.Run(), 1);

  Fields format = testmedia::ProbeFormat(dest, "duration:format_tags=major_brand");
  EXPECT_EQ(format["tag:major_brand"].substr(0, 3), c.formatType == 0 ? "3gp" : "iso");
  Fields video = StreamOfType(dest, "video", true);
  Fields audio = StreamOfType(dest, "audio");
  EXPECT_EQ(video["codec_name"], c.video);
  EXPECT_EQ(video["width"], std::to_string(c.width));
  EXPECT_EQ(video["height"], std::to_string(c.height));
  EXPECT_EQ(video["avg_frame_rate"], std::to_string(c.fps) + "/1");
  EXPECT_EQ(audio["codec_name"], c.audio);
  EXPECT_EQ(audio["sample_rate"], std::to_string(c.sampleRate));
  EXPECT_EQ(audio["channels"], "1");

  // Nothing at the end is lost: the frame count and the audio length follow
  // the source's length.
  double srcAudio = ToDouble(StreamOfType(src, "audio")["duration"]);
  double srcVideo = ToDouble(StreamOfType(src, "video")["duration"]);
  EXPECT_NEAR(std::atoi(video["nb_read_frames"].c_str()), srcVideo * c.fps, 1.0);
  EXPECT_NEAR(ToDouble(audio["duration"]), srcAudio, c.audioFrame);

  std::string errors;
  EXPECT_TRUE(testmedia::DecodesCleanly(dest, &errors)) << errors;
  // The index comes before the media data, so a file plays as it arrives.
  std::vector<std::string> boxes = TopLevelBoxes(dest);
  auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  ASSERT_NE(moov, boxes.end());
  EXPECT_LT(moov, std::find(boxes.begin(), boxes.end(), "mdat"));
  EXPECT_EQ(boxes.front(), "ftyp");

  // Progress: 0.0 first, one report per 100 steps (the failing read at the
  // end is a step too), 1.0 only at the end, never decreasing.
  const int packets = CountPackets(src);
  ASSERT_EQ(rec.reports.size(), 1u + (packets / 100 + 1) + 1u);
  EXPECT_EQ(rec.reports.front(), 0.0);
  EXPECT_EQ(rec.reports.back(), 1.0);
  for (size_t i = 1; i < rec.reports.size(); ++i) EXPECT_GE(rec.reports[i], rec.reports[i - 1]);
  EXPECT_GT(rec.reports[rec.reports.size() - 2], 0.5);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileTest,
                         ::testing::Values(ProfileCase{"General3gp", 0, "3gp", 176, 144, "h263",
                                                       "amr_nb", 8000, 15, 160.0 / 8000},
                                           ProfileCase{"GeneralMp4", 1, "mp4", 320, 240, "mpeg4",
                                                       "aac", 22050, 20, 1024.0 / 22050},
                                           ProfileCase{"HdMp4", 2, "mp4", 640, 360, "h264", "aac",
                                                       44100, 25, 1024.0 / 44100}),
                         [](const auto& info) { return std::string(info.param.name); });

// x264 writes the settings it ran with into the stream: the profile's five
// values stand, and the search is the one chosen for speed at equal quality
// (bench/README.md).
TEST(Profiles, HdKeepsItsTuningWithTheChosenSearch) {
  TempDir dir;
  const std::string dest = dir / "out.mp4";
  TaskItem task = MakeTask(AvClip(), dest, 2, 640, 360);
  ASSERT_EQ(ConvertVideo(&task, nullptr, &task), 1);
  const std::string bytes = ReadFile(dest);
  const size_t at = bytes.find("x264 - core");
  ASSERT_NE(at, std::string::npos);
  const std::string settings = " " + bytes.substr(at, bytes.find('\0', at) - at) + " ";
  for (const char* expected : {" me_range=16 ", " qpstep=4 ", " qpmin=10 ", " qpmax=51 ",
                               " qcomp=0.60 ", " subme=5 ", " ref=2 ", " rc_lookahead=20 ",
                               " me=hex ", " trellis=1 "})
    EXPECT_NE(settings.find(expected), std::string::npos) << expected << " in" << settings;
  int status = 0;
  const std::string errors = testmedia::Run(
      "ffmpeg -nostdin -v error -err_detect explode -i " + testmedia::Quote(dest) +
          " -f null - 2>&1",
      &status);
  EXPECT_EQ(status, 0) << errors;
  EXPECT_EQ(errors, "");
}

// A clip with more than 250 packets, for the cancel cases.
std::string LongerClip() {
  return testmedia::MakeFixture(
      "engine-av-4s.mp4",
      "-f lavfi -i testsrc=size=176x144:rate=30:duration=4 -f lavfi "
      "-i sine=frequency=300:sample_rate=44100:duration=4 -c:v libx264 -preset ultrafast "
      "-pix_fmt yuv420p -c:a aac -shortest");
}

// A destination cut off by a cancel has no trailer: no player reads it. It
// stays as written, media data without an index.
// A cancelled job leaves nothing: neither the name it made nor its part file.
void ExpectUnfinished(const std::string& dest) {
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest)));
  EXPECT_EQ(testfiles::FolderNames(fs::path(dest).parent_path()), std::vector<std::string>{});
}

TEST(Cancel, FlagRaisedBeforeTheCallStopsAfterTheFirstStep) {
  TempDir dir;
  std::string dest = dir / "out.mp4";
  ProgressRecorder rec{MakeTask(LongerClip(), dest, 1, 176, 144)};
  rec.task.cancelFlag = 1;
  EXPECT_EQ(rec.Run(), 0);
  EXPECT_EQ(rec.reports.size(), 2u);  // 0.0 and the report after step 0
  ExpectUnfinished(dest);
}

TEST(Cancel, FlagRaisedDuringTheConversionEndsItWithoutTheFinalReport) {
  TempDir dir;
  std::string dest = dir / "out.mp4";
  ProgressRecorder rec{MakeTask(LongerClip(), dest, 1, 176, 144)};
  rec.cancelAtReport = 3;  // inside the report after step 200
  ASSERT_GT(CountPackets(rec.task.srcFile), 250);
  EXPECT_EQ(rec.Run(), 0);
  ASSERT_EQ(rec.reports.size(), 4u);  // 0.0, steps 0, 100, 200
  EXPECT_LT(rec.reports.back(), 1.0);
  ExpectUnfinished(dest);
}

TEST(SetUp, ThreeGpTakesOnlyItsFiveSizes) {
  struct {
    int width, height, result;
  } cases[] = {{176, 144, 1}, {128, 96, 1}, {144, 176, 0}, {320, 240, 0}};
  std::string src = VideoOnlyClip(15, 1);
  for (const auto& c : cases) {
    TempDir dir;
    std::string dest = dir / "out.3gp";
    ProgressRecorder rec{MakeTask(src, dest, 0, c.width, c.height)};
    EXPECT_EQ(rec.Run(), c.result) << c.width << "x" << c.height;
    if (c.result == 0) {
      // The set-up failed after the file was created: the name it made goes
      // again, and the only report is the first one.
      EXPECT_EQ(testfiles::FolderNames(dir.path()), std::vector<std::string>{});
      EXPECT_EQ(rec.reports, std::vector<double>{0.0});
    } else {
      EXPECT_EQ(StreamOfType(dest, "video")["width"], std::to_string(c.width));
    }
  }
}

TEST(SetUp, SourcesThatCannotBeOpenedFailWithoutADestination) {
  TempDir dir;
  std::ofstream(dir / "garbage.mp4") << std::string(5000, 'x');
  // ffmetadata is a container with no streams at all.
  std::ofstream(dir / "empty.txt") << ";FFMETADATA1\ntitle=nothing\n";
  for (std::string src : {dir / "missing.mp4", dir / "garbage.mp4", dir / "empty.txt"}) {
    EXPECT_EQ(IsValidFormat(src.c_str()), 0) << src;
    std::string dest = dir / "out.mp4";
    ProgressRecorder rec{MakeTask(src, dest, 1, 320, 240)};
    EXPECT_EQ(rec.Run(), 0) << src;
    EXPECT_EQ(rec.reports, std::vector<double>{0.0});
    EXPECT_FALSE(fs::exists(dest));
  }
  EXPECT_EQ(IsValidFormat(nullptr), 0);
  EXPECT_EQ(ConvertVideo(nullptr, nullptr, nullptr), 0);
}

TEST(SetUp, UnknownDestinationExtensionCreatesNothing) {
  TempDir dir;
  std::string dest = dir / "out.notaformat";
  TaskItem task = MakeTask(AvClip(), dest, 1, 320, 240);
  EXPECT_EQ(ConvertVideo(&task, nullptr, &task), 0);
  EXPECT_FALSE(fs::exists(dest));
}

TEST(Sources, UnusualStreamSets) {
  TempDir dir;
  std::string audioOnly = testmedia::MakeFixture(
      "engine-audio-only.m4a",
      "-f lavfi -i sine=frequency=500:sample_rate=44100:duration=2 -c:a aac");
  std::string twoAudio = testmedia::MakeFixture(
      "engine-two-audio.mkv",
      "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 -f lavfi "
      "-i sine=frequency=440:sample_rate=44100:duration=2 -f lavfi "
      "-i sine=frequency=880:sample_rate=32000:duration=2 -map 0 -map 1 -map 2 -c:v mpeg4 "
      "-c:a:0 aac -c:a:1 libmp3lame");
  std::string subtitles = dir / "only.srt";
  std::ofstream(subtitles) << "1\n00:00:00,000 --> 00:00:01,000\nhello\n\n"
                           << "2\n00:00:01,500 --> 00:00:02,000\nagain\n\n";
  struct {
    std::string src;
    bool video, audio;
  } cases[] = {
      {VideoOnlyClip(25, 2), true, false}, {audioOnly, false, true}, {twoAudio, true, true}};
  // Nothing in a source without video and audio can be converted.
  EXPECT_EQ(IsValidFormat(subtitles.c_str()), 0);
  EXPECT_EQ(std::string(TolvixLastError()), "Source " + subtitles + " has no video and no audio");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    EXPECT_EQ(IsValidFormat(c.src.c_str()), 1);
    std::string dest = dir / "out.mp4";
    TaskItem task = MakeTask(c.src, dest, 1, 176, 144);
    // No callback at all is allowed.
    ASSERT_EQ(ConvertVideo(&task, nullptr, &task), 1);
    Fields video = StreamOfType(dest, "video", true);
    Fields audio = StreamOfType(dest, "audio");
    if (c.video) {
      EXPECT_NEAR(std::atoi(video["nb_read_frames"].c_str()), 40, 1);
    } else {
      EXPECT_TRUE(video["nb_read_frames"].empty() || video["nb_read_frames"] == "0");
    }
    if (c.audio) {
      EXPECT_GE(ToDouble(audio["duration"]), 1.9);
    } else {
      EXPECT_LT(ToDouble(audio["duration"]), 0.1);
    }
    std::string errors;
    EXPECT_TRUE(testmedia::DecodesCleanly(dest, &errors)) << errors;
    fs::remove(dest);
  }
}

// Of several tracks of one kind only the chosen one (the last) is decoded:
// two tracks fed into one decoder made audio about twice the video's length.
TEST(Sources, OnlyTheChosenTrackOfEachKindIsDecoded) {
  TempDir dir;
  std::string src = testmedia::MakeFixture(
      "engine-two-mono-mp3.mkv",
      "-f lavfi -i testsrc=size=176x144:rate=25:duration=3 -f lavfi "
      "-i sine=frequency=440:sample_rate=44100:duration=3 -f lavfi "
      "-i sine=frequency=880:sample_rate=22050:duration=3 -map 0 -map 1 -map 2 -c:v mpeg4 "
      "-c:a libmp3lame -ac 1");
  std::string dest = dir / "out.mp4";
  TaskItem task = MakeTask(src, dest, 1, 176, 144);
  ASSERT_EQ(ConvertVideo(&task, nullptr, &task), 1);
  double video = ToDouble(StreamOfType(dest, "video")["duration"]);
  double audio = ToDouble(StreamOfType(dest, "audio")["duration"]);
  EXPECT_NEAR(video, 3.0, 0.15);
  EXPECT_NEAR(audio, video, 0.15);
  EXPECT_TRUE(testmedia::DecodesCleanly(dest));
}

// A raw H.264 stream has neither a duration nor timestamps: progress stays
// 0.0 until the final 1.0, and the pictures follow the stream's frame rate.
TEST(Sources, NoDurationAndNoTimestamps) {
  TempDir dir;
  std::string src = testmedia::MakeFixture(
      "engine-raw-6s.h264",
      "-f lavfi -i testsrc=size=176x144:rate=25:duration=6 -c:v libx264 -preset ultrafast -bf 0");
  ASSERT_EQ(testmedia::ProbeFormat(src, "duration")["duration"], "N/A");
  std::string dest = dir / "out.mp4";
  ProgressRecorder rec{MakeTask(src, dest, 1, 176, 144)};
  ASSERT_EQ(rec.Run(), 1);
  EXPECT_EQ(rec.reports, (std::vector<double>{0.0, 0.0, 0.0, 1.0}));  // steps 0 and 100
  // 150 pictures at 25 fps onto the 20 fps grid: every fifth from picture 6 dropped.
  EXPECT_EQ(StreamOfType(dest, "video", true)["nb_read_frames"], "121");
}

TEST(Sources, PictureSizeChangingMidwayKeepsTheOutputSize) {
  TempDir dir;
  std::string a = testmedia::MakeFixture(
      "engine-size-a.ts", "-f lavfi -i testsrc=size=320x240:rate=25:duration=1 -c:v mpeg2video");
  std::string b = testmedia::MakeFixture(
      "engine-size-b.ts",
      "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v mpeg2video -output_ts_offset 1");
  std::string src = dir / "changing.ts";
  WriteFile(src, ReadFile(a) + ReadFile(b));
  std::string dest = dir / "out.mp4";
  TaskItem task = MakeTask(src, dest, 1, 320, 240);
  ASSERT_EQ(ConvertVideo(&task, nullptr, &task), 1);
  Fields video = StreamOfType(dest, "video", true);
  EXPECT_EQ(video["width"], "320");
  EXPECT_EQ(video["height"], "240");
  EXPECT_NEAR(std::atoi(video["nb_read_frames"].c_str()), 40, 2);
  EXPECT_TRUE(testmedia::DecodesCleanly(dest));
}

// Broken sources are decode errors like any other: no crash (the sanitizer
// builds watch the memory), and a finished file is a playable one.
TEST(Sources, TruncatedAndCorruptedSourcesNeverCrash) {
  TempDir dir;
  std::string ts = testmedia::MakeFixture(
      "engine-av.ts",
      "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -f lavfi "
      "-i sine=frequency=440:sample_rate=48000:duration=2 -c:v mpeg2video -c:a mp2");
  std::string mp4 = AvClip();
  std::vector<std::string> broken;
  for (const auto& [src, ext] : {std::pair{ts, ".ts"}, std::pair{mp4, ".mp4"}}) {
    std::string bytes = ReadFile(src);
    broken.push_back(dir / ("truncated" + std::string(ext)));
    WriteFile(broken.back(), bytes.substr(0, bytes.size() * 3 / 5));
    // Every 97th byte after the headers overwritten with a fixed pattern.
    std::string corrupt = bytes;
    for (size_t i = 2000; i < corrupt.size(); i += 97) corrupt[i] = static_cast<char>(i * 131);
    broken.push_back(dir / ("corrupted" + std::string(ext)));
    WriteFile(broken.back(), corrupt);
  }
  for (const std::string& src : broken) {
    SCOPED_TRACE(src);
    IsValidFormat(src.c_str());
    std::string dest = dir / "out.mp4";
    TaskItem task = MakeTask(src, dest, 2, 320, 240);
    if (ConvertVideo(&task, nullptr, &task) == 1) {
      EXPECT_FALSE(testmedia::ProbeFormat(dest).empty());
    }
    fs::remove(dest);
  }
}

// A destination that cannot be written fails the conversion before any
// progress, and the log beside this test program says why, on a line naming
// the file: here a link to the full device, which is never written through.
// (A write failing in the middle of the file is checked with the log tests.)
TEST(Writes, AnUnwritableDestinationFailsTheConversionAndSaysWhy) {
  TempDir dir;
  std::string dest = dir / "full.mp4";
  fs::create_symlink("/dev/full", dest);
  ProgressRecorder rec{MakeTask(AvClip(), dest, 1, 320, 240)};
  EXPECT_EQ(rec.Run(), 0);
  EXPECT_EQ(rec.reports, std::vector<double>{0.0});
  std::string log = EngineLogText();
  EXPECT_NE(log.find("Cannot write " + dest + ": it is a link"), std::string::npos);
}

TEST(Threads, SeveralConversionsAtOnceEachWithItsOwnProgress) {
  TempDir dir;
  std::string src = AvClip();
  struct Job {
    ProgressRecorder rec;
    int32_t result = -1;
  };
  std::vector<std::unique_ptr<Job>> jobs;
  const int formats[][3] = {{0, 176, 144}, {1, 320, 240}, {2, 320, 240}, {1, 176, 144}};
  for (int i = 0; i < 4; ++i) {
    auto job = std::make_unique<Job>();
    job->rec.task = MakeTask(src, dir / ("out" + std::to_string(i) + (i == 0 ? ".3gp" : ".mp4")),
                             formats[i][0], formats[i][1], formats[i][2]);
    jobs.push_back(std::move(job));
  }
  std::vector<std::thread> threads;
  for (auto& job : jobs) threads.emplace_back([&job] { job->result = job->rec.Run(); });
  // A source check may run at the same time, as the window does.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(IsValidFormat(src.c_str()), 1);
  for (auto& t : threads) t.join();
  const size_t expectedReports = 1 + (CountPackets(src) / 100 + 1) + 1;
  for (auto& job : jobs) {
    EXPECT_EQ(job->result, 1);
    EXPECT_EQ(job->rec.reports.size(), expectedReports);
    EXPECT_EQ(job->rec.reports.back(), 1.0);
    EXPECT_EQ(StreamOfType(job->rec.task.destFile, "video")["width"],
              std::to_string(job->rec.task.width));
  }
}

}  // namespace
