// SPDX-License-Identifier: GPL-3.0-or-later
// StartupTest.cpp - what the program settles around its window: files from
// the command line in the source box, the settings folder of an installed
// program, and a clean close on a termination signal.
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QDir>
#include <QPlainTextEdit>
#include <csignal>

#include "IniFile.h"
#include "ProgramFolder.h"
#include "Startup.h"
#include "WindowTestSupport.h"

using namespace wintest;

TEST(Startup, FilesFromTheCommandLineBecomeFullPathsOneALine) {
  const QString cwd = QDir::currentPath();
  EXPECT_EQ(SourceBoxText({}), "");
  EXPECT_EQ(SourceBoxText({"/videos/a.avi", "b c.mkv"}), "/videos/a.avi\n" + cwd + "/b c.mkv\n");
  // A desktop that passes addresses: percent-encoding and non-ASCII names.
  EXPECT_EQ(SourceBoxText({"file:///videos/%E8%A7%86%E9%A2%91%201.mp4"}), "/videos/视频 1.mp4\n");
}

TEST(Startup, AnInstalledOrReadOnlyProgramFolderIsTheSystems) {
  TempDir dir;
  EXPECT_FALSE(quorvid::ProgramFolderIsSystems(dir.path()));
  EXPECT_TRUE(quorvid::ProgramFolderIsSystems(dir / "missing"));
  // An install marks the folder; that holds for root too, who can write it.
  WriteFile(dir / "installed", "");
  EXPECT_TRUE(quorvid::ProgramFolderIsSystems(dir.path()));
  std::filesystem::remove(dir / "installed");
  if (::geteuid() == 0) return;  // the superuser writes anyway
  ::chmod(dir.path().c_str(), 0555);
  EXPECT_TRUE(quorvid::ProgramFolderIsSystems(dir.path()));
  ::chmod(dir.path().c_str(), 0755);
}

TEST(Startup, SettingsLiveInTheUserFolderWhenOneIsGiven) {
  TempDir program, user;
  const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(user.path()));
  const std::string folder = UserSettingsFolder();
  qputenv("XDG_CONFIG_HOME", oldConfig);
  EXPECT_EQ(folder, user / "quorvid");
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  {
    FormHarness f(program, [&](TFormMainOptions& o) { o.settingsDir = folder; });
    f->show();
    f->ccbType->setCurrentIndex(2);
    f->close();
  }
  EXPECT_EQ(IniFile(folder + "/config.ini").ReadInteger("Setting", "Type", -1), 2);
  EXPECT_FALSE(std::filesystem::exists(program / "config.ini"));
}

TEST(Startup, ATerminationSignalClosesTheWindowAndSavesTheSettings) {
  TempDir dir;
  FormHarness f(dir);
  CloseOnTerminationSignals(f.form.get());
  f->show();
  ::raise(SIGTERM);
  const bool closed = WaitUntil([&] { return !f->isVisible(); }, 5000);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal, SIG_DFL);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(std::filesystem::exists(dir / "config.ini"));
}
