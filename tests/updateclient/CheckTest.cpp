// SPDX-License-Identifier: GPL-3.0-or-later
// CheckTest.cpp - comparing the installed files with the manifest.
#include <gtest/gtest.h>

#include "UpdateTestSupport.h"

using namespace updatetest;

namespace {
class CheckTest : public UpdateFixture {};

TEST_F(CheckTest, AllFilesMatchingSendsNoHeadAndFillsTheBar) {
  std::string url = Publish({{"a.txt", "alpha"}, {"sub/b.bin", Content(3000, 1)}});
  WriteFile(Installed("a.txt"), "alpha");
  WriteFile(Installed("sub/b.bin"), Content(3000, 1));
  UpdateProcess up(url, &bar, &label, Options());
  EXPECT_EQ(up.CheckUpdate(), 0);
  EXPECT_TRUE(up.fileList.empty());
  EXPECT_EQ(server.Count("HEAD"), 0);
  EXPECT_EQ(bar.max, 100);
  EXPECT_EQ(bar.position, 100);
  EXPECT_EQ(label.captions,
            (std::vector<std::string>{"正在获取更新信息...", "正在核对更新信息..."}));
}

TEST_F(CheckTest, ListsMissingDifferentAndUpperCaseEntriesWithTheirSizes) {
  const std::string same = "unchanged", big = Content(5000, 9), sub = Content(2100, 4);
  server.Put("/f/same", same);
  server.Put("/f/missing", big);
  server.Put("/f/changed", "new");
  server.Put("/f/upper", same);
  server.Put("/f/sub", sub);
  WriteFile(Installed("same.txt"), same);
  WriteFile(Installed("changed.txt"), "old");
  WriteFile(Installed("upper.txt"), same);  // identical bytes, digest written in upper case
  WriteFile(Installed("dir/inner.txt"), "old inner");
  std::string upper = Md5Of(same);
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  server.Put("/3gp/update.txt", server.Url("/f/same") + " same.txt " + Md5Of(same) + "\n" +
                                    server.Url("/f/missing") + " missing.bin " + Md5Of(big) + "\n" +
                                    server.Url("/f/changed") + " changed.txt " + Md5Of("new") +
                                    "\n" + server.Url("/f/upper") + " upper.txt " + upper + "\n" +
                                    server.Url("/f/sub") + " dir\\inner.txt " + Md5Of(sub) + "\n");
  UpdateProcess up(server.Url("/3gp/update.txt"), &bar, &label, Options());
  ASSERT_EQ(up.CheckUpdate(), 4);
  std::vector<std::pair<std::string, int>> listed;
  for (const FileInfo& f : up.fileList) listed.emplace_back(f.fileName, f.size);
  EXPECT_EQ(
      listed,
      (std::vector<std::pair<std::string, int>>{
          {"missing.bin", 5000}, {"changed.txt", 3}, {"upper.txt", 9}, {"dir\\inner.txt", 2100}}));
  EXPECT_EQ(server.Count("HEAD"), 4);
  EXPECT_EQ(server.Count("HEAD", "/f/same"), 0);
  EXPECT_EQ(bar.max, (5000 + 3 + 9 + 2100) / 1024);
  EXPECT_EQ(bar.position, 0);

  // The sub-folder entry is found there: once it matches, it is no longer listed.
  WriteFile(Installed("dir/inner.txt"), sub);
  EXPECT_EQ(up.CheckUpdate(), 3);
}

TEST_F(CheckTest, BarLimitsForUnknownAndSmallTotals) {
  struct Case {
    const char* what;
    bool sized;
    size_t bytes;
    int max, position;
  } cases[] = {
      {"sizes unknown: a total below 1 fills the bar", false, 10, 100, 100},
      {"1000 bytes in all: maximum 0", true, 1000, 0, 0},
  };
  for (const Case& c : cases) {
    std::string path = c.sized ? "/f/sized" : "/f/unsized";
    if (c.sized)
      server.Put(path, std::string(c.bytes, 'x'));
    else
      server.Slow(path, std::string(c.bytes, 'x'), c.bytes, std::chrono::milliseconds(0));
    server.Put("/3gp/update.txt", server.Url(path) + " x.bin 00000000000000000000000000000000\n");
    RecordingBar b;
    UpdateProcess up(server.Url("/3gp/update.txt"), &b, nullptr, Options());
    EXPECT_EQ(up.CheckUpdate(), 1) << c.what;
    EXPECT_EQ(b.max, c.max) << c.what;
    EXPECT_EQ(b.position, c.position) << c.what;
  }
}

TEST_F(CheckTest, CancelBeforeTheFirstEntryGivesNothingToUpdate) {
  std::string url = Publish({{"a.txt", "alpha"}, {"b.txt", "beta"}});
  UpdateProcess up(url, &bar, &label, Options());
  FileList manifest;
  ASSERT_EQ(up.GetFileList(manifest, url), 2);
  up.Cancel();
  EXPECT_EQ(up.CheckFileList(up.fileList, manifest), 0);
  EXPECT_TRUE(up.fileList.empty());
  EXPECT_EQ(server.Count("HEAD"), 0);
  EXPECT_EQ(label.captions, (std::vector<std::string>{"正在获取更新信息...", "正在取消...",
                                                      "正在核对更新信息..."}));
  EXPECT_EQ(bar.position, 100);

  // A cancelled client sends nothing more.
  EXPECT_EQ(CheckCount(up), -1);
  EXPECT_THROW(up.GetFileSize(server.Url("/files/a.txt")), UpdateError);
  EXPECT_EQ(server.Hits().size(), 1u);
}

TEST_F(CheckTest, FailedSizeRequestLeavesTheCheckWithAnError) {
  server.Put("/f/a", "alpha");
  server.Put("/3gp/update.txt", server.Url("/f/a") + " a.txt " + Md5Of("alpha") + "\n" +
                                    server.Url("/f/gone") + " b.txt " + Md5Of("beta") + "\n");
  UpdateProcess up(server.Url("/3gp/update.txt"), &bar, &label, Options());
  try {
    up.CheckUpdate();
    FAIL() << "the failed HEAD must leave the check";
  } catch (const UpdateError& e) {
    EXPECT_NE(std::string(e.what()).find("404"), std::string::npos) << e.what();
    // Not the manifest's failure: the updater shows it in its error box.
    EXPECT_EQ(e.Step(), UpdateStep::kCheck);
    EXPECT_EQ(e.UserText(), "获取更新文件大小失败！");
  }
  ASSERT_EQ(up.fileList.size(), 1u);  // the entry listed before the failure stays
  EXPECT_EQ(up.fileList[0].fileName, "a.txt");
}

TEST_F(CheckTest, EmptyOrCommentOnlyManifestMeansNothingToUpdate) {
  server.Put("/3gp/update.txt", "# nothing here\r\n\r\n");
  UpdateProcess up(server.Url("/3gp/update.txt"), &bar, &label, Options());
  EXPECT_EQ(up.CheckUpdate(), 0);
  EXPECT_EQ(bar.position, -1);  // no comparison ran
}

TEST_F(CheckTest, CancelDuringASizeRequestLeavesTheCheckWithAnError) {
  server.Put("/3gp/update.txt", server.Url("/f/slow") + " a.txt " + Md5Of("alpha") + "\n");
  // The size answer would come after two seconds; the cancel comes first.
  server.Route("/f/slow", [](const httplib::Request&, httplib::Response& res) {
    LocalHttpServer::Pause(std::chrono::seconds(2));
    res.set_content("alpha", "text/plain");
  });
  UpdateProcess* running = nullptr;
  int idleCalls = 0;
  UpdateOptions options = Options();
  options.idle = [&] {
    if (server.Count("HEAD") > 0 && ++idleCalls == 3) running->Cancel();
  };
  UpdateProcess up(server.Url("/3gp/update.txt"), &bar, &label, options);
  running = &up;
  EXPECT_THROW(up.CheckUpdate(), UpdateError);
  EXPECT_EQ(label.captions.back(), "正在取消...");
}

}  // namespace
