// SPDX-License-Identifier: GPL-3.0-or-later
// SignatureTest.cpp - signed manifests and TLS: what the client takes and
// what it refuses.
#include <gtest/gtest.h>

#include <ctime>
#include <optional>

#include "Manifest.h"
#include "Signature.h"
#include "UpdateTestSupport.h"

using namespace updatetest;

namespace {

class SignatureTest : public UpdateFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(GenerateKeyPairHex(pub_, sec_));
    ASSERT_TRUE(GenerateKeyPairHex(otherPub_, otherSec_));
  }
  int Fetch(const std::string& publicKey) {
    UpdateOptions o = Options();
    o.publicKeyHex = publicKey;
    UpdateProcess up(server.Url("/3gp/update.txt"), nullptr, nullptr, o);
    FileList list;
    return FetchCount(up, list, up.listUrl);
  }
  std::string pub_, sec_, otherPub_, otherSec_;
};

TEST_F(SignatureTest, OnlyAManifestSignedByTheKeyIsTaken) {
  const std::string manifest = "http://127.0.0.1/a a.txt 0cc175b9c0f1b6a831c399e269772661\r\n";
  const std::string good = SignHex(manifest, sec_);
  ASSERT_EQ(good.size(), 129u);
  const std::string noLineEnd = good.substr(0, 128);
  const std::string upperHex = [&] {
    std::string u = noLineEnd;
    for (char& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return u;
  }();
  struct Case {
    const char* what;
    std::string served;      // the manifest as served
    const std::string* sig;  // the signature as served; nullptr: none (404)
    std::string key;
    int expected;
  } cases[] = {
      {"good signature", manifest, &good, pub_, 1},
      {"good signature without its line end", manifest, &noLineEnd, pub_, 1},
      {"good signature in upper-case hex", manifest, &upperHex, pub_, 1},
      {"manifest changed after signing", manifest + "http://127.0.0.1/b b.txt d\n", &good, pub_,
       -1},
      {"missing signature", manifest, nullptr, pub_, -1},
      {"checked against another key", manifest, &good, otherPub_, -1},
      {"not a signature", manifest, &manifest, pub_, -1},
      {"no key: unsigned manifests are taken", manifest, nullptr, "", 1},
      {"a malformed key refuses everything", manifest, &good, "abcd", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.Put("/3gp/update.txt", c.served);
    server.Route(
        "/3gp/update.txt.sig", c.sig ? std::optional<std::string>(*c.sig) : std::nullopt,
        [](const std::optional<std::string>& sig, const httplib::Request&, httplib::Response& res) {
          if (sig)
            res.set_content(*sig, "text/plain");
          else
            res.status = 404;
        });
    EXPECT_EQ(Fetch(c.key), c.expected);
  }
  // Without a key the signature is not even asked for.
  int before = server.Count("GET", "/3gp/update.txt.sig");
  Fetch("");
  EXPECT_EQ(server.Count("GET", "/3gp/update.txt.sig"), before);
}

TEST_F(SignatureTest, ReplayedOrExpiredManifestsAreRefused) {
  const int64_t now = std::time(nullptr);
  // A signed release with a given stamp line; each file's content names it.
  auto publish = [&](const std::string& stamp) {
    std::string manifest = stamp;
    const std::string content = "release " + std::to_string(server.Hits().size());
    server.Put("/f/a", content);
    manifest += server.Url("/f/a") + " a.txt " + Md5Of(content) + "\r\n";
    server.Put("/3gp/update.txt", manifest);
    server.Put("/3gp/update.txt.sig", SignHex(manifest, sec_));
  };
  auto update = [&](const std::string& key) {
    UpdateOptions o = Options();
    o.publicKeyHex = key;
    UpdateProcess up(server.Url("/3gp/update.txt"), nullptr, nullptr, o);
    int found = CheckCount(up);
    bool applied = false;
    return found > 0 ? (UpdateFailure(up, &applied).empty() && applied ? 1 : 0) : found;
  };
  struct Case {
    const char* what;
    std::string stamp;
    std::string key;
    int expected;        // 1 applied, -1 refused as a failed fetch
    const char* logged;  // the reason update.log gives for a refusal
  } cases[] = {
      {"no stamp while nothing was applied", "", pub_, 1, nullptr},
      {"fresh, version 5", FormatManifestStamp(5, now + 3600), pub_, 1, nullptr},
      {"the same version again", FormatManifestStamp(5, now + 3600), pub_, 1, nullptr},
      {"a replayed version 4", FormatManifestStamp(4, now + 3600), pub_, -1,
       "replayed (version 4 is older than the version 5 applied)"},
      {"a replay without a stamp", "", pub_, -1, "replayed"},
      {"version 6, expired", FormatManifestStamp(6, now - 60), pub_, -1, "expired at 20"},
      {"a malformed stamp", "# quorvid-manifest version=6 expires=soon\r\n", pub_, -1, "malformed"},
      {"two stamps", FormatManifestStamp(6, now + 60) + FormatManifestStamp(9, now + 60), pub_, -1,
       "malformed"},
      {"signed by another key", FormatManifestStamp(6, now + 3600), otherPub_, -1, "bad signature"},
      {"fresh, version 6", FormatManifestStamp(6, now + 3600), pub_, 1, nullptr},
      // Without a key nothing vouches for the line; it is only a comment.
      {"unsigned and expired", FormatManifestStamp(1, now - 60), "", 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    publish(c.stamp);
    EXPECT_EQ(update(c.key), c.expected);
    ExpectRefusalLogged(c.logged);
  }
  EXPECT_EQ(ReadFile(Installed(".quorvid-version")), "6\n");
}

TEST_F(SignatureTest, CertificatesAreCheckedAndHttpsNeverFallsBackToHttp) {
  SecureServer https;
  ASSERT_TRUE(https.ok()) << "openssl could not make a certificate";
  LocalHttpServer& secure = *https.server;
  secure.Put("/3gp/update.txt", "http://h/u f d\n");
  secure.Redirect("/down", server.Url("/3gp/update.txt"));
  secure.Redirect("/same", "/3gp/update.txt");
  server.Put("/3gp/update.txt", "http://h/u f d\n");
  server.Redirect("/up", secure.Url("/3gp/update.txt"));
  server.Redirect("/up-then-down", secure.Url("/down"));

  struct Case {
    std::string url;
    bool trust;
    int expected;
  } cases[] = {
      {secure.Url("/3gp/update.txt"), false, -1},  // unknown issuer
      {secure.Url("/3gp/update.txt"), true, 1},
      {secure.Url("/same"), true, 1},
      {secure.Url("/down"), true, -1},  // https -> http
      {server.Url("/up"), true, 1},     // http -> https is fine
      {server.Url("/up-then-down"), true, -1},
  };
  for (const Case& k : cases) {
    UpdateOptions o = Options();
    if (k.trust) o.caFile = https.cert.cert;
    UpdateProcess up(k.url, nullptr, nullptr, o);
    FileList list;
    EXPECT_EQ(FetchCount(up, list, k.url), k.expected) << k.url << (k.trust ? " trusted" : "");
  }
  EXPECT_EQ(server.Count("GET", "/3gp/update.txt"), 0) << "a downgraded request was sent";
}

}  // namespace
