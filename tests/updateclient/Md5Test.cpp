// SPDX-License-Identifier: GPL-3.0-or-later
// Md5Test.cpp - the digest against RFC 1321 and the system's md5sum, and the
// path helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "TestMedia.h"
#include "UpdateTestSupport.h"
#include "ProgramFolder.h"
#include "Utils.h"
#include "md5.h"

using namespace updatetest;

TEST(Md5, Rfc1321TestSuite) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, digest] : cases) EXPECT_EQ(Md5Of(text), digest) << '"' << text << '"';
}

TEST(Md5, FedInPiecesEqualsFedAtOnceAndFinalWipesTheRecord) {
  std::string data = Content(5000, 3);
  for (unsigned piece : {1u, 55u, 63u, 64u, 65u, 1000u}) {
    Md5Context c;
    Md5Init(&c);
    for (size_t at = 0; at < data.size(); at += piece)
      Md5Update(&c, reinterpret_cast<const uint8_t*>(data.data()) + at,
                static_cast<unsigned>(std::min<size_t>(piece, data.size() - at)));
    Md5Final(&c);
    EXPECT_EQ(Md5ToHex(c.digest), Md5Of(data)) << "pieces of " << piece;
    Md5Context zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(c.state, zero.state, sizeof c.state), 0);
    EXPECT_EQ(std::memcmp(c.count, zero.count, sizeof c.count), 0);
    EXPECT_EQ(std::memcmp(c.buffer, zero.buffer, sizeof c.buffer), 0);
  }
}

TEST(Md5File, MatchesMd5sumAtBlockAndChunkBoundaries) {
  TempDir dir;
  for (size_t size : {0, 1, 55, 56, 63, 64, 65, 1023, 1024, 1025, 65535, 65536, 65537, 300000}) {
    std::string path = dir / ("f" + std::to_string(size));
    WriteFile(path, Content(size, static_cast<char>(size)));
    std::string expected = testmedia::Run("md5sum " + testmedia::Quote(path)).substr(0, 32);
    ASSERT_EQ(expected.size(), 32u);
    auto digest = Md5File(path);
    ASSERT_TRUE(digest.has_value()) << size;
    EXPECT_EQ(*digest, expected) << size << " bytes";
  }
}

TEST(Md5File, GivesNoDigestForWhatCannotBeRead) {
  TempDir dir;
  fs::create_directories(dir / "folder");
  EXPECT_FALSE(Md5File(dir / "missing").has_value());
  EXPECT_FALSE(Md5File(dir / "folder").has_value());
  EXPECT_FALSE(Md5File("").has_value());
  // Opens, then fails at the first read (nothing is mapped at address 0): a
  // failed read must not pass for the end of the file.
  EXPECT_FALSE(Md5File("/proc/self/mem").has_value());
  if (geteuid() != 0) {  // root reads anything
    WriteFile(dir / "locked", "secret");
    chmod((dir / "locked").c_str(), 0);
    EXPECT_FALSE(Md5File(dir / "locked").has_value());
  }
}

TEST(Utils, GetAppDirIsTheFolderOfTheRunningProgram) {
  std::string self = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(GetAppDir(), self.substr(0, self.rfind('/')));
  EXPECT_NE(GetAppDir().back(), '/');
  EXPECT_TRUE(IsDirectory(GetAppDir()));
}

TEST(Utils, IsDirectoryOnlyForExistingFolders) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  fs::create_symlink(dir.path(), dir / "link-to-folder");
  EXPECT_TRUE(IsDirectory(dir.path()));
  EXPECT_TRUE(IsDirectory(dir / "link-to-folder"));
  EXPECT_FALSE(IsDirectory(dir / "file"));
  EXPECT_FALSE(IsDirectory(dir / "missing"));
  EXPECT_FALSE(IsDirectory(""));
}
