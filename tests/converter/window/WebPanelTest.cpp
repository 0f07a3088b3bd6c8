// WebPanelTest.cpp - the start page at creation and on the reload timer, the
// link label over the second status panel.
#include <QLabel>
#include <QTest>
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

TEST(WebPanel, TheRealViewIsSentToTheStartPage) {
  TempDir dir;
  FormHarness f(dir, [](TFormMainOptions& o) {
    o.webBrowser = true;
    o.startPageAddress = "127.0.0.1:9/start";  // a bare host, no scheme
  });
  ASSERT_NE(f->CppWebBrowser1->View(), nullptr);
  EXPECT_EQ(f->CppWebBrowser1->View()->url(), QUrl("http://127.0.0.1:9/start"));
  f->show();
  EXPECT_EQ(f->CppWebBrowser1->View()->geometry(), QRect(0, 0, 402, 419));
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
