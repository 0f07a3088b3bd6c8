// SPDX-License-Identifier: GPL-3.0-or-later
// FileSafetyTests.cpp - what the engine opens and how far it trusts it: a
// destination is only ever a file the job made (or an empty one its caller
// reserved), never a link, a file that holds data or an address; a source is
// checked on the descriptor it is read from; a source that ends early and a
// job that runs out of memory are failures with a reason, never "done".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "EngineTestUtil.h"

extern "C" {
#include <libavutil/mem.h>
}

using namespace enginetest;

namespace {

std::string ShortClip() { return VideoOnlyClip(15, 1); }

struct Result {
  int32_t converted;
  std::string reason;
};

Result ConvertTo(const std::string& src, const std::string& dest) {
  TaskItem task = MakeTask(src, dest, 1, 176, 144);
  Result r;
  r.converted = ConvertVideo(&task, nullptr, &task);
  r.reason = TolvixLastError();
  return r;
}

// Whatever stands at the destination's name, a file outside the output
// folder stays byte for byte as it was, and the reason tells why.
TEST(Destinations, OnlyAFileTheJobMadeOrAnEmptyReservedOneIsWritten) {
  TempDir dir;
  fs::create_directory(dir / "out");
  fs::create_directory(dir / "outside");
  const std::string outside = dir / "outside/precious.mp4";
  const std::string dest = dir / "out/clip.mp4";
  struct Case {
    const char* name;
    std::function<void()> place;  // what stands at dest beforehand
    std::string outsideBefore;    // content of the outside file ("" : none, "-": absent)
    std::string reason;           // "" : converts
  } cases[] = {
      {"a link to a file outside", [&] { fs::create_symlink(outside, dest); }, "family videos",
       "Cannot write " + dest + ": it is a link, and a conversion writes only a file of its own"},
      {"a link to a name not yet taken", [&] { fs::create_symlink(outside, dest); }, "-",
       "Cannot write " + dest + ": it is a link, and a conversion writes only a file of its own"},
      {"a hard link to an empty file outside", [&] { fs::create_hard_link(outside, dest); }, "",
       "Cannot write " + dest + ": it has another name (a hard link)"},
      {"a file that holds data", [&] { WriteFile(dest, "an earlier conversion"); }, "-",
       "Cannot write " + dest + ": it already holds data"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(dest.c_str(), 0600), 0); }, "-",
       "Cannot write " + dest + ": it is a FIFO, not a regular file"},
      {"the empty file the caller reserved", [&] { WriteFile(dest, ""); }, "-", ""},
      {"nothing", [] {}, "-", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dest);
    fs::remove(outside);
    if (c.outsideBefore != "-") WriteFile(outside, c.outsideBefore);
    c.place();
    const std::string placedContent =
        fs::is_regular_file(fs::symlink_status(dest)) ? ReadFile(dest) : "";
    auto done = std::async(std::launch::async, [&] { return ConvertTo(ShortClip(), dest); });
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the destination's open blocked";
      int fd = open(dest.c_str(), O_RDONLY | O_NONBLOCK);  // lets a blocked writer go on
      done.wait();
      close(fd);
    }
    const Result r = done.get();
    if (c.reason.empty()) {
      EXPECT_EQ(r.converted, 1) << r.reason;
      EXPECT_EQ(StreamOfType(dest, "video")["codec_name"], "mpeg4");
      // The index moves to the front through the job's own descriptor.
      const auto boxes = TopLevelBoxes(dest);
      const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
      EXPECT_LT(moov, std::find(boxes.begin(), boxes.end(), "mdat"));
    } else {
      EXPECT_EQ(r.converted, 0);
      EXPECT_EQ(r.reason, c.reason);
      if (fs::is_regular_file(fs::symlink_status(dest))) {
        EXPECT_EQ(ReadFile(dest), placedContent);
      }
    }
    if (c.outsideBefore == "-")
      EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
    else
      EXPECT_EQ(ReadFile(outside), c.outsideBefore);
  }
}

// Folder names that look like protocols are folders: the output is the
// local file named, relative to the working folder as the caller gave it.
TEST(Destinations, FolderNamesThatLookLikeProtocolsAreFolders) {
  TempDir dir;
  const std::string clip = ShortClip();
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  for (std::string folder : {"tee:x", "backup:2024", "file:y"}) {
    SCOPED_TRACE(folder);
    fs::create_directory(folder);
    const Result r = ConvertTo(clip, folder + "/out.mp4");
    EXPECT_EQ(r.converted, 1) << r.reason;
    EXPECT_EQ(StreamOfType(dir / (folder + "/out.mp4"), "video")["codec_name"], "mpeg4");
  }
  fs::current_path(before);
  // Nothing else appeared: tee's second copy would have gone to "x/out.mp4".
  EXPECT_FALSE(fs::exists(dir / "x"));
  EXPECT_FALSE(fs::exists(dir / "y"));
}

// A format that writes files of its own beside the one named is refused
// before anything is written.
TEST(Destinations, FormatsThatWriteOtherFilesAreRefused) {
  TempDir dir;
  const Result r = ConvertTo(ShortClip(), dir / "list.m3u8");
  EXPECT_EQ(r.converted, 0);
  EXPECT_EQ(r.reason,
            "The hls format of " + dir / "list.m3u8" + " writes other files besides it: refused");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The name of a source swapped between a clip and a FIFO while it is being
// checked: each check returns at once, either with the clip or refusing the
// FIFO, because the check is made on what was opened. (Before, a check that
// saw the clip could then open the FIFO and wait for a writer for ever.)
TEST(Sources, ANameSwappedForAFifoNeverBlocksTheCheck) {
  TempDir dir;
  const std::string path = dir / "clip.mp4";
  const std::string spare = dir / "spare.mp4";
  fs::copy_file(ShortClip(), path);
  ASSERT_EQ(mkfifo(spare.c_str(), 0600), 0);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load())
      renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE);
  });
  int clips = 0, fifos = 0;
  for (int i = 0; i < 60; ++i) {
    auto done = std::async(std::launch::async, [&] {
      const int valid = IsValidFormat(path.c_str());
      return std::make_pair(valid, std::string(TolvixLastError()));
    });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the source check blocked";
      do {
        for (const std::string& name : {path, spare}) {
          int fd = open(name.c_str(), O_WRONLY | O_NONBLOCK);
          if (fd >= 0) close(fd);
        }
      } while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
    }
    const auto [valid, reason] = done.get();
    if (valid == 1) {
      ++clips;
    } else {
      ++fifos;
      EXPECT_EQ(reason, "Source " + path + " is not a regular file but a FIFO");
    }
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(clips + fifos, 60);
}

// A ten-second clip whose file was cut short (a download stopped at 30 %)
// fails with where it ends; one that lost only its last moments converts,
// and so does a cut file whose length was only ever guessed from its bit
// rate. A Matroska file whose timestamps start late declares where it ends,
// not how long it is: whole, it converts; cut, it still fails, and leaves
// nothing behind, as after a cancel.
TEST(Sources, ASourceThatEndsWellBeforeItsDurationFails) {
  TempDir dir;
  const std::string av =
      "-f lavfi -i testsrc=size=160x120:rate=10:duration=10 -f lavfi -i sine=duration=10 "
      "-c:v mpeg4 -q:v 8 -c:a aac -b:a 32k";
  const std::string mkv = testmedia::MakeFixture("engine-10s.mkv", av);
  const std::string mp4 =
      testmedia::MakeFixture("engine-10s-index-first.mp4", av + " -movflags +faststart");
  // An MP3 without its frame count: its length is a guess from the bit rate.
  const std::string mp3 =
      testmedia::MakeFixture("engine-10s-no-frame-count.mp3",
                             "-f lavfi -i sine=duration=10 -c:a libmp3lame -write_xing 0");
  const std::string lateMkv =
      testmedia::MakeFixture("engine-10s-from-1.5s.mkv", av + " -output_ts_offset 1.5");
  struct Case {
    std::string src;
    double kept;
    bool converts;
  } cases[] = {{mkv, 0.3, false}, {mp4, 0.3, false},    {mkv, 0.97, true},
               {mp3, 0.3, true},  {lateMkv, 1.0, true}, {lateMkv, 0.3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src + " cut to " + std::to_string(c.kept));
    const std::string bytes = ReadFile(c.src);
    const std::string cut = dir / ("cut" + fs::path(c.src).extension().string());
    WriteFile(cut, bytes.substr(0, static_cast<size_t>(bytes.size() * c.kept)));
    const std::string dest = dir / "out.mp4";
    fs::remove(dest);
    const Result r = ConvertTo(cut, dest);
    if (c.converts) {
      EXPECT_EQ(r.converted, 1) << r.reason;
      continue;
    }
    EXPECT_EQ(r.converted, 0);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.reason, m,
                                 std::regex(R"(The source ends at ([0-9.]+) s of its 10\.0 s)")))
        << r.reason;
    EXPECT_NEAR(std::stod(m[1]), 3.0, 1.0);
    EXPECT_FALSE(fs::exists(dest));
  }
}

// The file cut short while it is being converted: the reading meets the new
// end, which is no end of the source.
TEST(Sources, ASourceCutWhileConvertingFails) {
  TempDir dir;
  const std::string src = dir / "growing.mkv";
  fs::copy_file(
      testmedia::MakeFixture("engine-10s.mkv",
                             "-f lavfi -i testsrc=size=160x120:rate=10:duration=10 -f lavfi -i "
                             "sine=duration=10 -c:v mpeg4 -q:v 8 -c:a aac -b:a 32k"),
      src);
  struct Cutter {
    TaskItem task;
    std::string src;
    int reports = 0;
    bool cut = false;
    // The second report comes once the source is open and its first packet read.
    static void Report(void* context, double) {
      auto* self = static_cast<Cutter*>(context);
      if (++self->reports == 2)
        self->cut = truncate(self->src.c_str(), fs::file_size(self->src) * 3 / 10) == 0;
    }
  } cutter{MakeTask(src, dir / "out.mp4", 1, 176, 144), src};
  EXPECT_EQ(ConvertVideo(&cutter.task, &Cutter::Report, &cutter), 0);
  EXPECT_TRUE(cutter.cut);
  EXPECT_TRUE(std::regex_match(std::string(TolvixLastError()),
                               std::regex(R"(The source ends at [0-4]\.[0-9] s of its 10\.0 s)")))
      << TolvixLastError();
}

// Memory that runs out while the pictures are decoded fails the conversion
// with the reason. The media library's own allocation cap makes it real and
// repeatable: it is lowered once the job has started, below the size of one
// decoded picture. The decoder draws its pictures from a pool that stops
// growing after a few, so the source changes to a larger picture after two
// seconds: the decoder must then have new buffers, and cannot, however far
// ahead of the job it runs.
TEST(Memory, RunningOutWhileDecodingIsAFailure) {
  TempDir dir;
  const std::string src = GrowingSource();
  struct Starved {
    TaskItem task;
    int reports = 0;
    // The second report comes once the job is set up and its first packet read.
    static void Report(void* context, double) {
      auto* self = static_cast<Starved*>(context);
      // A 1280x720 picture's brightness alone takes 921600 bytes; the pool
      // of 640x480 pictures is made by now.
      if (++self->reports == 2) av_max_alloc(600 * 1000);
    }
  } starved{MakeTask(src, dir / "out.mp4", 1, 176, 144)};
  const int32_t result = ConvertVideo(&starved.task, &Starved::Report, &starved);
  const std::string reason = TolvixLastError();
  av_max_alloc(INT_MAX);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(reason, "Out of memory while decoding video");
}

}  // namespace

// Only a whole file takes the destination's name. While the job writes, the
// name holds only the empty reservation and the data goes to a hidden part
// file of this process beside it; a success renames that over the name, and
// a failure or a cancel removes it, with the reservation too when the job
// made it (the caller's own stays, for the caller to remove).
TEST(Finishing, OnlyAWholeFileTakesTheName) {
  const std::string av =
      "-f lavfi -i testsrc=size=160x120:rate=10:duration=10 -f lavfi -i sine=duration=10 "
      "-c:v mpeg4 -q:v 8 -c:a aac -b:a 32k";
  const std::string whole = testmedia::MakeFixture("engine-10s.mkv", av);
  TempDir dir;
  const std::string cut = dir / "cut.mkv";
  const std::string bytes = ReadFile(whole);
  WriteFile(cut, bytes.substr(0, bytes.size() * 3 / 10));
  fs::create_directory(dir / "out");
  const std::string dest = dir / "out/clip.mp4";
  const std::regex partName(R"(\.clip\.mp4\.tolvix-part-)" + std::to_string(getpid()) +
                            R"(-[A-Za-z0-9]{6})");

  struct Watcher {
    TaskItem task;
    std::string dest;
    bool cancel = false;
    int reports = 0;
    bool sawPart = false, nameEmpty = true;
    std::regex pattern;
    static void Report(void* context, double) {
      auto* self = static_cast<Watcher*>(context);
      if (++self->reports != 2) return;
      // Mid-way: what a user or a player would find in the folder.
      for (const std::string& name : testfiles::FolderNames(fs::path(self->dest).parent_path()))
        if (std::regex_match(name, self->pattern)) self->sawPart = true;
      self->nameEmpty = fs::exists(self->dest) && fs::file_size(self->dest) == 0;
      if (self->cancel) tolvix::RequestCancel(self->task);
    }
  };
  struct Case {
    const char* name;
    std::string src;
    bool cancel;
    bool callerReserves;
    int converts;
  } cases[] = {
      {"success", whole, false, false, 1},
      {"success into the caller's reservation", whole, false, true, 1},
      {"failure", cut, false, false, 0},
      {"failure in the caller's reservation", cut, false, true, 0},
      {"cancel", whole, true, false, 0},
      {"cancel in the caller's reservation", whole, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    if (c.callerReserves) WriteFile(dest, "");
    Watcher w{MakeTask(c.src, dest, 1, 176, 144), dest, c.cancel, 0, false, true, partName};
    EXPECT_EQ(ConvertVideo(&w.task, &Watcher::Report, &w), c.converts) << TolvixLastError();
    EXPECT_TRUE(w.sawPart);
    EXPECT_TRUE(w.nameEmpty);
    std::vector<std::string> expected;
    if (c.converts || c.callerReserves) expected.push_back("clip.mp4");
    EXPECT_EQ(testfiles::FolderNames(dir / "out"), expected);
    if (c.converts) {
      EXPECT_FALSE(testmedia::ProbeFormat(dest).empty());
    } else if (c.callerReserves) {
      EXPECT_EQ(fs::file_size(dest), 0u);
    }
  }
}

// What happens to the folder or the name while the job writes decides the
// end: a folder removed fails the job (nothing is left for anyone to take
// for a file), and a reservation swapped for someone else's file keeps that
// file as it is.
TEST(Finishing, TheNameIsTakenOnlyIfItIsStillTheReservation) {
  TempDir dir;
  const std::string dest = dir / "out/clip.mp4";
  struct Meddler {
    TaskItem task;
    std::function<void()> act;
    int reports = 0;
    static void Report(void* context, double) {
      auto* self = static_cast<Meddler*>(context);
      if (++self->reports == 2) self->act();
    }
  };
  struct Case {
    const char* name;
    std::function<void()> act;
    std::string reason;
  } cases[] = {
      {"the folder removed", [&] { fs::remove_all(dir / "out"); },
       "Cannot finish " + dest + ": No such file or directory"},
      {"the folder removed and made again",
       [&] {
         fs::remove_all(dir / "out");
         fs::create_directory(dir / "out");
       },
       "Cannot finish " + dest + ": No such file or directory"},
      {"the reservation swapped for a file",
       [&] {
         WriteFile(dir / "out/other", "someone's file");
         fs::rename(dir / "out/other", dest);
       },
       "Cannot finish " + dest + ": another file took its name meanwhile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    Meddler m{MakeTask(ShortClip(), dest, 1, 176, 144), c.act};
    EXPECT_EQ(ConvertVideo(&m.task, &Meddler::Report, &m), 0);
    EXPECT_EQ(std::string(TolvixLastError()), c.reason);
    if (fs::exists(dir / "out")) {
      std::vector<std::string> names = testfiles::FolderNames(dir / "out");
      EXPECT_LE(names.size(), 1u);
      if (!names.empty()) {
        EXPECT_EQ(ReadFile(dest), "someone's file");
      }
    }
  }
}
