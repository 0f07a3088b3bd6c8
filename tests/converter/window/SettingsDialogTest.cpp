// SPDX-License-Identifier: GPL-3.0-or-later
// SettingsDialogTest.cpp - the settings dialog: reached from the task list's
// menu and a shortcut, its values through config.ini and into new tasks.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QMenu>
#include <QMessageBox>
#include <QSpinBox>
#include <QTest>
#include <thread>

#include "SettingsDialog.h"
#include "WindowTestSupport.h"

using namespace wintest;

namespace {

int Cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

void Press(SettingsDialog* d, QDialogButtonBox::StandardButton which) {
  d->Buttons()->button(which)->click();
}

}  // namespace

TEST(SettingsDialog, IsReachedFromTheMenuAndByCtrlComma) {
  TempDir dir;
  FormHarness f(dir);
  f->show();
  ASSERT_TRUE(f->PopupMenu1->actions().contains(f->actSettings));
  EXPECT_EQ(f->actSettings->shortcut(), QKeySequence("Ctrl+,"));
  EXPECT_TRUE(f->actions().contains(f->actSettings));
  f->actSettings->trigger();
  auto* d = f->findChild<SettingsDialog*>();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->isVisible());
  // Asked again, the open one comes forward: never two.
  f->actSettings->trigger();
  EXPECT_EQ(f->findChildren<SettingsDialog*>().size(), 1);
  Press(d, QDialogButtonBox::Cancel);
}

TEST(SettingsDialog, ValuesGoThroughConfigIniAndIntoNewTasks) {
  TempDir dir;
  std::filesystem::copy_file(SmallClip(), dir / "clip.avi");
  {
    FormHarness f(dir);
    f->show();
    QPointer<SettingsDialog> d = f->OpenSettings();
    auto* keep = d->findChild<QCheckBox*>("KeepAspect");
    auto* running = d->findChild<QSpinBox*>("MaxRunning");
    auto* turn = d->findChild<QCheckBox*>("TurnSize");
    ASSERT_TRUE(keep && running && turn);
    // Where config.ini says nothing, the defaults.
    EXPECT_FALSE(keep->isChecked());
    EXPECT_FALSE(turn->isChecked());
    EXPECT_EQ(turn->accessibleName(), "竖拍的画面用竖向尺寸（如 640x360 改为 360x640）");
    EXPECT_EQ(running->value(), Cores());
    EXPECT_EQ(keep->accessibleName(), "保持画面比例（不足处填黑边）");
    EXPECT_EQ(running->accessibleName(), "同时转换的任务数");
    keep->setChecked(true);
    turn->setChecked(true);
    running->setValue(3);
    Press(d, QDialogButtonBox::Ok);
    EXPECT_TRUE(d.isNull() || !d->isVisible());
    EXPECT_EQ(f->MaxRunning(), 3);
    const std::string ini = ReadFile(dir / "config.ini");
    EXPECT_NE(ini.find("KeepAspect=1\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("MaxRunning=3\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("TurnSize=1\n"), std::string::npos) << ini;
    AddSources(*f.form, {dir / "clip.avi"}, dir.path());
    ASSERT_EQ(f->tasks.size(), 1u);
    EXPECT_EQ(f->tasks[0]->options, TOLVIX_KEEP_ASPECT);
    EXPECT_EQ(f->tasks[0]->jobOptions.flags, static_cast<uint32_t>(TOLVIX_OPT_TURN_SIZE));
    EXPECT_EQ(f->tasks[0]->jobOptions.subtitleMode, TOLVIX_SUBTITLES_OFF);
  }
  {  // the next window reads them back; 0 shows as no limit
    FormHarness f(dir);
    f->show();
    EXPECT_EQ(f->MaxRunning(), 3);
    SettingsDialog* d = f->OpenSettings();
    EXPECT_TRUE(d->findChild<QCheckBox*>("KeepAspect")->isChecked());
    auto* running = d->findChild<QSpinBox*>("MaxRunning");
    EXPECT_EQ(running->value(), 3);
    running->setValue(0);
    EXPECT_EQ(running->text(), "不限");
    d->findChild<QCheckBox*>("KeepAspect")->setChecked(false);
    Press(d, QDialogButtonBox::Ok);
    EXPECT_EQ(f->MaxRunning(), 0);
  }
  const std::string ini = ReadFile(dir / "config.ini");
  EXPECT_NE(ini.find("KeepAspect=0\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("MaxRunning=0\n"), std::string::npos) << ini;
}

TEST(SettingsDialog, CancelAndUnchangedDefaultsWriteNothingNew) {
  TempDir dir;
  FormHarness f(dir);
  f->show();
  SettingsDialog* d = f->OpenSettings();
  d->findChild<QSpinBox*>("MaxRunning")->setValue(5);
  Press(d, QDialogButtonBox::Cancel);
  EXPECT_EQ(f->MaxRunning(), Cores());
  EXPECT_FALSE(std::filesystem::exists(dir / "config.ini"));
  // OK with the default shown keeps the default a default: it follows the
  // machine, not the number of cores of the day it was saved.
  d = f->OpenSettings();
  Press(d, QDialogButtonBox::Ok);
  const std::string ini = ReadFile(dir / "config.ini");
  EXPECT_EQ(ini.find("MaxRunning"), std::string::npos) << ini;
  EXPECT_NE(ini.find("KeepAspect=0\n"), std::string::npos) << ini;
}

TEST(SettingsDialog, AValueOutOfRangeShowsTheDefaultAndItsLineStays) {
  TempDir dir;
  WriteFile(dir / "config.ini", "[Setting]\nMaxRunning=5000\nKeepAspect=9\n");
  FormHarness f(dir);
  f->show();
  SettingsDialog* d = f->OpenSettings();
  EXPECT_EQ(d->findChild<QSpinBox*>("MaxRunning")->value(), Cores());
  EXPECT_FALSE(d->findChild<QCheckBox*>("KeepAspect")->isChecked());
  Press(d, QDialogButtonBox::Ok);
  const std::string ini = ReadFile(dir / "config.ini");
  EXPECT_NE(ini.find("MaxRunning=5000\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("KeepAspect=0\n"), std::string::npos) << ini;
}

// Burning in subtitles: off by default; once on, new tasks ask the engine
// for the subtitles found for their source, also after the queue brings
// them back in a new window; tasks added before keep what they had.
TEST(SettingsDialog, BurningSubtitlesReachesNewTasksAndTheEngine) {
  TempDir dir;
  const std::string before = StandInSource(dir, "steps=2,record=1,x=before");
  const std::string after = StandInSource(dir, "steps=2,record=1,x=after");
  {
    FormHarness f(dir, UseStandInEngine);
    f->show();
    AddSources(*f.form, {before}, dir.path());
    SettingsDialog* d = f->OpenSettings();
    auto* burn = d->findChild<QCheckBox*>("BurnSubtitles");
    ASSERT_NE(burn, nullptr);
    EXPECT_FALSE(burn->isChecked());
    EXPECT_EQ(burn->accessibleName(), "把字幕烧录进画面（源文件旁的字幕文件或其中的文字字幕）");
    burn->setChecked(true);
    Press(d, QDialogButtonBox::Ok);
    EXPECT_NE(ReadFile(dir / "config.ini").find("BurnSubtitles=1\n"), std::string::npos);
    AddSources(*f.form, {after}, dir.path());
    ASSERT_EQ(f->tasks.size(), 2u);
    EXPECT_EQ(f->tasks[0]->jobOptions.subtitleMode, TOLVIX_SUBTITLES_OFF);
    EXPECT_EQ(f->tasks[1]->jobOptions.subtitleMode, TOLVIX_SUBTITLES_AUTO);
  }
  // The queue keeps them; the restored tasks convert as they were asked.
  ModalAnswerer answers({QMessageBox::Yes});
  FormHarness f(dir, UseStandInEngine);
  f->show();
  ASSERT_TRUE(WaitUntil([&] { return f->tasks.size() == 2u; }));
  EXPECT_EQ(answers.seen().size(), 1u);
  SelectRows(*f.form, {0, 1});
  f->btnStartClick();
  ASSERT_TRUE(WaitUntil([&] {
    return GetTaskState(*f->tasks[0]) == tsFinished && GetTaskState(*f->tasks[1]) == tsFinished;
  }));
  EXPECT_EQ(ReadFile(f->tasks[0]->destFile).find("subtitleMode="), std::string::npos);
  EXPECT_NE(ReadFile(f->tasks[1]->destFile).find("subtitleMode=1\n"), std::string::npos);
}
