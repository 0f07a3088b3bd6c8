// SPDX-License-Identifier: GPL-3.0-or-later
// Main.cpp - the updater's window and its run: check, download, verify and
// apply one update, then start the converter again and close.
#include "Main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <utility>

#include "Install.h"
#include "StatusText.h"

namespace {

// The window's skin, built in: a light blue-grey face with a matching bar and
// button. Kept to colours and borders so that the fixed layout is unchanged.
const char* const kSkin = R"(
TFormMain {
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f5f8fc, stop:1 #dce5f0);
}
QLabel { color: #1d2b3a; background: transparent; }
QProgressBar {
  border: 1px solid #7f97b5; border-radius: 2px; background: #ffffff;
}
QProgressBar::chunk {
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #7db7ef, stop:1 #2f72c4);
}
QPushButton {
  border: 1px solid #6b84a3; border-radius: 3px; color: #1d2b3a; padding: 0px;
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #d6e0ec);
}
QPushButton:hover {
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #c3d6ee);
}
QPushButton:pressed { background: #b7c9df; }
QPushButton:focus { border-color: #2f72c4; }
)";

}  // namespace

void SetUpApplication() { QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle)); }

QString ErrorBoxText(const std::exception& error) {
  if (dynamic_cast<const UpdateError*>(&error)) return QString::fromUtf8(error.what());
  return QString::fromUtf8("更新失败！\n") + QString::fromUtf8(error.what());
}

void ShowErrorBox(QWidget* parent, const QString& message) {
  QMessageBox box(QMessageBox::Critical,
                  QCoreApplication::translate("TFormMain", kApplicationTitle), message,
                  QMessageBox::Ok, parent);
  // Qt ships no Chinese button texts with the program; the rest of the
  // interface is Chinese, so its one button is too.
  box.button(QMessageBox::Ok)->setText(QCoreApplication::translate("TFormMain", "确定"));
  box.exec();
}

class TFormMain::BarSink : public ProgressBarSink {
 public:
  explicit BarSink(QProgressBar* bar) : bar_(bar) {}

  void SetMax(int max) override {
    // A range of 0..0 draws an empty bar on other toolkits, but a busy
    // animation in Qt; an empty 0..1 bar shows the same thing.
    bar_->setRange(0, std::max(max, 1));
  }

  void SetPosition(int position) override {
    // Qt drops a value outside the range instead of clamping it, which would
    // freeze the bar when a server under-reports a size.
    bar_->setValue(std::clamp(position, bar_->minimum(), bar_->maximum()));
  }

 private:
  QProgressBar* bar_;
};

class TFormMain::LabelSink : public StatusLabelSink {
 public:
  explicit LabelSink(TFormMain* form) : form_(form) {}

  void SetCaption(const std::string& text) override { form_->ShowStatus(text); }

 private:
  TFormMain* form_;
};

TFormMain::TFormMain(std::string manifestAddress, std::string publicKeyHex, std::string appDir,
                     QWidget* parent)
    : QWidget(parent),
      manifestAddress_(std::move(manifestAddress)),
      publicKeyHex_(std::move(publicKeyHex)),
      appDir_(std::move(appDir)) {
  setObjectName("FormMain");
  setWindowTitle(tr("Quorvid - 自动更新"));
  // A single fixed border with the system menu and the minimise button.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  move(325, 270);
  setFixedSize(476, 103);

  // SimSun where it is installed, else a CJK face that Debian ships.
  QFont face;
  face.setFamilies({QString::fromUtf8("宋体"), "SimSun", "NSimSun", "WenQuanYi Micro Hei",
                    "Noto Sans CJK SC", "Noto Sans SC"});
  face.setPixelSize(12);
  setFont(face);

  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QString::fromUtf8(kSkin));

  Label1 = new QLabel(tr("更新进度："), this);
  Label1->setObjectName("Label1");
  Label1->move(16, 42);
  Label1->adjustSize();

  // The status line spans the window so that a longer text never needs the
  // label to grow while the window cannot repaint (the file steps).
  Label2 = new QLabel(this);
  Label2->setObjectName("Label2");
  Label2->setGeometry(16, 20, 476 - 2 * 16, 14);

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setGeometry(82, 41, 377, 17);
  ProgressBar1->setRange(0, 10000);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);

  Button1 = new QPushButton(tr("取消"), this);
  Button1->setObjectName("Button1");
  Button1->setGeometry(213, 67, 65, 20);
  connect(Button1, &QPushButton::clicked, this, &TFormMain::Button1Click);

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(1);
  connect(Timer1, &QTimer::timeout, this, &TFormMain::Timer1Timer);

  barSink_ = std::make_unique<BarSink>(ProgressBar1);
  labelSink_ = std::make_unique<LabelSink>(this);
}

TFormMain::~TFormMain() {
  if (updateProcess) {
    // The label goes with the window; the cancel must not write to it.
    updateProcess->statusLabel = nullptr;
    updateProcess->progressBar = nullptr;
    updateProcess->Cancel();
    updateProcess.reset();
  }
}

void TFormMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TFormMain::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
  closeRequested_ = true;
  // A run in progress keeps going to its end (it is nested in this very
  // handler's caller) and finishes the program itself.
  if (!running_) {
    Timer1->stop();
    emit Finished();
  }
}

void TFormMain::FormShow() { Timer1->start(); }

void TFormMain::FormClose() { CancelRun(); }

void TFormMain::Button1Click() {
  CancelRun();
  close();
}

void TFormMain::CancelRun() {
  // Only a run in progress has anything to cancel; a finished update would
  // just show "正在取消..." over its last status.
  if (running_ && updateProcess) updateProcess->Cancel();
}

void TFormMain::Timer1Timer() {
  Timer1->stop();
  // Closing the window pumps messages inside the run; never start a second
  // one from there.
  if (running_) return;
  running_ = true;
  try {
    RunUpdate();
  } catch (const std::exception& error) {
    // The run ends here: the converter is not started and the window keeps
    // its last status until the user closes it.
    ShowErrorBox(this, ErrorBoxText(error));
    running_ = false;
    if (closeRequested_) emit Finished();
    return;
  }
  running_ = false;
  if (closeRequested_)
    emit Finished();
  else
    close();
}

void TFormMain::RunUpdate() {
  // An apply that an earlier run did not finish is ended before anything
  // is compared with the manifest.
  FinishInterruptedUpdate(appDir_);
  updateProcess.reset();
  UpdateOptions options;
  options.appDir = appDir_;
  options.publicKeyHex = publicKeyHex_;
  // The window repaints and answers its cancel button while a request blocks.
  options.idle = [this] { ProcessMessages(); };
  updateProcess = std::make_unique<UpdateProcess>(manifestAddress_, barSink_.get(),
                                                  labelSink_.get(), std::move(options));

  // The manifest that cannot be had is a status line below, and the
  // converter starts as after a run with nothing to do; every other error
  // (a failed size request, a failed update) ends the run in the error box,
  // and the converter is not started over a program folder the user should
  // look at first.
  int found = -1;
  try {
    found = updateProcess->CheckUpdate();
  } catch (const UpdateError& error) {
    if (error.Step() != UpdateStep::kManifest) throw;
  }
  if (found > 0) {
    ProcessMessages();
    // A cancelled update gives false and left the installed files as they
    // were: the converter starts as after a run with nothing to do.
    updateProcess->DoUpdate();
  } else if (found == 0) {
    ShowStatus("已是最新版本，无需升级！");
    ProcessMessages();
    WaitProcessingMessages(1000);
  } else {
    ShowStatus("获取更新信息失败！");
    ProcessMessages();
    WaitProcessingMessages(1000);
  }
  StartConverter();
}

void TFormMain::ProcessMessages() { QCoreApplication::processEvents(); }

void TFormMain::WaitProcessingMessages(int ms) {
  // The pause lets the user read the status; the window stays alive meanwhile.
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

void TFormMain::StartConverter() {
  // Started directly, no shell and no arguments, so that the folder's name
  // can never be read as a command. A missing program starts nothing and
  // shows nothing.
  const QString program = QFile::decodeName(QByteArray::fromStdString(appDir_ + "/Quorvid"));
  QProcess::startDetached(program, {});
}

void TFormMain::ShowStatus(const std::string& text) {
  const QString caption = StatusText(text);
  Label2->setText(caption);
  // Painted at once: the file steps hold the thread, and the user should see
  // what the updater is doing meanwhile.
  Label2->repaint();
  emit StatusShown(caption);
}
