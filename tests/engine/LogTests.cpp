// SPDX-License-Identifier: GPL-3.0-or-later
// LogTests.cpp - "convert.log": its place beside the program, the line format,
// levels, object prefixes, repeat suppression, control characters, and a
// program folder where no log can be made. Each case runs the probe program
// from a private folder, so the log it reads is its own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <regex>

#include "EngineTestUtil.h"

using namespace enginetest;

namespace {

// Copies the probe into `dir` and runs it there with `args`; returns stdout.
std::string RunProbe(const TempDir& dir, const std::string& args,
                     const std::string& shellPrefix = "") {
  fs::path probe = fs::path(TOLVIX_LOG_PROBE);
  fs::copy_file(probe, dir / "probe", fs::copy_options::overwrite_existing);
  int status = -1;
  std::string out =
      testmedia::Run(shellPrefix + testmedia::Quote(dir / "probe") + " " + args, &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) lines.push_back(line);
  return lines;
}

const std::string kStamp = "[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}: ";

// Text that a regular expression matches as it stands.
std::string RegexText(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

TEST(EngineLog, LinesLevelsPrefixesRepeatsAndControlCharacters) {
  TempDir dir;
  std::string out = RunProbe(dir, "messages");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("parent=(\\S+) child=(\\S+)")));
  const std::string parent = m[1], child = m[2];
  EXPECT_NE(out.find("result=0"), std::string::npos);

  std::vector<std::string> lines = Lines(ReadFile(dir / "convert.log"));
  // Every line carries the local date and time.
  for (const auto& line : lines)
    EXPECT_TRUE(std::regex_search(line, std::regex("^" + kStamp))) << line;
  auto strip = [](const std::string& line) { return line.substr(19); };
  std::vector<std::string> texts;
  for (const auto& line : lines) texts.push_back(strip(line));

  const std::vector<std::string> expected = {
      "five times",
      "    Last message repeated 4 times",
      "after the repeats",
      "[parentitem @ " + parent + "] [childitem @ " + child + "] from the child",
      // Pieces: the first gets the prefix, the next continues on the same
      // line with its own date and time.
      "[parentitem @ " + parent + "] [childitem @ " + child + "] piece one, ",
  };
  ASSERT_GE(texts.size(), expected.size() + 3) << ReadFile(dir / "convert.log");
  for (size_t i = 0; i < expected.size() - 1; ++i) EXPECT_EQ(texts[i], expected[i]);
  EXPECT_TRUE(std::regex_match(
      texts[4], std::regex(std::regex_replace(expected[4], std::regex(R"([\[\]()])"), R"(\$&)") +
                           kStamp + "piece two")))
      << texts[4];
  // The lone line feed wrote nothing; control bytes became '?', the rest stays.
  EXPECT_EQ(texts[5], "bell? escape? tab\t del\x7f high\xe4\xb8\xad end");
  EXPECT_EQ(texts[6], "ConvertVideo 12345");
  EXPECT_TRUE(std::regex_match(lines[6], std::regex(kStamp + "ConvertVideo 12345")));
  EXPECT_EQ(ReadFile(dir / "convert.log").find("not logged"), std::string::npos);
}

TEST(EngineLog, AFolderWithoutALogLeavesConversionsAlone) {
  TempDir dir;
  // A folder named like the log: it cannot be opened as a file, whoever runs this.
  fs::create_directory(dir / "convert.log");
  std::string dest = dir / "out.mp4";
  std::string out = RunProbe(
      dir, "convert " + testmedia::Quote(VideoOnlyClip(25, 1)) + " " + testmedia::Quote(dest));
  EXPECT_NE(out.find("result=1"), std::string::npos) << out;
  EXPECT_EQ(StreamOfType(dest, "video")["codec_name"], "mpeg4");
  EXPECT_TRUE(fs::is_directory(dir / "convert.log"));
}

TEST(EngineLog, TheLogLiesBesideTheProgramNotTheLibrary) {
  TempDir dir;
  std::string dest = dir / "out.mp4";
  RunProbe(dir, "convert " + testmedia::Quote(VideoOnlyClip(25, 1)) + " " + testmedia::Quote(dest));
  std::string log = ReadFile(dir / "convert.log");
  EXPECT_TRUE(std::regex_search(log, std::regex("(^|\n)" + kStamp + "ConvertVideo 200000\n")));
  // Both format descriptions reach it.
  EXPECT_NE(log.find("Input #0"), std::string::npos);
  EXPECT_NE(log.find("Output #0, mp4, to '" + dest + "'"), std::string::npos);
}

// A write that fails in the middle of the file (here: the file-size limit)
// fails the conversion, and the log says why.
TEST(EngineLog, AWriteFailingMidwayIsAFailedConversionWithItsReason) {
  TempDir dir;
  std::string dest = dir / "out.mp4";
  std::string out =
      RunProbe(dir, "convert " + testmedia::Quote(AvClip()) + " " + testmedia::Quote(dest),
               "ulimit -f 40; trap '' XFSZ; ");
  EXPECT_NE(out.find("result=0"), std::string::npos) << out;
  std::string log = ReadFile(dir / "convert.log");
  EXPECT_TRUE(std::regex_search(
      log, std::regex(kStamp + "\\[" + RegexText(AvClip()) + "\\] (Writing to|Finishing) " +
                      RegexText(dest) + " failed: File too large\n")))
      << log;
  EXPECT_EQ(log.find("Cannot write the header"), std::string::npos);
}

// Several conversions log at once. Every line about a job, the engine's own
// and the media library's from the job's decoders and encoders (their helper
// threads included), starts with the job's source file.
TEST(EngineLog, EveryLineAboutAJobNamesItsFile) {
  TempDir dir;
  const std::string clean = VideoOnlyClip(25, 1);
  // Headers first, so the damage reaches only the pictures.
  std::string bytes = ReadFile(testmedia::MakeFixture(
      "engine-log-h264.mkv",
      "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -c:v libx264 -preset ultrafast"));
  for (size_t i = 4000; i < bytes.size(); i += 97) bytes[i] = static_cast<char>(i * 131);
  const std::string damaged = dir / "damaged.mkv";
  WriteFile(damaged, bytes);
  const std::string missing = dir / "missing.mp4";
  std::string out =
      RunProbe(dir, "convert " + testmedia::Quote(clean) + " " + testmedia::Quote(dir / "a.mp4") +
                        " " + testmedia::Quote(damaged) + " " + testmedia::Quote(dir / "b.mp4") +
                        " " + testmedia::Quote(missing) + " " + testmedia::Quote(dir / "c.mp4"));
  EXPECT_NE(out.find("result=1\nresult=1\nresult=0\n"), std::string::npos) << out;

  const std::string log = ReadFile(dir / "convert.log");
  int fromDecoders = 0;
  for (const std::string& line : Lines(log)) {
    const std::string text = line.substr(19);
    if (text.rfind("ConvertVideo 200000", 0) == 0 || text.rfind("    Last message", 0) == 0)
      continue;
    bool named = false;
    for (const std::string& src : {clean, damaged, missing})
      named = named || text.rfind("[" + src + "] ", 0) == 0;
    EXPECT_TRUE(named) << line;
    fromDecoders += text.rfind("[" + damaged + "] [h264 @ ", 0) == 0;
  }
  EXPECT_GT(fromDecoders, 0) << log;
  EXPECT_NE(
      log.find("[" + missing + "] Cannot open source " + missing + ": No such file or directory\n"),
      std::string::npos);
}

}  // namespace

namespace {

// A front end checks every file it is given, hundreds at a time: each check
// is one line, readable or not.
TEST(EngineLog, EachSourceCheckIsOneLine) {
  TempDir dir;
  WriteFile(dir / "notes.txt", "not a video\n");
  const std::string missing = dir / "missing.mp4";
  const std::string out = RunProbe(
      dir, "probe " + testmedia::Quote(AvClip()) + " " + testmedia::Quote(missing) + " " +
               testmedia::Quote(dir / "notes.txt"));
  EXPECT_EQ(out, "valid=1\nvalid=0\nvalid=0\n");
  const std::vector<std::string> lines = Lines(ReadFile(dir / "convert.log"));
  ASSERT_EQ(lines.size(), 3u) << ReadFile(dir / "convert.log");
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(kStamp + "\\[" + RegexText(AvClip()) +
                           "\\] Readable source: mov,mp4,m4a,3gp,3g2,mj2, 2\\.0 s, video h264 "
                           "320x240, audio aac 48000 Hz")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(kStamp + "\\[" + RegexText(missing) +
                                                    "\\] Cannot open source .*")))
      << lines[1];
  EXPECT_NE(lines[2].find("Cannot open source " + dir / "notes.txt"), std::string::npos)
      << lines[2];
}

// At 10 MB the log becomes convert.log.1, replacing the older one, and a new
// log begins: the line that reaches the limit is the last of the old log.
TEST(EngineLog, TheLogRotatesAtTenMegabytesKeepingOneOlderFile) {
  TempDir dir;
  std::string full(10 * 1024 * 1024 - 1, 'x');
  for (size_t at = 99; at < full.size(); at += 100) full[at] = '\n';
  WriteFile(dir / "convert.log", full);
  WriteFile(dir / "convert.log.1", "the oldest lines\n");
  RunProbe(dir, "probe " + testmedia::Quote(dir / "first.mp4") + " " +
                    testmedia::Quote(dir / "second.mp4"));
  const std::string older = ReadFile(dir / "convert.log.1");
  ASSERT_GT(older.size(), full.size());
  EXPECT_EQ(older.substr(0, full.size()), full);
  EXPECT_NE(older.find("first.mp4", full.size()), std::string::npos);
  EXPECT_EQ(older.find("second.mp4", full.size()), std::string::npos);
  const std::vector<std::string> lines = Lines(ReadFile(dir / "convert.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Cannot open source " + dir / "second.mp4"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "convert.log.2"));
}

}  // namespace

namespace {

bool IsRoot() { return geteuid() == 0; }

// Whatever lies under the log's name beside the program, the program runs to
// its end, and nothing but a plain file of its own is written: a FIFO would
// hang the program before main, a link would take its lines elsewhere.
TEST(EngineLog, OnlyAPlainFileIsWrittenAsTheLog) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> make;
    bool written;  // whether the line reaches convert.log
    bool rootOnly;
  } cases[] = {
      {"a FIFO", [](const TempDir& d) { ASSERT_EQ(mkfifo((d / "convert.log").c_str(), 0644), 0); },
       false, false},
      {"a link to a file",
       [](const TempDir& d) {
         WriteFile(d / "elsewhere", "kept\n");
         fs::create_symlink(d / "elsewhere", d / "convert.log");
       },
       false, false},
      {"a link to nothing",
       [](const TempDir& d) { fs::create_symlink(d / "elsewhere", d / "convert.log"); }, false,
       false},
      {"a file of another user, for root",
       [](const TempDir& d) {
         WriteFile(d / "convert.log", "kept\n");
         ASSERT_EQ(chown((d / "convert.log").c_str(), 65534, 65534), 0);
       },
       false, true},
      {"a second name of another file, for root",
       [](const TempDir& d) {
         WriteFile(d / "elsewhere", "kept\n");
         fs::create_hard_link(d / "elsewhere", d / "convert.log");
       },
       false, true},
      {"a plain file", [](const TempDir& d) { WriteFile(d / "convert.log", "kept\n"); }, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.rootOnly && !IsRoot()) continue;
    TempDir dir;
    c.make(dir);
    // A program that waited on the FIFO would be stopped here (status 124).
    const std::string out =
        RunProbe(dir, "probe " + testmedia::Quote(dir / "missing.mp4"), "timeout 60 ");
    EXPECT_EQ(out, "valid=0\n");
    // Read only as a plain file: reading the FIFO would wait for a writer.
    const bool plain = fs::is_regular_file(fs::symlink_status(dir / "convert.log"));
    const std::string log = plain ? ReadFile(dir / "convert.log") : "";
    EXPECT_EQ(log.find("missing.mp4") != std::string::npos, c.written) << log;
    if (fs::exists(dir / "elsewhere")) {
      EXPECT_EQ(ReadFile(dir / "elsewhere"), "kept\n");
    }
    if (!c.written && plain) {
      EXPECT_EQ(log, "kept\n");
    }
  }
}

// An installed copy (its folder marked "installed") logs in the user's state
// folder, and never in its program folder, which removing the package must
// be able to remove: without a HOME, or as root with another user's HOME
// (sudo -E), there is no log at all, and that user's home is left as it was.
TEST(EngineLog, AnInstalledCopyLogsInTheUsersStateFolderOrNowhere) {
  struct Case {
    const char* what;
    bool withHome;
    bool homeOfAnotherUser;
    bool logged;  // in $HOME/.local/state/quorvid
  } cases[] = {
      {"the user's own HOME", true, false, true},
      {"no HOME", false, false, false},
      {"root with another user's HOME", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.homeOfAnotherUser && !IsRoot()) continue;
    TempDir dir, home;
    WriteFile(dir / "installed", "");
    if (c.homeOfAnotherUser) {
      ASSERT_EQ(chown(home.path().c_str(), 65534, 65534), 0);
    }
    const std::string env =
        "env -i " + (c.withHome ? "HOME=" + testmedia::Quote(home.path()) + " " : std::string());
    RunProbe(dir, "probe " + testmedia::Quote(dir / "missing.mp4"), "timeout 60 " + env);
    EXPECT_FALSE(fs::exists(dir / "convert.log"));
    const fs::path state = fs::path(home.path()) / ".local/state/quorvid";
    EXPECT_EQ(ReadFile(state / "convert.log").find("missing.mp4") != std::string::npos,
              c.logged);
    if (c.homeOfAnotherUser) {
      EXPECT_FALSE(fs::exists(fs::path(home.path()) / ".local"));
    }
  }
}

}  // namespace
