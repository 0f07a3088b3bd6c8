// CliConvertTest.cpp - real conversions through tolvix-cli: the files each
// format makes (checked with ffprobe), how destinations are named, several
// files at once, and a clean cancel on Ctrl-C.
#include <pty.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "CliProcess.h"
#include "TestMedia.h"

using namespace clitest;

namespace {

std::string ShortClip() {
  return testmedia::MakeFixture(
      "cli-clip-2s.mp4",
      "-f lavfi -i testsrc=s=320x240:r=25:d=2 -f lavfi -i sine=f=440:r=44100:d=2 -ac 2 "
      "-c:v mpeg4 -q:v 5 -c:a aac -shortest");
}

// Long enough that a conversion is surely still running when it is cancelled.
std::string LongClip() {
  return testmedia::MakeFixture(
      "cli-clip-20s.mp4",
      "-f lavfi -i testsrc=s=640x480:r=30:d=20 -f lavfi -i sine=f=440:r=48000:d=20 -ac 2 "
      "-c:v mpeg4 -q:v 8 -c:a aac -shortest");
}

std::string Stamp(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char buf[8];
  std::strftime(buf, sizeof buf, "%H%M%S", &local);
  return buf;
}

struct FormatCase {
  std::vector<std::string> args;
  std::string ext, videoCodec, width, height, frameRate, audioCodec, sampleRate;
};

class CliFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(CliFormats, MakesTheProfilesFile) {
  const FormatCase& c = GetParam();
  TempDir tmp;
  fs::create_directory(fs::path(tmp.path()) / "out");
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"--output", tmp / "out", ShortClip()});
  Result r = RunCli(args, tmp.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;

  auto files = ListFiles(fs::path(tmp.path()) / "out");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0], std::regex("cli-clip-2s-[0-9]{6}\\" + c.ext)))
      << files[0];
  std::string dest = (fs::path(tmp.path()) / "out" / files[0]).string();
  EXPECT_NE(r.out.find("[1/1] done"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(dest), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 converted"), std::string::npos) << r.out;

  auto streams = testmedia::ProbeStreams(dest);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0]["codec_name"], c.videoCodec);
  EXPECT_EQ(streams[0]["width"], c.width);
  EXPECT_EQ(streams[0]["height"], c.height);
  EXPECT_EQ(streams[0]["avg_frame_rate"], c.frameRate);
  EXPECT_EQ(streams[1]["codec_name"], c.audioCodec);
  EXPECT_EQ(streams[1]["sample_rate"], c.sampleRate);
  EXPECT_EQ(streams[1]["channels"], "1");
  std::string errors;
  EXPECT_TRUE(testmedia::DecodesCleanly(dest, &errors)) << errors;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliFormats,
    ::testing::Values(
        // Defaults per format: 128x96 / 320x240 / 640x360.
        FormatCase{{}, ".3gp", "h263", "128", "96", "15/1", "amr_nb", "8000"},
        FormatCase{{"--format", "3gp", "--size", "176x144"}, ".3gp", "h263", "176", "144",
                   "15/1", "amr_nb", "8000"},
        FormatCase{{"--format", "mp4"}, ".mp4", "mpeg4", "320", "240", "20/1", "aac", "22050"},
        FormatCase{{"--size=480x272", "--format=mp4", "--bitrate=300"}, ".mp4", "mpeg4", "480",
                   "272", "20/1", "aac", "22050"},
        FormatCase{{"--format", "hd"}, ".mp4", "h264", "640", "360", "25/1", "aac", "44100"}));

// The bit rate reaches the engine as Kbps x 1024; the engine writes it into
// its log at the start of every conversion.
TEST(CliConvert, BitRateIsKbpsTimes1024) {
  TempDir tmp;
  Result r = RunCli({"--format", "mp4", "--bitrate", "333", "--output", tmp.path(),
                     ShortClip()},
                    tmp.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::string log = ReadFile(fs::path(TOLVIX_CLI_PATH).parent_path() / "convert.log");
  EXPECT_NE(log.find("ConvertVideo 340992"), std::string::npos);
}

// Names follow base-hhmmss.ext; a name that is taken, on disk or by another
// file of the same batch, gets "-2", "-3", ... and nothing is overwritten.
TEST(CliConvert, TakenNamesGetANumberAndNothingIsOverwritten) {
  TempDir tmp;
  fs::path out = fs::path(tmp.path()) / "out";
  fs::create_directories(out);
  for (const char* sub : {"a", "b", "c"}) fs::create_directory(fs::path(tmp.path()) / sub);
  fs::copy_file(ShortClip(), fs::path(tmp.path()) / "a" / "clip.mp4");
  fs::copy_file(ShortClip(), fs::path(tmp.path()) / "b" / "clip.avi");
  fs::copy_file(ShortClip(), fs::path(tmp.path()) / "c" / "clip");
  // Every name the batch could pick without a number is already taken.
  std::time_t now = std::time(nullptr);
  std::vector<fs::path> existing;
  for (int s = -1; s <= 180; ++s) {
    existing.push_back(out / ("clip-" + Stamp(now + s) + ".mp4"));
    std::ofstream(existing.back()) << "keep";
  }

  Result r = RunCli({"--format", "mp4", "--jobs", "2", "--output", out.string(),
                     tmp / "a/clip.mp4", tmp / "b/clip.avi", tmp / "c/clip"},
                    tmp.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  for (const auto& p : existing) EXPECT_EQ(ReadFile(p), "keep") << p;
  std::vector<std::string> made;
  for (const auto& name : ListFiles(out))
    if (std::regex_match(name, std::regex("clip-[0-9]{6}-[0-9]+\\.mp4"))) made.push_back(name);
  ASSERT_EQ(made.size(), 3u) << r.out;
  for (const auto& name : made) {
    EXPECT_NE(r.out.find(name), std::string::npos) << name;
    EXPECT_EQ(testmedia::ProbeStreams((out / name).string())[0]["codec_name"], "mpeg4");
  }
  EXPECT_NE(r.out.find("3 converted"), std::string::npos) << r.out;
}

// Bad files are skipped with their own line; the good ones still convert and
// the status tells that not everything went through.
TEST(CliConvert, GoodFilesConvertBesideBadOnes) {
  TempDir tmp;
  std::ofstream(tmp / "notes.txt") << "not a video";
  Result r = RunCli({"--output", tmp.path(), tmp / "missing.mp4", ShortClip(),
                     tmp / "notes.txt"},
                    tmp.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing.mp4: no such file"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("notes.txt: not a video file"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("1 converted, 2 skipped"), std::string::npos) << r.out;
  auto files = ListFiles(tmp.path());
  EXPECT_EQ(std::count_if(files.begin(), files.end(),
                          [](const std::string& n) { return n.ends_with(".3gp"); }),
            1);
}

// A destination that would not fit the task record is refused rather than
// cut to another name.
TEST(CliConvert, DestinationTooLongIsRefused) {
  TempDir tmp;
  fs::path deep = tmp.path();
  for (int i = 0; i < 4; ++i) deep /= std::string(90, 'o');
  fs::create_directories(deep);
  Result r = RunCli({"--output", deep.string(), ShortClip()}, tmp.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("destination path is too long"), std::string::npos) << r.err;
  EXPECT_TRUE(ListFiles(deep).empty());
}

// Ctrl-C cancels the running conversions through cancelFlag, starts no new
// one, and the program ends promptly with status 130.
TEST(CliCancel, InterruptCancelsRunningAndQueuedFiles) {
  TempDir tmp;
  fs::path out = fs::path(tmp.path()) / "out";
  fs::create_directory(out);
  std::string clip = LongClip();
  CliProcess p({"--format", "hd", "--jobs", "2", "--output", out.string(), clip, clip, clip},
               tmp.path());
  // Plain progress lines also show that the conversions are under way.
  ASSERT_TRUE(p.WaitForOutput("] 10% ", 300)) << p.Stdout();
  p.Signal(SIGINT);
  Result r = p.Wait(120);

  EXPECT_EQ(r.status, 130) << r.out << r.err;
  EXPECT_LT(r.seconds, 5.0);
  EXPECT_NE(r.out.find("0 converted, 3 cancelled"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("is incomplete"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("not started"), std::string::npos) << r.out;
  // The third file was never begun.
  EXPECT_EQ(ListFiles(out).size(), 2u);
}

// On a terminal each running file has a bar that is redrawn in place.
TEST(CliTerminal, DrawsBarsOnATerminal) {
  TempDir tmp;
  std::string clip = ShortClip();
  std::string cli = TOLVIX_CLI_PATH, outDir = tmp.path();
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("TERM", "xterm", 1);
    execl(cli.c_str(), cli.c_str(), "--format", "hd", "--output", outDir.c_str(), clip.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string screen;
  char buf[4096];
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    screen.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
  EXPECT_NE(screen.find("\x1b[J"), std::string::npos) << screen;
  EXPECT_TRUE(std::regex_search(screen, std::regex("\\[1/1\\] \\[[#-]{10,}\\] +[0-9]+%")))
      << screen;
  EXPECT_NE(screen.find("[1/1] done"), std::string::npos) << screen;
}

}  // namespace
