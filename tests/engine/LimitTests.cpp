// SPDX-License-Identifier: GPL-3.0-or-later
// LimitTests.cpp - what the engine takes on: the format table's largest
// pictures and bit rates, bombs that would take gigabytes (huge pictures,
// hundreds of streams, a header of attachments, audio of a few Hz), outputs
// that would outrun their source, and timestamps at the end of 64 bits.
#include <gtest/gtest.h>

#include "EngineTestUtil.h"
#include "LimitCases.h"
#include "TolvixProfiles.h"

using namespace enginetest;

namespace {

// hostile-media.py's media, made once into the fixture folder.
std::string HostileFixture(const std::string& name, const std::string& args) {
  const std::string dest = testmedia::FixtureDir() + "/" + name;
  if (fs::exists(dest)) return dest;
  const std::string tmp = dest + ".tmp-" + std::to_string(getpid());
  int status = 0;
  const std::string out = testmedia::Run("python3 " + testmedia::Quote(QUORVID_HOSTILE_MEDIA) + " " +
                                             args + " " + testmedia::Quote(tmp) + " 2>&1",
                                         &status);
  if (status != 0) throw std::runtime_error("hostile-media.py " + args + ": " + out);
  fs::rename(tmp, dest);
  return dest;
}

// The pipe-written MKV that the cluster times are patched into.
std::string LiveMkv() {
  return testmedia::MakeFixture("limits-live.mkv",
                                "-f lavfi -i testsrc2=size=64x48:rate=10:duration=2 -f lavfi -i "
                                "sine=sample_rate=8000:duration=2 -c:v libx264 -preset ultrafast "
                                "-c:a libvorbis -f matroska");
}

double Duration(const std::string& path) {
  return ToDouble(testmedia::ProbeFormat(path, "duration")["duration"]);
}

// The engine's verdict on every row of the shared table: a refusal names the
// limit before anything is written, an accepted size and bit rate get as far
// as the first progress report, where the test cancels.
TEST(Limits, TheEngineGivesTheFormatTablesVerdict) {
  TempDir dir;
  const std::string clip = VideoOnlyClip(15, 1);
  int row = 0;
  for (const limitcases::LimitCase& c : limitcases::Table()) {
    SCOPED_TRACE(std::to_string(c.formatType) + " " + limitcases::SizeText(c) + " " +
                 std::to_string(c.bitRateKbps) + " Kbps");
    const std::string dest = dir / ("out-" + std::to_string(row++) + (c.formatType ? ".mp4" : ".3gp"));
    // Kbps past the field reach the engine wrapped, as a 32-bit shift gives them.
    const auto bitRate = static_cast<int32_t>(static_cast<uint32_t>(c.bitRateKbps) << 10);
    ProgressRecorder rec{MakeTask(clip, dest, c.formatType, c.width, c.height, bitRate)};
    rec.cancelAtReport = 1;
    ASSERT_EQ(rec.Run(), 0);
    const std::string reason = TolvixLastError();
    if (c.accepted) {
      EXPECT_EQ(reason, "Cancelled");
    } else {
      EXPECT_NE(reason.find(c.why), std::string::npos) << reason;
      EXPECT_FALSE(fs::exists(dest) && fs::file_size(dest) > 0);
    }
  }
}

// The one reading of "WxH" that tolvix-cli and the window share: the table's
// forms, and the largest side a 32-bit field holds.
TEST(Limits, SizeTextHasOneForm) {
  std::vector<limitcases::SizeForm> forms = limitcases::SizeForms();
  forms.push_back({"2147483647x1", true, INT32_MAX, 1});
  for (const limitcases::SizeForm& f : forms) {
    SCOPED_TRACE(std::string("'") + f.text + "'");
    tolvix::PictureSize size{-1, -1};
    ASSERT_EQ(tolvix::ParseSizeText(f.text, &size), f.read);
    if (f.read) {
      EXPECT_EQ(size.width, f.width);
      EXPECT_EQ(size.height, f.height);
    } else {
      EXPECT_EQ(size.width, -1) << "a refused text changed the size";
    }
  }
}

// Each bomb is refused when it is checked (the window's add click) and when
// it is converted, with a reason that says which limit it broke.
TEST(Limits, BombsAreRefusedWithTheirReason) {
  TempDir dir;
  const std::string h264 = testmedia::MakeFixture(
      "limits-one.h264",
      "-f lavfi -i testsrc2=size=64x48:rate=10:duration=1 -c:v libx264 -preset ultrafast -f h264");
  std::string maps;
  for (int i = 0; i < 100; ++i) maps += " -map 0:v";
  // A header of more than 128 MB: an attachment read whole. Made for the
  // run only, as it is large.
  const std::string blob = dir / "blob.bin";
  const std::string attached = dir / "attached.mkv";
  WriteFile(blob, "x");
  fs::resize_file(blob, 129LL * 1024 * 1024);
  int status = 0;
  testmedia::Run("ffmpeg -nostdin -v error -i " + testmedia::Quote(LiveMkv()) + " -attach " +
                     testmedia::Quote(blob) +
                     " -metadata:s:t mimetype=application/octet-stream -c copy " +
                     testmedia::Quote(attached) + " 2>&1",
                 &status);
  ASSERT_EQ(status, 0);
  fs::remove(blob);
  struct Case {
    std::string src;
    std::string reason;
  } cases[] = {
      {testmedia::MakeFixture("limits-100-streams.mkv",
                              "-i " + testmedia::Quote(h264) + maps + " -c copy"),
       "has 100 streams: more than 64"},
      {HostileFixture("limits-16000x16000.png", "png 16000 16000"),
       "has pictures of no size the decoders take (larger than 8192x8192, or damaged)"},
      {HostileFixture("limits-apng-9000x9000.png", "apng 9000 9000 2"),
       "has pictures of no size the decoders take"},
      {attached, "holds more than 128 MB before its first picture or sound"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    EXPECT_EQ(IsValidFormat(c.src.c_str()), 0);
    EXPECT_NE(std::string(TolvixLastError()).find(c.reason), std::string::npos)
        << TolvixLastError();
    TaskItem task = MakeTask(c.src, dir / "out.mp4", 1, 176, 144);
    EXPECT_EQ(ConvertVideo(&task, nullptr, &task), 0);
    EXPECT_NE(std::string(TolvixLastError()).find(c.reason), std::string::npos)
        << TolvixLastError();
  }
}

// Audio rates below 1000 Hz are refused as those above 768 kHz are: a 1 Hz
// file of 128 KB would be 18 hours of output. 1000 Hz itself converts.
TEST(Limits, AudioRatesOutsideTheRangeAreRefused) {
  TempDir dir;
  struct Case {
    int rate;
    bool converts;
  } cases[] = {{1, false}, {999, false}, {1000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const std::string src = HostileFixture("limits-" + std::to_string(c.rate) + "hz.wav",
                                           "wav " + std::to_string(c.rate) + " 3");
    const std::string dest = dir / ("out-" + std::to_string(c.rate) + ".mp4");
    TaskItem task = MakeTask(src, dest, 1, 176, 144);
    EXPECT_EQ(ConvertVideo(&task, nullptr, &task), c.converts ? 1 : 0);
    if (c.converts) {
      EXPECT_NEAR(Duration(dest), 3.0, 0.2);
    } else {
      EXPECT_EQ(std::string(TolvixLastError()),
                "Cannot convert audio of " + std::to_string(c.rate) + " Hz: less than 1000 Hz");
    }
  }
}

// Pictures 9.5 s apart never count as a break, so each would be held; with a
// declared duration of 55 s the output stops at twice that plus a minute.
TEST(Limits, AnOutputThatOutrunsItsSourceFails) {
  TempDir dir;
  const std::string gaps = testmedia::MakeFixture(
      "limits-gaps.mkv",
      "-f lavfi -i testsrc2=size=64x48:rate=10 -frames:v 40 -vf setpts=N*9.5/TB "
      "-fps_mode passthrough -c:v libx264 -preset ultrafast");
  const std::string src = HostileFixture(
      "limits-gaps-55s.mkv", "mkv-duration 55000 " + testmedia::Quote(gaps));
  const std::string dest = dir / "out.3gp";
  TaskItem task = MakeTask(src, dest, 0, 128, 96);
  EXPECT_EQ(ConvertVideo(&task, nullptr, &task), 0);
  EXPECT_EQ(std::string(TolvixLastError()),
            "The output would run longer than 170.0 s, twice the source's 55.0 s and a minute: "
            "its timestamps do not hold together");

  // The same pictures with their true duration (39 x 9.5 s and the last
  // picture's own) convert whole.
  const std::string whole = dir / "whole.3gp";
  task = MakeTask(gaps, whole, 0, 128, 96);
  EXPECT_EQ(ConvertVideo(&task, nullptr, &task), 1) << TolvixLastError();
  EXPECT_NEAR(Duration(whole), 370.6, 0.5);
}

// Clusters at 2^62 ms and at the largest time there is: the clocks saturate
// instead of wrapping (the sanitizer build checks that nothing overflows).
// Times past the clock's range are no times: the 20 pictures follow each
// other by their durations, 2 s on the general MP4 grid of 20 fps; never
// a file of one picture, nor hours of it.
TEST(Limits, TimestampsAtTheEndOfTheRangeStaySane) {
  TempDir dir;
  for (const char* ms : {"4611686018427387904", "9223372036854775807"}) {
    SCOPED_TRACE(ms);
    const std::string src =
        HostileFixture(std::string("limits-cluster-") + ms + ".mkv",
                       std::string("mkv-cluster-time ") + ms + " " + testmedia::Quote(LiveMkv()));
    const std::string dest = dir / (std::string(ms) + ".mp4");
    TaskItem task = MakeTask(src, dest, 1, 176, 144);
    if (ConvertVideo(&task, nullptr, &task) == 1) {
      testmedia::Fields video = StreamOfType(dest, "video", true);
      EXPECT_NEAR(std::atoi(video["nb_read_frames"].c_str()), 40, 2);
      EXPECT_NEAR(Duration(dest), 2.0, 0.2);
    } else {
      EXPECT_FALSE(std::string(TolvixLastError()).empty());
    }
  }
}

}  // namespace
