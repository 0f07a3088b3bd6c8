// SPDX-License-Identifier: GPL-3.0-or-later
// SizeLimitTest.cpp - a size limit chosen in the bit-rate list: the row
// tells its expected size before it starts, the real engine keeps the file
// under the limit, and the choice comes back from config.ini.
#include <filesystem>

#include "TaskQueue.h"
#include "WindowTestSupport.h"

using namespace wintest;

namespace {

// A clip the limit below binds on: twelve seconds of moving pictures.
void ChooseHdWithLimit(TFormMain& w, const std::string& src, const std::string& dir,
                       const QString& entry) {
  w.mmFiles->setPlainText(QString::fromStdString(src));
  w.edtDestDir->setText(QString::fromStdString(dir));
  w.ccbType->setCurrentIndex(2);
  w.ccbTypeChange();
  w.ccbVR2->setEditText("640x360");
  w.ccbRatio->setCurrentIndex(w.ccbRatio->findText(entry));
}

TEST(SizeLimit, TheFileStaysUnderTheChosenLimitWhoseSizeTheRowToldBeforeTheStart) {
  TempDir dir;
  // The platforms' table beside the program gives the list its entries.
  WriteFile(dir / "size-limits.txt", "# test\ntiny 400k a small cap\n");
  const QString entry = "不超过 400 kB（tiny）";
  {
    FormHarness f(dir);
    f->show();
    ASSERT_GE(f->ccbRatio->findText(entry), 0);
    ChooseHdWithLimit(*f.form, LongClip(), dir.path(), entry);
    EXPECT_EQ(f->ChosenSizeLimit(), 400000);
    AddAndWait(*f.form);
    ASSERT_EQ(f->tasks.size(), 1u);
    EXPECT_EQ(f->tasks[0]->jobOptions.maxBytes, 400000);

    // Before the start: the size the engine's rule expects, the limit's budget.
    const QString before = ToolTipOf(*f.form, 0);
    EXPECT_TRUE(QRegularExpression("^预计大小：3[89][0-9]([.,][0-9])? kB$").match(before).hasMatch())
        << before.toStdString();

    SelectRows(*f.form, {0});
    f->btnStartClick();
    ASSERT_TRUE(WaitUntil([&] { return GetTaskState(*f->tasks[0]) == tsFinished; }, 120000))
        << GetTaskState(*f->tasks[0]);
    const auto size = std::filesystem::file_size(f->tasks[0]->destFile);
    EXPECT_LE(size, 400000u);
    EXPECT_GE(size, 388000u);
    EXPECT_TRUE(testmedia::DecodesCleanly(f->tasks[0]->destFile));
    f->SaveSettings();
  }
  // Kept in config.ini, in bytes, with the bit rate left as it was.
  const std::string ini = ReadFile(dir / "config.ini");
  EXPECT_NE(ini.find("MaxSize=400000"), std::string::npos) << ini;
  FormHarness again(dir);
  again->show();
  EXPECT_EQ(again->ChosenSizeLimit(), 400000);
  EXPECT_EQ(again->ccbRatio->currentText(), entry);
  // A rate typed over it is a rate again, and no limit is kept.
  again->ccbRatio->setEditText("256");
  EXPECT_EQ(again->ChosenSizeLimit(), 0);
  again->SaveSettings();
  const std::string after = ReadFile(dir / "config.ini");
  EXPECT_NE(after.find("MaxSize=\n"), std::string::npos) << after;
  EXPECT_NE(after.find("BitRate=256"), std::string::npos) << after;
}

}  // namespace

namespace {

// A task's limit goes into queue.json with it and comes back: a restored
// task never converts past the limit it was given.
// Two limits ask the encoder for the same rate; a source waiting under one
// is still other work under the other, and only the same limit is the same.
TEST(SizeLimit, TheSameSourceUnderAnotherLimitIsAddedAgain) {
  TempDir dir;
  WriteFile(dir / "size-limits.txt", "# test\ntiny 400k a small cap\nsmall 600k a larger cap\n");
  FormHarness f(dir);
  f->show();
  for (const char* entry : {"不超过 400 kB（tiny）", "不超过 600 kB（small）", "不超过 600 kB（small）"}) {
    ASSERT_GE(f->ccbRatio->findText(QString::fromUtf8(entry)), 0) << entry;
    ChooseHdWithLimit(*f.form, LongClip(), dir.path(), QString::fromUtf8(entry));
    AddAndWait(*f.form);
  }
  ASSERT_EQ(f->tasks.size(), 2u);
  EXPECT_EQ(f->tasks[0]->jobOptions.maxBytes, 400000);
  EXPECT_EQ(f->tasks[1]->jobOptions.maxBytes, 600000);
}

TEST(SizeLimit, TheQueueKeepsEachTasksLimit) {
  TempDir dir;
  QueuedTask limited;
  limited.srcFile = dir / "a.mp4";
  limited.destFile = dir / "a.3gp";
  limited.maxBytes = 10485760;
  QueuedTask plain = limited;
  plain.maxBytes = 0;
  {
    TaskQueueFile queue(dir.path());
    ASSERT_TRUE(queue.Write({limited, plain}));
  }
  TaskQueueFile queue(dir.path());
  std::vector<QueuedTask> read;
  ASSERT_EQ(queue.Read(read), TaskQueueFile::ReadResult::kRead);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].maxBytes, 10485760);
  EXPECT_EQ(read[1].maxBytes, 0);
  // A limit that is no whole number of bytes makes the file one to set aside.
  WriteFile(queue.Path(), ReadFile(queue.Path()).replace(
                              ReadFile(queue.Path()).find("10485760"), 8, "-5"));
  EXPECT_EQ(queue.Read(read), TaskQueueFile::ReadResult::kSetAside);
}

}  // namespace
