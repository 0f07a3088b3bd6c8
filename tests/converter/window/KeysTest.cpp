// SPDX-License-Identifier: GPL-3.0-or-later
// KeysTest.cpp - the window by keyboard and screen reader: the task list's
// Delete, Enter and menu keys, the buttons' shortcuts in their tooltips, and
// an accessible name for every control, taken from its label.
#include <QAccessible>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include "WindowTestSupport.h"

using namespace wintest;

TEST(Keys, DeleteAndEnterInTheListActAsTheirButtonsAndShiftF10OpensTheMenu) {
  TempDir dir;
  FormHarness f(dir, UseStandInEngine);
  f->show();
  f->activateWindow();
  AddSources(*f.form,
             {StandInSource(dir, "steps=3,x=a"), StandInSource(dir, "steps=3,x=b"),
              StandInSource(dir, "steps=100000,stepms=1,x=c")},
             dir.path());
  ASSERT_EQ(f->tasks.size(), 3u);
  f->lsbTask->setFocus();

  // Enter starts the selected rows, as 开始 does.
  SelectRows(*f.form, {0});
  QTest::keyClick(f->lsbTask, Qt::Key_Return);
  EXPECT_EQ(f->StatusText(), "操作已完成");
  ASSERT_TRUE(WaitUntil([&] { return GetTaskState(*f->tasks[0]) == tsFinished; }));
  EXPECT_EQ(GetTaskState(*f->tasks[1]), tsWaiting);
  SelectRows(*f.form, {2});
  QTest::keyClick(f->lsbTask, Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_TRUE(WaitUntil([&] { return GetTaskProgress(*f->tasks[2]) > 0; }));

  // Delete removes them by the button's rules: a running one asks first.
  {
    ModalAnswerer answers({QMessageBox::No});
    SelectRows(*f.form, {1, 2});
    QTest::keyClick(f->lsbTask, Qt::Key_Delete);
    EXPECT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(f->tasks.size(), 3u);
  }
  SelectRows(*f.form, {1});
  QTest::keyClick(f->lsbTask, Qt::Key_Delete);
  ASSERT_EQ(f->tasks.size(), 2u);
  EXPECT_EQ(f->tasks.RowText(1), "standin:steps=100000,stepms=1,x=c");
  // Nothing selected: said as the button says it.
  f->lsbTask->clearSelection();
  QTest::keyClick(f->lsbTask, Qt::Key_Delete);
  EXPECT_EQ(f->StatusText(), "请先选择一个任务！");

  // Shift+F10 and the menu key open the task menu at the current row.
  for (const auto& [key, mods] : {std::pair{Qt::Key_F10, Qt::ShiftModifier},
                                  std::pair{Qt::Key_Menu, Qt::NoModifier}}) {
    ASSERT_FALSE(f->PopupMenu1->isVisible());
    f->lsbTask->setCurrentIndex(f->tasks.index(1));
    QTest::keyClick(f->lsbTask, key, mods);
    EXPECT_TRUE(f->PopupMenu1->isVisible()) << key;
    f->PopupMenu1->hide();
  }
}

TEST(Keys, EachButtonHasAShortcutToldInItsTooltip) {
  TempDir dir;
  FormHarness f(dir);
  f->show();
  const std::pair<QPushButton*, const char*> keys[] = {
      {f->Button3, "Ctrl+O"},  {f->Button4, "Ctrl+Shift+O"}, {f->btnAddTask, "Ctrl+N"},
      {f->btnStart, "Ctrl+R"}, {f->btnSuspend, "Ctrl+P"},    {f->btnBrower, "Ctrl+B"},
  };
  for (const auto& [button, key] : keys) {
    SCOPED_TRACE(button->objectName().toStdString());
    EXPECT_EQ(button->shortcut(), QKeySequence(key));
    EXPECT_TRUE(button->toolTip().endsWith(QString("（%1）").arg(key))) << button->toolTip().toStdString();
  }
  EXPECT_TRUE(f->btnDel->toolTip().endsWith("（Del）")) << f->btnDel->toolTip().toStdString();
  EXPECT_EQ(f->actSettings->shortcut(), QKeySequence("Ctrl+,"));
  // A shortcut does what a click does.
  f->activateWindow();
  QApplication::setActiveWindow(f.form.get());
  ASSERT_TRUE(WaitUntil([&] { return f->isActiveWindow(); }));
  f->lsbTask->setFocus();
  QTest::keyClick(f->lsbTask, Qt::Key_R, Qt::ControlModifier);
  // A button's shortcut clicks it as the pointer would, a moment later.
  EXPECT_TRUE(WaitUntil([&] { return f->StatusText() == "请先选择一个任务！"; }))
      << f->StatusText().toStdString();
}

TEST(Keys, EveryControlHasAnAccessibleNameFromItsLabel) {
  TempDir dir;
  FormHarness f(dir);
  f->show();
  auto name = [](QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name) : QString("(none)");
  };
  const std::pair<QWidget*, QString> names[] = {
      {f->mmFiles, "源视频文件"},
      {f->Button3, "选择源视频文件，可以多选"},
      {f->edtDestDir, "转换后视频的存放目录"},
      {f->Button4, "选择转换后的视频存放的目录"},
      {f->ccbType, "视频格式"},
      {f->ccbVR, "分辨率"},
      {f->ccbVR2, "分辨率"},
      {f->ccbRatio, "比特率 (Kbps)"},
      {f->lsbTask, "任务列表"},
      {f->btnAddTask, "添加到任务列表"},
      {f->btnStart, "开始"},
      {f->btnSuspend, "暂停"},
      {f->btnBrower, "浏览"},
      {f->btnDel, "删除"},
  };
  for (const auto& [widget, want] : names) {
    SCOPED_TRACE(widget->objectName().toStdString());
    EXPECT_EQ(name(widget), want);
    // The combo boxes are not announced by their current value.
    if (auto* box = qobject_cast<QComboBox*>(widget)) {
      EXPECT_NE(name(widget), box->currentText());
    }
  }
  // The typing field of an editable combo box too.
  EXPECT_EQ(name(f->ccbRatio->lineEdit()), "比特率 (Kbps)");
  EXPECT_EQ(name(f->ccbVR2->lineEdit()), "分辨率");
  // The two path fields and the two "..." buttons are told apart.
  EXPECT_NE(name(f->mmFiles), name(f->edtDestDir));
  EXPECT_NE(name(f->Button3), name(f->Button4));
  // A combo box tells its choice as its value.
  QAccessibleInterface* type = QAccessible::queryAccessibleInterface(f->ccbType);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->role(), QAccessible::ComboBox);
  EXPECT_EQ(type->text(QAccessible::Value), "通用3GP格式");
  // A control's hint is its description.
  QAccessibleInterface* start = QAccessible::queryAccessibleInterface(f->btnStart);
  ASSERT_NE(start, nullptr);
  EXPECT_TRUE(start->text(QAccessible::Description).startsWith("进行转换处理"));
}
