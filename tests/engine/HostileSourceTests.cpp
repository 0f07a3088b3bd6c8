// SPDX-License-Identifier: GPL-3.0-or-later
// HostileSourceTests.cpp - sources that try to make the engine read
// something other than the one local file named, block it, or pass for a
// conversion while nothing was converted. Each gets a reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>

#include "EngineTestUtil.h"

using namespace enginetest;

namespace {

// Runs `test` with `dir` as the working folder, for relative source paths.
template <typename F>
void InFolder(const std::string& dir, F test) {
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  test();
  fs::current_path(before);
}

struct Outcome {
  int32_t valid, converted;
  std::string reason;
};

Outcome Try(const std::string& src, const std::string& dest, int formatType = 1, int width = 176,
            int height = 144) {
  Outcome o;
  o.valid = IsValidFormat(src.c_str());
  TaskItem task = MakeTask(src, dest, formatType, width, height);
  o.converted = ConvertVideo(&task, nullptr, &task);
  o.reason = TolvixLastError();
  return o;
}

// A source check on a FIFO, a device or a folder must return at once: the
// window checks sources on its own thread. (Before, a FIFO blocked for ever.)
TEST(HostileSources, OnlyRegularFilesAreOpened) {
  TempDir dir;
  const std::string fifo = dir / "f.mp4";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir / "folder.mp4");
  struct {
    std::string path, kind;
  } cases[] = {{fifo, "a FIFO"}, {dir / "folder.mp4", "a folder"}, {"/dev/zero", "a device"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto done = std::async(std::launch::async, [&] { return Try(c.path, dir / "out.mp4"); });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the source check blocked";
      // Let each blocked open go on, so that the test ends and reports.
      do {
        int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
      } while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
    }
    Outcome o = done.get();
    EXPECT_EQ(o.valid, 0);
    EXPECT_EQ(o.converted, 0);
    EXPECT_EQ(o.reason, "Source " + c.path + " is not a regular file but " + c.kind);
    EXPECT_FALSE(fs::exists(dir / "out.mp4"));
  }
}

// Paths that look like addresses or protocols are local file names: the
// engine reads the file, never the network or its standard input.
TEST(HostileSources, PathsThatLookLikeAddressesAreLocalFiles) {
  TempDir dir;
  const std::string clip = VideoOnlyClip(15, 1);
  // Nothing listens on port 1: reading the address instead of the file fails.
  fs::create_directories(dir / "http:/127.0.0.1:1");
  fs::copy_file(clip, dir / "http:/127.0.0.1:1/seg.ts");
  fs::copy_file(clip, dir / "pipe:0");
  fs::copy_file(clip, dir / "file:x.mp4");
  InFolder(dir.path(), [&] {
    for (std::string src : {"http://127.0.0.1:1/seg.ts", "pipe:0", "file:x.mp4"}) {
      SCOPED_TRACE(src);
      Outcome o = Try(src, "out.mp4");
      EXPECT_EQ(o.valid, 1) << o.reason;
      EXPECT_EQ(o.converted, 1) << o.reason;
      EXPECT_NEAR(std::atoi(StreamOfType("out.mp4", "video", true)["nb_read_frames"].c_str()), 20,
                  1);
      fs::remove("out.mp4");
    }
  });
}

// Formats that read other files or addresses named inside them are refused,
// whatever the file is called: the classic way to make a converter hand out
// local files.
TEST(HostileSources, FormatsThatReadOtherFilesAreRefused) {
  TempDir dir;
  const std::string secret = dir / "secret.ts";
  fs::copy_file(
      testmedia::MakeFixture("engine-secret.ts",
                             "-f lavfi -i testsrc=size=176x144:rate=25:duration=1 -c:v mpeg2video"),
      secret);
  std::ofstream(dir / "holiday.avi") << "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1.0,\n"
                                     << secret << "\n#EXT-X-ENDLIST\n";
  std::ofstream(dir / "list.avi") << "ffconcat version 1.0\nfile '" << secret << "'\n";
  struct {
    std::string src, format;
  } cases[] = {{dir / "holiday.avi", "hls"}, {dir / "list.avi", "concat"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    Outcome o = Try(c.src, dir / "out.mp4");
    EXPECT_EQ(o.valid, 0);
    EXPECT_EQ(o.converted, 0);
    EXPECT_EQ(o.reason, "Source " + c.src + " is a " + c.format +
                            " file, which reads other files or addresses: refused");
    EXPECT_FALSE(fs::exists(dir / "out.mp4"));
  }
}

// Damaged files whose headers list streams but whose media is gone: before,
// "converted" into an MP4 of 258 bytes that held no stream.
TEST(HostileSources, NothingConvertedIsAFailure) {
  TempDir dir;
  // Streams whose formats the header tells, so that the set-up succeeds.
  std::string mkv = ReadFile(testmedia::MakeFixture(
      "engine-raw-av.mkv",
      "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i sine=duration=1 "
      "-c:v rawvideo -pix_fmt yuv420p -c:a pcm_s16le"));
  const size_t cluster = mkv.find("\x1f\x43\xb6\x75");
  ASSERT_NE(cluster, std::string::npos);
  WriteFile(dir / "truncated.mkv", mkv.substr(0, cluster + 4));

  std::string wmv = ReadFile(testmedia::MakeFixture(
      "engine-av.wmv",
      "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 -f lavfi -i sine=duration=2 "
      "-c:v wmv2 -c:a wmav2"));
  // The data object's header and every packet after it zeroed.
  const size_t data = wmv.find(std::string("\x36\x26\xb2\x75\x8e\x66\xcf\x11", 8));
  ASSERT_NE(data, std::string::npos);
  std::fill(wmv.begin() + data + 50, wmv.end(), '\0');
  WriteFile(dir / "broken.wmv", wmv);

  for (std::string src : {dir / "truncated.mkv", dir / "broken.wmv"}) {
    SCOPED_TRACE(src);
    Outcome o = Try(src, dir / "out.mp4");
    EXPECT_EQ(o.converted, 0);
    EXPECT_EQ(o.reason, "No picture and no sound could be read from the source");
    // A failed conversion leaves nothing that a player could take for a file.
    EXPECT_FALSE(fs::exists(dir / "out.mp4"));
  }
}

// A picture far taller than the output: converted (or refused) without
// losing memory; the sanitizer builds check the leaks at exit.
TEST(HostileSources, ATallSourceLeavesNoLeak) {
  TempDir dir;
  const std::string tall = testmedia::MakeFixture(
      "engine-tall-16x16385.mkv",
      "-f lavfi -i color=c=red:size=16x16385:rate=5:duration=0.4 -c:v rawvideo -pix_fmt yuv420p");
  struct {
    int formatType, width, height, options;
  } cases[] = {{0, 128, 96, 0}, {1, 176, 144, TOLVIX_KEEP_ASPECT}, {2, 640, 360, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formatType);
    std::string dest = dir / (c.formatType == 0 ? "out.3gp" : "out.mp4");
    TaskItem task = MakeTask(tall, dest, c.formatType, c.width, c.height);
    task.options = c.options;
    EXPECT_EQ(ConvertVideo(&task, nullptr, &task), 1) << TolvixLastError();
    EXPECT_EQ(StreamOfType(dest, "video")["width"], std::to_string(c.width));
    fs::remove(dest);
  }
}

}  // namespace
