// SPDX-License-Identifier: GPL-3.0-or-later
// SmallThingsTest.cpp - Qt's own texts in the window's language, long names
// cut in the middle keeping their extension, and a desktop without a file
// manager or a browser said so.
#include <QFile>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdlib>

#include "Startup.h"
#include "TaskListView.h"
#include "WindowTestSupport.h"

using namespace wintest;

TEST(SmallThings, QtsOwnTextsAreChineseInTheChineseWindow) {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!QFile::exists(folder + "/qtbase_zh_CN.qm")) GTEST_SKIP() << "no Qt translations here";
  const QByteArray all = qgetenv("LC_ALL");
  qputenv("LC_ALL", "zh_CN.UTF-8");
  QTranslator* qt = InstallQtTranslation();
  ASSERT_NE(qt, nullptr);
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "取消");
  EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:"), "Look in:");
  QCoreApplication::removeTranslator(qt);
  delete qt;
  // English: Qt's texts stay its own.
  qputenv("LC_ALL", "en_US.UTF-8");
  EXPECT_EQ(InstallQtTranslation(), nullptr);
  if (all.isNull())
    qunsetenv("LC_ALL");
  else
    qputenv("LC_ALL", all);
}

TEST(SmallThings, LongNamesLoseTheirMiddleAndKeepTheirExtension) {
  const QFontMetrics fm(QApplication::font());
  const QString longName = "a-very-long-name-of-a-holiday-video-from-the-phone-2026-08-01.mp4";
  const int width = fm.horizontalAdvance(longName) / 3;
  const QString cut = ElideKeepingExtension(fm, longName, width);
  EXPECT_TRUE(cut.endsWith(".mp4")) << cut.toStdString();
  EXPECT_TRUE(cut.startsWith("a-")) << cut.toStdString();
  EXPECT_TRUE(cut.contains(QChar(0x2026))) << cut.toStdString();
  EXPECT_LE(fm.horizontalAdvance(cut), width);
  // Names that fit, and names without an extension.
  EXPECT_EQ(ElideKeepingExtension(fm, "clip.mp4", 1000), "clip.mp4");
  const QString plain = ElideKeepingExtension(fm, QString(60, 'x'), width);
  EXPECT_TRUE(plain.contains(QChar(0x2026)));
  EXPECT_LE(fm.horizontalAdvance(plain), width);
}

TEST(SmallThings, NoFileManagerAndNoBrowserAreSaid) {
  TempDir dir, empty;
  // No program to open anything with, and no file manager on the bus.
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", QByteArray::fromStdString(empty.path()));
  {
    FormHarness f(dir, [](TFormMainOptions& o) {
      o.showInFileManager = nullptr;
      o.openUrl = nullptr;
    });
    f->show();
    AddSources(*f.form, Copies(dir, SmallClip(), {"a.avi"}), dir.path(), 0);
    ASSERT_EQ(f->tasks.size(), 1u);
    SelectRows(*f.form, {0});
    f->btnBrowerClick();
    EXPECT_EQ(f->StatusText(), "找不到文件管理器，无法显示转换后的文件：" +
                                   QString::fromUtf8(f->tasks[0]->destFile));
    f->lblCorpClick();
    EXPECT_EQ(f->StatusText(), "找不到网页浏览器，无法打开：http://127.0.0.1:9/site");
  }
  qputenv("PATH", path);
}
