// SPDX-License-Identifier: GPL-3.0-or-later
// ManifestTest.cpp - fetching and reading "update.txt" from a real server:
// the line rules, paths that would leave the program folder, status codes,
// redirects, HEAD answers, headers and time-outs.
#include <gtest/gtest.h>

#include "Manifest.h"
#include "UpdateTestSupport.h"

using namespace updatetest;

namespace {

struct Entry {
  std::string url, fileName, digest;
  bool operator==(const Entry&) const = default;
};

std::vector<Entry> Entries(const FileList& list) {
  std::vector<Entry> out;
  for (const FileInfo& f : list) {
    out.push_back({f.url, f.fileName, f.digest});
    EXPECT_TRUE(f.spare.empty());
    EXPECT_EQ(f.size, 0);
  }
  return out;
}

void PrintTo(const Entry& e, std::ostream* os) {
  *os << e.url << "|" << e.fileName << "|" << e.digest;
}

class ManifestTest : public UpdateFixture {
 protected:
  int Fetch(const std::string& text, FileList& list) {
    server.Put("/3gp/update.txt", text);
    UpdateProcess up(server.Url("/3gp/update.txt"), nullptr, &label, Options());
    return FetchCount(up, list, up.listUrl);
  }
};

TEST_F(ManifestTest, LineRules) {
  const std::string f255(255, 'f'), f256(256, 'f');
  struct Case {
    const char* what;
    std::string text;
    std::vector<Entry> expected;
  } cases[] = {
      {"comments and blank lines only", "# a b c\n\n#u f d\r\n\r\n", {}},
      {"two fields skipped, four give the first three",
       "u1 f1\nu2 f2 d2 extra\n",
       {{"u2", "f2", "d2"}}},
      {"a blank before # makes a line, not a comment", " #u f d\n", {{"#u", "f", "d"}}},
      {"tabs and runs of blanks separate fields", "\tu\t f \t\td\t\n", {{"u", "f", "d"}}},
      {"CR, LF and CR LF end lines; last line without an end",
       "a b c\rd e f\ng h i\r\nj k l",
       {{"a", "b", "c"}, {"d", "e", "f"}, {"g", "h", "i"}, {"j", "k", "l"}}},
      {"a blank-only line is no entry", "   \t \n", {}},
      {"a 255-character field is kept, a 256-character one skips its line",
       "u " + f255 + " d\nu " + f256 + " d\nu f " + f256 + "\n" + f256 + " f d\n",
       {{"u", f255, "d"}}},
      {"a long fourth field does not matter", "u f d " + f256 + "\n", {{"u", "f", "d"}}},
      {"an upper-case digest is kept as written", "u f ABCDEF\n", {{"u", "f", "ABCDEF"}}},
  };
  for (const Case& c : cases) {
    FileList list;
    ParseManifest(c.text, list);
    EXPECT_EQ(Entries(list), c.expected) << c.what;
  }
}

// An answer that is not a manifest is a failed fetch, and update.log says
// why; blank and comment lines alone still mean nothing to update, and a
// manifest with some bad lines keeps its good ones.
TEST_F(ManifestTest, AnAnswerThatIsNotAManifestIsAFailedFetch) {
  const std::string good = "http://h/a a.txt " + Md5Of("a") + "\r\n";
  struct Case {
    const char* what;
    std::string text;
    int expected;
    const char* logged;  // in update.log's last line; nullptr: nothing logged
  } cases[] = {
      {"binary bytes", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), -1,
       "malformed (The manifest is not text"},
      {"a NUL byte in a manifest", good + std::string("\0", 1) + good, -1,
       "malformed (The manifest is not text"},
      {"not UTF-8", good + "http://h/b \xb8\xfc\xd0\xc2.txt d\n", -1,
       "malformed (The manifest is not text"},
      {"an error page", "<html>\n<head><title>Welcome</title></head>\n<meta charset=\"utf-8\" />\n",
       -1, "malformed (The answer is not a manifest"},
      {"a path named twice", good + "http://h/b sub/b.txt d\nhttp://h/c sub\\b.txt e\n", -1,
       "malformed (The manifest names \"sub/b.txt\" twice"},
      {"letter case tells files apart", good + "http://h/b A.txt d\n", 2, nullptr},
      {"comments and blank lines only", "# nothing yet\r\n\r\n", 0, nullptr},
      {"a bad line among good ones", "two fields\n" + good, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileList list;
    EXPECT_EQ(Fetch(c.text, list), c.expected);
    ExpectRefusalLogged(c.logged);
  }
}

TEST_F(ManifestTest, PathsThatCouldLeaveTheProgramFolderAreSkipped) {
  // Each of these, written into a place, would reach outside the folder.
  const char* refused[] = {"/etc/passwd", "\\etc\\passwd", "..", "../outside", "a/../../outside",
                           "a\\..\\..\\outside", "sub/..", "a//b", "a\\\\b", "a/", "sub\\",
                           "C:outside", "c:\\outside", "Z:/outside", "./../outside",
                           // names that are folders, or belong to the client itself
                           ".", "x/.", "./a", "a/./b", "update/a.txt", "update\\a.txt",
                           "bakup/a.txt", "update", "bakup", "sub/.qtmp-abc123",
                           ".quorvid-version"};
  std::string text;
  for (const char* p : refused)
    text += "http://127.0.0.1/x " + std::string(p) + " d41d8cd98f00b204e9800998ecf8427e\n";
  text +=
      "http://127.0.0.1/x sub\\ok.txt d\nhttp://127.0.0.1/x sub/ok2.txt d\nhttp://127.0.0.1/x "
      "..hidden d\n";
  text += "http://127.0.0.1/x sub/update d\nhttp://127.0.0.1/x sub/.quorvid-x d\n";
  FileList list;
  EXPECT_EQ(Fetch(text, list), 5);
  EXPECT_EQ(Entries(list), (std::vector<Entry>{{"http://127.0.0.1/x", "sub\\ok.txt", "d"},
                                               {"http://127.0.0.1/x", "sub/ok2.txt", "d"},
                                               {"http://127.0.0.1/x", "..hidden", "d"},
                                               {"http://127.0.0.1/x", "sub/update", "d"},
                                               {"http://127.0.0.1/x", "sub/.quorvid-x", "d"}}));
}

TEST_F(ManifestTest, RefusedPathsWriteNothingOutsideEvenThroughTheWholeUpdate) {
  TempDir outside;
  std::string target = outside / "victim.txt";
  WriteFile(target, "original");
  server.Put("/evil", "overwritten");
  std::string relative = fs::relative(target, app.path()).string();  // "../../tmp/.../victim.txt"
  std::string digest = Md5Of("overwritten");
  server.Put("/3gp/update.txt", server.Url("/evil") + " " + relative + " " + digest + "\n" +
                                    server.Url("/evil") + " " + target + " " + digest + "\n");
  UpdateProcess up(server.Url("/3gp/update.txt"), &bar, &label, Options());
  // Every line refused: what is left is no manifest.
  EXPECT_EQ(CheckCount(up), -1);
  EXPECT_EQ(server.Count("GET", "/evil") + server.Count("HEAD", "/evil"), 0);

  // A list made by hand instead of parsed is refused at the first place too.
  up.fileList = {FileInfo{server.Url("/evil"), relative, "", digest, 11}};
  EXPECT_THROW(up.DoUpdate(), UpdateError);
  EXPECT_EQ(ReadFile(target), "original");
  EXPECT_EQ(server.Count("GET", "/evil"), 0);
}

TEST_F(ManifestTest, StatusCodesRedirectsAndAddresses) {
  server.Put("/3gp/update.txt", "http://h/u f d\n");
  // A chain of n redirects ending at the manifest.
  for (int i = 0; i < 16; i++)
    server.Redirect("/hop" + std::to_string(i),
                    i == 0 ? "/3gp/update.txt" : server.Url("/hop" + std::to_string(i - 1)),
                    i % 2 ? 301 : 307);
  server.Route("/error500",
               [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  struct Case {
    std::string url;
    int expected;
  } cases[] = {
      {server.Url("/3gp/update.txt"), 1},
      {server.Url("/missing/update.txt"), -1},
      {server.Url("/error500"), -1},
      {server.Url("/hop0"), 1},    // one redirect to the manifest's new place
      {server.Url("/hop14"), 1},   // 15 redirects
      {server.Url("/hop15"), -1},  // 16 are too many
      {"HTTP://127.0.0.1:" + server.Url("").substr(server.Url("").rfind(':') + 1) +
           "/3gp/update.txt",
       1},
      {"file:///etc/hostname", -1},
      {"ftp://127.0.0.1/update.txt", -1},
      {"not an address", -1},
  };
  for (const Case& c : cases) {
    UpdateProcess up(c.url, nullptr, nullptr, Options());
    FileList list;
    EXPECT_EQ(FetchCount(up, list, c.url), c.expected) << c.url;
  }
}

TEST_F(ManifestTest, RedirectToAnotherSchemeIsRefused) {
  server.Redirect("/to-file", "file:///etc/hostname");
  UpdateProcess up(server.Url("/to-file"), nullptr, nullptr, Options());
  FileList list;
  EXPECT_EQ(FetchCount(up, list, up.listUrl), -1);
}

TEST_F(ManifestTest, UnreachableServerFailsAndShowsTheFetchText) {
  int port;
  {
    LocalHttpServer gone;  // a port that was just free and is closed again
    port = std::stoi(gone.Base().substr(gone.Base().rfind(':') + 1));
  }
  UpdateProcess up("http://127.0.0.1:" + std::to_string(port) + "/3gp/update.txt", &bar, &label,
                   Options());
  EXPECT_EQ(CheckCount(up), -1);
  EXPECT_TRUE(up.fileList.empty());
  EXPECT_EQ(label.captions, std::vector<std::string>{"正在获取更新信息..."});
  EXPECT_EQ(bar.position, -1);  // the bar is not touched when the fetch fails
  const std::string line = LastLogLine();
  EXPECT_NE(line.find("unreachable"), std::string::npos) << line;
}

TEST_F(ManifestTest, RequestsCarryTheClientHeaders) {
  server.Put("/3gp/update.txt", "http://h/u f d\n");
  UpdateProcess up(server.Url("/3gp/update.txt"), nullptr, nullptr, Options());
  FileList list;
  ASSERT_EQ(up.GetFileList(list, up.listUrl), 1);
  auto hits = server.Hits();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].userAgent, "Mozilla/3.0 (compatible; Indy Library)");
  EXPECT_EQ(hits[0].accept, "text/html, */*");
}

TEST_F(ManifestTest, GetFileSizeFromHead) {
  server.Put("/sized", std::string(1234, 'x'));
  server.Slow("/unsized", "abc", 3, std::chrono::milliseconds(0));  // chunked: no length
  server.Redirect("/moved", "/sized");
  UpdateProcess up(server.Url("/3gp/update.txt"), nullptr, nullptr, Options());
  EXPECT_EQ(up.GetFileSize(server.Url("/sized")), 1234);
  EXPECT_EQ(up.GetFileSize(server.Url("/unsized")), -1);
  EXPECT_EQ(up.GetFileSize(server.Url("/moved")), 1234);
  EXPECT_THROW(up.GetFileSize(server.Url("/missing")), UpdateError);
  EXPECT_THROW(up.GetFileSize("file:///etc/hostname"), UpdateError);
  // Nor is anything but http(s) downloaded.
  std::string staged = app / "staged";
  EXPECT_THROW(up.DownloadFile("file:///etc/hostname", staged), UpdateError);
  EXPECT_FALSE(fs::exists(staged)) << "a failed download leaves no file";
  EXPECT_EQ(server.Count("GET"), 0);   // sizes are asked with HEAD only
  EXPECT_EQ(server.Count("HEAD"), 5);  // the redirect costs one more
}

TEST_F(ManifestTest, ServerThatStopsSendingTimesOut) {
  // Headers, then silence: five seconds without data is a read time-out.
  server.Slow("/3gp/update.txt", "u f d\n", 1, std::chrono::seconds(30));
  UpdateProcess up(server.Url("/3gp/update.txt"), nullptr, nullptr, Options());
  FileList list;
  try {
    up.GetFileList(list, up.listUrl);
    ADD_FAILURE() << "no time-out";
  } catch (const UpdateError& e) {
    EXPECT_EQ(e.Step(), UpdateStep::kManifest);
    // libcurl's own words for its stall limit, which only that limit gives.
    EXPECT_NE(e.Detail().find("too slow"), std::string::npos) << e.what();
  }
}

TEST_F(ManifestTest, ServerThatDripsTimesOut) {
  // A byte every 0.9 s never trips the 5 s stall; the minimum rate (over a
  // 2 s window here) or the ceiling ends the transfer. The drip ends by
  // itself after 40 bytes.
  const std::string drip = "u f d\n#" + std::string(33, 'x');
  server.Slow("/drip", drip, 1, std::chrono::milliseconds(900));
  server.Route("/slow-head", [](const httplib::Request&, httplib::Response& res) {
    LocalHttpServer::Pause(std::chrono::seconds(3));
    res.set_content("late", "text/plain");
  });
  // Each case says which limit ended it: the drip would also end by
  // itself, later, as an answer that is no manifest.
  struct Case {
    const char* what;
    long windowMs, ceilingMs;
    std::function<void(UpdateProcess&)> run;
    const char* reason;
  } cases[] = {
      {"manifest below the minimum rate", 2000, 60000,
       [&](UpdateProcess& up) {
         FileList list;
         up.GetFileList(list, server.Url("/drip"));
       },
       "fewer than 1024 bytes a second over 2000 ms"},
      {"manifest over its ceiling", 30000, 1500,
       [&](UpdateProcess& up) {
         FileList list;
         up.GetFileList(list, server.Url("/drip"));
       },
       "timed out"},
      {"download below the minimum rate", 2000, 60000,
       [&](UpdateProcess& up) { up.DownloadFile(server.Url("/drip"), app / "staged"); },
       "fewer than 1024 bytes a second over 2000 ms"},
      {"size request over its ceiling", 30000, 1000,
       [&](UpdateProcess& up) { up.GetFileSize(server.Url("/slow-head")); }, "timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateOptions o = Options();
    o.minRateWindowMs = c.windowMs;
    o.ceilingMs = c.ceilingMs;
    UpdateProcess up(server.Url("/3gp/update.txt"), nullptr, nullptr, o);
    try {
      c.run(up);
      ADD_FAILURE() << "no time-out";
    } catch (const UpdateError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

}  // namespace
