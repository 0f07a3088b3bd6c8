// SPDX-License-Identifier: GPL-3.0-or-later
// PickersTest.cpp - the source and folder pickers, driven through Qt's own
// file dialogs as a user drives them.
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "WindowTestSupport.h"

using namespace wintest;

namespace {

// Waits for the next file dialog and hands it to `act`, from the event loop.
void WhenDialogOpens(std::function<void(QFileDialog*)> act) {
  auto* poll = new QTimer;
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, [poll, act] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    act(dialog);
  });
  poll->start();
}

// Types names into the dialog's file name box and confirms.
void Choose(QFileDialog* dialog, const QString& folder, const QString& typed) {
  dialog->setDirectory(folder);
  dialog->findChild<QLineEdit*>("fileNameEdit")->setText(typed);
  QMetaObject::invokeMethod(dialog, "accept");  // as its Open button does
}

}  // namespace

TEST(Pickers, ChosenSourcesReplaceTheBoxAndCancelKeepsIt) {
  TempDir dir;
  for (const char* n : {"a.avi", "b.MKV", "c.mp4"}) WriteFile(dir / n, "x");
  FormHarness f(dir);
  f->show();
  const QString folder = QString::fromStdString(dir.path());

  QStringList filters;
  WhenDialogOpens([&](QFileDialog* d) {
    filters = d->nameFilters();
    EXPECT_EQ(d->fileMode(), QFileDialog::ExistingFiles);
    Choose(d, folder, "\"a.avi\" \"b.MKV\"");
  });
  QTest::mouseClick(f->Button3, Qt::LeftButton);
  EXPECT_EQ(f->mmFiles->toPlainText(), folder + "/a.avi\n" + folder + "/b.MKV\n");
  // Written as desktops write them; matched without regard to case.
  ASSERT_EQ(filters.size(), 2);
  EXPECT_EQ(filters[0],
            "所有视频文件 (*.mp4 *.3gp *.avi *.asf *.mov *.mpg *.vob *.rm *.rmvb *.wmv *.mkv *.mts "
            "*.flv *.swf *.m4v)");
  EXPECT_EQ(filters[1], "所有文件 (*)");

  // A second choice, by a double click in the box, keeps only itself.
  WhenDialogOpens([&](QFileDialog* d) { Choose(d, folder, "c.mp4"); });
  QTest::mouseDClick(f->mmFiles->viewport(), Qt::LeftButton);
  EXPECT_EQ(f->mmFiles->toPlainText(), folder + "/c.mp4\n");

  WhenDialogOpens([](QFileDialog* d) { d->reject(); });
  QTest::mouseClick(f->Button3, Qt::LeftButton);
  EXPECT_EQ(f->mmFiles->toPlainText(), folder + "/c.mp4\n");
}

TEST(Pickers, ChosenFolderGoesToTheDestinationAndCancelKeepsIt) {
  TempDir dir;
  std::filesystem::create_directory(dir / "输出");
  FormHarness f(dir);
  f->show();
  f->edtDestDir->setText("/before");
  QString title;
  WhenDialogOpens([&](QFileDialog* d) {
    title = d->windowTitle();
    EXPECT_EQ(d->fileMode(), QFileDialog::Directory);
    Choose(d, QString::fromStdString(dir.path()), "输出");
  });
  QTest::mouseClick(f->Button4, Qt::LeftButton);
  EXPECT_EQ(title, "请选择目录: ");
  EXPECT_EQ(f->edtDestDir->text(), QString::fromStdString(dir / "输出"));

  WhenDialogOpens([](QFileDialog* d) { d->reject(); });
  QTest::mouseDClick(f->edtDestDir, Qt::LeftButton);
  EXPECT_EQ(f->edtDestDir->text(), QString::fromStdString(dir / "输出"));
}
