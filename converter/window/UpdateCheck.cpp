// UpdateCheck.cpp - the start-up update check of the converter window.
//
// The check runs on a thread of its own with no progress bar and no status
// label, so the user sees nothing of it unless an update exists. Mapping: the
// posted WM_UPDATEFOUND is a queued call of PromptUpdate on the window thread.
// Unlike a thread that is left to die with the process, this one is cancelled
// and joined when the window closes, so it never outlives the window.
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

#include "MainForm.h"
#include "MainFormText.h"
#include "UpdateProcess.h"

void TFormMain::UpdateCheckThread() {
  struct MarkDone {
    std::atomic<bool>& done;
    ~MarkDone() { done = true; }
  } markDone{updateCheckDone_};
  try {
    UpdateOptions settings;
    settings.appDir = appDir;
    settings.publicKeyHex = options_.updatePublicKeyHex;
    UpdateProcess process(options_.manifestAddress, nullptr, nullptr, settings);
    {
      std::lock_guard<std::mutex> lock(updateMutex_);
      if (updateStopping_) return;
      updateProcess_ = &process;
    }
    int found = -1;
    try {
      found = process.CheckUpdate();
    } catch (...) {
      // A failed size request ends the check quietly.
      found = -1;
    }
    std::lock_guard<std::mutex> lock(updateMutex_);
    updateProcess_ = nullptr;
    if (found > 0 && !updateStopping_ && !process.cancelled)
      QMetaObject::invokeMethod(this, &TFormMain::PromptUpdate, Qt::QueuedConnection);
  } catch (...) {
    std::lock_guard<std::mutex> lock(updateMutex_);
    updateProcess_ = nullptr;
  }
}

void TFormMain::StopUpdateCheck() {
  {
    std::lock_guard<std::mutex> lock(updateMutex_);
    updateStopping_ = true;
    if (updateProcess_) updateProcess_->Cancel();
  }
  if (updateThread_.joinable()) updateThread_.join();
}

void TFormMain::PromptUpdate() {
  if (closed_) return;
  QMessageBox box(QMessageBox::NoIcon, text::kUpdateCaption, text::kUpdateText,
                  QMessageBox::Yes | QMessageBox::No, this);
  box.button(QMessageBox::Yes)->setText(text::kYes);
  box.button(QMessageBox::No)->setText(text::kNo);
  if (box.exec() != QMessageBox::Yes || closed_) return;
  close();  // saves the settings
  StartUpdater();
}

void TFormMain::StartUpdater() {
  // Mapping: the shell's "open" of "<program folder>//Pelorin.exe" is starting
  // the program Pelorin in the program folder, with no arguments. A missing
  // updater is not reported; the converter closes all the same.
  QProcess::startDetached(QFile::decodeName(appDir.c_str()) + "/Pelorin", {});
}
