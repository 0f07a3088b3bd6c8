// SPDX-License-Identifier: GPL-3.0-or-later
// ScreenFitTest.cpp - a window larger than its screen's room (the fixed
// window scaled 2x on a 1280x720 screen) keeps every control reachable.
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "StatusPanels.h"

#include "WindowTestSupport.h"

using namespace wintest;

TEST(ScreenFit, AWindowThatFitsStaysAsLaidOut) {
  TempDir dir;
  FormHarness f(dir);
  f->FitInto(QRect(0, 0, 1280, 720));
  EXPECT_EQ(f->Scroller(), nullptr);
  EXPECT_EQ(f->size(), QSize(670, 438));
}

TEST(ScreenFit, AWindowTooLargeScrollsAndEveryControlCanBeReached) {
  // 1280x720 at 2x: 640x360 of room, less the taskbar.
  const QRect available(0, 0, 640, 336);
  TempDir dir;
  FormHarness f(dir);
  f->FitInto(available);
  f->show();
  ASSERT_NE(f->Scroller(), nullptr);
  EXPECT_LE(f->width(), available.width());
  EXPECT_LE(f->height() + 40, available.height());
  // The controls keep their places inside the content.
  EXPECT_EQ(f->btnDel->geometry(), QRect(184, 384, 58, 20));
  EXPECT_EQ(f->stbMain->geometry(), QRect(0, 419, 670, 19));
  EXPECT_TRUE(f->ccbVR2->isHidden());
  for (QWidget* control :
       std::initializer_list<QWidget*>{f->Button3, f->Button4, f->btnAddTask, f->btnStart,
                                       f->btnSuspend, f->btnBrower, f->btnDel, f->lsbTask,
                                       f->stbMain}) {
    SCOPED_TRACE(control->objectName().toStdString());
    EXPECT_TRUE(f->Scroller()->widget()->isAncestorOf(control));
    f->Scroller()->ensureWidgetVisible(control, 0, 0);
    const QRect inWindow(control->mapTo(f.form.get(), QPoint(0, 0)), control->size());
    const QRect viewport(f->Scroller()->viewport()->mapTo(f.form.get(), QPoint(0, 0)),
                         f->Scroller()->viewport()->size());
    EXPECT_TRUE(viewport.intersects(inWindow));
    EXPECT_TRUE(viewport.contains(inWindow.center()));
  }
  // Still one window that works: a click on a scrolled-to button acts.
  f->Scroller()->ensureWidgetVisible(f->btnStart);
  QTest::mouseClick(f->btnStart, Qt::LeftButton);
  EXPECT_EQ(f->StatusText(), "请先选择一个任务！");
}
