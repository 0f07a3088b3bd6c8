// SPDX-License-Identifier: GPL-3.0-or-later
// MainFormUpdate.cpp - the window's side of the start-up update check: starting
// the checker once the window is shown, the question when it finds an update,
// and starting the updater.
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

#include "MainForm.h"
#include "MainFormText.h"
#include "UpdateChecker.h"

void TFormMain::StartUpdateCheck() {
  if (options_.manifestAddress.empty()) return;
  UpdateOptions settings;
  settings.appDir = appDir;
  settings.publicKeyHex = options_.updatePublicKeyHex;
  updateChecker_ = std::make_unique<UpdateChecker>(options_.manifestAddress, settings, [this] {
    QMetaObject::invokeMethod(this, &TFormMain::PromptUpdate, Qt::QueuedConnection);
  });
  updateChecker_->Start();
}

void TFormMain::StopUpdateCheck() { updateChecker_.reset(); }

bool TFormMain::UpdateCheckDone() const { return !updateChecker_ || updateChecker_->Done(); }

void TFormMain::PromptUpdate() {
  if (closed_) return;
  if (!AskYesNo(text::kUpdateCaption, text::kUpdateText, false) || closed_) return;
  close();  // saves the settings
  StartUpdater();
}

void TFormMain::StartUpdater() {
  // The updater lies beside the converter and takes no arguments. A missing
  // updater is not reported; the converter closes all the same.
  QProcess::startDetached(QFile::decodeName(appDir.c_str()) + "/Pelorin", {});
}
