// SPDX-License-Identifier: GPL-3.0-or-later
// WebPanelTest.cpp - the start page at creation and on the reload timer, the
// built-in page whenever the start page cannot be shown, the link label over
// the second status panel.
#include <httplib.h>
#include <unistd.h>

#include <QLabel>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QWebEngineView>

#include "StatusPanels.h"
#include "WebPanel.h"
#include "WindowTestSupport.h"

using namespace wintest;

namespace {

void ExpectInterval(const QTimer* t, int base, int steps) {
  EXPECT_TRUE(t->isActive());
  EXPECT_GE(t->interval(), base);
  EXPECT_LT(t->interval(), base + steps * 60000);
  EXPECT_EQ((t->interval() - base) % 60000, 0);
}

}  // namespace

TEST(WebPanel, StartPageAtCreationAndOnEveryTick) {
  TempDir dir;
  FormHarness f(dir);
  // Before the window is shown or the settings are read.
  EXPECT_EQ(f->CppWebBrowser1->NavigationCount(), 1);
  EXPECT_EQ(f->CppWebBrowser1->LastAddress(), "http://127.0.0.1:9/start");
  ExpectInterval(f->tmrWeb, 1800000, 90);  // 30 to 119 minutes
  for (int tick = 2; tick <= 4; ++tick) {
    f->tmrWebTimer();
    EXPECT_EQ(f->CppWebBrowser1->NavigationCount(), tick);
    ExpectInterval(f->tmrWeb, 43200000, 720);  // 720 to 1439 minutes
  }
}

namespace {

// A start page on 127.0.0.1 whose answer each test chooses.
class StartPageServer {
 public:
  StartPageServer() {
    server_.Get("/start", [this](const httplib::Request&, httplib::Response& res) {
      const int n = ++requests;
      res.status = n <= okRequests ? 200 : 500;
      res.set_content(res.status == 200 ? "<html><body>online start page</body></html>"
                                        : "<html><body>server error page</body></html>",
                      "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~StartPageServer() {
    server_.stop();
    thread_.join();
  }
  QString Address() const { return QStringLiteral("127.0.0.1:%1/start").arg(port_); }

  std::atomic<int> requests{0};
  std::atomic<int> okRequests{0};  // the first this many requests answer 200

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

std::unique_ptr<FormHarness> WithStartPage(const TempDir& dir, const QString& address,
                                           bool browser = true) {
  return std::make_unique<FormHarness>(dir, [&](TFormMainOptions& o) {
    o.webBrowser = browser;
    o.startPageAddress = address;
  });
}

void ExpectBuiltInPage(const WebPanel* panel) {
  EXPECT_TRUE(panel->ShowsBuiltInPage());
  EXPECT_TRUE(panel->View() == nullptr || panel->View()->isHidden());
  const QString page = panel->BuiltInPage()->toPlainText();
  for (const char* part : {"Quorvid", "通用3GP", "通用MP4", "高清MP4", "添加到任务列表", "开始"})
    EXPECT_TRUE(page.contains(QString::fromUtf8(part))) << part;
}

}  // namespace

TEST(WebPanel, AnUnreachableStartPageShowsTheBuiltInPageWithoutStartingTheEngine) {
  StartPageServer server;  // answers 500
  // A port nothing listens on: the connection is refused.
  const QString closed = QStringLiteral("127.0.0.1:9/start");
  // A name that never resolves.
  const QString unresolvable = QStringLiteral("http://quorvid-start.invalid/start");
  for (const QString& address : {server.Address(), closed, unresolvable}) {
    SCOPED_TRACE(address.toStdString());
    TempDir dir;
    auto f = WithStartPage(dir, address);
    WebPanel* panel = (*f)->CppWebBrowser1;
    (*f)->show();
    EXPECT_TRUE(panel->ShowsBuiltInPage());  // at once, not a blank panel
    ASSERT_TRUE(WaitUntil([&] { return !panel->Loading(); }, 20000));
    ExpectBuiltInPage(panel);
    EXPECT_EQ(panel->View(), nullptr);
    EXPECT_EQ(panel->BuiltInPage()->geometry(), QRect(0, 0, 402, 419));
  }
  EXPECT_EQ(server.requests, 1);
}

TEST(WebPanel, TheTimedReloadTriesTheRealPageAgainAndShowsItOnceItLoads) {
  StartPageServer server;  // 500 first, then 200 for the check and the view
  TempDir dir;
  auto f = WithStartPage(dir, server.Address());
  WebPanel* panel = (*f)->CppWebBrowser1;
  (*f)->show();
  ASSERT_TRUE(WaitUntil([&] { return !panel->Loading(); }, 20000));
  ExpectBuiltInPage(panel);

  server.okRequests = 3;
  server.requests = 0;
  (*f)->tmrWebTimer();
  ASSERT_TRUE(WaitUntil([&] { return !panel->Loading() && panel->View(); }, 60000));
  ASSERT_TRUE(WaitUntil([&] { return !panel->Loading(); }, 60000));
  EXPECT_FALSE(panel->ShowsBuiltInPage());
  EXPECT_TRUE(panel->View()->isVisible());
  EXPECT_EQ(panel->View()->url(), QUrl("http://" + server.Address()));
  EXPECT_EQ(panel->View()->geometry(), QRect(0, 0, 402, 419));

  // The page that the engine itself gets as an HTTP error is not shown either.
  server.okRequests = 0;
  server.requests = 0;
  panel->View()->reload();
  ASSERT_TRUE(WaitUntil([&] { return panel->ShowsBuiltInPage(); }, 60000));
  ExpectBuiltInPage(panel);
}

TEST(WebPanel, WithoutTheEngineSandboxNothingRemoteIsLoaded) {
  if (::geteuid() != 0) GTEST_SKIP() << "the sandbox can run for this user";
  EXPECT_FALSE(WebEngineSandboxAvailable());
  StartPageServer server;
  server.okRequests = 100;
  TempDir dir;
  auto f = WithStartPage(dir, server.Address(), WebEngineSandboxAvailable());
  (*f)->show();
  (*f)->tmrWebTimer();
  Pump(500);
  EXPECT_EQ(server.requests, 0);
  EXPECT_EQ((*f)->CppWebBrowser1->NavigationCount(), 2);
  ExpectBuiltInPage((*f)->CppWebBrowser1);
  EXPECT_EQ((*f)->CppWebBrowser1->View(), nullptr);
}

TEST(WebPanel, LinkLabelLiesOverTheSecondPanelAndOpensTheSite) {
  TempDir dir;
  FormHarness f(dir);
  EXPECT_EQ(f->lblCorp->parentWidget(), f->stbMain);
  EXPECT_EQ(f->lblCorp->geometry(), QRect(389, 424, 210, 12));  // below the bar: unseen
  f->show();
  f->stbMain->grab();  // a paint of the status bar
  EXPECT_EQ(f->lblCorp->geometry(), f->stbMain->PanelInnerRect(1));
  EXPECT_EQ(f->stbMain->PanelInnerRect(1).left(), 441);
  EXPECT_TRUE(f->lblCorp->font().underline());
  EXPECT_EQ(f->lblCorp->alignment(), Qt::AlignCenter);
  QTest::mouseClick(f->lblCorp, Qt::LeftButton);
  ASSERT_EQ(f.opened.size(), 1u);
  EXPECT_EQ(f.opened[0], QUrl("http://127.0.0.1:9/site"));
}
