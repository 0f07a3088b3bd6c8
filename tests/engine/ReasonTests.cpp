// SPDX-License-Identifier: GPL-3.0-or-later
// ReasonTests.cpp - TolvixLastError: the reason for the calling thread's last
// failed call, in the words of its log line, and nothing after a success.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "TolvixReasons.h"

#include "EngineTestUtil.h"

using namespace enginetest;

namespace {

// The log line that explains a reason: the job's file, then the same words.
void ExpectLogged(const std::string& src, const std::string& reason) {
  EXPECT_NE(EngineLogText().find("[" + src + "] " + reason + "\n"), std::string::npos)
      << "[" << src << "] " << reason;
}

TEST(LastError, EachFailureGivesItsReasonAndASuccessClearsIt) {
  TempDir dir;
  const std::string clip = VideoOnlyClip(15, 1);
  const std::string missing = dir / "missing.mp4";
  // A name in another codeset than UTF-8 still gives one line of UTF-8.
  const std::string latin1 = dir / "caf\xe9.mp4";
  const std::string full = dir / "full.mp4";
  fs::create_symlink("/dev/full", full);
  struct Case {
    std::string src, dest;
    int formatType, width, height;
    bool cancel;
    std::string reason;
    int32_t code;  // TolvixLastErrorCode; 0 for the checks every front end makes first
  } cases[] = {
      {missing, dir / "a.mp4", 1, 176, 144, false,
       "Cannot open source " + missing + ": No such file or directory", 21},
      {latin1, dir / "b.mp4", 1, 176, 144, false,
       "Cannot open source " + dir / "caf?.mp4: No such file or directory", 21},
      {clip, dir / "c.3gp", 0, 320, 240, false,
       "3GP takes 128x96, 176x144, 352x288, 704x576 or 1408x1152, not 320x240", 0},
      {clip, dir / "d.notaformat", 1, 176, 144, false,
       "No container format for the name " + dir / "d.notaformat", 70},
      {clip, dir / "e.mp4", 7, 176, 144, false, "There is no output profile 7", 0},
      {clip, full, 1, 176, 144, false,
       "Cannot write " + full + ": it is a link, and a conversion writes only a file of its own",
       52},
      {clip, dir / "f.mp4", 1, 176, 144, true, "Cancelled", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    ProgressRecorder rec{MakeTask(c.src, c.dest, c.formatType, c.width, c.height)};
    rec.task.cancelFlag = c.cancel;
    ASSERT_EQ(rec.Run(), 0);
    EXPECT_EQ(std::string(TolvixLastError()), c.reason);
    EXPECT_EQ(TolvixLastErrorCode(), c.code);
    if (c.src != latin1) ExpectLogged(c.src, c.reason);

    fs::remove(dir / "good.mp4");
    TaskItem good = MakeTask(clip, dir / "good.mp4", 1, 176, 144);
    ASSERT_EQ(ConvertVideo(&good, nullptr, &good), 1);
    EXPECT_STREQ(TolvixLastError(), "");
    EXPECT_EQ(TolvixLastErrorCode(), 0);
  }

  EXPECT_EQ(IsValidFormat(missing.c_str()), 0);
  EXPECT_EQ(std::string(TolvixLastError()),
            "Cannot open source " + missing + ": No such file or directory");
  EXPECT_EQ(IsValidFormat(clip.c_str()), 1);
  EXPECT_STREQ(TolvixLastError(), "");
  EXPECT_EQ(IsValidFormat(nullptr), 0);
  EXPECT_STRNE(TolvixLastError(), "");
}

// Each thread reads its own reason, however the calls of other threads
// interleave with its own.
TEST(LastError, EachThreadSeesItsOwnReason) {
  TempDir dir;
  const std::string clip = VideoOnlyClip(15, 1);
  struct Job {
    TaskItem task;
    bool check;  // a source check instead of a conversion
    std::string expected;
    std::string seen = {};
    int rounds = 0;
  };
  std::vector<Job> jobs = {
      {MakeTask(dir / "none.mp4", dir / "a.mp4", 1, 176, 144), false,
       "Cannot open source " + dir / "none.mp4" + ": No such file or directory"},
      {MakeTask(clip, dir / "b.3gp", 0, 100, 100), false,
       "3GP takes 128x96, 176x144, 352x288, 704x576 or 1408x1152, not 100x100"},
      {MakeTask(clip, dir / "c.mp4", 1, 176, 144), false, ""},
      {MakeTask(dir / "other.mp4", "", 0, 0, 0), true,
       "Cannot open source " + dir / "other.mp4" + ": No such file or directory"},
  };
  std::vector<std::thread> threads;
  for (Job& job : jobs)
    threads.emplace_back([&job] {
      // Several rounds, so that the calls of the threads overlap.
      for (; job.rounds < 3; ++job.rounds) {
        if (job.check) {
          IsValidFormat(job.task.srcFile);
        } else {
          fs::remove(job.task.destFile);  // a destination that holds data is refused
          ConvertVideo(&job.task, nullptr, &job.task);
        }
        const char* first = TolvixLastError();
        std::this_thread::yield();
        // Still the same text: other threads' calls do not touch it.
        job.seen = first;
        if (job.seen != job.expected || std::string(TolvixLastError()) != job.seen) return;
      }
    });
  for (auto& t : threads) t.join();
  for (const Job& job : jobs) {
    EXPECT_EQ(job.seen, job.expected);
    EXPECT_EQ(job.rounds, 3) << job.expected;
  }
  // A thread that never called the engine has no reason.
  std::string fresh = "x";
  std::thread([&fresh] { fresh = TolvixLastError(); }).join();
  EXPECT_EQ(fresh, "");
}

}  // namespace

// The options record: a null record or a default one converts as
// ConvertVideo does; a record of a newer engine is taken while what this one
// does not know is left at zero, and refused once it asks for any of it.
TEST(Options, TheRecordIsReadByItsVersionAndSize) {
  TempDir dir;
  const std::string clip = VideoOnlyClip(15, 1);
  struct Longer {
    TolvixOptions known;
    uint32_t unknownField;
  };
  const std::string unknownVersion =
      "The conversion options are of a version this engine does not know";
  const std::string cannot = "The conversion options ask for something this engine cannot do";
  struct Case {
    const char* name;
    TolvixOptions options;
    uint32_t unknownField;  // written past this engine's record (a newer caller's)
    bool longer;
    std::string reason;  // empty: converts
  };
  const TolvixOptions defaults = tolvix::DefaultOptions();
  TolvixOptions oldVersion = defaults;
  oldVersion.version = TOLVIX_OPTIONS_VERSION + 1;
  TolvixOptions tooShort = defaults;
  tooShort.structSize = 4;
  TolvixOptions unknownFlag = defaults;
  unknownFlag.flags = 0x80000000u;
  const Case cases[] = {
      {"defaults", defaults, 0, false, ""},
      {"a newer caller's longer record, its field unused", defaults, 0, true, ""},
      {"a newer caller's longer record asking for more", defaults, 1, true, cannot},
      {"another version", oldVersion, 0, false, unknownVersion},
      {"shorter than its head", tooShort, 0, false, unknownVersion},
      {"a flag this engine does not know", unknownFlag, 0, false, cannot},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dest = dir / ("out-" + std::to_string(row++) + ".mp4");
    TaskItem task = MakeTask(clip, dest, 1, 176, 144);
    // Zeroed whole: the padding behind the extra field is part of the record.
    Longer record;
    std::memset(&record, 0, sizeof record);
    record.known = c.options;
    record.unknownField = c.unknownField;
    if (c.longer) record.known.structSize = sizeof record;
    const int32_t result = ConvertVideoWith(&task, &record.known, nullptr, &task);
    if (c.reason.empty()) {
      EXPECT_EQ(result, 1) << TolvixLastError();
      EXPECT_TRUE(fs::exists(dest));
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(std::string(TolvixLastError()), c.reason);
      EXPECT_FALSE(fs::exists(dest));
    }
  }
  TaskItem plain = MakeTask(clip, dir / "null.mp4", 1, 176, 144);
  EXPECT_EQ(ConvertVideoWith(&plain, nullptr, nullptr, &plain), 1) << TolvixLastError();
}

// Every reason the engine's sources can give has its code, so that no new
// failure reaches a front end without one; and each line finds its own code,
// with its details, also where a path holds the table's own words.
TEST(ReasonCodes, EveryFailureOfTheSourcesIsInTheTableAndFindsItsCode) {
  std::set<std::string> tabled;
  std::set<int32_t> codes;
  for (const tolvix::ReasonPattern& p : tolvix::kReasonPatterns) {
    EXPECT_TRUE(tabled.insert(p.words).second) << "twice: " << p.words;
    EXPECT_GT(p.code, 0);
    codes.insert(p.code);
  }
  // The words of each Fail("...") call, its string pieces joined.
  const std::regex call(R"re(Fail\(\s*((?:"(?:[^"\\]|\\.)*"\s*)+))re");
  const std::regex piece(R"re("((?:[^"\\]|\\.)*)")re");
  int found = 0;
  for (const auto& entry : fs::directory_iterator(QUORVID_ENGINE_SOURCES)) {
    if (entry.path().extension() != ".cpp") continue;
    std::ifstream in(entry.path());
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
      const std::string pieces = (*it)[1];
      std::string words;
      for (std::sregex_iterator p(pieces.begin(), pieces.end(), piece); p != end; ++p)
        words += (*p)[1];
      if (words == "%s") continue;  // a line made elsewhere (the profile checks)
      ++found;
      EXPECT_TRUE(tabled.count(words)) << entry.path().filename() << ": " << words;
    }
  }
  EXPECT_GT(found, 40);

  struct Line {
    std::string line;
    int32_t code;
    std::vector<std::string> fields;
  };
  const Line lines[] = {
      {"The source ends at 3.7 s of its 8.0 s", 33, {"3.7", "8.0"}},
      {"Reading the source failed at 2.0 s of its 9.5 s: Invalid data", 31,
       {"2.0", "9.5", "Invalid data"}},
      {"Reading the source failed at 2.0 s: End of file", 32, {"2.0", "End of file"}},
      {"Cannot create /tmp/a: it names a folder, not a file", 50, {"/tmp/a"}},
      {"Cannot create /tmp/x: it names a folder: Permission denied", 51,
       {"/tmp/x: it names a folder", "Permission denied"}},
      {"Source /v/a: b.mp4 has pictures of 9000x9000: larger than 8192x8192", 25,
       {"/v/a: b.mp4", "9000", "9000", "8192", "8192"}},
      {"Out of memory while opening the h263 encoder", 3, {"h263"}},
      {"Out of memory", 2, {}},
      {"The source ends at 5.2 s, before the end of the part to convert at 8.0 s", 93,
       {"5.2", "8.0"}},
      {"The start at 12.500 s lies past the end of the clip at 12.000 s", 92,
       {"12.500", "12.000"}},
      {"The subtitle size 2.9 % is outside 3 % to 20 % of the picture height", 112,
       {"2.9", "3", "20"}},
      {"The source ends at x s of its 8.0 s", 0, {}},
      {"stand-in: failed after step 3", 0, {}},
      {"", 0, {}},
  };
  for (const Line& l : lines) {
    SCOPED_TRACE(l.line);
    std::vector<std::string> fields{"left over"};
    EXPECT_EQ(tolvix::ReasonCode(l.line, &fields), l.code);
    EXPECT_EQ(fields, l.fields);
  }
  // A very long path is not searched at length: it is a line without a code.
  EXPECT_EQ(tolvix::ReasonCode("Cannot create " + std::string(5000, 'a') + ": x"), 0);
}
