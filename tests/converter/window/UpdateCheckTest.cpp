// SPDX-License-Identifier: GPL-3.0-or-later
// UpdateCheckTest.cpp - the start-up check against a real HTTP server on
// 127.0.0.1: the question when a listed file differs, silence when all match or
// the server is down, and the updater started on Yes.
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "LocalHttpServer.h"
#include "Utils.h"
#include "WindowTestSupport.h"

using namespace wintest;

namespace {

// Runs the window's start-up check against a local server whose manifest lines give an address, a
// file name and an MD5 digest, to be compared with a file in a temporary program folder. Each test
// sets the manifest and the scripted dialog answers before it builds the window, because the check
// may ask at any time after that. It then waits on the recorded dialogs, the window's visibility
// or UpdateCheckDone(). The request handler and the test share one State, its text guarded by a
// mutex and its slow flag atomic.
class UpdateServer {
 public:
  UpdateServer() {
    server_.Route(
        "/3gp/update.txt", state_,
        [](const std::shared_ptr<State>& state, const httplib::Request&, httplib::Response& res) {
          // Polls every 10 ms until slow is cleared or Pause returns false. The mutex is taken
          // only afterwards, so a held-back request never blocks SetManifest.
          while (state->slow && LocalHttpServer::Pause(std::chrono::milliseconds(10))) {
          }
          std::lock_guard<std::mutex> lock(state->mutex);
          res.set_content(state->manifest, "text/plain");
        });
    server_.Put("/files/a.bin", "new release bytes");
  }
  void Stop() { server_.Stop(); }
  std::string Base() const { return server_.Base(); }
  std::string ManifestAddress() const { return server_.Url("/3gp/update.txt"); }
  void SetManifest(const std::string& text) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->manifest = text;
  }
  int ManifestRequests() {
    // GET and HEAD are added up, so a check that used both would count as 2.
    return server_.Count("GET", "/3gp/update.txt") + server_.Count("HEAD", "/3gp/update.txt");
  }
  // While set, the manifest is held back.
  void SetSlow(bool slow) { state_->slow = slow; }

 private:
  struct State {
    std::mutex mutex;
    std::string manifest;
    std::atomic<bool> slow{false};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  // Last, so that it stops and joins before the other members die.
  LocalHttpServer server_;
};

// A program folder with an installed file and a stand-in updater that notes
// that it was started.
struct ProgramFolder {
  ProgramFolder() {
    WriteFile(dir / "a.bin", "installed bytes");
    // The script writes its mark beside itself through $0, so the tests find it in this folder
    // whatever the working directory is.
    WriteFile(dir / "Pelorin", "#!/bin/sh\necho started > \"$(dirname \"$0\")/pelorin-started\"\n");
    ::chmod((dir / "Pelorin").c_str(), 0755);
  }
  std::string InstalledDigest() const { return *Md5File(dir / "a.bin"); }
  TempDir dir;
};

// Callers declare the folder before the returned harness, so the window is destroyed before the
// folder it runs in.
std::unique_ptr<FormHarness> ShowWithCheck(const ProgramFolder& folder,
                                           const std::string& manifest) {
  auto f = std::make_unique<FormHarness>(
      folder.dir, [&](TFormMainOptions& o) { o.manifestAddress = manifest; });
  (*f)->show();
  return f;
}

}  // namespace

TEST(UpdateCheck, ADifferingFileBringsTheQuestionAndNoKeepsTheWindow) {
  UpdateServer server;
  ProgramFolder folder;
  // The digest is not that of the installed bytes, so a.bin counts as differing. The # line checks
  // that an entry after it is still read.
  server.SetManifest("# release 2\n" + server.Base() + "/files/a.bin a.bin " +
                     std::string(32, '0') + "\n");
  ModalAnswerer answers({QMessageBox::No});
  auto f = ShowWithCheck(folder, server.ManifestAddress());
  ASSERT_TRUE(WaitUntil([&] { return !answers.seen().empty(); }, 15000));
  const auto& box = answers.seen()[0];
  EXPECT_EQ(box.caption, "更新提示");
  EXPECT_EQ(box.text, "检测到有新版本更新，是否进行升级处理？");
  EXPECT_EQ(box.icon, QMessageBox::NoIcon);
  EXPECT_TRUE(box.buttons.contains("是(&Y)") && box.buttons.contains("否(&N)"));
  // Keeps events running so that a second question or an updater started despite No would show up
  // in the checks below.
  Pump(300);
  EXPECT_TRUE((*f)->isVisible());
  EXPECT_EQ(answers.seen().size(), 1u);  // asked once per start
  EXPECT_FALSE(std::filesystem::exists(folder.dir / "pelorin-started"));
}

TEST(UpdateCheck, NothingIsShownWhenAllMatchOrTheServerIsDown) {
  for (bool serverDown : {false, true}) {
    SCOPED_TRACE(serverDown ? "server down" : "all match");
    UpdateServer server;
    ProgramFolder folder;
    server.SetManifest(server.Base() + "/files/a.bin a.bin " + folder.InstalledDigest() + "\n");
    // Stopped before the window exists, so no request can arrive and the count below is 0 instead
    // of 1.
    if (serverDown) server.Stop();
    ModalAnswerer answers;
    auto f = ShowWithCheck(folder, server.ManifestAddress());
    // Silence cannot be waited for, so the end of the check is, with a little more time for a late
    // dialog.
    ASSERT_TRUE(WaitUntil([&] { return (*f)->UpdateCheckDone(); }, 15000));
    Pump(200);
    EXPECT_EQ(server.ManifestRequests(), serverDown ? 0 : 1);
    EXPECT_TRUE(answers.seen().empty());
    EXPECT_TRUE((*f)->isVisible());
  }
}

TEST(UpdateCheck, YesSavesTheSettingsClosesAndStartsTheUpdater) {
  UpdateServer server;
  ProgramFolder folder;
  server.SetManifest(server.Base() + "/files/a.bin a.bin " + std::string(32, 'f') + "\n");
  ModalAnswerer answers({QMessageBox::Yes});
  auto f = ShowWithCheck(folder, server.ManifestAddress());
  ASSERT_TRUE(WaitUntil([&] { return !answers.seen().empty(); }, 15000));
  ASSERT_TRUE(WaitUntil([&] { return !(*f)->isVisible(); }, 5000));
  // Checked without a further wait: the settings must be on disk by the time the window is hidden.
  EXPECT_TRUE(std::filesystem::exists(folder.dir / "config.ini"));
  // The updater is a process of its own, so its mark may appear only after the window has gone.
  EXPECT_TRUE(
      WaitUntil([&] { return std::filesystem::exists(folder.dir / "pelorin-started"); }, 10000));
}

TEST(UpdateCheck, ClosingDuringTheCheckEndsIt) {
  UpdateServer server;
  ProgramFolder folder;
  server.SetSlow(true);  // the manifest never comes
  server.SetManifest(server.Base() + "/files/a.bin a.bin " + std::string(32, 'f') + "\n");
  ModalAnswerer answers;
  auto f = ShowWithCheck(folder, server.ManifestAddress());
  // The request must have reached the server first, so that close() falls in the middle of the
  // check.
  ASSERT_TRUE(WaitUntil([&] { return server.ManifestRequests() > 0; }, 10000));
  (*f)->close();
  EXPECT_TRUE((*f)->UpdateCheckDone());  // cancelled and joined, not left behind
  Pump(100);
  EXPECT_TRUE(answers.seen().empty());
  // Lets the handler leave its waiting loop before the server is destroyed.
  server.SetSlow(false);
}
