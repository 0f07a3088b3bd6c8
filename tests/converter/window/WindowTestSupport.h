// WindowTestSupport.h - what the converter window's tests share: a window in a
// private program folder, waiting while the event loop runs, answering the
// window's modal message boxes, and generated clips.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ConvMgr.h"
#include "EventLoopWait.h"
#include "MainForm.h"
#include "TempDir.h"
#include "TestMedia.h"

namespace wintest {

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Answers the window's modal message boxes as they come, in order, and notes
// what each one showed. A box that comes when no answer is left is answered
// No (or its only button) and noted all the same.
class ModalAnswerer {
 public:
  struct Seen {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
    QStringList buttons;
  };

  explicit ModalAnswerer(std::deque<QMessageBox::StandardButton> answers = {})
      : answers_(std::move(answers)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }

  const std::vector<Seen>& seen() const { return seen_; }

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // A box that was answered is gone before the next one comes, which may be
    // built at the very same address.
    if (!box || box == last_.data()) return;
    last_ = box;
    Seen s{box->windowTitle(), box->text(), box->icon(), {}};
    for (QAbstractButton* b : box->buttons()) s.buttons << b->text();
    seen_.push_back(s);
    QMessageBox::StandardButton answer = QMessageBox::No;
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    }
    QAbstractButton* button = box->button(answer);
    if (!button) button = box->buttons().value(0);
    // Clicked from the loop, not from inside this poll.
    QTimer::singleShot(0, button, [button] { button->click(); });
  }

  std::deque<QMessageBox::StandardButton> answers_;
  std::vector<Seen> seen_;
  QPointer<QMessageBox> last_;
  QTimer timer_;
};

// A window with its program folder in `dir`, no web engine and no start-up
// check; Browse and the link label are noted instead of reaching the desktop.
struct FormHarness {
  explicit FormHarness(const TempDir& dir, std::function<void(TFormMainOptions&)> tweak = {}) {
    TFormMainOptions options;
    options.appDir = dir.path();
    options.startPageAddress = "http://127.0.0.1:9/start";
    options.webSiteAddress = "http://127.0.0.1:9/site";
    options.webBrowser = false;
    options.showInFileManager = [this](const QString& path) { shown.push_back(path); };
    options.openUrl = [this](const QUrl& url) { opened.push_back(url); };
    if (tweak) tweak(options);
    form = std::make_unique<TFormMain>(options);
  }
  ~FormHarness() {
    if (form) {
      form->close();
      form.reset();
    }
  }
  TFormMain* operator->() const { return form.get(); }

  std::unique_ptr<TFormMain> form;
  std::vector<QString> shown;
  std::vector<QUrl> opened;
};

// The stand-in engine of the task-runner tests, for window tests that choose
// what a conversion does (tests/converter/StandInEngine.cpp).
inline ConvMgr& StandInEngine() {
  static ConvMgr engine(QUORVID_TEST_BIN_DIR "/libStandInEngine.so");
  return engine;
}

inline void UseStandInEngine(TFormMainOptions& options) { options.engine = &StandInEngine(); }

// A real file whose name tells the stand-in engine what to do with it.
inline std::string StandInSource(const TempDir& dir, const std::string& behaviour) {
  const std::string path = dir / ("standin:" + behaviour);
  WriteFile(path, "stand-in source\n");
  return path;
}

// Adds one MP4 task per source through the real click, into `dir`.
inline void AddSources(TFormMain& w, const std::vector<std::string>& sources,
                       const std::string& dir) {
  QString lines;
  for (const std::string& s : sources) lines += QString::fromStdString(s) + "\n";
  w.mmFiles->setPlainText(lines);
  w.edtDestDir->setText(QString::fromStdString(dir));
  w.ccbType->setCurrentIndex(1);
  w.ccbVR2->setEditText("320x240");
  w.ccbRatio->setEditText("256");
  w.btnAddTaskClick();
}

// Short clips made by the ffmpeg tool and cached between runs.
inline std::string SmallClip() {
  return testmedia::MakeFixture("window-small.avi",
                                "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -f lavfi -i "
                                "sine=frequency=440:duration=1 "
                                "-c:v mpeg4 -c:a pcm_s16le -shortest");
}

// Long enough (at HD settings) to be caught converting, paused and resumed.
inline std::string LongClip() {
  return testmedia::MakeFixture(
      "window-long.mp4",
      "-f lavfi -i testsrc2=size=640x360:rate=25:duration=12 -f lavfi -i "
      "sine=frequency=300:duration=12 -c:v libx264 -preset ultrafast -c:a aac -shortest");
}

}  // namespace wintest
