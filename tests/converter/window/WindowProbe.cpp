// SPDX-License-Identifier: GPL-3.0-or-later
// WindowProbe.cpp - looks at the real converter window from outside the test
// run.
//
//   window_probe stall [--no-web]       four HD tasks converting at once; a 10 ms
//                                       timer notes the longest gap of the window
//                                       thread while clicks on the list arrive
//   window_probe idle [--no-web]        the same for 40 s with nothing converting
//   window_probe screenshot FILE.png    three tasks (finished, converting,
//                                       paused), one selected; saves the screen
//   window_probe drop DROP.png TIP.png  two files dropped on the source box;
//                                       then a failed row's tooltip
//   window_probe question FILE.png      three tasks left from a window that
//                                       closed; the next start's question to
//                                       restore them, on the screen
//   window_probe memory                 resident memory of the window (and of
//                                       the web engine's helper processes),
//                                       idle and with four HD tasks converting
//   window_probe add N [--no-web]       N sources (links to one small clip) in
//                                       the source box; prints "ready X Y", the
//                                       Add button's place on the screen, and
//                                       waits for a real click there; reports
//                                       the time to add, the longest gap of the
//                                       window thread and the keys it took
//                                       meanwhile (bench/window-add.sh)
//
// The start page is http://127.0.0.1:9/ (nothing listens there: the built-in
// page) unless QUORVID_PROBE_START_PAGE names another. The window speaks
// English when the locale does, as the program does.
//
// Each runs the window as shipped, web view included; under xvfb-run for a
// display.
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <tuple>
#include <vector>

#include "ConvMgr.h"
#include "EventLoopWait.h"
#include "MainForm.h"
#include "Startup.h"
#include "TaskListView.h"
#include "TestMedia.h"
#include "WindowDriving.h"

namespace {

using wintest::WaitUntil;

// A real click on a row of the task list, through the event queue.
void ClickRow(TFormMain& w, int row) {
  QWidget* vp = w.lsbTask->viewport();
  const QPointF at(60, row * 36 + 18);
  const QPointF global = vp->mapToGlobal(at);
  QApplication::postEvent(vp, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                              Qt::LeftButton, Qt::NoModifier));
  QApplication::postEvent(vp, new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                              Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

std::string Clip(const char* name, const char* size, int seconds) {
  return testmedia::MakeFixture(
      name, std::string("-f lavfi -i testsrc2=size=") + size +
                ":rate=25:duration=" + std::to_string(seconds) +
                " -f lavfi -i sine=frequency=300:duration=" + std::to_string(seconds) +
                " -c:v libx264 -preset ultrafast -c:a aac -shortest");
}

// Four 20 s 1280x720 sources converting to HD MP4 at once.
bool StartFourHdTasks(TFormMain& w, const std::string& work) {
  const std::string clip = Clip("probe-720p.mp4", "1280x720", 20);
  std::vector<std::string> sources;
  for (int i = 0; i < 4; ++i) {
    sources.push_back(work + "/src" + std::to_string(i) + ".mp4");
    std::filesystem::copy_file(clip, sources.back());
  }
  wintest::AddSources(w, sources, work, 2, "1280x720", "");  // the format's bit rate
  if (w.tasks.size() != 4) return std::fprintf(stderr, "tasks not added\n"), false;
  w.btnStartClick();
  return true;
}

// With `converting` false the window only idles for 40 s: what the machine's
// own load costs the window thread, to set the other figure against.
int Stall(TFormMain& w, const std::string& work, bool converting) {
  if (converting && !StartFourHdTasks(w, work)) return 1;

  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.nsecsElapsed();
  std::vector<double> gaps;
  // (gap, at second, of which running, of which waiting for a CPU): the
  // kernel's accounting of the window thread tells its own work and
  // starvation by other threads from blocking.
  std::vector<std::tuple<double, double, double, double>> longest;
  auto schedStat = [] {
    std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
    unsigned long long run = 0, wait = 0;
    if (f) {
      if (std::fscanf(f, "%llu %llu", &run, &wait) != 2) run = wait = 0;
      std::fclose(f);
    }
    return std::make_pair(run / 1e6, wait / 1e6);
  };
  auto lastStat = schedStat();
  QTimer tick;
  tick.setInterval(10);
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    const auto stat = schedStat();
    gaps.push_back((now - last) / 1e6);
    longest.emplace_back(gaps.back(), now / 1e9, stat.first - lastStat.first,
                         stat.second - lastStat.second);
    last = now;
    lastStat = stat;
  });
  QTimer clicker;
  int clicks = 0;
  clicker.setInterval(200);
  QObject::connect(&clicker, &QTimer::timeout, [&] { ClickRow(w, clicks++ % 4); });
  tick.start();
  clicker.start();
  const bool done = WaitUntil(
      [&] {
        if (!converting) return clock.elapsed() > 40000;
        return std::all_of(w.tasks.begin(), w.tasks.end(),
                           [](const TaskPtr& t) { return GetTaskState(*t) >= tsFinished; });
      },
      600000);
  const double seconds = clock.elapsed() / 1000.0;
  tick.stop();
  clicker.stop();
  std::sort(gaps.begin(), gaps.end());
  std::sort(longest.rbegin(), longest.rend());
  const double p99 = gaps.empty() ? 0 : gaps[gaps.size() * 99 / 100];
  if (converting)
    std::printf("four HD tasks (20 s 1280x720 source each), %s after %.1f s\n",
                done ? "all ended" : "NOT all ended", seconds);
  else
    std::printf("no conversion, %.1f s\n", seconds);
  for (const TaskPtr& t : w.tasks)
    std::printf("  %s: state %d, progress %.3f\n", t->destFile, GetTaskState(*t),
                GetTaskProgress(*t));
  std::printf("window thread: %zu ticks of 10 ms, %d clicks; longest gap %.1f ms, 99th %.1f ms\n",
              gaps.size(), clicks, gaps.empty() ? 0 : gaps.back(), p99);
  std::printf("longest gaps:");
  for (size_t i = 0; i < longest.size() && i < 5; ++i)
    std::printf("\n  %.1f ms at %.1f s: %.1f ms running, %.1f ms waiting for a CPU",
                std::get<0>(longest[i]), std::get<1>(longest[i]), std::get<2>(longest[i]),
                std::get<3>(longest[i]));
  std::printf("\n");
  return done ? 0 : 1;
}

// Resident and proportional set size in MiB of one process.
std::pair<double, double> Memory(int pid) {
  double rss = 0, pss = 0;
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/smaps_rollup").c_str(), "r");
  if (!f) return {0, 0};
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    unsigned long kb = 0;
    if (std::sscanf(line, "Rss: %lu kB", &kb) == 1) rss = kb / 1024.0;
    if (std::sscanf(line, "Pss: %lu kB", &kb) == 1) pss = kb / 1024.0;
  }
  std::fclose(f);
  return {rss, pss};
}

// This process and every process below it (the web engine's helpers).
std::vector<int> ProcessTree() {
  std::vector<std::pair<int, int>> parents;  // (pid, parent)
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::FILE* f = std::fopen((entry.path() / "stat").c_str(), "r");
    if (!f) continue;
    int pid = 0, parent = 0;
    if (std::fscanf(f, "%d %*s %*c %d", &pid, &parent) == 2) parents.emplace_back(pid, parent);
    std::fclose(f);
  }
  std::vector<int> tree{static_cast<int>(getpid())};
  for (size_t i = 0; i < tree.size(); ++i)
    for (const auto& [pid, parent] : parents)
      if (parent == tree[i]) tree.push_back(pid);
  return tree;
}

void PrintMemory(const char* when) {
  const auto self = Memory(getpid());
  double rss = 0, pss = 0;
  const std::vector<int> tree = ProcessTree();
  for (int pid : tree) {
    const auto m = Memory(pid);
    rss += m.first;
    pss += m.second;
  }
  std::printf(
      "%s: window process RSS %.0f MiB (PSS %.0f); with %zu helper processes RSS %.0f MiB "
      "(PSS %.0f)\n",
      when, self.first, self.second, tree.size() - 1, rss, pss);
  std::fflush(stdout);
}

int MeasureMemory(TFormMain& w, const std::string& work) {
  wintest::Pump(8000);
  PrintMemory("idle");
  if (!StartFourHdTasks(w, work)) return 1;
  wintest::Pump(8000);
  PrintMemory("four HD tasks converting");
  return 0;
}

bool SaveScreen(const char* file) {
  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
  const bool saved = shot.save(QString::fromLocal8Bit(file));
  std::printf("%s %s (%dx%d)\n", saved ? "saved" : "could not save", file, shot.width(),
              shot.height());
  return saved;
}

int Screenshot(TFormMain& w, const std::string& work, const char* file) {
  const std::string small = wintest::SmallClip();
  const std::string longer = Clip("probe-720p.mp4", "1280x720", 20);
  const std::string out = work + "/转换后的视频";
  std::filesystem::create_directory(out);
  std::filesystem::copy_file(small, work + "/家庭录像.avi");
  std::filesystem::copy_file(longer, work + "/holiday-trip.mp4");
  std::filesystem::copy_file(longer, work + "/concert.mp4");
  wintest::AddSources(w, {work + "/家庭录像.avi"}, out, 0, "", "");
  wintest::AddSources(w, {work + "/holiday-trip.mp4", work + "/concert.mp4"}, out, 2, "1280x720",
                      "");
  if (w.tasks.size() != 3) return std::fprintf(stderr, "tasks not added\n"), 1;
  wintest::SelectRows(w, {0});
  w.btnStartClick();
  WaitUntil([&] { return GetTaskState(*w.tasks[0]) == tsFinished; }, 60000);
  wintest::SelectRows(w, {1, 2});
  w.btnStartClick();
  WaitUntil([&] { return GetTaskProgress(*w.tasks[2]) >= 0.2; }, 120000);
  wintest::SelectRows(w, {2});
  w.btnSuspendClick();
  wintest::SelectRows(w, {1});
  WaitUntil([] { return false; }, 3000);  // let the web panel settle
  return SaveScreen(file) ? 0 : 1;
}

int DropAndToolTip(TFormMain& w, const std::string& work, const char* dropFile,
                   const char* tipFile) {
  const std::string small = wintest::SmallClip();
  const std::string out = work + "/转换后的视频";
  std::filesystem::create_directory(out);
  QList<QUrl> urls;
  for (const char* name : {"家庭录像.avi", "holiday trip.avi"}) {
    std::filesystem::copy_file(small, work + "/" + name);
    urls << QUrl::fromLocalFile(QString::fromStdString(work + "/" + name));
  }
  // Dropped as a file manager drops them.
  QMimeData data;
  data.setUrls(urls);
  QWidget* target = w.mmFiles->viewport();
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  w.edtDestDir->setText(QString::fromStdString(out));
  wintest::Pump(1000);
  if (!SaveScreen(dropFile)) return 1;

  // A destination folder that is gone by the time the task starts.
  wintest::AddAndWait(w);
  if (w.tasks.size() != 2) return std::fprintf(stderr, "tasks not added\n"), 1;
  std::filesystem::remove_all(out);
  wintest::SelectRows(w, {0});
  w.btnStartClick();
  WaitUntil([&] { return GetTaskState(*w.tasks[0]) == tsFailed; }, 60000);
  const QPoint row = w.lsbTask->visualRect(w.tasks.index(0)).center();
  QHelpEvent help(QEvent::ToolTip, row, w.lsbTask->viewport()->mapToGlobal(row));
  QApplication::sendEvent(w.lsbTask->viewport(), &help);
  wintest::Pump(1000);
  return SaveScreen(tipFile) ? 0 : 1;
}

}  // namespace

// Waits for a click on Add from outside (xdotool), then measures the add of
// `count` sources: its time, the window thread's longest gap between two
// 10 ms ticks, and the key presses the window took while it ran.
int AddMany(TFormMain& w, const std::string& work, int count) {
  const std::string clip = wintest::SmallClip();
  std::filesystem::create_directories(work + "/many");
  std::filesystem::create_directories(work + "/out");
  std::vector<std::string> sources;
  for (int i = 0; i < count; ++i) {
    sources.push_back(work + "/many/clip" + std::to_string(i) + ".avi");
    std::filesystem::create_hard_link(clip, sources.back());
  }
  w.mmFiles->setPlainText(wintest::Lines(sources));
  w.edtDestDir->setText(QString::fromStdString(work + "/out"));

  QElapsedTimer clock;
  bool started = false;
  qint64 last = 0;
  double longest = 0, longestAt = 0;
  QTimer tick;
  tick.setInterval(10);
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (!started) return;
    const qint64 now = clock.nsecsElapsed();
    if ((now - last) / 1e6 > longest) {
      longest = (now - last) / 1e6;
      longestAt = now / 1e9;
    }
    last = now;
  });
  QObject::connect(w.btnAddTask, &QPushButton::pressed, [&] {
    clock.start();
    last = 0;
    started = true;
  });
  struct KeyCounter : QObject {
    int keys = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::KeyPress) ++keys;
      return false;
    }
  } keys;
  tick.start();
  const QPoint at = w.btnAddTask->mapToGlobal(w.btnAddTask->rect().center());
  std::printf("ready %d %d\n", at.x(), at.y());
  std::fflush(stdout);
  if (!WaitUntil([&] { return started; }, 60000))
    return std::fprintf(stderr, "no click came\n"), 1;
  QApplication::instance()->installEventFilter(&keys);
  const bool done = WaitUntil([&] { return !w.AddingTasks(); }, 600000);
  const double seconds = clock.nsecsElapsed() / 1e9;
  QApplication::instance()->removeEventFilter(&keys);
  if (!done) return std::fprintf(stderr, "the add did not end\n"), 1;
  std::printf("added %zu rows from %d sources in %.2f s\n", w.tasks.size(), count, seconds);
  std::printf("longest gap of the window thread: %.0f ms (at %.2f s)\n", longest, longestAt);
  std::printf("key presses taken during the add: %d\n", keys.keys);
  std::printf("status: %s\n", w.StatusText().toStdString().c_str());
  return w.tasks.size() == static_cast<size_t>(count) ? 0 : 1;
}

// A window that leaves three unfinished tasks in `work`'s queue.
void LeaveQueuedTasks(const std::string& work) {
  TFormMainOptions options;
  options.appDir = work;
  options.webBrowser = false;
  TFormMain first(options);
  first.show();
  wintest::Pump(300);
  const std::string small = wintest::SmallClip();
  std::vector<std::string> sources;
  for (const char* name : {"家庭录像.avi", "holiday-trip.avi", "concert.avi"}) {
    sources.push_back(work + "/" + name);
    std::filesystem::copy_file(small, sources.back());
  }
  wintest::AddSources(first, sources, work, 2, "640x360", "");
}

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: window_probe stall|idle [--no-web] | screenshot FILE.png | question "
                 "FILE.png | drop "
                 "DROP.png TIP.png | memory | add N [--no-web]\n");
    return 2;
  }
  // The probe measures the web view too, also when run by root (where the
  // program itself would not start it).
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quorvid");
  InstallInterfaceTranslation();
  const std::string mode = argv[1];
  const bool web = !(argc > 2 && std::string(argv[argc - 1]) == "--no-web");
  const QByteArray startPage = qgetenv("QUORVID_PROBE_START_PAGE");

  std::string work = (std::filesystem::temp_directory_path() / "quorvid-probe-XXXXXX").string();
  if (!mkdtemp(work.data())) return 1;
  int rc = 2;
  if (mode == "question") LeaveQueuedTasks(work);
  {
    TFormMainOptions options;
    options.appDir = work;
    options.startPageAddress =
        startPage.isEmpty() ? QStringLiteral("http://127.0.0.1:9/") : QString(startPage);
    options.webSiteAddress = "https://www.quorvid.com/";
    options.webBrowser = web;
    TFormMain w(options);
    // The question comes up as the window shows; it is caught on the screen
    // once the window behind it has painted, then answered No.
    QTimer catcher;
    bool caught = false;
    int ticks = 0;
    if (mode == "question" && argc > 2) {
      QObject::connect(&catcher, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || ++ticks < 20) return;
        catcher.stop();
        caught = SaveScreen(argv[2]);
        box->button(QMessageBox::No)->click();
      });
      catcher.start(100);
    }
    w.show();
    WaitUntil([&] { return w.isVisible(); }, 5000);
    // A user starts conversions into a window that is already up: let the web
    // panel finish starting (its one-off start-up stall is not the
    // conversions' doing) before the measuring begins.
    if (mode != "screenshot" && mode != "drop") wintest::Pump(3000);
    if (mode == "stall" || mode == "idle") rc = Stall(w, work, mode == "stall");
    if (mode == "screenshot" && argc > 2) rc = Screenshot(w, work, argv[2]);
    if (mode == "drop" && argc > 3) rc = DropAndToolTip(w, work, argv[2], argv[3]);
    if (mode == "memory") rc = MeasureMemory(w, work);
    if (mode == "add" && argc > 2) rc = AddMany(w, work, std::atoi(argv[2]));
    if (mode == "question")
      rc = WaitUntil([&] { return !catcher.isActive(); }, 60000) && caught ? 0 : 1;
  }
  ReleaseConvMgr();
  std::filesystem::remove_all(work);
  return rc;
}
