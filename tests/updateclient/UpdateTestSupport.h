// SPDX-License-Identifier: GPL-3.0-or-later
// UpdateTestSupport.h - a test with its own HTTP server on 127.0.0.1 and
// throw-away program folder, and sinks that record what the update client
// showed.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LocalHttpServer.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestMedia.h"
#include "UpdateProcess.h"
#include "md5.h"

namespace updatetest {

namespace fs = std::filesystem;

inline std::string Md5Of(const std::string& data) {
  Md5Context c;
  Md5Init(&c);
  Md5Update(&c, reinterpret_cast<const uint8_t*>(data.data()), static_cast<unsigned>(data.size()));
  Md5Final(&c);
  return Md5ToHex(c.digest);
}

using testfiles::ReadFile;
using testfiles::WriteFile;

inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// Deterministic content of a given size.
inline std::string Content(size_t size, char seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; i++) s[i] = static_cast<char>(seed + i * 7 + (i >> 8));
  return s;
}

class RecordingBar : public ProgressBarSink {
 public:
  void SetMax(int m) override { max = m; }
  void SetPosition(int p) override {
    position = p;
    positions.push_back(p);
  }
  int max = -1;
  int position = -1;
  std::vector<int> positions;
};

// Cancel may come from another thread and sets the caption there too; the
// captions are read once the run has ended.
class RecordingLabel : public StatusLabelSink {
 public:
  void SetCaption(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    captions.push_back(text);
  }
  std::mutex mutex;
  std::vector<std::string> captions;
};

// A certificate for 127.0.0.1, made by the openssl tool, that the system
// does not trust.
struct Certificate {
  Certificate() {
    int status = 0;
    testmedia::Run(
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout " +
            testmedia::Quote(key) + " -out " + testmedia::Quote(cert) + " 2>/dev/null",
        &status);
    ok = status == 0 && fs::exists(cert);
  }
  TempDir dir;
  std::string cert = dir / "cert.pem", key = dir / "key.pem";
  bool ok = false;
};

// An https server on 127.0.0.1 with such a certificate, made only when the
// certificate was (a server without one would never start): check ok first.
// A client trusts it with caFile set to cert.cert.
struct SecureServer {
  SecureServer() {
    if (cert.ok)
      server = std::make_unique<LocalHttpServer>(
          std::make_unique<httplib::SSLServer>(cert.cert.c_str(), cert.key.c_str()), "https");
  }
  bool ok() const { return server != nullptr; }
  Certificate cert;
  // Last, so that it stops and joins before the certificate's folder goes.
  std::unique_ptr<LocalHttpServer> server;
};

// The outcomes the updater tells apart, for tables of cases: the count of a
// check or of a manifest fetch, or -1 when the manifest could not be had (an
// UpdateError of the manifest step). Any other error passes on.
inline int CheckCount(UpdateProcess& up) {
  try {
    return up.CheckUpdate();
  } catch (const UpdateError& e) {
    if (e.Step() != UpdateStep::kManifest) throw;
    return -1;
  }
}
inline int FetchCount(UpdateProcess& up, FileList& list, const std::string& url) {
  try {
    return up.GetFileList(list, url);
  } catch (const UpdateError& e) {
    if (e.Step() != UpdateStep::kManifest) throw;
    return -1;
  }
}

// What DoUpdate left with: the error's text (what the updater's box shows),
// or empty when it returned, with its result in applied.
inline std::string UpdateFailure(UpdateProcess& up, bool* applied = nullptr) {
  try {
    const bool result = up.DoUpdate();
    if (applied) *applied = result;
    return std::string();
  } catch (const UpdateError& e) {
    if (applied) *applied = false;
    return e.what();
  }
}

// A test with its own server and program folder.
class UpdateFixture : public ::testing::Test {
 protected:
  UpdateOptions Options() const {
    UpdateOptions o;
    o.appDir = app.path();
    return o;
  }
  std::string Installed(const std::string& rel) const { return app / rel; }
  std::string Staged(const std::string& rel) const { return app / ("update/" + rel); }
  std::string Backup(const std::string& rel) const { return app / ("bakup/" + rel); }

  // Publishes files at /files/<name> and a manifest listing them at
  // /3gp/update.txt; returns the manifest's address.
  std::string Publish(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string manifest;
    for (const auto& [name, data] : files) {
      server.Put("/files/" + name, data);
      manifest += server.Url("/files/" + name) + " " + name + " " + Md5Of(data) + "\r\n";
    }
    server.Put("/3gp/update.txt", manifest);
    return server.Url("/3gp/update.txt");
  }

  // The last line of update.log in the program folder, checked for its
  // date and time ("MM/DD/YY HH:MM:SS: "); empty when there is none.
  std::string LastLogLine() const {
    std::istringstream lines(fs::exists(app / "update.log") ? ReadFile(app / "update.log") : "");
    std::string line, last;
    while (std::getline(lines, line)) last = line;
    if (!last.empty()) {
      std::tm t{};
      const char* rest = strptime(last.c_str(), "%m/%d/%y %H:%M:%S: ", &t);
      EXPECT_TRUE(rest && rest - last.c_str() == 19) << last;
    }
    return last;
  }

  // A refusal's line holds "refused" and what (and nothing was logged when
  // what is null); update.log is removed after the check, for the next case.
  void ExpectRefusalLogged(const char* what) {
    if (what) {
      const std::string line = LastLogLine();
      EXPECT_NE(line.find("refused: "), std::string::npos) << line;
      EXPECT_NE(line.find(what), std::string::npos) << line;
    } else {
      EXPECT_FALSE(fs::exists(app / "update.log"));
    }
    fs::remove(app / "update.log");
  }

  TempDir app;
  RecordingBar bar;
  RecordingLabel label;
  // Last, so that it stops and joins before the other members die.
  LocalHttpServer server;
};

}  // namespace updatetest
