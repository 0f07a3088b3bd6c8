// SPDX-License-Identifier: GPL-3.0-or-later
// DesktopTest.cpp - what the window tells the desktop over D-Bus (the run's
// private session bus with stand-in services): Browse reaches the file
// manager, a batch shows its progress on the launcher entry and ends with a
// notification; and closing the window ends running conversions.
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include "BatchNotice.h"
#include "PartFiles.h"
#include "PrivateBus.h"
#include "TaskListView.h"
#include "WindowTestSupport.h"

using namespace wintest;

namespace {

// Answers org.freedesktop.Notifications.Notify as a notification server does.
class StandInNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  struct Note {
    QString app, summary, body;
  };
  QList<Note> notes;
 public slots:
  // The parameter types give the D-Bus signature susssasa{sv}i, which is how Qt matches an
  // incoming call to this slot, so changing one of them would keep Notify from being reached. The
  // returned id is the new length of notes: 1 for the first note, so it is not 0, which the
  // protocol does not allow as an id.
  uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
              const QStringList&, const QVariantMap&, int) {
    notes.append({app, summary, body});
    return static_cast<uint>(notes.size());
  }
};

// Listens to com.canonical.Unity.LauncherEntry.Update as a dock does.
class LauncherListener : public QObject {
  Q_OBJECT
 public:
  struct Update {
    QString path, uri;
    double progress;
    bool visible;
  };
  QList<Update> updates;
 public slots:
  // Taking the whole QDBusMessage gives access to the object path as well as the arguments. The
  // property map arrives still marshalled, hence qdbus_cast. A signal without "progress" is stored
  // as -1, which fails the check that progress never falls below its start at 0; a missing
  // "progress-visible" reads as false.
  void OnUpdate(const QDBusMessage& message) {
    const QVariantList args = message.arguments();
    if (args.size() != 2) return;
    const QVariantMap props = qdbus_cast<QVariantMap>(args[1]);
    updates.append({message.path(), args[0].toString(), props.value("progress", -1).toDouble(),
                    props.value("progress-visible").toBool()});
  }
};

// Answers org.freedesktop.FileManager1.ShowItems as a file manager does.
class StandInFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  QList<QStringList> shown;
 public slots:
  // Keeps one entry per call, so the test can tell two calls with one file each from one call with
  // two files.
  void ShowItems(const QStringList& uris, const QString&) { shown.append(uris); }
};

}  // namespace

TEST(Desktop, BrowseAsksTheFileManagerToShowEachFile) {
  if (PrivateBusAddress().isEmpty()) GTEST_SKIP() << "no dbus-daemon here";
  StandInFileManager manager;
  QDBusConnection side = StandInConnection("stand-in-file-manager");
  ASSERT_TRUE(side.registerObject("/org/freedesktop/FileManager1", &manager,
                                  QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(side.registerService("org.freedesktop.FileManager1"));

  {
    TempDir dir;
    // Clearing this hook makes the window ask over D-Bus; the recording in f.shown, which other
    // tests read, is not used here.
    FormHarness f(dir, [](TFormMainOptions& o) { o.showInFileManager = nullptr; });
    AddSources(*f.form, Copies(dir, SmallClip(), {"a.avi", "b.avi"}), dir.path(), 0, "", "");
    ASSERT_EQ(f->tasks.size(), 2u);
    // No SelectRows before the click: the test relies on both rows being selected after the add.
    // Nothing has been converted either, since Browse needs just the planned destFile.
    QTest::mouseClick(f->btnBrower, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return manager.shown.size() == 2; }, 10000));
    EXPECT_EQ(
        manager.shown[0],
        QStringList{QUrl::fromLocalFile(QString::fromUtf8(f->tasks[0]->destFile)).toString()});
    EXPECT_EQ(
        manager.shown[1],
        QStringList{QUrl::fromLocalFile(QString::fromUtf8(f->tasks[1]->destFile)).toString()});
  }
  // Qt keeps connections by name for the whole process, so the service name is released and the
  // connection dropped by name before the next test runs.
  side.unregisterService("org.freedesktop.FileManager1");
  QDBusConnection::disconnectFromBus("stand-in-file-manager");
}

TEST(Desktop, ABatchShowsItsProgressOnTheLauncherAndEndsWithOneNotification) {
  if (PrivateBusAddress().isEmpty()) GTEST_SKIP() << "no dbus-daemon here";
  StandInNotifications notifications;
  LauncherListener launcher;
  QDBusConnection side = StandInConnection("stand-in-desktop");
  ASSERT_TRUE(side.registerObject("/org/freedesktop/Notifications", &notifications,
                                  QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(side.registerService("org.freedesktop.Notifications"));
  // The empty service and path match any sender and any object, so a signal sent from a wrong path
  // is still recorded and then fails the path check below.
  ASSERT_TRUE(side.connect(QString(), QString(), "com.canonical.Unity.LauncherEntry", "Update",
                           &launcher, SLOT(OnUpdate(QDBusMessage))));

  {
    TempDir dir;
    FormHarness f(dir, UseStandInEngine);
    f->show();
    // Two short tasks, one of them failing, and a long one: steps times stepms is 20 for each
    // short task against 1500 for the last. The gap leaves time for progress updates after the
    // short ones have ended.
    AddSources(
        *f.form,
        {StandInSource(dir, "steps=10,stepms=2"), StandInSource(dir, "steps=10,stepms=2,fail=1"),
         StandInSource(dir, "steps=150,stepms=10")},
        dir.path());
    ASSERT_EQ(f->tasks.size(), 3u);

    // Another window has the focus: the batch's end is told on the desktop.
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_FALSE(f->isActiveWindow());
    QTest::mouseClick(f->btnStart, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return notifications.notes.size() == 1; }, 20000));
    // The wait above stops at the first notification; running the loop a little longer lets a
    // surplus one arrive and be counted.
    Pump(300);
    ASSERT_EQ(notifications.notes.size(), 1) << "one notification for one batch";
    EXPECT_EQ(notifications.notes[0].app, "Quorvid");
    EXPECT_EQ(notifications.notes[0].summary, "转换完成");
    EXPECT_EQ(notifications.notes[0].body, "已转换 2 个文件，失败 1 个。");

    // The launcher saw the batch grow from start to end, then let go of it.
    ASSERT_TRUE(WaitUntil([&] { return !launcher.updates.isEmpty(); }, 5000));
    // Three is the least that can show a course: the loop below leaves out the last update, so at
    // least two visible ones are compared before the one that hides the progress.
    ASSERT_GE(launcher.updates.size(), 3);
    double previous = 0;
    bool midway = false;
    for (int i = 0; i + 1 < launcher.updates.size(); ++i) {
      const auto& u = launcher.updates[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(u.path, kLauncherObjectPath);
      EXPECT_EQ(u.uri, "application://com.quorvid.Quorvid.desktop");
      EXPECT_TRUE(u.visible);
      EXPECT_GE(u.progress, previous);
      EXPECT_LE(u.progress, 1.0);
      // If each task has an equal share and a failed one counts as ended, the batch stands at 2/3,
      // about 0.67, when the short tasks are over. It passes 0.7 once the long one is a tenth
      // done: (2 + 0.1) / 3 = 0.7.
      midway = midway || (u.progress > 0.7 && u.progress < 1.0);
      previous = u.progress;
    }
    EXPECT_TRUE(midway) << "no progress between the short tasks' end and the long one's";
    EXPECT_FALSE(launcher.updates.last().visible);

    // The user looks at the window: a batch that ends then needs no word.
    QApplication::setActiveWindow(f.form.get());
    ASSERT_TRUE(f->isActiveWindow());
    AddSources(*f.form, {StandInSource(dir, "steps=5,stepms=2,x=1")}, dir.path());
    // The three earlier rows are still in the list, so the new one has index 3. Selecting it alone
    // keeps Start away from the finished rows, for which it would open a question.
    SelectRows(*f.form, {3});
    f->btnStartClick();
    ASSERT_TRUE(WaitUntil([&] { return GetTaskState(*f->tasks[3]) == tsFinished; }));
    // A notification that must not come can only be ruled out by giving it time to arrive.
    Pump(300);
    EXPECT_EQ(notifications.notes.size(), 1);
    EXPECT_FALSE(launcher.updates.last().visible);
  }
  side.unregisterService("org.freedesktop.Notifications");
  QDBusConnection::disconnectFromBus("stand-in-desktop");
}

TEST(Desktop, ClosingTheWindowEndsRunningConversions) {
  TempDir dir;
  FormHarness f(dir);
  f->show();
  AddSources(*f.form, Copies(dir, LongClip(), {"a.mp4", "b.mp4"}), dir.path(), 2, "640x360", "");
  ASSERT_EQ(f->tasks.size(), 2u);
  f->btnStartClick();
  // Progress above 0 on both rows shows that both conversions are really under way, so closing has
  // something to end.
  ASSERT_TRUE(WaitUntil(
      [&] { return GetTaskProgress(*f->tasks[0]) > 0 && GetTaskProgress(*f->tasks[1]) > 0; }));
  // The paths are copied out because the tasks cannot be reached through the window once it is
  // destroyed.
  const std::string out0 = f->tasks[0]->destFile, out1 = f->tasks[1]->destFile;
  const std::filesystem::path folder = std::filesystem::path(out0).parent_path();
  const std::vector<std::string> before = testfiles::FolderNames(folder);
  f.form->close();
  f.form.reset();  // returns only when both workers have ended
  // Neither the unfinished outputs nor their part files stay, and nothing
  // appears after the window is gone.
  std::vector<std::string> sources;
  // What may remain is the earlier listing without the two outputs and without names that parse as
  // part files. The null arguments are fine here, as just the yes or no of the parse matters.
  // Filtering keeps the order of FolderNames, so the result can be compared directly with a new
  // listing.
  for (const std::string& name : before)
    if (name != std::filesystem::path(out0).filename() &&
        name != std::filesystem::path(out1).filename() &&
        !quorvid::ParsePartFileName(name, nullptr, nullptr))
      sources.push_back(name);
  EXPECT_EQ(testfiles::FolderNames(folder), sources);
  // A second look after a pause catches a file written late by a worker that was still running.
  Pump(300);
  EXPECT_EQ(testfiles::FolderNames(folder), sources) << "a worker outlived the window";
}

#include "DesktopTest.moc"
