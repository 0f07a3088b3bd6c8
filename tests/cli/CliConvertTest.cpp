// SPDX-License-Identifier: GPL-3.0-or-later
// CliConvertTest.cpp - real conversions through tolvix-cli: the files each
// format makes (checked with ffprobe), how destinations are named, several
// files at once, and a clean cancel on Ctrl-C.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/wait.h>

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
  std::string ext, videoCodec, width, height;
};

class CliFormats : public ::testing::TestWithParam<FormatCase> {};

// What the program adds to the engine's profiles (which the engine's own
// tests probe in full): the format and size it picks from its options, the
// destination's name, and what it prints.
TEST_P(CliFormats, MakesAFileOfTheChosenFormatAndSize) {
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
  EXPECT_TRUE(std::regex_match(files[0], std::regex("cli-clip-2s-[0-9]{6}\\" + c.ext))) << files[0];
  std::string dest = (fs::path(tmp.path()) / "out" / files[0]).string();
  EXPECT_NE(r.out.find("[1/1] done"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(dest), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 converted"), std::string::npos) << r.out;

  auto streams = testmedia::ProbeStreams(dest);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0]["codec_name"], c.videoCodec);
  EXPECT_EQ(streams[0]["width"], c.width);
  EXPECT_EQ(streams[0]["height"], c.height);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliFormats,
    ::testing::Values(
        // Defaults per format: 128x96 / 320x240 / 640x360.
        FormatCase{{}, ".3gp", "h263", "128", "96"},
        FormatCase{{"--format", "3gp", "--size", "176x144"}, ".3gp", "h263", "176", "144"},
        FormatCase{{"--format", "mp4"}, ".mp4", "mpeg4", "320", "240"},
        FormatCase{
            {"--size=480x272", "--format=mp4", "--bitrate=300"}, ".mp4", "mpeg4", "480", "272"},
        FormatCase{{"-f", "hd"}, ".mp4", "h264", "640", "360"}));

// --start and --end in either form convert only that part of each file; a
// file whose clip ends before the start fails with the engine's reason and
// leaves nothing, while the others convert.
TEST(CliConvert, StartAndEndConvertOnlyThatPart) {
  TempDir tmp;
  const fs::path out = fs::path(tmp.path()) / "out";
  fs::create_directory(out);
  for (const std::vector<std::string>& times :
       {std::vector<std::string>{"--start", "0.5", "--end", "1.5"},
        std::vector<std::string>{"--start=0:00:00.500", "--end=00:01.5"}}) {
    SCOPED_TRACE(times[0]);
    std::vector<std::string> args = times;
    args.insert(args.end(), {"-f", "hd", "--output", out.string(), ShortClip()});
    Result r = RunCli(args, tmp.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto files = ListFiles(out);
    ASSERT_EQ(files.size(), 1u);
    const std::string dest = (out / files[0]).string();
    EXPECT_NEAR(std::atof(testmedia::ProbeFormat(dest)["duration"].c_str()), 1.0, 0.06);
    fs::remove(dest);
  }
  Result r = RunCli({"--start", "3", "--output", out.string(), ShortClip(), LongClip()},
                    tmp.path());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("The start at 3.000 s lies past the end of the clip at 2.000 s"),
            std::string::npos)
      << r.out;
  auto files = ListFiles(out);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].rfind("cli-clip-20s-", 0), 0u);
}

// A 4:3 picture made 16:9: kept in shape by default, with black bars left and
// right; --stretch fills the whole width. Read from the first picture's luma.
TEST(CliConvert, KeepsTheShapeUnlessStretched) {
  const std::string white = testmedia::MakeFixture(
      "cli-white-4x3.mp4", "-f lavfi -i color=c=white:s=320x240:r=25:d=1 -c:v mpeg4 -q:v 2");
  struct Case {
    std::vector<std::string> args;
    bool bars;
  } cases[] = {{{}, true}, {{"--stretch"}, false}, {{"--stretch", "--keep-aspect"}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TempDir tmp;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-f", "hd", "-o", tmp.path(), white});
    Result r = RunCli(args, tmp.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto files = ListFiles(tmp.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string luma =
        testmedia::Run("ffmpeg -nostdin -v error -i " + testmedia::Quote(tmp / files[0]) +
                       " -frames:v 1 -f rawvideo -pix_fmt gray - 2>/dev/null");
    ASSERT_EQ(luma.size(), 640u * 360u);
    auto at = [&](int x, int y) { return static_cast<unsigned char>(luma[y * 640 + x]); };
    // The picture is 480 wide once kept in shape: x 80 to 559.
    EXPECT_GT(at(320, 180), 200);
    for (int x : {10, 70, 570, 630}) EXPECT_EQ(at(x, 180) < 40, c.bars) << "x=" << x;
  }
}

// Subtitles reach the engine as asked: none by default or with off, the
// file beside the source with auto, a named file in its given encoding, and
// the text's height. Read from the luma of the picture at 0.75 s, while the
// cue is on, against the first picture.
TEST(CliConvert, SubtitlesAreBurnedInAsAsked) {
  const std::string grey = testmedia::MakeFixture(
      "cli-grey-subtitles.mp4", "-f lavfi -i color=c=gray:s=320x240:r=25:d=1.5 -c:v mpeg4 -q:v 2");
  const std::string cue = "1\n00:00:00,500 --> 00:00:01,000\n中文字幕 text\n";
  struct Case {
    std::vector<std::string> args;
    int rows;  // of text in the picture: 0 none, 1 the default size, 2 larger
  } cases[] = {{{}, 0},
               {{"--subtitles", "off"}, 0},
               {{"--subtitles", "auto"}, 1},
               {{"--subtitles", "@GBK", "--sub-charset", "GB18030"}, 1},
               {{"--subtitles", "auto", "--sub-size", "15"}, 2}};
  int defaultRows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TempDir tmp;
    fs::copy_file(grey, tmp / "clip.mp4");
    testfiles::WriteFile(tmp / "clip.srt", cue);
    // The same text in GBK, named: detection alone could also read it.
    testfiles::WriteFile(tmp / "other.srt", "1\n00:00:00,500 --> 00:00:01,000\n\xD6\xD0\xCE\xC4\xD7\xD6"
                                 "\xC4\xBB text\n");
    fs::create_directory(tmp / "out");
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a == "@GBK" ? tmp / "other.srt" : a);
    args.insert(args.end(), {"-s", "176x144", "-o", tmp / "out", tmp / "clip.mp4"});
    Result r = RunCli(args, tmp.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto files = ListFiles(tmp / "out");
    ASSERT_EQ(files.size(), 1u);
    auto picture = [&](const char* at) {
      return testmedia::Run("ffmpeg -nostdin -v error -ss " + std::string(at) + " -i " +
                            testmedia::Quote(tmp / ("out/" + files[0])) +
                            " -frames:v 1 -f rawvideo -pix_fmt gray - 2>/dev/null");
    };
    const std::string first = picture("0"), during = picture("0.75");
    ASSERT_EQ(first.size(), 176u * 144u);
    ASSERT_EQ(during.size(), first.size());
    int rows = 0;
    for (int y = 0; y < 144; ++y) {
      bool ink = false;
      for (int x = 0; x < 176; ++x)
        ink |= std::abs(static_cast<unsigned char>(during[y * 176 + x]) -
                        static_cast<unsigned char>(first[y * 176 + x])) > 48;
      rows += ink;
    }
    if (c.rows == 0) {
      EXPECT_EQ(rows, 0);
    } else if (c.rows == 1) {
      EXPECT_GT(rows, 6);
      if (defaultRows == 0) defaultRows = rows;
      EXPECT_EQ(rows, defaultRows);
    } else {
      EXPECT_GT(rows, defaultRows * 3 / 2);
    }
  }
}

// The bit rate reaches the engine as Kbps x 1024; the engine writes it into
// its log at the start of every conversion.
TEST(CliConvert, BitRateIsKbpsTimes1024) {
  TempDir tmp;
  Result r = RunCli({"--format", "mp4", "--bitrate", "333", "--output", tmp.path(), ShortClip()},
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

  Result r = RunCli({"--format", "mp4", "--jobs", "2", "--output", out.string(), tmp / "a/clip.mp4",
                     tmp / "b/clip.avi", tmp / "c/clip"},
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

// Another tolvix-cli (say on another machine writing to the same folder) may
// take a name after this batch planned it; the job then names its file again
// instead of writing over the other one.
TEST(CliConvert, TakenNamesAtTheStartAreNamedAgain) {
  TempDir tmp;
  fs::path out = fs::path(tmp.path()) / "out";
  fs::create_directory(out);
  std::string first = StandInFile(tmp.path(), "first", "steps=100,stepms=20");
  std::string second = StandInFile(tmp.path(), "second", "steps=1,record=1");
  CliProcess p({"--jobs", "1", "--output", out.string(), first, second}, tmp.path(),
               StandIn());
  ASSERT_TRUE(p.WaitForOutput("] converting", 60)) << p.Stdout();
  // The second file was named within a second of the first.
  std::smatch m;
  std::string shown = p.Stdout();
  ASSERT_TRUE(std::regex_search(shown, m, std::regex("first standin:[^ ]*-([0-9]{6})\\.3gp")));
  std::vector<fs::path> others;
  for (std::string stamp : {m[1].str(), Stamp(std::time(nullptr)), Stamp(std::time(nullptr) - 1)}) {
    others.push_back(out / ("second standin:steps=1,record=1-" + stamp + ".3gp"));
    std::ofstream(others.back()) << "keep";
  }
  Result r = p.Wait(60);
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  for (const auto& o : others) EXPECT_EQ(ReadFile(o), "keep") << o;
  const std::string doneLine = "[2/2] done       " + second + " -> ";
  size_t at = r.out.find(doneLine);
  ASSERT_NE(at, std::string::npos) << r.out;
  at += doneLine.size();
  const std::string made = r.out.substr(at, r.out.rfind(" (", r.out.find('\n', at)) - at);
  EXPECT_TRUE(std::regex_search(made, std::regex("-[0-9]{6}-[0-9]+\\.3gp$"))) << made;
  EXPECT_NE(ReadFile(made).find("options=1"), std::string::npos) << made;
}

// Bad files are skipped with their own line; the good ones still convert and
// the status tells that not everything went through.
TEST(CliConvert, GoodFilesConvertBesideBadOnes) {
  TempDir tmp;
  std::ofstream(tmp / "notes.txt") << "not a video";
  Result r = RunCli({"--output", tmp.path(), tmp / "missing.mp4", ShortClip(), tmp / "notes.txt"},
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

// Ctrl-C cancels the running conversions through cancelFlag, starts no new
// one, and the program ends with status 130 without converting the rest. How
// soon it ends depends on the machine's load; what it leaves does not: 20 s
// of source into hd is far from done at the interrupt, so a run that went on
// converting would show it in its lines, its summary and its folder.
TEST(CliCancel, InterruptCancelsRunningAndQueuedFiles) {
  TempDir tmp;
  fs::path out = fs::path(tmp.path()) / "out";
  fs::create_directory(out);
  // Three files: the same file listed three times would be converted once.
  std::vector<std::string> clips;
  for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) {
    clips.push_back(tmp / name);
    fs::copy_file(LongClip(), clips.back());
  }
  CliProcess p({"--format", "hd", "--jobs", "2", "--output", out.string(), clips[0], clips[1],
                clips[2]},
               tmp.path());
  // Plain progress lines also show that the conversions are under way.
  ASSERT_TRUE(p.WaitForOutput("] 10% ", 300)) << p.Stdout();
  p.Signal(SIGINT);
  Result r = p.Wait();

  EXPECT_EQ(r.status, 130) << r.out << r.err;
  EXPECT_EQ(r.out.find("] 100% "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("0 converted, 3 cancelled"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(no file was kept)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("not started"), std::string::npos) << r.out;
  // The cancelled files left nothing, and the third was never begun.
  EXPECT_EQ(testfiles::FolderNames(out.string()), std::vector<std::string>{});
}

// A second Ctrl-C does not wait for the first one's clean cancel. The
// stand-in engine takes an hour to give up, so only the quick way out ends
// the program at all.
TEST(CliCancel, SecondInterruptExitsAtOnce) {
  TempDir tmp;
  std::string slow = StandInFile(tmp.path(), "slow", "steps=100000,stepms=10,ignorecancel=3600000");
  // The quick way out leaves the batch's threads unjoined on purpose; under
  // the thread checker that would be reported as a leak at exit.
  const char* tsan = std::getenv("TSAN_OPTIONS");
  const std::string savedTsan = tsan ? tsan : "";
  setenv("TSAN_OPTIONS", (savedTsan + " report_thread_leaks=0").c_str(), 1);
  CliProcess p({"--output", tmp.path(), slow}, tmp.path(), StandIn());
  if (tsan)
    setenv("TSAN_OPTIONS", savedTsan.c_str(), 1);
  else
    unsetenv("TSAN_OPTIONS");
  ASSERT_TRUE(p.WaitForOutput("converting", 60)) << p.Stdout();
  p.Signal(SIGINT);
  ASSERT_TRUE(p.WaitForOutput("press Ctrl-C again", 10, true)) << p.Stderr();
  p.Signal(SIGINT);
  Result r = p.Wait();

  EXPECT_EQ(r.status, 130) << r.out << r.err;
  EXPECT_NE(r.err.find("tolvix-cli: interrupted"), std::string::npos) << r.err;
  // No summary: the program did not wait for the cancel to finish.
  EXPECT_EQ(r.out.find("cancelled"), std::string::npos) << r.out;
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

namespace {

// The part files a run writes under until a file is whole.
std::vector<std::string> PartFiles(const fs::path& dir) {
  std::vector<std::string> parts;
  for (const std::string& name : testfiles::FolderNames(dir.string()))
    if (name.find(".tolvix-part-") != std::string::npos) parts.push_back(name);
  return parts;
}

}  // namespace

// Whatever a file's end, only a whole one is left under a finished name and
// no part file stays: a success leaves its file, a failure part way and a
// cancel leave nothing. (Progress lines come every tenth of the way; any
// of them shows the conversion under way. The cancelled file goes into hd
// at 1280x720, which takes seconds after its first line on any machine:
// into 3gp the whole 20 s took a third of a second, and the interrupt could
// come after the file was done.)
TEST(CliFinish, OnlyAWholeFileIsLeft) {
  TempDir tmp;
  const std::string whole = LongClip();
  // Matroska cut short still opens, and fails once its data runs out.
  const std::string cut = tmp / "cut.mkv";
  const std::string bytes = ReadFile(testmedia::MakeFixture(
      "cli-clip-10s.mkv",
      "-f lavfi -i testsrc=s=320x240:r=25:d=10 -f lavfi -i sine=d=10 -c:v mpeg4 -q:v 8 "
      "-c:a aac -b:a 32k"));
  testfiles::WriteFile(cut, bytes.substr(0, bytes.size() * 3 / 10));
  struct Case {
    const char* what;
    std::string src;
    bool cancel;
    int status;
    const char* said;
  } cases[] = {
      {"success", ShortClip(), false, 0, "1 converted"},
      {"failure part way", cut, false, 1, "0 converted, 1 failed"},
      {"cancel", whole, true, 130, "0 converted, 1 cancelled"},
  };
  const std::vector<std::string> slow = {"--format", "hd", "--size", "1280x720"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = fs::path(tmp.path()) / "out";
    fs::remove_all(out);
    fs::create_directory(out);
    std::vector<std::string> args = {"--output", out.string(), c.src};
    if (c.cancel) args.insert(args.begin(), slow.begin(), slow.end());
    CliProcess p(args, tmp.path());
    if (c.cancel) {
      ASSERT_TRUE(p.WaitForOutput("0% ", 300)) << p.Stdout();
      p.Signal(SIGINT);
    }
    Result r = p.Wait(300);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    const auto names = testfiles::FolderNames(out.string());
    if (c.status == 0) {
      ASSERT_EQ(names.size(), 1u);
      EXPECT_FALSE(testmedia::ProbeFormat((out / names[0]).string()).empty());
    } else {
      EXPECT_EQ(names, std::vector<std::string>{});
    }
  }
}

// A run killed part way leaves its part file and its empty claim; the next
// run into that folder removes both, and nothing else: a user's files that
// only look like part files (a live writer, a lock still held, a link, a
// folder, a name off the pattern) all stay.
TEST(CliFinish, TheNextRunRemovesAKilledRunsLeftoversAndNothingElse) {
  TempDir tmp;
  const fs::path out = fs::path(tmp.path()) / "out";
  fs::create_directory(out);
  // Into hd at 1280x720, which takes seconds after its first progress line
  // on any machine, so the kill comes while the file is being written.
  CliProcess killed(
      {"--format", "hd", "--size", "1280x720", "--output", out.string(), LongClip()},
      tmp.path());
  ASSERT_TRUE(killed.WaitForOutput("0% ", 300)) << killed.Stdout();
  killed.Signal(SIGKILL);
  killed.Wait(60);
  const auto parts = PartFiles(out);
  ASSERT_EQ(parts.size(), 1u);
  const auto claims = ListFiles(out);
  ASSERT_EQ(claims.size(), 1u);
  EXPECT_EQ(fs::file_size(out / claims[0]), 0u);
  // The killed run's pid, which is gone: the look-alikes below use it too.
  const std::string deadPid = parts[0].substr(parts[0].find("-part-") + 6,
                                              parts[0].rfind('-') - parts[0].find("-part-") - 6);

  const std::string live = std::to_string(getpid());
  const std::vector<std::string> lookAlikes{
      ".a.mp4.tolvix-part-" + live + "-abcdef",         // its writer is alive
      ".b.mp4.tolvix-part-" + deadPid + "-abcde",       // tail too short
      ".c.mp4.tolvix-part-" + deadPid + "-abcdef.mp4",  // more after the tail
      "d.mp4.tolvix-part-" + deadPid + "-abcdef",       // not hidden
      ".e.mp4.tolvix-part-" + deadPid + "-abc-ef",      // not letters or digits
  };
  for (const std::string& name : lookAlikes) testfiles::WriteFile((out / name).string(), "user's");
  // Matching the pattern exactly, but a folder, a link, and a file whose lock
  // someone holds.
  fs::create_directory(out / (".f.mp4.tolvix-part-" + deadPid + "-abcdef"));
  testfiles::WriteFile(tmp / "target", "user's");
  fs::create_symlink(tmp / "target", out / (".g.mp4.tolvix-part-" + deadPid + "-abcdef"));
  const std::string locked = (out / (".h.mp4.tolvix-part-" + deadPid + "-abcdef")).string();
  testfiles::WriteFile(locked, "user's");
  const int lockFd = open(locked.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(lockFd, LOCK_EX), 0);
  auto before = testfiles::FolderNames(out.string());
  std::erase(before, parts[0]);
  std::erase(before, claims[0]);

  Result r = RunCli({"--output", out.string(), ShortClip()}, tmp.path());
  close(lockFd);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  auto after = testfiles::FolderNames(out.string());
  const auto made = ListFiles(out);
  ASSERT_EQ(made.size(), 2u);  // the new file and the not-hidden look-alike
  for (const std::string& name : made)
    if (name.ends_with(".3gp")) std::erase(after, name);
  EXPECT_EQ(after, before);
  EXPECT_EQ(ReadFile(tmp / "target"), "user's");
}

// An output folder removed while its file converts: the file is not
// reported converted, and the run ends with a failure.
TEST(CliFinish, AFolderRemovedMidRunIsNoSuccess) {
  TempDir tmp;
  const fs::path out = fs::path(tmp.path()) / "out";
  fs::create_directory(out);
  // Into hd at 1280x720: seconds of work still to come at the first line.
  CliProcess p({"--format", "hd", "--size", "1280x720", "--output", out.string(), LongClip()},
               tmp.path());
  ASSERT_TRUE(p.WaitForOutput("0% ", 300)) << p.Stdout();
  fs::remove_all(out);
  Result r = p.Wait(300);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("0 converted, 1 failed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Cannot finish"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("] done"), std::string::npos) << r.out;
}
