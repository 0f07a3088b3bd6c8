// SPDX-License-Identifier: GPL-3.0-or-later
// CliInputsTest.cpp - where a batch's sources come from (folders, -r, --from
// lists and standard input), what tolvix-cli hands the engine (the format's
// fields, keep-aspect or stretch) and what it tells people and scripts (the
// reason of a failure, --progress=json, --version). The conversions go through
// the stand-in engine: these are the program's own rules, not the engine's.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "CliJson.h"
#include "CliProcess.h"

using namespace clitest;
using nlohmann::json;

namespace {

const RunOptions kStandIn = StandIn();

// The sources in the order the batch took them up.
std::vector<std::string> StartedFiles(const std::string& out) {
  std::vector<std::string> files;
  for (const json& j : JsonLines(out))
    if (j.at("state") == "converting" && j.at("progress") == 0.0)
      files.push_back(j.at("file").get<std::string>());
  return files;
}

// One job at a time, so that files start in the order the batch takes them.
std::vector<std::string> WithJson(std::vector<std::string> args, const fs::path& out) {
  args.insert(args.begin(), {"--progress=json", "--jobs", "1", "--output", out.string()});
  return args;
}

TEST(CliInputs, AFolderConvertsItsVideoFilesInNameOrder) {
  TempDir tmp;
  const fs::path lib = fs::path(tmp.path()) / "lib", out = fs::path(tmp.path()) / "out";
  for (const fs::path& d : {lib / "sub", lib / ".git", out}) fs::create_directories(d);
  const std::string b = StandInFile(lib, "b", "steps=1,record=1", ".MP4");
  const std::string a = StandInFile(lib, "a", "steps=1,record=1", ".Mkv");
  const std::string c = StandInFile(lib / "sub", "c", "steps=1,record=1", ".avi");
  StandInFile(lib, "notes", "steps=1,record=1", ".txt");
  StandInFile(lib, ".hidden", "steps=1,record=1", ".mp4");
  StandInFile(lib / ".git", "d", "steps=1,record=1", ".mp4");
  // A link to a file is that file; a link to a folder is not followed.
  const std::string z = (lib / "z standin:steps=1,record=1.mp4").string();
  fs::create_symlink(StandInFile(tmp.path(), "y", "steps=1,record=1"), z);
  fs::create_directory_symlink(lib / "sub", lib / "link");

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;
  } cases[] = {
      {{lib.string()}, {a, b, z}},
      {{"-r", lib.string() + "/"}, {a, b, c, z}},
      {{"--recursive", lib.string()}, {a, b, c, z}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args.front());
    for (const auto& f : ListFiles(out)) fs::remove(out / f);
    Result r = RunCli(WithJson(k.args, out), tmp.path(), kStandIn);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(StartedFiles(r.out), k.want) << r.out;
    EXPECT_EQ(ListFiles(out).size(), k.want.size());
  }
}

TEST(CliInputs, FromListsSplitAtNulOrAtLineEnds) {
  TempDir tmp;
  const fs::path dir = tmp.path(), out = dir / "out";
  fs::create_directory(out);
  const std::string one = StandInFile(dir, "one", "steps=1");
  const std::string two = StandInFile(dir, "two\nlines", "steps=1");
  const std::string three = StandInFile(dir, "three", "steps=1");

  struct Case {
    const char* what;
    std::string list;
    bool onStdin;
    std::vector<std::string> extra;  // arguments after the list
    std::vector<std::string> want;
  } cases[] = {
      {"NUL-separated, a line end inside a name", two + '\0' + one + '\0', false, {}, {two, one}},
      {"lines with CRLF and blank lines", one + "\r\n\n" + three + "\n", false, {}, {one, three}},
      {"no line end at the end, then an argument",
       three + "\n" + one,
       false,
       {two},
       {three, one, two}},
      {"standard input", one + "\n" + three + "\n", true, {}, {one, three}},
      {"standard input, NUL-separated", three + '\0' + two, true, {}, {three, two}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string listFile = dir / "list";
    std::ofstream(listFile, std::ios::binary) << c.list;
    RunOptions run = kStandIn;
    std::vector<std::string> args{"--from", c.onStdin ? "-" : listFile};
    if (c.onStdin) run.stdinFile = listFile;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Result r = RunCli(WithJson(args, out), tmp.path(), run);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(StartedFiles(r.out), c.want) << r.out;
  }
}

// Every line parses alone; each file starts, moves forward and ends once,
// with the engine's reason when it failed; strings survive any bytes.
TEST(CliProgressJson, OneObjectALineForEveryFile) {
  TempDir tmp;
  const fs::path dir = tmp.path();
  const std::string ok = StandInFile(dir, "ok", "steps=40,stepms=10");
  const std::string bad = StandInFile(dir, "bad", "steps=3,fail=1");
  const std::string odd = StandInFile(dir, "q\"uote\\back\ttab\xff", "steps=1");
  const std::string missing = dir / "missing.mp4";
  Result r = RunCli(WithJson({ok, bad, missing, odd}, dir), tmp.path(), kStandIn);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("2 converted, 1 failed, 1 skipped"), std::string::npos) << r.err;

  std::map<std::string, std::vector<json>> byFile;
  const std::set<std::string> states = {"converting", "done",        "failed",
                                        "cancelled",  "not_started", "skipped"};
  std::vector<json> lines = JsonLines(r.out);
  ASSERT_FALSE(lines.empty()) << r.out;
  for (const json& j : lines) {
    ASSERT_TRUE(j.is_object());
    // "file_hex" joins them only for a name that is not UTF-8.
    EXPECT_EQ(j.size(), j.contains("file_hex") ? 7u : 6u) << j;
    ASSERT_TRUE(j.at("file").is_string() && j.at("state").is_string() &&
                j.at("reason").is_string() && j.at("progress").is_number() &&
                j.at("output").is_string() && j.at("size").is_number_integer())
        << j;
    EXPECT_TRUE(states.count(j.at("state").get<std::string>())) << j;
    EXPECT_GE(j.at("progress"), 0.0);
    EXPECT_LE(j.at("progress"), 1.0);
    byFile[j.at("file").get<std::string>()].push_back(j);
  }
  ASSERT_EQ(byFile.size(), 4u) << r.out;

  const auto& okLines = byFile[ok];
  ASSERT_GE(okLines.size(), 3u) << "no progress between start and end: " << r.out;
  EXPECT_EQ(okLines.front().at("progress"), 0.0);
  EXPECT_EQ(okLines.back().at("state"), "done");
  EXPECT_EQ(okLines.back().at("progress"), 1.0);
  for (size_t i = 1; i < okLines.size(); ++i)
    EXPECT_GE(okLines[i].at("progress"), okLines[i - 1].at("progress"));

  EXPECT_EQ(byFile[bad].back().at("state"), "failed");
  EXPECT_EQ(byFile[bad].back().at("reason"), "stand-in: failed after step 3");
  ASSERT_EQ(byFile[missing].size(), 1u);
  EXPECT_EQ(byFile[missing][0].at("state"), "skipped");
  EXPECT_EQ(byFile[missing][0].at("reason"), "no such file");
  // The byte that is not UTF-8 arrives as U+FFFD, everything else as it was.
  std::string oddUtf8 = odd;
  oddUtf8.replace(oddUtf8.find('\xff'), 1, "\xEF\xBF\xBD");
  ASSERT_EQ(byFile.count(oddUtf8), 1u) << r.out;
  EXPECT_EQ(byFile[oddUtf8].back().at("state"), "done");
  for (const auto& [file, fileLines] : byFile)
    for (const json& j : fileLines) EXPECT_EQ(j.contains("file_hex"), file == oddUtf8) << j;
}

std::string Hex(const std::string& bytes) {
  std::string hex;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  return hex;
}

// Names that differ only in bytes that are not text read alike in "file";
// "file_hex" tells them apart, byte for byte, whatever the locale.
TEST(CliProgressJson, NamesThatAreNotUtf8StayDistinct) {
  TempDir tmp;
  const fs::path dir = tmp.path();
  const std::string ff = StandInFile(dir, "bad\xff", "steps=1");
  const std::string fe = StandInFile(dir, "bad\xfe", "steps=1");
  const std::string latin1 = dir / "caf\xe9 missing.mp4";
  for (const char* locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    setenv("LC_ALL", locale, 1);
    Result r = RunCli(WithJson({ff, fe, latin1}, dir), tmp.path(), kStandIn);
    unsetenv("LC_ALL");
    EXPECT_EQ(r.status, 1) << r.err;
    std::map<std::string, std::string> stateOf;  // by file_hex
    for (const json& j : JsonLines(r.out)) {
      ASSERT_TRUE(j.contains("file_hex")) << j;
      stateOf[j.at("file_hex").get<std::string>()] = j.at("state").get<std::string>();
    }
    EXPECT_EQ(stateOf, (std::map<std::string, std::string>{
                           {Hex(ff), "done"}, {Hex(fe), "done"}, {Hex(latin1), "skipped"}}))
        << r.out;
  }
}

TEST(CliFailures, TheFailedLineGivesTheEnginesReason) {
  TempDir tmp;
  const std::string bad = StandInFile(tmp.path(), "bad", "steps=3,fail=1");
  Result r = RunCli({"--output", tmp.path(), bad}, tmp.path(), kStandIn);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("[1/1] FAILED     " + bad + ": stand-in: failed after step 3"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("0 converted, 1 failed"), std::string::npos) << r.out;
}

// The record the engine gets: the format's defaults or what was given, the
// picture kept in shape unless --stretch is the last word, and the size
// turned to a portrait picture (TOLVIX_OPT_TURN_SIZE) unless --no-turn.
TEST(CliJobFields, FormatSizeBitRateAndAspect) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{}, "formatType=0\nwidth=128\nheight=96\nbitRate=131072\noptions=1\nflags=1\n"},
      {{"--stretch", "-f", "mp4"},
       "formatType=1\nwidth=320\nheight=240\nbitRate=196608\noptions=0\nflags=1\n"},
      {{"--stretch", "--keep-aspect", "--format=hd", "-s", "1280x720", "-b", "1000"},
       "formatType=2\nwidth=1280\nheight=720\nbitRate=1024000\noptions=1\nflags=1\n"},
      {{"-fhd"}, "formatType=2\nwidth=640\nheight=360\nbitRate=786432\noptions=1\nflags=1\n"},
      {{"-fhd", "--no-turn"},
       "formatType=2\nwidth=640\nheight=360\nbitRate=786432\noptions=1\n"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const fs::path out = fs::path(tmp.path()) / "out";
    fs::create_directory(out);
    std::vector<std::string> args = c.args;
    args.insert(args.end(),
                {"-o", out.string(), StandInFile(tmp.path(), "clip", "steps=1,record=1")});
    Result r = RunCli(args, tmp.path(), kStandIn);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto files = ListFiles(out);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ReadFile(out / files[0]), c.want) << testing::PrintToString(c.args);
  }
}

TEST(CliVersion, PrintsTheVersionAndExits) {
  TempDir tmp;
  for (const char* flag : {"--version", "-V"}) {
    Result r = RunCli({flag}, tmp.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex("tolvix-cli [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << r.out;
  }
}

}  // namespace
