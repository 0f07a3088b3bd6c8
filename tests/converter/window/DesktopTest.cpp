// DesktopTest.cpp - Browse reaches the desktop's file manager over D-Bus
// (a private session bus with a stand-in file manager), and closing the window
// ends running conversions.
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include "TaskListView.h"
#include "WindowTestSupport.h"

using namespace wintest;

namespace {

// Answers org.freedesktop.FileManager1.ShowItems as a file manager does.
class StandInFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  QList<QStringList> shown;
 public slots:
  void ShowItems(const QStringList& uris, const QString&) { shown.append(uris); }
};

void AddTwoTasks(FormHarness& f, const TempDir& dir, const std::string& clip, int type,
                 const QString& size) {
  QString lines;
  for (const char* n : {"a.mp4", "b.mp4"}) {
    std::filesystem::copy_file(clip, dir / n);
    lines += QString::fromStdString(dir / n) + "\n";
  }
  f->mmFiles->setPlainText(lines);
  f->edtDestDir->setText(QString::fromStdString(dir.path()));
  f->ccbType->setCurrentIndex(type);
  f->ccbVR2->setEditText(size);
  f->btnAddTaskClick();
  ASSERT_EQ(f->tasks.size(), 2u);
}

}  // namespace

TEST(Desktop, BrowseAsksTheFileManagerToShowEachFile) {
  QProcess daemon;
  daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
  if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(5000))
    GTEST_SKIP() << "no dbus-daemon here";
  const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
  qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
  if (!QDBusConnection::sessionBus().isConnected() ||
      QDBusConnection::sessionBus().interface() == nullptr) {
    daemon.kill();
    daemon.waitForFinished();
    GTEST_SKIP() << "the session bus was taken before this test";
  }
  StandInFileManager manager;
  QDBusConnection side = QDBusConnection::connectToBus(address, "stand-in-file-manager");
  ASSERT_TRUE(side.registerObject("/org/freedesktop/FileManager1", &manager,
                                  QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(side.registerService("org.freedesktop.FileManager1"));

  {
    TempDir dir;
    FormHarness f(dir, [](TFormMainOptions& o) { o.showInFileManager = nullptr; });
    AddTwoTasks(f, dir, SmallClip(), 0, "");
    QTest::mouseClick(f->btnBrower, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return manager.shown.size() == 2; }, 10000));
    EXPECT_EQ(
        manager.shown[0],
        QStringList{QUrl::fromLocalFile(QString::fromUtf8(f->tasks[0]->destFile)).toString()});
    EXPECT_EQ(
        manager.shown[1],
        QStringList{QUrl::fromLocalFile(QString::fromUtf8(f->tasks[1]->destFile)).toString()});
  }
  side.unregisterService("org.freedesktop.FileManager1");
  QDBusConnection::disconnectFromBus("stand-in-file-manager");
  daemon.kill();
  daemon.waitForFinished();
}

TEST(Desktop, ClosingTheWindowEndsRunningConversions) {
  TempDir dir;
  FormHarness f(dir);
  f->show();
  AddTwoTasks(f, dir, LongClip(), 2, "640x360");
  f->btnStartClick();
  ASSERT_TRUE(WaitUntil(
      [&] { return GetTaskProgress(*f->tasks[0]) > 0 && GetTaskProgress(*f->tasks[1]) > 0; }));
  const std::string out0 = f->tasks[0]->destFile, out1 = f->tasks[1]->destFile;
  f.form->close();
  f.form.reset();  // returns only when both workers have ended
  const auto size0 = std::filesystem::file_size(out0), size1 = std::filesystem::file_size(out1);
  Pump(300);
  EXPECT_EQ(std::filesystem::file_size(out0), size0) << "a worker outlived the window";
  EXPECT_EQ(std::filesystem::file_size(out1), size1);
}

#include "DesktopTest.moc"
