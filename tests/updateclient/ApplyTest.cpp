// SPDX-License-Identifier: GPL-3.0-or-later
// ApplyTest.cpp - download into the staging folder, verify, back up, replace
// atomically, roll back; progress, status texts and cancelling.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "Install.h"
#include "UpdateTestSupport.h"

using namespace updatetest;

namespace {

class ApplyTest : public UpdateFixture {
 protected:
  // Runs a whole update as the updater does: check, then DoUpdate.
  bool Update(const std::string& manifestUrl, int expectedFound = -2) {
    UpdateProcess up(manifestUrl, &bar, &label, Options());
    int found = CheckCount(up);
    if (expectedFound != -2) {
      EXPECT_EQ(found, expectedFound);
    }
    bool applied = false;
    return found > 0 && UpdateFailure(up, &applied).empty() && applied;
  }

  // Files in the program folder whose names mark a temporary copy.
  std::vector<std::string> TempLeftovers() {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(app.path()))
      if (e.path().filename().string().rfind(".qtmp-", 0) == 0) out.push_back(e.path());
    return out;
  }

  const std::string elf_ = std::string(
                               "\x7f"
                               "ELF",
                               4) +
                           Content(2000, 5);
};

TEST_F(ApplyTest, NewAndChangedFilesAreReplacedWithBackupsAndModes) {
  WriteFile(Installed("keep.sh"), "#!/bin/sh\necho old\n");
  chmod(Installed("keep.sh").c_str(), 0750);
  WriteFile(Installed("data.txt"), "old data");
  chmod(Installed("data.txt").c_str(), 0640);
  std::string url = Publish({{"keep.sh", "#!/bin/sh\necho new\n"},
                             {"data.txt", "new data"},
                             {"NewProgram", elf_},
                             {"new-script", "#!/bin/sh\n"},
                             {"new.txt", "plain"}});
  ASSERT_TRUE(Update(url, 5));

  EXPECT_EQ(ReadFile(Installed("keep.sh")), "#!/bin/sh\necho new\n");
  EXPECT_EQ(ReadFile(Installed("NewProgram")), elf_);
  // The installed file's bits are kept; new programs become executable.
  EXPECT_EQ(ModeOf(Installed("keep.sh")), 0750u);
  EXPECT_EQ(ModeOf(Installed("data.txt")), 0640u);
  EXPECT_NE(ModeOf(Installed("NewProgram")) & 0100, 0u);
  EXPECT_NE(ModeOf(Installed("new-script")) & 0100, 0u);
  EXPECT_EQ(ModeOf(Installed("new.txt")) & 0111, 0u);
  // Backups hold the replaced versions with their bits; new files have none.
  EXPECT_EQ(ReadFile(Backup("keep.sh")), "#!/bin/sh\necho old\n");
  EXPECT_EQ(ModeOf(Backup("keep.sh")), 0750u);
  EXPECT_EQ(ReadFile(Backup("data.txt")), "old data");
  for (const char* f : {"NewProgram", "new-script", "new.txt"})
    EXPECT_FALSE(fs::exists(Backup(f))) << f;
  // The staging folder is emptied, the folders stay.
  EXPECT_TRUE(fs::is_directory(app / "update"));
  EXPECT_TRUE(fs::is_empty(app / "update"));
  EXPECT_TRUE(TempLeftovers().empty());

  // Nothing differs any more.
  UpdateProcess again(url, nullptr, nullptr, Options());
  EXPECT_EQ(again.CheckUpdate(), 0);
}

TEST_F(ApplyTest, StatusTextsAndBarInUnitsOfKibibytes) {
  std::string url = Publish({{"one.bin", Content(3000, 1)},
                             {"dir/two.bin", Content(5000, 2)},
                             {"three.bin", Content(100, 3)}});
  ASSERT_TRUE(Update(url, 3));
  EXPECT_EQ(label.captions, (std::vector<std::string>{
                                "正在获取更新信息...", "正在核对更新信息...", "正在核对更新文件...",
                                "正在下载更新文件...", "正在下载第1个文件：one.bin...",
                                "正在下载第2个文件：two.bin...", "正在下载第3个文件：three.bin...",
                                "正在核对更新文件...", "正在应用更新文件..."}));
  EXPECT_EQ(bar.max, 8100 / 1024);
  EXPECT_EQ(bar.position, 8100 / 1024);
  // After the check's reset to 0 the bar only moves forward.
  for (size_t i = 1; i < bar.positions.size(); i++)
    EXPECT_LE(bar.positions[i - 1], bar.positions[i]);
  EXPECT_LE(bar.positions.back(), bar.max);
}

TEST_F(ApplyTest, VerifiedStagedFilesAreAppliedWithoutDownloading) {
  std::string url = Publish({{"a.bin", "AAA"}, {"b/c.bin", "CCC"}});
  WriteFile(Staged("a.bin"), "AAA");
  WriteFile(Staged("b/c.bin"), "CCC");
  ASSERT_TRUE(Update(url, 2));
  EXPECT_EQ(server.Count("GET", "/files/a.bin") + server.Count("GET", "/files/b/c.bin"), 0);
  EXPECT_EQ(ReadFile(Installed("b/c.bin")), "CCC");
}

TEST_F(ApplyTest, OneWrongStagedFileDownloadsEveryFileAndStaleBytesAreDropped) {
  std::string url = Publish({{"a.bin", "AAA"}, {"b.bin", "short"}});
  WriteFile(Staged("a.bin"), "AAA");
  WriteFile(Staged("b.bin"), "a much longer stale download " + Content(5000, 1));
  ASSERT_TRUE(Update(url, 2));
  EXPECT_EQ(server.Count("GET", "/files/a.bin"), 1);
  EXPECT_EQ(ReadFile(Installed("b.bin")), "short");
}

TEST_F(ApplyTest, SubFoldersAreMadeUnderAllThreeRoots) {
  WriteFile(Installed("x/y/z.txt"), "old");
  server.Put("/f/z", "new");
  server.Put("/3gp/update.txt", server.Url("/f/z") + " x\\y\\z.txt " + Md5Of("new") + "\n");
  ASSERT_TRUE(Update(server.Url("/3gp/update.txt"), 1));
  EXPECT_EQ(ReadFile(Installed("x/y/z.txt")), "new");
  EXPECT_EQ(ReadFile(Backup("x/y/z.txt")), "old");
  EXPECT_TRUE(fs::is_directory(app / "update/x/y"));
}

TEST_F(ApplyTest, NamesAsLongAsAManifestFieldAllowsAreReplaced) {
  const std::string name(250, 'n');
  WriteFile(Installed(name), "old");
  server.Put("/f/long", "new");
  server.Put("/3gp/update.txt", server.Url("/f/long") + " " + name + " " + Md5Of("new") + "\n");
  ASSERT_TRUE(Update(server.Url("/3gp/update.txt"), 1));
  EXPECT_EQ(ReadFile(Installed(name)), "new");
  EXPECT_EQ(ReadFile(Backup(name)), "old");
}

TEST_F(ApplyTest, NotFoundForTheSecondOfThreeTouchesNothingInstalled) {
  WriteFile(Installed("a.txt"), "old a");
  WriteFile(Installed("b.txt"), "old b");
  server.Put("/f/a", "new a");
  server.Put("/f/c", "new c");
  server.Put("/3gp/update.txt", server.Url("/f/a") + " a.txt " + Md5Of("new a") + "\n" +
                                    server.Url("/f/b") + " b.txt " + Md5Of("new b") + "\n" +
                                    server.Url("/f/c") + " c.txt " + Md5Of("new c") + "\n");
  // The check itself needs a size for b: answer HEAD, fail GET.
  server.Route("/f/b", [](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "HEAD") {
      res.set_content("new b", "text/plain");
    } else {
      res.status = 404;
    }
  });
  EXPECT_FALSE(Update(server.Url("/3gp/update.txt"), 3));
  EXPECT_EQ(ReadFile(Staged("a.txt")), "new a");
  EXPECT_EQ(ReadFile(Installed("a.txt")), "old a");
  EXPECT_EQ(ReadFile(Installed("b.txt")), "old b");
  EXPECT_FALSE(fs::exists(Installed("c.txt")));
  EXPECT_EQ(server.Count("GET", "/f/c"), 0);
  EXPECT_FALSE(fs::exists(app / "bakup"));
}

// Every installed file is backed up before the first is replaced: a backup
// that cannot be made (a folder stands where the third file is) stops the
// apply with nothing replaced and no spare backup left behind.
TEST_F(ApplyTest, ABackupThatCannotBeMadeReplacesNothing) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 1; i <= 5; i++) {
    std::string name = "f" + std::to_string(i) + ".txt";
    files.emplace_back(name, "new " + std::to_string(i));
    if (i != 3) WriteFile(Installed(name), "old " + std::to_string(i));
  }
  fs::create_directories(Installed("f3.txt"));
  WriteFile(Installed("f3.txt") + "/inside", "untouched");
  std::string url = Publish(files);
  UpdateProcess up(url, &bar, &label, Options());
  ASSERT_EQ(up.CheckUpdate(), 5);
  const std::string failure = UpdateFailure(up);
  EXPECT_EQ(failure.substr(0, failure.find('\n')), "应用更新文件失败！");
  EXPECT_NE(failure.find("Cannot back up \"f3.txt\""), std::string::npos) << failure;
  EXPECT_NE(failure.find("no file was replaced"), std::string::npos) << failure;
  for (int i : {1, 2, 4, 5})
    EXPECT_EQ(ReadFile(Installed("f" + std::to_string(i) + ".txt")), "old " + std::to_string(i))
        << i;
  EXPECT_EQ(ReadFile(Installed("f3.txt") + "/inside"), "untouched");
  for (int i = 1; i <= 5; i++) {
    std::string name = "f" + std::to_string(i) + ".txt";
    EXPECT_EQ(ReadFile(Staged(name)), "new " + std::to_string(i)) << "staged file stays";
    EXPECT_FALSE(fs::exists(Backup(name))) << name;
  }
  EXPECT_FALSE(fs::exists(Staged(".quorvid-journal")));
  EXPECT_TRUE(TempLeftovers().empty());
  EXPECT_NE(LastLogLine().find("Cannot back up"), std::string::npos);
}

// A replacement that fails at the third of five puts the first three back
// from their backups (which go), leaves the fourth and fifth as they were,
// and keeps every staged file.
TEST_F(ApplyTest, FailureAtTheThirdOfFiveRestoresTheFirstThree) {
  std::vector<InstallEntry> entries;
  for (int i = 1; i <= 5; i++) {
    std::string name = "f" + std::to_string(i) + ".txt";
    WriteFile(Installed(name), "old " + std::to_string(i));
    if (i != 3) WriteFile(Staged(name), "new " + std::to_string(i));  // the third is missing
    entries.push_back({name, Md5Of("new " + std::to_string(i))});
  }
  std::atomic<bool> cancelled{false};
  std::string reason;
  EXPECT_FALSE(InstallEntries(FolderTree(app.path()), entries, cancelled, -1, &reason));
  EXPECT_NE(reason.find("Cannot replace \"f3.txt\""), std::string::npos) << reason;
  EXPECT_NE(reason.find("were put back"), std::string::npos) << reason;
  for (int i = 1; i <= 5; i++) {
    std::string name = "f" + std::to_string(i) + ".txt";
    EXPECT_EQ(ReadFile(Installed(name)), "old " + std::to_string(i)) << name;
    EXPECT_FALSE(fs::exists(Backup(name))) << name;
    EXPECT_EQ(fs::exists(Staged(name)), i != 3) << name;
  }
  EXPECT_FALSE(fs::exists(Staged(".quorvid-journal")));
  EXPECT_TRUE(TempLeftovers().empty());
}

// A list made by hand that names a file twice is refused before anything
// is touched: the second backup would hold the first one's new version.
TEST_F(ApplyTest, AListThatNamesAFileTwiceIsRefused) {
  WriteFile(Installed("a.txt"), "old");
  WriteFile(Staged("a.txt"), "new");
  std::atomic<bool> cancelled{false};
  std::string reason;
  EXPECT_FALSE(InstallEntries(FolderTree(app.path()),
                              {{"a.txt", Md5Of("new")}, {"a.txt", Md5Of("new")}}, cancelled, -1,
                              &reason));
  EXPECT_NE(reason.find("twice"), std::string::npos) << reason;
  EXPECT_EQ(ReadFile(Installed("a.txt")), "old");
  EXPECT_FALSE(fs::exists(app / "bakup"));
}

TEST_F(ApplyTest, FailedApplyOfAnUnwritableFolderRestoresWhatWasDone) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  WriteFile(Installed("a.txt"), "old a");
  WriteFile(Installed("locked/b.txt"), "old b");
  std::string url = Publish({{"a.txt", "new a"}, {"locked/b.txt", "new b"}});
  chmod((app / "locked").c_str(), 0555);
  EXPECT_FALSE(Update(url, 2));
  chmod((app / "locked").c_str(), 0755);
  EXPECT_EQ(ReadFile(Installed("a.txt")), "old a");
  EXPECT_EQ(ReadFile(Installed("locked/b.txt")), "old b");
  EXPECT_TRUE(TempLeftovers().empty());
}

TEST_F(ApplyTest, TwoUpdatesInARowKeepTheVersionBeforeTheSecond) {
  WriteFile(Installed("app.bin"), "version 1");
  ASSERT_TRUE(Update(Publish({{"app.bin", "version 2"}}), 1));
  ASSERT_TRUE(Update(Publish({{"app.bin", "version 3"}}), 1));
  EXPECT_EQ(ReadFile(Installed("app.bin")), "version 3");
  EXPECT_EQ(ReadFile(Backup("app.bin")), "version 2");
}

TEST_F(ApplyTest, WrongDigestAfterDownloadInstallsNothing) {
  WriteFile(Installed("a.txt"), "old");
  server.Put("/f/a", "tampered");
  server.Put("/3gp/update.txt", server.Url("/f/a") + " a.txt " + Md5Of("genuine") + "\n");
  UpdateProcess up(server.Url("/3gp/update.txt"), &bar, &label, Options());
  ASSERT_EQ(up.CheckUpdate(), 1);
  const std::string failure = UpdateFailure(up);
  EXPECT_EQ(ReadFile(Installed("a.txt")), "old");
  // A download that does not match is of no use: it goes at once.
  EXPECT_FALSE(fs::exists(Staged("a.txt")));
  EXPECT_EQ(failure,
            "更新文件校验失败！\nThe download of \"a.txt\" does not match the digest "
            "the update information lists");
}

// The test server takes no route that captures: a closure over a test's
// local would be read by the server's thread after the test has ended.
namespace {
auto ClosureOverALocal() {
  std::string body;
  return [&body](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "text/plain");
  };
}
auto ClosureWithData() {
  int local = 0;
  return [&local](const int&, const httplib::Request&, httplib::Response&) { local++; };
}
auto PlainRoute() {
  return [](const httplib::Request&, httplib::Response&) {};
}
template <class Answer>
constexpr bool kRoutes = requires(LocalHttpServer& s, Answer a) {
  s.Route("/x", a);
};
template <class Answer>
constexpr bool kRoutesWithData = requires(LocalHttpServer& s, Answer a) {
  s.Route("/x", 1, a);
};
static_assert(!kRoutes<decltype(ClosureOverALocal())>);
static_assert(!kRoutesWithData<decltype(ClosureWithData())>);
static_assert(kRoutes<decltype(PlainRoute())>);
}  // namespace

// Each download is capped by the size the check was told: a longer body
// fails, whether the server announces it or not, and the part already
// written is removed.
TEST_F(ApplyTest, ADownloadLongerThanItsListedSizeFailsAndIsRemoved) {
  const std::string body = Content(300 * 1024, 9);
  struct Case {
    const char* what;
    bool announced;  // the GET carries its true length
  } cases[] = {{"length announced", true}, {"length not announced", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Installed("a.bin"), "old");
    const std::string path = std::string("/f/") + (c.announced ? "announced" : "chunked");
    struct Served {
      std::string body;
      bool announced;
    };
    server.Route(path, Served{body, c.announced},
                 [](const Served& s, const httplib::Request& req, httplib::Response& res) {
                   if (req.method == "HEAD") {  // the listed size
                     res.set_content(s.body.substr(0, 1000), "application/octet-stream");
                   } else if (s.announced) {
                     res.set_content(s.body, "application/octet-stream");
                   } else {
                     // The client gives up once it has more than the listed
                     // size: this may still be writing after the test ended.
                     res.set_chunked_content_provider(
                         "application/octet-stream", [&s](size_t offset, httplib::DataSink& sink) {
                           if (offset >= s.body.size()) {
                             sink.done();
                             return true;
                           }
                           return sink.write(s.body.data() + offset,
                                             std::min<size_t>(16384, s.body.size() - offset));
                         });
                   }
                 });
    server.Put("/3gp/update.txt", server.Url(path) + " a.bin " + Md5Of(body) + "\n");
    UpdateProcess up(server.Url("/3gp/update.txt"), &bar, &label, Options());
    ASSERT_EQ(up.CheckUpdate(), 1);
    EXPECT_EQ(up.fileList[0].size, 1000);
    const std::string failure = UpdateFailure(up);
    EXPECT_NE(failure.find("larger than the 1000 bytes listed"), std::string::npos) << failure;
    EXPECT_FALSE(fs::exists(Staged("a.bin")));
    EXPECT_EQ(ReadFile(Installed("a.bin")), "old");
  }
}

TEST_F(ApplyTest, StagedFileThatCannotBeCreatedLeavesTheUpdateWithAnError) {
  std::string url = Publish({{"a.txt", "new"}});
  fs::create_directories(Staged("a.txt"));  // a folder where the download goes
  UpdateProcess up(url, &bar, &label, Options());
  ASSERT_EQ(up.CheckUpdate(), 1);
  const std::string failure = UpdateFailure(up);
  EXPECT_EQ(failure.substr(0, failure.find('\n')), "无法创建更新文件！") << failure;
  EXPECT_FALSE(fs::exists(Installed("a.txt")));
  // Every failed update is logged, this one too.
  EXPECT_NE(LastLogLine().find("Update failed: Cannot create file"), std::string::npos);
}

TEST_F(ApplyTest, CancelDuringASlowDownloadStopsAtOnce) {
  WriteFile(Installed("big.bin"), "old");
  std::string body = Content(200 * 1024, 7);
  server.Slow("/f/big", body, 1024, std::chrono::milliseconds(20));  // about 4 s in all
  server.Put("/3gp/update.txt", server.Url("/f/big") + " big.bin " + Md5Of(body) + "\n");
  UpdateProcess* running = nullptr;
  UpdateOptions options = Options();
  // The updater's window pumps its events here; the cancel button is pressed
  // once a few kibibytes have arrived.
  options.idle = [&] {
    if (running && bar.position >= 4 && !running->cancelled) running->Cancel();
  };
  UpdateProcess up(server.Url("/3gp/update.txt"), &bar, &label, options);
  running = &up;
  ASSERT_EQ(up.CheckUpdate(), 1);
  bool applied = true;
  EXPECT_EQ(UpdateFailure(up, &applied), "") << "a cancel is no failure";
  EXPECT_FALSE(applied);
  EXPECT_EQ(label.captions.back(), "正在取消...");
  EXPECT_FALSE(fs::exists(Staged("big.bin"))) << "the part downloaded is removed";
  EXPECT_EQ(ReadFile(Installed("big.bin")), "old");
  EXPECT_FALSE(fs::exists(Backup("big.bin")));
}

TEST_F(ApplyTest, CancelFromAnotherThreadBreaksAManifestFetch) {
  // The converter's start-up check has no label and may be cancelled from
  // the window thread while it waits on a silent server.
  // A byte every 100 ms: never a read time-out, so only the cancel can end it early.
  server.Slow("/3gp/update.txt", "u f d\n#" + std::string(200, 'x'), 1,
              std::chrono::milliseconds(100));
  UpdateProcess up(server.Url("/3gp/update.txt"), nullptr, nullptr, Options());
  std::thread canceller([&] {
    while (server.Count("GET") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    up.Cancel();
  });
  EXPECT_EQ(CheckCount(up), -1);
  canceller.join();
}

// Every file below a folder with its content, links as "-> target".
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    if (e.is_symlink())
      files[rel] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      files[rel] = ReadFile(e.path());
  }
  return files;
}

TEST_F(ApplyTest, LinksBelowTheProgramFolderNeverCarryAWriteOutside) {
  struct Case {
    const char* what;
    std::function<void(const std::string& app, const std::string& outside)> plant;
    bool applied;
  };
  const Case cases[] = {
      {"a sub-folder of the program folder links elsewhere",
       [](const std::string& app, const std::string& outside) {
         fs::create_directory_symlink(outside + "/dir", app + "/sub");
       },
       false},
      {"a file left in update/ links elsewhere",
       [](const std::string& app, const std::string& outside) {
         fs::create_directories(app + "/update");
         fs::create_symlink(outside + "/victim.txt", app + "/update/a.txt");
       },
       true},
      {"a folder in update/ links elsewhere",
       [](const std::string& app, const std::string& outside) {
         fs::create_directories(app + "/update");
         fs::create_directory_symlink(outside + "/dir", app + "/update/sub");
       },
       true},
      {"update/ itself links elsewhere",
       [](const std::string& app, const std::string& outside) {
         fs::create_directory_symlink(outside + "/dir", app + "/update");
       },
       true},
      {"bakup/ links elsewhere",
       [](const std::string& app, const std::string& outside) {
         fs::create_directory_symlink(outside + "/dir", app + "/bakup");
       },
       true},
      {"the installed file itself is a link",
       [](const std::string& app, const std::string& outside) {
         fs::remove(app + "/a.txt");
         fs::create_symlink(outside + "/victim.txt", app + "/a.txt");
       },
       true},
  };
  std::string url = Publish({{"a.txt", "new a"}, {"sub/b.txt", "new b"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir folder, outside;
    WriteFile(outside / "victim.txt", "victim");
    WriteFile(outside / "dir/b.txt", "outside b");
    WriteFile(folder / "a.txt", "old a");
    c.plant(folder.path(), outside.path());
    const auto before = Snapshot(outside.path());

    UpdateOptions o;
    o.appDir = folder.path();
    UpdateProcess up(url, nullptr, nullptr, o);
    ASSERT_EQ(up.CheckUpdate(), 2);
    bool applied = false;
    const std::string failure = UpdateFailure(up, &applied);
    EXPECT_EQ(applied, c.applied) << failure;

    EXPECT_EQ(Snapshot(outside.path()), before) << "written outside the program folder";
    if (c.applied) {
      EXPECT_EQ(ReadFile(folder / "a.txt"), "new a");
      EXPECT_EQ(ReadFile(folder / "sub/b.txt"), "new b");
      for (const char* f : {"a.txt", "sub/b.txt", "update", "bakup", "bakup/a.txt"})
        EXPECT_FALSE(fs::is_symlink(folder / f)) << f;
    } else {
      EXPECT_EQ(ReadFile(folder / "a.txt"), "old a") << "rolled back";
    }
  }
}

}  // namespace
