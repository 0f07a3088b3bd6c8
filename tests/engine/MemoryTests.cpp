// SPDX-License-Identifier: GPL-3.0-or-later
// MemoryTests.cpp - conversions that run out of memory, in a process of their
// own under a capped address space (the engine through tolvix-memory-probe,
// and tolvix-cli): each ends in a whole file or in a failure with a reason,
// never in a signal or a "converted" file with pictures missing. And the
// memory the decoded pictures of a large source take, measured as the
// child's peak.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <regex>
#include <string>
#include <vector>

#include "EngineTestUtil.h"
#include "TolvixLimits.h"

using namespace enginetest;

namespace {

// A sanitizer's runtime reserves terabytes of address space and doubles the
// memory taken: neither a cap nor a peak means anything there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct Child {
  int exitCode = -1;  // -1: ended by a signal
  int signal = 0;
  std::string out;    // stdout and stderr
  long peakKb = 0;    // its peak resident memory
};

// Runs `args` with its address space capped at `cap` bytes (0: no cap) and
// waits for it.
Child RunCapped(const std::vector<std::string>& args, long long cap, const fs::path& scratch) {
  const std::string outPath = scratch / ".child-output";
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    if (cap > 0) {
      const rlimit limit{static_cast<rlim_t>(cap), static_cast<rlim_t>(cap)};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  Child child;
  if (pid < 0) return child;
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) child.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) child.signal = WTERMSIG(status);
  child.peakKb = usage.ru_maxrss;
  child.out = ReadFile(outPath);
  return child;
}

// The pictures a finished MP4 lists; 0 when it has no index.
int VideoPictures(const std::string& path) {
  for (auto& s : testmedia::ProbeStreams(path, "codec_type,nb_frames"))
    if (s["codec_type"] == "video") return std::atoi(s["nb_frames"].c_str());
  return 0;
}

// The last line a child wrote.
std::string LastLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

// hostile-media.py's media, made once into the fixture folder.
std::string HostileFixture(const std::string& name, const std::string& args) {
  const std::string dest = testmedia::FixtureDir() + "/" + name;
  if (fs::exists(dest)) return dest;
  const std::string tmp = dest + ".tmp-" + std::to_string(getpid());
  int status = 0;
  const std::string out = testmedia::Run("python3 " + testmedia::Quote(QUORVID_HOSTILE_MEDIA) +
                                             " " + args + " " + testmedia::Quote(tmp) + " 2>&1",
                                         &status);
  if (status != 0) throw std::runtime_error("hostile-media.py " + args + ": " + out);
  fs::rename(tmp, dest);
  return dest;
}

// The files in `dir` that tolvix-cli wrote.
std::vector<std::string> Outputs(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".mp4") found.push_back(entry.path().string());
  return found;
}

// 6 s of 1080p H.264 into hd 1280x720 is 150 pictures. Under each cap the
// job either has them all or fails and says why. The caps after set-up are
// the same on every machine (whatever more the job needs is not there);
// the fixed caps are the ones an out-of-memory machine gave, for the engine
// alone and for tolvix-cli around it.
TEST(OutOfMemory, EveryCappedJobEndsWholeOrFailsWithAReason) {
  if (kSanitized) GTEST_SKIP() << "address space caps do not hold under a sanitizer";
  TempDir dir;
  const std::string h264 = testmedia::MakeFixture(
      "memory-1080p-6s.mp4",
      "-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=6 -c:v libx264 -preset ultrafast "
      "-pix_fmt yuv420p");
  // The pool of 640x480 pictures the decoder has made stops growing; at 2 s
  // it needs 1280x720 ones.
  const std::string grow = GrowingSource();
  struct Case {
    const char* name;
    bool cli;
    std::string src;
    const char* format;  // profile number for the engine, name for tolvix-cli
    const char* size;
    long long cap;        // bytes of address space from the start (0: none)
    const char* headroom; // MB the job may take beyond its set-up ("" : no cap then)
    bool mustFail;        // the cap leaves no way to finish
    int pictures;         // a whole file's
  } cases[] = {
      {"x264 with no room after set-up", false, h264, "2", "1280x720", 0, "0", true, 150},
      {"x264 with 8 MB after set-up", false, h264, "2", "1280x720", 0, "8", true, 150},
      {"mpeg4 decoder needing larger pictures", false, grow, "1", "320x240", 0, "0", true, 60},
      {"engine under 600 MB", false, h264, "2", "1280x720", 600000000, "", false, 150},
      {"engine under 900 MB", false, h264, "2", "1280x720", 900000000, "", false, 150},
      {"tolvix-cli under 600 MB", true, h264, "hd", "1280x720", 600000000, "", false, 150},
      {"tolvix-cli under 900 MB", true, h264, "hd", "1280x720", 900000000, "", false, 150},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir / ("row-" + std::to_string(row++));
    fs::create_directory(out);
    std::vector<std::string> args;
    std::string dest;
    if (c.cli) {
      args = {TOLVIX_CLI_PATH, "-j", "1", "-f", c.format, "-s", c.size, "-o", out.string(), c.src};
    } else {
      dest = (out / "out.mp4").string();
      args = {TOLVIX_MEMORY_PROBE, c.src, dest, c.format};
      const std::string size = c.size;
      args.push_back(size.substr(0, size.find('x')));
      args.push_back(size.substr(size.find('x') + 1));
      if (*c.headroom) args.push_back(c.headroom);
    }
    const Child child = RunCapped(args, c.cap, dir.path());
    ASSERT_EQ(child.signal, 0) << child.out;
    ASSERT_TRUE(child.exitCode == 0 || child.exitCode == 1) << child.exitCode << ": " << child.out;
    if (c.cli && child.exitCode == 0) {
      const auto files = Outputs(out);
      ASSERT_EQ(files.size(), 1u) << child.out;
      dest = files.front();
    }
    if (child.exitCode == 0) {
      EXPECT_FALSE(c.mustFail) << "converted although no memory was left";
      EXPECT_EQ(VideoPictures(dest), c.pictures) << child.out;
    } else if (c.cli) {
      EXPECT_TRUE(std::regex_search(
          child.out, std::regex("FAILED +" + c.src +
                                ": (Out of memory while .*|The \\S+ encoder failed: .*)\n")))
          << child.out;
      EXPECT_NE(child.out.find("0 converted, 1 failed"), std::string::npos) << child.out;
    } else {
      // The reason: memory, or an encoder that says only that it failed
      // (x264 logs the allocation it could not make and returns -1).
      EXPECT_TRUE(std::regex_match(LastLine(child.out),
                                   std::regex("Out of memory while .*|The \\S+ encoder failed: .*")))
          << child.out;
    }
  }
}

// Decoded pictures of 16-bit RGBA at 6000x6000 are 275 MB each. With the
// codec's own choice of threads and a full queue ahead of the encoder, a
// few seconds of them took well over 2 GB; within the budget the whole job
// stays below it and what a job takes besides (300 MB for the usual sizes).
// A picture too large for even one of each is refused.
TEST(PictureMemory, LargePicturesStayWithinTheBudget) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's memory is not the program's";
  TempDir dir;
  const std::string big = HostileFixture("memory-apng-6000x6000.png", "apng 6000 6000 8");
  const std::string dest = dir / "big.mp4";
  const Child child = RunCapped({TOLVIX_MEMORY_PROBE, big, dest, "2", "640", "360"}, 0, dir.path());
  ASSERT_EQ(child.exitCode, 0) << child.out;
  EXPECT_GT(VideoPictures(dest), 0);
  const long boundKb = static_cast<long>((tolvix::kDecodedPicturesBudget >> 10) + 300 * 1024);
  EXPECT_LT(child.peakKb, boundKb);

  const std::string huge = HostileFixture("memory-apng-8192x8192.png", "apng 8192 8192 2");
  TaskItem task = MakeTask(huge, dir / "huge.mp4", 2, 640, 360);
  EXPECT_EQ(ConvertVideo(&task, nullptr, &task), 0);
  EXPECT_EQ(std::string(TolvixLastError()),
            "Source " + huge + " has pictures of 8192x8192 (rgba64be) of 512 MB each: more than "
            "341 MB");
}

}  // namespace
