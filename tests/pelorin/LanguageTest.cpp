// SPDX-License-Identifier: GPL-3.0-or-later
// LanguageTest.cpp - the updater in English: its window's texts and the
// status lines of the update client, with the numbered download line.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTranslator>

#include "Main.h"
#include "StatusText.h"

TEST(UpdaterLanguage, ChineseWithoutTranslationAndEnglishWithIt) {
  const std::string download = "正在下载第2个文件：视频 a.bin...";
  EXPECT_EQ(StatusText("正在获取更新信息..."), "正在获取更新信息...");
  EXPECT_EQ(StatusText(download), QString::fromUtf8(download));
  {
    TFormMain form("http://127.0.0.1:9/3gp/update.txt", "", "/nonexistent");
    EXPECT_EQ(form.windowTitle(), "Quorvid - 自动更新");
    EXPECT_EQ(form.Button1->text(), "取消");
  }

  QTranslator english;
  ASSERT_TRUE(english.load(":/i18n/pelorin_en.qm"));
  QCoreApplication::installTranslator(&english);
  TFormMain form("http://127.0.0.1:9/3gp/update.txt", "", "/nonexistent");
  EXPECT_EQ(form.windowTitle(), "Quorvid - Automatic Update");
  EXPECT_EQ(form.Label1->text(), "Progress:");
  EXPECT_EQ(form.Button1->text(), "Cancel");
  // The label ends before the bar begins.
  EXPECT_LE(form.Label1->geometry().right(), 82);
  EXPECT_EQ(StatusText("正在获取更新信息..."), "Fetching the update information...");
  EXPECT_EQ(StatusText("已是最新版本，无需升级！"), "Already up to date, nothing to update!");
  EXPECT_EQ(StatusText(download), "Downloading file 2: 视频 a.bin...");
  EXPECT_EQ(StatusText("a text it does not know"), "a text it does not know");
  QCoreApplication::removeTranslator(&english);
}
