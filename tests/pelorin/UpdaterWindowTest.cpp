// SPDX-License-Identifier: GPL-3.0-or-later
// UpdaterWindowTest.cpp - the updater window driven end to end (offscreen)
// against an HTTP server in this process, with a program folder in a temp
// place and a stand-in converter that records that it was started.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "LocalHttpServer.h"
#include "Main.h"
#include "TestFiles.h"

namespace fs = std::filesystem;
using testfiles::ReadFile;
using testfiles::WriteFile;

namespace {

// Deterministic file contents of a given size; `seed` tells versions apart.
std::string Bytes(size_t size, char seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 131 % 251);
  return s;
}

std::string Md5Of(const std::string& data) {
  return QCryptographicHash::hash(QByteArray::fromStdString(data), QCryptographicHash::Md5)
      .toHex()
      .toStdString();
}

// A port on 127.0.0.1 that nothing listens on (bound, read back, released).
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// The update server: a manifest and files, each file possibly served slowly.
class UpdateServer {
 public:
  std::string Base() const { return server_.Base(); }
  std::string ManifestAddress() const { return server_.Url("/3gp/update.txt"); }

  // Serves `data` as /files/<name>, listed in the manifest as `fileName`.
  void Publish(const std::string& name, const std::string& fileName, const std::string& data,
               bool slow = false) {
    if (slow)
      ServeSlowly("/files/" + name, data);
    else
      server_.Put("/files/" + name, data);
    List("/files/" + name, fileName, Md5Of(data));
  }
  // Lists a file that the server does not have.
  void ListMissing(const std::string& name, const std::string& fileName) {
    List("/files/" + name, fileName, Md5Of("absent"));
  }
  // Lists a file whose size request stalls: it is answered only after a long
  // pause (or when the server stops), so that a click can land meanwhile.
  void ListStalled(const std::string& name, const std::string& fileName) {
    struct Stall {
      std::shared_ptr<Watch> watch;
      std::string name;
    };
    server_.Route("/stall/" + name, Stall{watch_, name},
                  [](const Stall& s, const httplib::Request&, httplib::Response& res) {
                    s.watch->stalled = true;
                    LocalHttpServer::Pause(std::chrono::seconds(3));
                    res.set_content(s.name, "application/octet-stream");
                  });
    List("/stall/" + name, fileName, Md5Of("absent"));
  }
  // Serves body as the manifest, whatever it is.
  void ServeManifest(const std::string& body) { server_.Put("/3gp/update.txt", body); }
  // Adds a line as it stands.
  void AddLine(const std::string& line) {
    manifest_ += line + "\r\n";
    server_.Put("/3gp/update.txt", manifest_);
  }

  // Whether a size request stalls now, a slow download has begun, and how
  // much of it was sent.
  bool Stalled() const { return watch_->stalled; }
  bool SlowStarted() const { return watch_->slowStarted; }
  size_t SlowSent() const { return watch_->slowSent; }

 private:
  // What the routes report, owned jointly with them.
  struct Watch {
    std::atomic<bool> stalled{false};
    std::atomic<bool> slowStarted{false};
    std::atomic<size_t> slowSent{0};
  };

  void List(const std::string& path, const std::string& fileName, const std::string& digest) {
    AddLine(server_.Url(path) + " " + fileName + " " + digest);
  }
  // 16 KiB every 30 ms, with the length announced.
  void ServeSlowly(const std::string& path, const std::string& data) {
    struct Slow {
      std::shared_ptr<Watch> watch;
      std::string body;
    };
    server_.Route(path, Slow{watch_, data},
                  [](const Slow& s, const httplib::Request&, httplib::Response& res) {
                    res.set_content_provider(
                        s.body.size(), "application/octet-stream",
                        [&s](size_t offset, size_t length, httplib::DataSink& sink) {
                          s.watch->slowStarted = true;
                          if (!LocalHttpServer::Pause(std::chrono::milliseconds(30))) return false;
                          const size_t n = std::min<size_t>(length, 16 * 1024);
                          if (!sink.write(s.body.data() + offset, n)) return false;
                          s.watch->slowSent += n;
                          return true;
                        });
                  });
  }

  std::shared_ptr<Watch> watch_ = std::make_shared<Watch>();
  std::string manifest_;
  // Last, so that it stops and joins before the other members die.
  LocalHttpServer server_;
};

// A program folder with a stand-in converter that notes each start.
class ProgramFolder {
 public:
  explicit ProgramFolder(bool withConverter = true) {
    if (!withConverter) return;
    const fs::path converter = Path("Quorvid");
    WriteFile(converter, "#!/bin/sh\necho started >> \"$(dirname \"$0\")/converter-started\"\n");
    fs::permissions(converter,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
  std::string Dir() const { return dir_.path().toStdString(); }
  fs::path Path(const std::string& rel) const { return fs::path(Dir()) / rel; }
  bool ConverterStarted(int waitMs) const {
    return QTest::qWaitFor([&] { return fs::exists(Path("converter-started")); }, waitMs);
  }
  // Regular files left under a folder of the program folder.
  std::vector<std::string> FilesUnder(const std::string& rel) const {
    std::vector<std::string> found;
    if (!fs::exists(Path(rel))) return found;
    for (auto& e : fs::recursive_directory_iterator(Path(rel)))
      if (e.is_regular_file()) found.push_back(e.path().string());
    return found;
  }

 private:
  QTemporaryDir dir_;
};

// One window, shown, with everything it told the user recorded.
struct ShownForm {
  ShownForm(const std::string& manifestAddress, const ProgramFolder& folder)
      : form(manifestAddress, "", folder.Dir()) {
    QObject::connect(&form, &TFormMain::StatusShown,
                     [this](const QString& text) { statuses << text; });
    QObject::connect(&form, &TFormMain::Finished, [this] { finished = true; });
    form.show();
  }
  bool WaitFinished(int ms = 20000) {
    return QTest::qWaitFor([&] { return finished; }, ms);
  }

  TFormMain form;
  QStringList statuses;
  bool finished = false;
};

QStringList Texts(std::initializer_list<const char*> utf8) {
  QStringList list;
  for (const char* s : utf8) list << QString::fromUtf8(s);
  return list;
}

// Every visible message box, with its text.
QStringList VisibleMessageBoxes() {
  QStringList texts;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) texts << box->text();
  return texts;
}

TEST(UpdaterWindow, HasTheDesignedCaptionControlsAndSizes) {
  ProgramFolder folder;
  TFormMain form("http://127.0.0.1:1/3gp/update.txt", "", folder.Dir());
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Quorvid - 自动更新"));
  // The application's own title, set up as the program does.
  EXPECT_EQ(QApplication::applicationName(), QString::fromUtf8("Quorvid自动更新"));
  EXPECT_EQ(form.size(), QSize(476, 103));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);

  EXPECT_EQ(form.Label1->pos(), QPoint(16, 42));
  EXPECT_EQ(form.Label1->text(), QString::fromUtf8("更新进度："));
  EXPECT_EQ(form.Label2->pos(), QPoint(16, 20));
  EXPECT_TRUE(form.Label2->text().isEmpty());
  EXPECT_EQ(form.ProgressBar1->geometry(), QRect(82, 41, 377, 17));
  EXPECT_EQ(form.ProgressBar1->minimum(), 0);
  EXPECT_EQ(form.ProgressBar1->maximum(), 10000);
  EXPECT_EQ(form.Button1->geometry(), QRect(213, 67, 65, 20));
  EXPECT_EQ(form.Button1->text(), QString::fromUtf8("取消"));
  // Nothing runs until the window is shown.
  EXPECT_FALSE(form.Timer1->isActive());
  EXPECT_EQ(form.Timer1->interval(), 1);
  EXPECT_EQ(form.updateProcess, nullptr);
}

TEST(UpdaterWindow, AppliesAnUpdateAndStartsTheConverter) {
  ProgramFolder folder;
  const std::string oldA = Bytes(3000, 'a'), newA = Bytes(3100, 'A');
  const std::string oldB = Bytes(70000, 'b'), newB = Bytes(69000, 'B');
  const std::string newC = Bytes(5000, 'C'), same = Bytes(2000, 's');
  WriteFile(folder.Path("a.txt"), oldA);
  WriteFile(folder.Path("sub/b.bin"), oldB);
  WriteFile(folder.Path("same.txt"), same);

  UpdateServer server;
  server.Publish("a", "a.txt", newA);
  server.Publish("same", "same.txt", same);
  server.Publish("b", "sub\\b.bin", newB);
  server.Publish("c", "new/c.txt", newC);

  ShownForm run(server.ManifestAddress(), folder);
  ASSERT_TRUE(run.WaitFinished());

  EXPECT_EQ(
      run.statuses,
      Texts({"正在获取更新信息...", "正在核对更新信息...", "正在核对更新文件...",
             "正在下载更新文件...", "正在下载第1个文件：a.txt...", "正在下载第2个文件：b.bin...",
             "正在下载第3个文件：c.txt...", "正在核对更新文件...", "正在应用更新文件..."}));
  EXPECT_FALSE(run.form.isVisible());

  EXPECT_EQ(ReadFile(folder.Path("a.txt")), newA);
  EXPECT_EQ(ReadFile(folder.Path("sub/b.bin")), newB);
  EXPECT_EQ(ReadFile(folder.Path("new/c.txt")), newC);
  EXPECT_EQ(ReadFile(folder.Path("bakup/a.txt")), oldA);
  EXPECT_EQ(ReadFile(folder.Path("bakup/sub/b.bin")), oldB);
  EXPECT_FALSE(fs::exists(folder.Path("bakup/new/c.txt")));
  EXPECT_FALSE(fs::exists(folder.Path("bakup/same.txt")));
  EXPECT_TRUE(folder.FilesUnder("update").empty());

  // The bar counts whole KiB of the three differing files.
  const int kib = static_cast<int>((newA.size() + newB.size() + newC.size()) / 1024);
  EXPECT_EQ(run.form.ProgressBar1->maximum(), kib);
  EXPECT_EQ(run.form.ProgressBar1->value(), kib);

  EXPECT_TRUE(folder.ConverterStarted(5000));
}

// Runs that end without downloading: the status they leave for a second,
// then the converter (when there is one) started and nothing else shown.
TEST(UpdaterWindow, EndsWithoutDownloadingWhenNothingToDoOrNoServer) {
  struct Case {
    const char* name;
    bool serverUp;
    bool withConverter;
    QStringList statuses;
    const char* answer;  // served instead of the manifest; nullptr: the manifest
  };
  const Case cases[] = {
      {"up to date", true, true,
       Texts({"正在获取更新信息...", "正在核对更新信息...", "已是最新版本，无需升级！"}), nullptr},
      {"server unreachable", false, true, Texts({"正在获取更新信息...", "获取更新信息失败！"}),
       nullptr},
      {"converter missing", false, false, Texts({"正在获取更新信息...", "获取更新信息失败！"}),
       nullptr},
      // An unsigned build that gets an error page is not up to date.
      {"an answer that is not a manifest", true, true,
       Texts({"正在获取更新信息...", "获取更新信息失败！"}),
       "<html><body>\n<h1>Service temporarily unavailable</h1>\n</body></html>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramFolder folder(c.withConverter);
    const std::string same = Bytes(1500, 's');
    WriteFile(folder.Path("same.txt"), same);
    std::unique_ptr<UpdateServer> server;
    std::string address = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/3gp/update.txt";
    if (c.serverUp) {
      server = std::make_unique<UpdateServer>();
      server->Publish("same", "same.txt", same);
      if (c.answer) server->ServeManifest(c.answer);
      address = server->ManifestAddress();
    }

    ShownForm run(address, folder);
    QStringList boxes;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { boxes << VisibleMessageBoxes(); });
    watch.start(20);
    ASSERT_TRUE(run.WaitFinished());
    watch.stop();

    EXPECT_EQ(run.statuses, c.statuses);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("|").toStdString();
    EXPECT_FALSE(run.form.isVisible());
    // The status line says only that the fetch failed; update.log says why.
    if (c.statuses.back() == QString::fromUtf8("获取更新信息失败！")) {
      EXPECT_TRUE(ReadFile(folder.Path("update.log")).find("Update information refused: ") !=
                  std::string::npos);
    }
    if (c.serverUp && !c.answer) {
      EXPECT_EQ(run.form.ProgressBar1->maximum(), 100);
      EXPECT_EQ(run.form.ProgressBar1->value(), 100);
    }
    EXPECT_EQ(folder.ConverterStarted(c.withConverter ? 5000 : 300), c.withConverter);
    EXPECT_FALSE(fs::exists(folder.Path("bakup")));
  }
}

// Button1 or the close box while a slow download runs: the window keeps
// painting and answers, the transfer breaks off, nothing installed is
// touched, and the converter is still started.
TEST(UpdaterWindow, CancelDuringASlowDownloadLeavesTheInstallAlone) {
  struct Case {
    const char* name;
    std::function<void(TFormMain&)> cancel;
  };
  const Case cases[] = {
      {"Button1", [](TFormMain& f) { QTest::mouseClick(f.Button1, Qt::LeftButton); }},
      {"close box", [](TFormMain& f) { f.close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramFolder folder;
    const std::string oldA = Bytes(2000, 'a');
    const std::string big = Bytes(2 * 1024 * 1024, 'Z');
    WriteFile(folder.Path("a.txt"), oldA);

    UpdateServer server;
    server.Publish("a", "a.txt", Bytes(2100, 'A'));
    server.Publish("big", "big.bin", big, /*slow=*/true);

    ShownForm run(server.ManifestAddress(), folder);
    int barPaints = 0;
    struct PaintCounter : QObject {
      int* count;
      UpdateServer* server;
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && server->SlowStarted()) ++*count;
        return false;
      }
    } counter;
    counter.count = &barPaints;
    counter.server = &server;
    run.form.ProgressBar1->installEventFilter(&counter);

    // Cancel once a few chunks have arrived (the bar has moved meanwhile).
    size_t sentAtCancel = 0;
    int barAtCancel = -1;
    QTimer canceller;
    QObject::connect(&canceller, &QTimer::timeout, [&] {
      if (server.SlowSent() < 4 * 16 * 1024 || sentAtCancel) return;
      sentAtCancel = server.SlowSent();
      barAtCancel = run.form.ProgressBar1->value();
      c.cancel(run.form);
    });
    canceller.start(10);
    ASSERT_TRUE(run.WaitFinished());
    canceller.stop();

    ASSERT_GT(sentAtCancel, 0u) << "the cancel never ran during the transfer";
    EXPECT_LT(server.SlowSent(), big.size());
    EXPECT_GT(barPaints, 0);
    EXPECT_GT(barAtCancel, 0);
    ASSERT_FALSE(run.statuses.isEmpty());
    EXPECT_EQ(run.statuses.back(), QString::fromUtf8("正在取消..."));
    EXPECT_TRUE(run.statuses.contains(QString::fromUtf8("正在下载第2个文件：big.bin...")));
    EXPECT_FALSE(run.statuses.contains(QString::fromUtf8("正在应用更新文件...")));
    EXPECT_FALSE(run.form.isVisible());

    EXPECT_EQ(ReadFile(folder.Path("a.txt")), oldA);
    EXPECT_FALSE(fs::exists(folder.Path("big.bin")));
    EXPECT_FALSE(fs::exists(folder.Path("bakup")));
    EXPECT_TRUE(folder.ConverterStarted(5000));
  }
}

// An error that leaves the run (the size request for a listed file fails, or
// the staged file cannot be created): the error box shows it in Chinese with
// the technical detail after it, the window keeps its last status and stays
// open, and the converter is not started; closing the window then ends the
// program.
TEST(UpdaterWindow, ErrorLeavingTheRunIsShownAndStartsNothing) {
  enum class Fault { kSizeRequest, kStagedFile, kBackup };
  struct Case {
    const char* what;
    Fault fault;
    const char* text;    // the box's first line
    const char* detail;  // found in the lines after it
    const char* status;
  };
  const Case cases[] = {
      {"size request fails", Fault::kSizeRequest, "获取更新文件大小失败！", "HTTP 404",
       "正在核对更新信息..."},
      {"staged file cannot be made", Fault::kStagedFile, "无法创建更新文件！", "/update/gone.bin",
       "正在下载第1个文件：gone.bin..."},
      // A folder stands where the file is installed: it cannot be backed
      // up, so nothing is replaced.
      {"apply fails", Fault::kBackup, "应用更新文件失败！",
       "Cannot back up \"gone.bin\": Is a directory; no file was replaced", "正在应用更新文件..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramFolder folder;
    UpdateServer server;
    switch (c.fault) {
      case Fault::kSizeRequest:
        server.ListMissing("gone", "gone.bin");
        break;
      case Fault::kStagedFile:
        server.Publish("gone", "gone.bin", "new bytes");
        fs::create_directories(folder.Path("update/gone.bin"));
        break;
      case Fault::kBackup:
        server.Publish("gone", "gone.bin", "new bytes");
        fs::create_directories(folder.Path("gone.bin"));
        break;
    }

    ShownForm run(server.ManifestAddress(), folder);
    QString boxText, boxTitle, boxButton;
    QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
    bool stillShownUnderBox = false;
    QTimer dismiss;
    QObject::connect(&dismiss, &QTimer::timeout, [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible()) continue;
        boxText = box->text();
        boxTitle = box->windowTitle();
        boxIcon = box->icon();
        boxButton = box->button(QMessageBox::Ok)->text();
        stillShownUnderBox = run.form.isVisible();
        box->button(QMessageBox::Ok)->click();
      }
    });
    dismiss.start(20);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxText.isEmpty(); }, 20000));
    // Let the run return from the box.
    QTest::qWait(200);
    dismiss.stop();

    EXPECT_EQ(boxIcon, QMessageBox::Critical);
    EXPECT_EQ(boxTitle, QString::fromUtf8("Quorvid自动更新"));
    EXPECT_EQ(boxButton, QString::fromUtf8("确定"));
    const QStringList lines = boxText.split('\n');
    EXPECT_EQ(lines.value(0), QString::fromUtf8(c.text)) << boxText.toStdString();
    EXPECT_TRUE(lines.mid(1).join('\n').contains(QString::fromUtf8(c.detail)))
        << boxText.toStdString();
    EXPECT_TRUE(stillShownUnderBox);
    EXPECT_TRUE(run.form.isVisible());
    EXPECT_FALSE(run.finished);
    EXPECT_EQ(run.form.Label2->text(), QString::fromUtf8(c.status));
    EXPECT_FALSE(run.form.Timer1->isActive());
    EXPECT_FALSE(folder.ConverterStarted(300));

    run.form.close();
    EXPECT_TRUE(run.finished);
    EXPECT_FALSE(folder.ConverterStarted(300));
  }
}

// Lines whose path is a folder or lies in the client's own folders are
// skipped; the rest of the manifest applies and the converter is started.
TEST(UpdaterWindow, MalformedLinesAreSkippedAndTheRestApplies) {
  ProgramFolder folder;
  UpdateServer server;
  const std::string newA = Bytes(3000, 'A');
  WriteFile(folder.Path("a.txt"), Bytes(2000, 'a'));
  for (const char* bad : {".", "x/.", "update/a.txt", "bakup\\a.txt"})
    server.AddLine(server.Base() + "/files/a " + bad + " " + Md5Of(newA));
  server.Publish("a", "a.txt", newA);

  ShownForm run(server.ManifestAddress(), folder);
  ASSERT_TRUE(run.WaitFinished());
  EXPECT_EQ(ReadFile(folder.Path("a.txt")), newA);
  EXPECT_TRUE(folder.FilesUnder("update").empty());
  EXPECT_TRUE(folder.ConverterStarted(5000));
}

// An apply that an earlier run left half done (killed after its first
// replacement) is finished before the check, which then finds nothing.
TEST(UpdaterWindow, TheNextRunFinishesAnInterruptedApply) {
  ProgramFolder folder;
  UpdateServer server;
  const std::string newA = Bytes(3000, 'A'), newB = Bytes(4000, 'B');
  server.Publish("a", "a.txt", newA);
  server.Publish("b", "sub/b.bin", newB);
  WriteFile(folder.Path("a.txt"), newA);
  WriteFile(folder.Path("bakup/a.txt"), "old a");
  WriteFile(folder.Path("sub/b.bin"), "old b");
  WriteFile(folder.Path("update/a.txt"), newA);
  WriteFile(folder.Path("update/sub/b.bin"), newB);
  WriteFile(folder.Path("sub/.qtmp-x1y2z3"), "half a copy");
  WriteFile(folder.Path("update/.quorvid-journal"), "quorvid-journal 1\nversion -1\n" +
                                                        Md5Of(newA) + "\ta.txt\n" + Md5Of(newB) +
                                                        "\tsub/b.bin\n");

  ShownForm run(server.ManifestAddress(), folder);
  ASSERT_TRUE(run.WaitFinished());
  EXPECT_EQ(run.statuses,
            Texts({"正在获取更新信息...", "正在核对更新信息...", "已是最新版本，无需升级！"}));
  EXPECT_EQ(ReadFile(folder.Path("sub/b.bin")), newB);
  EXPECT_EQ(ReadFile(folder.Path("bakup/sub/b.bin")), "old b");
  EXPECT_EQ(ReadFile(folder.Path("bakup/a.txt")), "old a");
  EXPECT_TRUE(folder.FilesUnder("update").empty());
  EXPECT_FALSE(fs::exists(folder.Path("sub/.qtmp-x1y2z3")));
  EXPECT_TRUE(folder.ConverterStarted(5000));
}

// Button1 while the check waits for a size: the broken request leaves the
// run as an error; the window was told to close, so the program ends right
// after the error box, without the converter.
TEST(UpdaterWindow, CancelDuringASizeRequestEndsAfterTheErrorBox) {
  ProgramFolder folder;
  UpdateServer server;
  server.ListStalled("x", "x.bin");

  ShownForm run(server.ManifestAddress(), folder);
  bool clicked = false, finishedBeforeBox = false;
  QString boxText;
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (server.Stalled() && !clicked) {
      clicked = true;
      QTest::mouseClick(run.form.Button1, Qt::LeftButton);
    }
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      boxText = box->text();
      finishedBeforeBox = run.finished;
      box->button(QMessageBox::Ok)->click();
    }
  });
  driver.start(10);
  ASSERT_TRUE(run.WaitFinished());
  driver.stop();

  EXPECT_TRUE(clicked);
  EXPECT_FALSE(boxText.isEmpty());
  EXPECT_FALSE(finishedBeforeBox);
  EXPECT_FALSE(run.form.isVisible());
  EXPECT_EQ(run.statuses.back(), QString::fromUtf8("正在取消..."));
  EXPECT_FALSE(folder.ConverterStarted(300));
}

}  // namespace

int main(int argc, char** argv) {
  // The window tests run without a display unless one is asked for.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::setlocale(LC_ALL, "");
  QApplication app(argc, argv);
  SetUpApplication();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
