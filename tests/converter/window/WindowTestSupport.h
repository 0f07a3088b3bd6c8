// SPDX-License-Identifier: GPL-3.0-or-later
// WindowTestSupport.h - what the converter window's tests share: a window in a
// private program folder, waiting while the event loop runs, answering the
// window's modal message boxes, the stand-in engine, and (WindowDriving.h)
// adding, selecting and generated clips.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <deque>
#include <ostream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ConvMgr.h"
#include "EventLoopWait.h"
#include "MainForm.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "WindowDriving.h"

// Texts in test failures as they read.
inline void PrintTo(const QString& text, std::ostream* os) { *os << text.toStdString(); }

namespace wintest {

using testfiles::ReadFile;
using testfiles::WriteFile;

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

// The tooltip shown after the pointer rested on `row`, asked through the
// list's viewport as the pointer would.
inline QString ToolTipOf(TFormMain& w, int row) {
  QToolTip::hideText();
  const QRect rect = w.lsbTask->visualRect(w.tasks.index(row));
  const QPoint at = rect.center();
  QHelpEvent help(QEvent::ToolTip, at, w.lsbTask->viewport()->mapToGlobal(at));
  QApplication::sendEvent(w.lsbTask->viewport(), &help);
  return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// The stand-in engine of the task-runner tests, for window tests that choose
// what a conversion does (tests/common/StandInEngine.cpp).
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

}  // namespace wintest
