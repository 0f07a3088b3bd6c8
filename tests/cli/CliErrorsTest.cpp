// SPDX-License-Identifier: GPL-3.0-or-later
// CliErrorsTest.cpp - what tolvix-cli refuses, with which exit status and
// which one-line message, and that a refusal converts nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "CliProcess.h"
#include "LimitCases.h"

using namespace clitest;

namespace {

// Runs tolvix-cli on input it must turn down and checks the exit status, stderr and, in places,
// stdout and the output folder. Two statuses divide the cases: 2 when the command line itself is
// refused, 1 when the options pass but no given file can be converted. The limit tests lean on
// that split by passing a file that does not exist, so status 1 proves that the size and bit rate
// were accepted. Tables supply the cases, some written here and some from limitcases, and each
// test makes its own temporary folder. The last test checks the help text, which ends with status
// 0.
struct UsageCase {
  std::vector<std::string> args;  // "@FILE" stands for an existing file, "@DIR" for a folder
  // Looked up as a substring, so a row may give only the part that tells its refusal from others.
  std::string message;            // expected in stderr
};

class CliUsageErrors : public ::testing::TestWithParam<UsageCase> {};

// Every usage error ends with status 2 before any file is looked at or made.
TEST_P(CliUsageErrors, RefusedWithStatus2AndOneLine) {
  TempDir tmp;
  // The file exists but holds a single byte that is no video. If the options were wrongly
  // accepted, the run would go on to the file and could not end with status 2 on its account.
  std::string file = tmp / "in.avi";
  std::ofstream(file) << "x";
  fs::create_directory(fs::path(tmp.path()) / "out");
  std::vector<std::string> args;
  for (const auto& a : GetParam().args) {
    // Only an argument that equals the marker is replaced. "@DIR/none.srt" therefore goes through
    // as it stands and names a file that does not exist, which is what its row needs.
    if (a == "@FILE")
      args.push_back(file);
    else if (a == "@DIR")
      args.push_back(tmp / "out");
    else
      args.push_back(a);
  }
  Result r = RunCli(args, tmp.path());
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  // Exactly one newline: a second line, such as a usage hint, would fail every row.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  // With a start position of 0, rfind can match only at the very beginning, so this tests the
  // prefix of the message.
  EXPECT_EQ(r.err.rfind("tolvix-cli: ", 0), 0u) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_TRUE(ListFiles(fs::path(tmp.path()) / "out").empty());
}

// The expected wording is spelled out here, not taken from the program, so a change to the 3gp
// sizes or to their order must be made here too. One row below adds ", not 320x240" to it to check
// that the refused size is quoted.
const std::string k3gpList = "128x96, 176x144, 352x288, 704x576 or 1408x1152";

// Each row runs as a test of its own, numbered by its place, so a row put in the middle renumbers
// those after it. The bit rate rows sit at the edge: 2097151 x 1024 = 2147482624 still fits a
// signed 32-bit number, while 2097152 x 1024 = 2147483648 is one too many. "--end 5" with "--start
// 0:00:07" shows that times in different forms are compared by value yet quoted as typed, and
// "--end 0" alone is measured against a start of 0.
INSTANTIATE_TEST_SUITE_P(
    Table, CliUsageErrors,
    ::testing::Values(
        UsageCase{{}, "no input files"}, UsageCase{{"--output", "@DIR"}, "no input files"},
        UsageCase{{"--bogus", "@FILE"}, "unknown option '--bogus'"},
        UsageCase{{"@FILE", "--size"}, "--size needs a value"},
        UsageCase{{"--format", "avi", "@FILE"}, "--format must be 3gp, mp4 or hd"},
        UsageCase{{"--format", "MP4", "@FILE"}, "--format must be 3gp, mp4 or hd"},
        // 3gp: only the five sizes, the pair not reversed, whatever the order.
        UsageCase{{"--size", "320x240", "@FILE"}, k3gpList + ", not 320x240"},
        UsageCase{{"--size", "144x176", "--format", "3gp", "@FILE"}, k3gpList},
        UsageCase{{"--format=mp4", "--size", "640", "@FILE"}, "--size must be WIDTHxHEIGHT"},
        UsageCase{{"--format", "mp4", "--size", "0x240", "@FILE"}, "0x240 is too small"},
        UsageCase{{"--format", "hd", "--size", "-640x480", "@FILE"}, "--size must be"},
        UsageCase{{"--format", "hd", "--size", "640x480p", "@FILE"}, "--size must be"},
        UsageCase{{"--format", "hd", "--size", "16385x480", "@FILE"}, "too large for hd"},
        UsageCase{{"--format", "hd", "--size", "99999999999x480", "@FILE"}, "--size must be"},
        UsageCase{{"--bitrate", "abc", "@FILE"}, "--bitrate must be a whole number"},
        UsageCase{{"--bitrate", "0", "@FILE"}, "from 1 to 2097151 Kbps, not 0"},
        UsageCase{{"--bitrate", "-128", "@FILE"}, "--bitrate must be"},
        // 2097152 x 1024 no longer fits the engine's 32-bit bit rate.
        UsageCase{{"--bitrate", "2097152", "@FILE"}, "from 1 to 2097151"},
        UsageCase{{"--jobs", "0", "@FILE"}, "--jobs must be auto or a whole number from 1 to 64"},
        UsageCase{{"--jobs", "65", "@FILE"}, "--jobs must be"},
        UsageCase{{"--output", "/nonexistent-folder-xyz", "@FILE"}, "no such folder"},
        UsageCase{{"--output", "@FILE", "@FILE"}, "not a folder"},
        UsageCase{{"-x", "@FILE"}, "unknown option '-x'"},
        UsageCase{{"@FILE", "-s"}, "-s needs a value"},
        UsageCase{{"--stretch=yes", "@FILE"}, "--stretch takes no value"},
        UsageCase{{"--no-turn=yes", "@FILE"}, "--no-turn takes no value"},
        UsageCase{{"--progress=xml", "@FILE"}, "--progress must be auto, plain or json"},
        UsageCase{{"--from"}, "--from needs a value"},
        UsageCase{{"--from", "/nonexistent-list-xyz"},
                  "--from /nonexistent-list-xyz: No such file"},
        UsageCase{{"--from", "@DIR"}, "Is a directory"},
        // Times: seconds or hh:mm:ss.ms, and an end after the start.
        UsageCase{{"--start", "1:75", "@FILE"}, "--start must be seconds (75.5) or hh:mm:ss.ms"},
        UsageCase{{"--start", "-3", "@FILE"}, "--start must be seconds"},
        UsageCase{{"--end", "", "@FILE"}, "--end must be seconds"},
        UsageCase{{"--end", "1.2.3", "@FILE"}, "--end must be seconds"},
        UsageCase{{"--end", "5", "--start", "0:00:07", "@FILE"},
                  "--end 5 is not after --start 0:00:07"},
        UsageCase{{"--end", "0", "@FILE"}, "--end 0 is not after --start 0"},
        UsageCase{{"--subtitles", "", "@FILE"}, "--subtitles must be auto, off or a subtitle file"},
        UsageCase{{"--subtitles", "@DIR/none.srt", "@FILE"}, "none.srt: no such file"},
        UsageCase{{"--subtitles", "@DIR", "@FILE"}, ": not a file"},
        UsageCase{{"--subtitles", "auto", "--sub-size", "2.9", "@FILE"},
                  "--sub-size must be a percentage of the picture height from 3 to 20, not '2.9'"},
        UsageCase{{"--subtitles", "auto", "--sub-size", "8.25", "@FILE"}, "not '8.25'"},
        UsageCase{{"--subtitles", "auto", "--sub-size", "20.1", "@FILE"}, "not '20.1'"},
        UsageCase{{"--subtitles", "auto", "--sub-charset", "NO-SUCH-CODE", "@FILE"},
                  "--sub-charset: 'NO-SUCH-CODE' is not a text encoding this system knows"},
        UsageCase{{"--sub-size", "8", "@FILE"},
                  "--sub-size needs --subtitles auto or --subtitles FILE"},
        UsageCase{{"--sub-charset", "GBK", "--subtitles", "off", "@FILE"},
                  "--sub-charset needs --subtitles"},
        UsageCase{{"--sub-restyle", "@FILE"}, "--sub-restyle needs --subtitles"}));

// The format table's verdict on each row of the shared table: a refusal is a
// usage error that names the limit; an accepted size and bit rate go on to
// the files (here one that does not exist).
TEST(CliLimits, SizeAndBitRateGetTheFormatTablesVerdict) {
  TempDir tmp;
  // Indexed by the table's formatType, so the order matters: 0 is 3gp, 1 is mp4 and 2 is hd.
  const char* const names[] = {"3gp", "mp4", "hd"};
  for (const limitcases::LimitCase& c : limitcases::Table()) {
    const std::string size = limitcases::SizeText(c);
    SCOPED_TRACE(std::string(names[c.formatType]) + " " + size + " " +
                 std::to_string(c.bitRateKbps));
    // none.avi is never created. Accepted options thus end in a quick "no such file" with status
    // 1, and no row has to convert anything.
    Result r = RunCli({"--format", names[c.formatType], "--size", size, "--bitrate",
                       std::to_string(c.bitRateKbps), "--output", tmp.path(), tmp / "none.avi"},
                      tmp.path());
    if (c.accepted) {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("none.avi: no such file"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.status, 2) << r.err;
      // The reason comes from the table row, so the table and the program's wording have to change
      // together.
      EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    }
  }
}

// --size reads "WxH" in the one form the window reads too; a text that is
// no size is a usage error that quotes it.
TEST(CliLimits, SizeTextHasOneForm) {
  TempDir tmp;
  for (const limitcases::SizeForm& f : limitcases::SizeForms()) {
    SCOPED_TRACE(std::string("'") + f.text + "'");
    // The format is fixed to hd, so a form marked as readable must also be a size that hd accepts;
    // otherwise the run would end with status 2 for its limits, not for its form.
    Result r = RunCli(
        {"--format", "hd", "--size", f.text, "--output", tmp.path(), tmp / "none.avi"}, tmp.path());
    if (f.read) {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("none.avi: no such file"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.status, 2) << r.err;
      // The closing quote is part of the search, so the text must come back whole, with no blanks
      // trimmed and no tail cut off.
      EXPECT_NE(r.err.find(std::string("--size must be WIDTHxHEIGHT with whole numbers, not '") +
                           f.text + "'"),
                std::string::npos)
          << r.err;
    }
  }
}

struct FileCase {
  std::string name;     // what to pass: made by the test
  std::string message;  // expected in stderr
};

// A file that cannot be converted is named on a line of its own; with
// nothing left to convert the status is 1 and no destination appears.
TEST(CliFileErrors, EachBadFileIsReportedAndNothingIsMade) {
  TempDir tmp;
  fs::create_directory(fs::path(tmp.path()) / "out");
  // A folder with a video's extension: it must be handled as a folder, and the message says that
  // it holds no videos.
  fs::create_directory(fs::path(tmp.path()) / "folder.avi");
  // The extension is that of a video, so the refusal has to come from the content.
  std::ofstream(tmp / "notes.avi") << "this is not a video\n";
  // The temporary stream creates the file and closes it at once, leaving zero bytes.
  std::ofstream(tmp / "empty.mp4");
  // A source whose path does not fit the task record's 375 bytes.
  fs::path deep = tmp.path();
  // Four names of 100 letters with their separators add 404 bytes, which is over 375 however short
  // the temporary folder's path is. A single name that long could not be created, as Linux file
  // systems commonly stop at 255 bytes per name.
  for (int i = 0; i < 4; ++i) deep /= std::string(100, 'd');
  fs::create_directories(deep);
  std::ofstream(deep / "long.avi") << "x";

  const std::vector<FileCase> cases = {
      {tmp / "missing.avi", "missing.avi: no such file"},
      {tmp / "folder.avi", "folder.avi: no video files in this folder"},
      {tmp / "notes.avi", "notes.avi: not a video file the engine can read"},
      {tmp / "empty.mp4", "empty.mp4: not a video file the engine can read"},
      {(deep / "long.avi").string(), "path is too long"},
  };
  std::vector<std::string> args{"--output", tmp / "out"};
  // All bad files go into one run, which shows that the first failure does not keep the later
  // files from being reported.
  for (const auto& c : cases) args.push_back(c.name);
  Result r = RunCli(args, tmp.path());

  EXPECT_EQ(r.status, 1);
  // One line per file, five here, so a summary line on stderr would break this count. The cast
  // avoids comparing the signed result of std::count with an unsigned size.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), static_cast<long>(cases.size())) << r.err;
  // The order of the lines is not checked, only that each message is there.
  for (const auto& c : cases) EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message;
  EXPECT_TRUE(ListFiles(fs::path(tmp.path()) / "out").empty());
}

// The texts are matched with their exact spacing, so the help must not wrap inside one of them.
// The list of 3gp sizes stops after the fourth, which leaves the wording before the last size
// free. A new option is covered only once its text is added here.
TEST(CliHelp, DocumentsEveryOptionAndTheExitStatus) {
  TempDir tmp;
  for (const char* flag : {"--help", "-h"}) {
    Result r = RunCli({flag}, tmp.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty());
    for (const char* text : {"-f, --format 3gp|mp4|hd",
                             "-s, --size WxH",
                             "-b, --bitrate KBPS",
                             "-o, --output DIR",
                             "-j, --jobs N",
                             "-r, --recursive",
                             "--from LIST",
                             "--keep-aspect",
                             "--stretch",
                             "--no-turn",
                             "--progress=MODE",
                             "--start TIME",
                             "--end TIME",
                             "--subtitles auto|off|FILE",
                             "--sub-charset NAME",
                             "--sub-size PERCENT",
                             "--sub-restyle",
                             "clip.zh.srt",
                             "-V, --version",
                             "128x96, 176x144, 352x288, 704x576",
                             "default size 320x240",
                             "default size 640x360",
                             ".mp4, .3gp",
                             ".m4v",
                             "not_started",
                             "Ctrl-C",
                             "convert.log",
                             "Exit status",
                             "130"})
      EXPECT_NE(r.out.find(text), std::string::npos) << flag << " lacks " << text;
  }
}

}  // namespace
