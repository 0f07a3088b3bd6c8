// SPDX-License-Identifier: GPL-3.0-or-later
// FullDiskTest.cpp - updates on a program folder whose file system is full:
// a small tmpfs, mounted for the test (root only).
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cstring>

#include "UpdateTestSupport.h"

using namespace updatetest;

namespace {

constexpr int64_t kKiB = 1024;

class FullDiskTest : public UpdateFixture {
 protected:
  void SetUp() override {
    if (mount("tmpfs", app.path().c_str(), "tmpfs", 0, "size=2m,mode=0755") != 0)
      GTEST_SKIP() << "mounting a small tmpfs needs root: " << std::strerror(errno);
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount2(app.path().c_str(), MNT_DETACH);
  }

  int64_t FreeBytes() const {
    struct statvfs st {};
    statvfs(app.path().c_str(), &st);
    return static_cast<int64_t>(st.f_bavail) * st.f_frsize;
  }
  // Takes room until about `left` bytes are free.
  void LeaveFree(int64_t left) {
    WriteFile(app / "filler", std::string(static_cast<size_t>(FreeBytes() - left), 'f'));
  }
  bool JournalLeft() const { return fs::exists(Staged(".quorvid-journal")); }

  bool mounted_ = false;
};

// The apply backs every file up before it replaces one. A backup that does
// not fit stops it with nothing replaced; a replacement that does not fit
// puts back what was replaced, by renaming the backups, which needs no room.
// Either way every installed file is as it was, no spare backup takes room,
// the journal is gone and the reason says what happened.
TEST_F(FullDiskTest, AnApplyThatRunsOutOfRoomLeavesEveryFileAsItWas) {
  struct Case {
    const char* what;
    int64_t oldA, newA, oldB, newB, free;
    const char* reason;
  } cases[] = {
      // Today's fault: the first backup was skipped, the file replaced anyway.
      {"the first backup does not fit", 600 * kKiB, 10 * kKiB, 4 * kKiB, 4 * kKiB, 300 * kKiB,
       "Cannot back up \"a.bin\": No space left on device; no file was replaced"},
      {"the second replacement does not fit", 100 * kKiB, 100 * kKiB, 100 * kKiB, 900 * kKiB,
       350 * kKiB,
       "Cannot replace \"b.bin\": No space left on device; the files replaced were put back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(app.path())) fs::remove_all(e.path());
    const std::string oldA = Content(c.oldA, 'a'), newA = Content(c.newA, 'A');
    const std::string oldB = Content(c.oldB, 'b'), newB = Content(c.newB, 'B');
    WriteFile(Installed("a.bin"), oldA);
    WriteFile(Installed("b.bin"), oldB);
    // Verified downloads from an earlier run: the update goes straight to the apply.
    WriteFile(Staged("a.bin"), newA);
    WriteFile(Staged("b.bin"), newB);
    const std::string url = Publish({{"a.bin", newA}, {"b.bin", newB}});
    LeaveFree(c.free);

    UpdateProcess up(url, &bar, &label, Options());
    ASSERT_EQ(up.CheckUpdate(), 2);
    EXPECT_EQ(UpdateFailure(up), std::string("应用更新文件失败！\n") + c.reason);
    EXPECT_EQ(ReadFile(Installed("a.bin")), oldA);
    EXPECT_EQ(ReadFile(Installed("b.bin")), oldB);
    EXPECT_FALSE(fs::exists(Backup("a.bin")));
    EXPECT_FALSE(fs::exists(Backup("b.bin")));
    EXPECT_EQ(ReadFile(Staged("a.bin")), newA);
    EXPECT_FALSE(JournalLeft());
    EXPECT_NE(LastLogLine().find(c.reason), std::string::npos);
  }
}

// A download must fit with room to spare before it starts: a file listed at
// 3 GB, or one that would leave less than the margin free, is refused
// without a request, and nothing is staged.
TEST_F(FullDiskTest, ADownloadThatWouldFillTheDiskIsRefusedBeforeItStarts) {
  struct Case {
    const char* what;
    int64_t listed;
  } cases[] = {{"3 GB", 3000000000LL}, {"fits, but not with the margin", 1024 * kKiB}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Installed("a.bin"), "old");
    server.Route("/f/a", c.listed,
                 [](const int64_t& listed, const httplib::Request& req, httplib::Response& res) {
                   if (req.method != "HEAD") return;  // never asked for in this test
                   res.set_content_provider(
                       static_cast<size_t>(listed), "application/octet-stream",
                       [](size_t, size_t, httplib::DataSink&) { return false; });
                 });
    server.Put("/3gp/update.txt", server.Url("/f/a") + " a.bin " + Md5Of("new") + "\n");
    UpdateProcess up(server.Url("/3gp/update.txt"), &bar, &label, Options());
    ASSERT_EQ(up.CheckUpdate(), 1);
    const std::string failure = UpdateFailure(up);
    EXPECT_EQ(failure.substr(0, failure.find('\n')), "磁盘空间不足！") << failure;
    EXPECT_EQ(server.Count("GET", "/f/a"), 0);
    EXPECT_FALSE(fs::exists(Staged("a.bin")));
    EXPECT_EQ(ReadFile(Installed("a.bin")), "old");
  }
}

// A manifest that lists one file twice is refused as a whole: the second
// backup would overwrite the first with the new version.
TEST_F(FullDiskTest, AManifestNamingAFileTwiceTouchesNothing) {
  WriteFile(Installed("sub/a.txt"), "old");
  server.Put("/f/a1", "new 1");
  server.Put("/f/a2", "new 2");
  server.Put("/3gp/update.txt", server.Url("/f/a1") + " sub/a.txt " + Md5Of("new 1") + "\n" +
                                    server.Url("/f/a2") + " sub\\a.txt " + Md5Of("new 2") + "\n");
  UpdateProcess up(server.Url("/3gp/update.txt"), &bar, &label, Options());
  EXPECT_EQ(CheckCount(up), -1);
  EXPECT_EQ(server.Count("HEAD") + server.Count("GET", "/f/a1") + server.Count("GET", "/f/a2"), 0);
  EXPECT_EQ(ReadFile(Installed("sub/a.txt")), "old");
  EXPECT_FALSE(fs::exists(app / "bakup"));
  EXPECT_NE(LastLogLine().find("names \"sub/a.txt\" twice"), std::string::npos);
}

}  // namespace
