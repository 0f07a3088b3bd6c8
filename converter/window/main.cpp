// main.cpp - the converter program Quorvid: one window, run until it closes.
#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <clocale>

#include "ConvMgr.h"
#include "Install.h"
#include "MainForm.h"
#include "QuorvidConfig.h"
#include "Startup.h"
#include "Utils.h"
#include "WebPanel.h"

int main(int argc, char** argv) {
  // Paths and the settings file are in the locale's codeset.
  std::setlocale(LC_ALL, "");
  CatchTerminationSignals();

  // The web view shares its GL context with the window; it must be asked for
  // before the application object exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quorvid");
  // An update that was interrupted is finished before any file of it is used.
  FinishInterruptedUpdate(GetAppDir());
  InstallInterfaceTranslation();

  int result = 0;
  try {
    TFormMainOptions options;
    options.appDir = GetAppDir();
    if (ProgramFolderWritable(options.appDir)) {
      options.manifestAddress = QUORVID_MANIFEST_ADDRESS;
    } else {
      // Installed: the package manager updates the program.
      options.settingsDir = UserSettingsFolder();
    }
    options.updatePublicKeyHex = QUORVID_UPDATE_PUBLIC_KEY;
    options.startPageAddress = QStringLiteral(QUORVID_START_PAGE);
    options.webSiteAddress = QStringLiteral(QUORVID_WEB_SITE);
    // Without its sandbox the web engine must not load remote pages; the
    // panel then keeps to its built-in page.
    options.webBrowser = WebEngineSandboxAvailable();
    TFormMain FormMain(options);
    CloseOnTerminationSignals(&FormMain);
    // Files the desktop asked to open with the program.
    const QStringList files = QApplication::arguments().mid(1);
    if (!files.isEmpty()) FormMain.mmFiles->setPlainText(SourceBoxText(files));
    FormMain.show();
    result = app.exec();
  } catch (const std::exception& e) {
    // An error that escapes the window is shown, and the program ends.
    QMessageBox::critical(nullptr, QApplication::applicationName(),
                          QString::fromLocal8Bit(e.what()));
    result = 0;
  } catch (...) {
    QMessageBox::critical(nullptr, QApplication::applicationName(), QString());
    result = 0;
  }  // every worker and the update check are joined when the window goes
  ReleaseConvMgr();
  return result;
}
