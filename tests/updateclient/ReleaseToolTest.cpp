// SPDX-License-Identifier: GPL-3.0-or-later
// ReleaseToolTest.cpp - quorvid-release writes a manifest (and signature)
// that the client takes, end to end through a local server.
#include <gtest/gtest.h>

#include "Manifest.h"
#include "TestMedia.h"
#include "UpdateTestSupport.h"

using namespace updatetest;
using testmedia::Quote;
using testmedia::Run;

namespace {

class ReleaseToolTest : public UpdateFixture {
 protected:
  std::string Tool(const std::string& args, int* status) {
    // Appended in place: GCC 12 takes the inlined copies of a chain of
    // temporaries built from a literal for reads past their end.
    std::string command = QUORVID_RELEASE_TOOL;
    command.append(" ").append(args).append(" 2>/dev/null");
    return testmedia::Run(command, status);
  }
  TempDir work;
};

TEST_F(ReleaseToolTest, SignedReleaseIsCheckedDownloadedAndApplied) {
  std::string release = work / "release";
  WriteFile(release + "/Quorvid", std::string("\x7f"
                                              "ELF",
                                              4) +
                                      Content(4000, 1));
  WriteFile(release + "/libTolvix.so", Content(9000, 2));
  WriteFile(release + "/doc/read me#1.txt", "notes");  // needs escaping in the address
  WriteFile(release + "/update/stale.bin", "never listed");
  WriteFile(release + "/.quorvid-version", "7");  // copied from an installation
  WriteFile(release + "/doc/.qtmp-a1b2c3", "half a copy");

  int status = -1;
  std::string pub = Tool("--gen-key " + Quote(work / "maker"), &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(ModeOf(work / "maker.key"), 0600u);
  pub = pub.substr(0, pub.find('\n'));
  ASSERT_EQ(pub.size(), 64u);

  // A name with a blank cannot be carried by a manifest line.
  Tool("--base-url " + Quote(server.Url("/rel")) + " --out " + Quote(work / "update.txt") + " " +
           Quote(release),
       &status);
  EXPECT_NE(status, 0);
  EXPECT_FALSE(fs::exists(work / "update.txt"));
  fs::rename(release + "/doc/read me#1.txt", release + "/doc/read_me#1.txt");

  Tool("--base-url " + Quote(server.Url("/rel/")) + " --sign-key " + Quote(work / "maker.key") +
           " --version 7 --valid-days 2 --out " + Quote(work / "update.txt") + " " + Quote(release),
       &status);
  ASSERT_EQ(status, 0);
  std::string manifest = ReadFile(work / "update.txt");
  // The first line stamps the version and the expiry, two days from now.
  const std::string stampLine = manifest.substr(0, manifest.find("\r\n") + 2);
  ManifestStamp stamp;
  ASSERT_TRUE(ReadManifestStamp(stampLine, stamp)) << stampLine;
  EXPECT_TRUE(stamp.present);
  EXPECT_EQ(stamp.version, 7);
  EXPECT_NEAR(stamp.expires - std::time(nullptr), 2 * 86400, 60);
  EXPECT_EQ(stampLine, FormatManifestStamp(7, stamp.expires));
  EXPECT_EQ(manifest, stampLine + server.Url("/rel/Quorvid") + " Quorvid " +
                          Md5Of(ReadFile(release + "/Quorvid")) + "\r\n" +
                          server.Url("/rel/doc/read_me%231.txt") + " doc/read_me#1.txt " +
                          Md5Of("notes") + "\r\n" + server.Url("/rel/libTolvix.so") +
                          " libTolvix.so " + Md5Of(Content(9000, 2)) + "\r\n");

  server.Put("/3gp/update.txt", manifest);
  server.Put("/3gp/update.txt.sig", ReadFile(work / "update.txt.sig"));
  for (const char* f : {"Quorvid", "libTolvix.so"})
    server.Put(std::string("/rel/") + f, ReadFile(release + "/" + f));
  server.Put("/rel/doc/read_me#1.txt", "notes");

  UpdateOptions o = Options();
  o.publicKeyHex = pub;
  UpdateProcess up(server.Url("/3gp/update.txt"), &bar, &label, o);
  ASSERT_EQ(up.CheckUpdate(), 3);
  ASSERT_TRUE(up.DoUpdate());
  EXPECT_EQ(ReadFile(Installed(".quorvid-version")), "7\n");
  EXPECT_EQ(ReadFile(Installed("libTolvix.so")), Content(9000, 2));
  EXPECT_EQ(ReadFile(Installed("doc/read_me#1.txt")), "notes");
  EXPECT_NE(ModeOf(Installed("Quorvid")) & 0100, 0u);

  // The same manifest with one digest changed is refused as a whole.
  std::string forged = manifest;
  forged[forged.find(Md5Of("notes"))] ^= 1;
  server.Put("/3gp/update.txt", forged);
  UpdateProcess again(server.Url("/3gp/update.txt"), nullptr, nullptr, o);
  EXPECT_EQ(CheckCount(again), -1);
}

TEST_F(ReleaseToolTest, RefusesWhatItCannotDoRight) {
  WriteFile(work / "rel/a.txt", "a");
  struct Case {
    const char* what;
    std::string args;
  } cases[] = {
      {"no base address", Quote(work / "rel")},
      {"a base address that is not http", "--base-url ftp://host/x " + Quote(work / "rel")},
      {"signing to standard output",
       "--base-url http://h/ --sign-key " + Quote(work / "k") + " " + Quote(work / "rel")},
      {"a key file without a key", "--base-url http://h/ --sign-key " + Quote(work / "rel/a.txt") +
                                       " --out " + Quote(work / "o.txt") + " " +
                                       Quote(work / "rel")},
      {"a missing folder", "--base-url http://h/ " + Quote(work / "none")},
      {"a version that is no number", "--base-url http://h/ --version -3 " + Quote(work / "rel")},
      {"no days of validity", "--base-url http://h/ --valid-days 0 " + Quote(work / "rel")},
  };
  for (const Case& c : cases) {
    int status = 0;
    Tool(c.args, &status);
    EXPECT_NE(status, 0) << c.what;
  }
  EXPECT_FALSE(fs::exists(work / "o.txt"));
  int status = -1;
  Tool("--gen-key " + Quote(work / "maker"), &status);
  ASSERT_EQ(status, 0);
  std::string key = ReadFile(work / "maker.key");
  Tool("--gen-key " + Quote(work / "maker"), &status);
  EXPECT_NE(status, 0) << "an existing secret key is never overwritten";
  EXPECT_EQ(ReadFile(work / "maker.key"), key);
}

}  // namespace
