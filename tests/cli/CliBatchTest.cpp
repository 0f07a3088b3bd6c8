// SPDX-License-Identifier: GPL-3.0-or-later
// CliBatchTest.cpp - long lists and hostile names: conversions start while
// the list is still coming, a file listed again is converted once, and every
// name on a plain line is escaped and names the file that is on disk. The
// conversions go through the stand-in engine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "CliJson.h"
#include "CliProcess.h"

using namespace clitest;
using nlohmann::json;

namespace {

const RunOptions kStandIn = StandIn();

size_t CountOf(const std::vector<json>& lines, const std::string& state) {
  return std::count_if(lines.begin(), lines.end(),
                       [&](const json& j) { return j.at("state") == state; });
}

// The list arrives through a pipe that stays open: the first file converts
// before the rest of the list is even written. Then 20,000 more entries of
// the same file and 5,000 other files follow; the same file is converted
// once, told once, and counted in the summary.
TEST(CliScale, ConvertsWhileTheListIsStillOpenAndTakesEachFileOnce) {
  TempDir tmp;
  const fs::path dir = tmp.path(), out = dir / "out", many = dir / "many";
  fs::create_directories(out);
  fs::create_directories(many);
  const std::string first = StandInFile(dir, "first", "steps=1,stepms=0");
  std::vector<std::string> others;
  for (int i = 0; i < 5000; ++i)
    others.push_back(StandInFile(many, "f" + std::to_string(i), "steps=1,stepms=0"));
  const std::string list = dir / "list";
  ASSERT_EQ(mkfifo(list.c_str(), 0600), 0);

  CliProcess p({"--progress=json", "--output", out.string(), "--from", list}, dir, kStandIn);
  std::ofstream writer(list, std::ios::binary);  // waits for the program to open it
  writer << first << '\0' << std::flush;
  ASSERT_TRUE(p.WaitForOutput("\"state\": \"converting\"", 60))
      << "nothing converts until the list ends: " << p.Stdout();
  for (int i = 0; i < 20000; ++i) writer << first << '\0';
  for (const std::string& o : others) writer << o << '\0';
  writer.close();
  Result r = p.Wait(300);

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("5001 converted, 20000 listed again"), std::string::npos) << r.err;
  std::vector<json> lines = JsonLines(r.out);
  EXPECT_EQ(CountOf(lines, "done"), 5001u);
  ASSERT_EQ(CountOf(lines, "skipped"), 1u);
  for (const json& j : lines)
    if (j.at("state") == "skipped") {
      EXPECT_EQ(j.at("file"), first);
      EXPECT_EQ(j.at("reason"), "listed more than once; each file is taken once");
    }
  EXPECT_EQ(ListFiles(out).size(), 5001u);
}

// A long list in a file: the last entry's check (a file the engine refuses)
// comes after the first conversion has started, not before everything.
TEST(CliScale, ChecksRunAsTheQueueGoes) {
  TempDir tmp;
  const fs::path dir = tmp.path(), out = dir / "out";
  fs::create_directories(out);
  std::string list;
  for (int i = 0; i < 5000; ++i) list += StandInFile(dir, "f" + std::to_string(i), "steps=0") + '\n';
  const std::string last = dir / "not a video.mp4";
  std::ofstream(last) << "text";
  list += last + '\n';
  std::ofstream(dir / "list") << list;

  Result r = RunCli({"--progress=json", "--output", out.string(), "--from", dir / "list"}, dir,
                    kStandIn);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("5000 converted, 1 skipped"), std::string::npos) << r.err;
  std::vector<json> lines = JsonLines(r.out);
  auto firstConverting = std::find_if(lines.begin(), lines.end(), [](const json& j) {
    return j.at("state") == "converting";
  });
  auto refused = std::find_if(lines.begin(), lines.end(),
                              [&](const json& j) { return j.at("file") == last; });
  ASSERT_NE(refused, lines.end());
  EXPECT_LT(firstConverting, refused) << "every file was checked before the first conversion";
  EXPECT_GT(std::count_if(lines.begin(), refused,
                          [](const json& j) { return j.at("state") == "done"; }),
            1000)
      << "the last file was checked before the others had converted";
}

// Undoes the escaping the plain lines use.
std::string Unescaped(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == 'n') out += '\n';
    else if (c == 't') out += '\t';
    else if (c == 'r') out += '\r';
    else if (c == 'e') out += '\x1b';
    else if (c == 'x') {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else out += c;
  }
  return out;
}

// Names with line ends, escape sequences and bytes that are not UTF-8 stay
// on their own line, escaped; the destination named is the file on disk.
TEST(CliNames, PlainLinesEscapeNamesAndNameTheRealFile) {
  TempDir tmp;
  const fs::path dir = tmp.path(), out = dir / "out";
  fs::create_directories(out);
  struct Case {
    std::string base, shown;
  } cases[] = {
      {"new\nline\n0 converted, 9 failed", "new\\nline\\n0 converted, 9 failed"},
      {"esc\x1b[2J\x1b]0;title\x07", "esc\\e[2J\\e]0;title\\x07"},
      {"tab\tcr\rdel\x7f", "tab\\tcr\\rdel\\x7f"},
      {"back\\slash\\x41", "back\\\\slash\\\\x41"},
      {"c1 csi \xc2\x9b" "31m", "c1 csi \\xc2\\x9b31m"},
      {"latin1 caf\xe9", "latin1 caf\\xe9"},
      {"中文 ok", "中文 ok"},
  };
  std::vector<std::string> args{"--progress=plain", "--jobs", "1", "--output", out.string()};
  for (const Case& c : cases) args.push_back(StandInFile(dir, c.base, "steps=1"));
  const std::string missing = dir / "gone\nmissing.mp4";
  args.push_back(missing);
  Result r = RunCli(args, dir, kStandIn);
  EXPECT_EQ(r.status, 1) << r.out << r.err;

  // No name forges a line: each is a progress line or the summary.
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(line.starts_with("[") || line.starts_with("7 converted, 1 skipped; ")) << line;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_NE(r.err.find("tolvix-cli: " + dir.string() + "/gone\\nmissing.mp4: no such file\n"),
            std::string::npos)
      << r.err;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string marker = "done       " + dir.string() + "/" + c.shown + " standin:steps=1.mp4 -> ";
    size_t at = r.out.find(marker);
    ASSERT_NE(at, std::string::npos) << r.out;
    at += marker.size();
    // The line ends with the file's size: " (12 B)".
    const std::string shownDest = r.out.substr(at, r.out.rfind(" (", r.out.find('\n', at)) - at);
    struct stat st;
    EXPECT_EQ(lstat(Unescaped(shownDest).c_str(), &st), 0) << "no such file: " << shownDest;
  }
}

}  // namespace
