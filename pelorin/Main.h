// SPDX-License-Identifier: GPL-3.0-or-later
// Main.h - the updater's window: a status line, a progress bar and a cancel
// button, and the one update run it starts as soon as it is shown.
#pragma once

#include <QWidget>
#include <exception>
#include <memory>
#include <string>

#include "UpdateProcess.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// The application's title; it also captions the error box.
inline constexpr char kApplicationTitle[] = "Quorvid自动更新";

// Gives the application its title; the program calls it right after making
// the application object.
void SetUpApplication();

// The standard error box: the application's title, a stop icon, the message.
void ShowErrorBox(QWidget* parent, const QString& message);

// The error box's text for an error that ended the run: the update client's
// own errors carry their Chinese text and detail; anything else gets a
// Chinese line in front of its message.
QString ErrorBoxText(const std::exception& error);

class TFormMain : public QWidget {
  Q_OBJECT

 public:
  // The shipped program passes the build's manifest address and signing key
  // and its own folder; tests point it at a local server and a temp folder.
  TFormMain(std::string manifestAddress, std::string publicKeyHex, std::string appDir,
            QWidget* parent = nullptr);
  ~TFormMain() override;

  QLabel* Label1;
  QLabel* Label2;
  QProgressBar* ProgressBar1;
  QPushButton* Button1;
  QTimer* Timer1;

  // The update of the running (or last) run; none until the run starts.
  std::unique_ptr<UpdateProcess> updateProcess;

 signals:
  // Every text shown in Label2, in order (also those the window had no chance
  // to paint because a file step held the thread).
  void StatusShown(const QString& text);
  // The window was closed and no run is in progress: the program may end.
  void Finished();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormShow();
  void FormClose();
  void Timer1Timer();
  void Button1Click();
  void CancelRun();

  void RunUpdate();
  void ProcessMessages();
  void WaitProcessingMessages(int ms);
  void StartConverter();
  void ShowStatus(const std::string& text);

  class BarSink;
  class LabelSink;

  std::string manifestAddress_;
  std::string publicKeyHex_;
  std::string appDir_;
  std::unique_ptr<BarSink> barSink_;
  std::unique_ptr<LabelSink> labelSink_;
  bool running_ = false;
  bool closeRequested_ = false;
};
