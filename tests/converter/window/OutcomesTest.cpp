// SPDX-License-Identifier: GPL-3.0-or-later
// OutcomesTest.cpp - what the window says of a batch and of a failure: the
// counts at a batch's end and its course in the status bar, the engine's
// reason in the window's language, and the picture of a row that waits.
#include <QPainter>
#include <QRegularExpression>
#include <QTranslator>

#include "StatusPanels.h"
#include "WindowTestSupport.h"

using namespace wintest;

namespace {

// The English interface, installed for the life of a window made after it.
struct English {
  English() {
    ok = translator.load(QStringLiteral(":/i18n/quorvid_en.qm"));
    if (ok) QCoreApplication::installTranslator(&translator);
  }
  ~English() { QCoreApplication::removeTranslator(&translator); }
  QTranslator translator;
  bool ok = false;
};

struct Expected {
  const char* language;
  QString afterStart, ended, reason;
};

// One failed (with the engine's words for a source cut short) and one
// converted task, started together.
void RunOneFailedOneConverted(const Expected& want) {
  SCOPED_TRACE(want.language);
  TempDir dir;
  WriteFile(dir / "config.ini", "[Setting]\nMaxRunning=0\n");
  FormHarness f(dir, UseStandInEngine);
  f->show();
  AddSources(*f.form,
             {StandInSource(dir, "steps=40,stepms=5,fail=1,cut=1"),
              StandInSource(dir, "steps=40,stepms=5")},
             dir.path());
  ASSERT_EQ(f->tasks.size(), 2u);
  SelectRows(*f.form, {0, 1});
  f->btnStartClick();
  // The command's own word stays the seed's.
  EXPECT_EQ(f->StatusText(), want.afterStart);
  ASSERT_TRUE(WaitUntil([&] { return f->StatusText() == want.ended; }))
      << f->StatusText().toStdString();
  EXPECT_EQ(GetTaskState(*f->tasks[0]), tsFailed);
  EXPECT_EQ(GetTaskState(*f->tasks[1]), tsFinished);
  EXPECT_EQ(f->stbMain->RightText(), QString()) << "no progress once the batch ended";
  EXPECT_EQ(ToolTipOf(*f.form, 0), want.reason);
}

}  // namespace

TEST(Outcomes, ABatchEndsWithItsCountsAndTheReasonInTheWindowsLanguage) {
  RunOneFailedOneConverted({"Chinese", "操作已完成", "转换结束：已转换 1 个文件，失败 1 个",
                            "转换失败：源文件在 3.7 秒处就结束了（应有 8.0 秒）"});
  English english;
  ASSERT_TRUE(english.ok);
  RunOneFailedOneConverted({"English", "Done", "Done: 1 files converted, 1 failed",
                            "Conversion failed: The source ends at 3.7 s of its 8.0 s"});
}

TEST(Outcomes, AReasonTheTableDoesNotKnowIsShownAsItIs) {
  TempDir dir;
  FormHarness f(dir, UseStandInEngine);
  f->show();
  AddSources(*f.form, {StandInSource(dir, "steps=2,fail=1")}, dir.path());
  SelectRows(*f.form, {0});
  f->btnStartClick();
  ASSERT_TRUE(WaitUntil([&] { return GetTaskState(*f->tasks[0]) == tsFailed; }));
  EXPECT_EQ(ToolTipOf(*f.form, 0), "转换失败：stand-in: failed after step 2");
}

TEST(Outcomes, TheBatchShowsItsProgressAndAWaitingRowItsOwnPicture) {
  TempDir dir;
  WriteFile(dir / "config.ini", "[Setting]\nMaxRunning=1\n");
  FormHarness f(dir, UseStandInEngine);
  f->show();
  AddSources(*f.form,
             {StandInSource(dir, "steps=4000,stepms=5,duration=600"),
              StandInSource(dir, "steps=4000,stepms=5,x=second")},
             dir.path());
  SelectRows(*f.form, {0, 1});
  f->btnStartClick();
  // The second waits for the first's slot: a clock, not the running sign.
  ASSERT_TRUE(WaitUntil([&] { return GetTaskProgress(*f->tasks[0]) > 0; }));
  f->lsbTask->clearSelection();
  const QColor base = f->lsbTask->palette().color(QPalette::Active, QPalette::Base);
  auto pictureOf = [&](int picture) {
    QImage expected(22, 22, QImage::Format_RGB32);
    expected.fill(base);
    QPainter(&expected).drawPixmap(0, 0, (*f->ImageList1)[picture]);
    return expected;
  };
  const QImage shown =
      f->lsbTask->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(shown.copy(2, 0 * 36 + 7, 22, 22), pictureOf(tsConverting));
  EXPECT_EQ(shown.copy(2, 1 * 36 + 7, 22, 22), pictureOf(kQueuedPicture));
  EXPECT_NE(pictureOf(kQueuedPicture), pictureOf(tsConverting));
  // The whole batch's course, and once estimated, its time left.
  ASSERT_TRUE(WaitUntil([&] { return f->stbMain->RightText().contains("，剩余 "); }))
      << f->stbMain->RightText().toStdString();
  EXPECT_TRUE(QRegularExpression("^总进度 \\d+%，剩余 \\d+:\\d\\d$")
                  .match(f->stbMain->RightText())
                  .hasMatch())
      << f->stbMain->RightText().toStdString();
  SelectRows(*f.form, {0, 1});
  ModalAnswerer answers({QMessageBox::Yes, QMessageBox::Yes});
  f->btnDelClick();
  ASSERT_TRUE(WaitUntil([&] { return f->stbMain->RightText().isEmpty(); }));
}
