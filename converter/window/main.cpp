// SPDX-License-Identifier: GPL-3.0-or-later
// main.cpp - the converter program Quorvid: one window, run until it closes.
#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "ConvMgr.h"
#include "Install.h"
#include "MainForm.h"
#include "ProgramFolder.h"
#include "QuorvidConfig.h"
#include "Startup.h"
#include "WebPanel.h"

namespace {

const char kHelpText[] =
    "Usage: quorvid [FILE]...\n"
    "Converts video files into files that mobile phones play: general 3GP\n"
    "(H.263 and AMR-NB), general MP4 (MPEG-4 Part 2 and AAC) and HD MP4 (H.264\n"
    "and AAC).\n"
    "\n"
    "Opens the converter window. Each FILE given is put into its source box, as\n"
    "if picked there; nothing is converted until a task is started.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this text and exit\n"
    "  -V, --version  show the version and exit\n"
    "  --             end of options: every later argument is a FILE\n"
    "\n"
    "The window needs a display; to convert from a terminal use tolvix-cli.\n";

// --help and --version are answered before the application object exists,
// so that they work without a display. Returns -1 when the window is to open.
int AnswerInfoOption(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--") == 0) break;
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      std::fputs(kHelpText, stdout);
      return 0;
    }
    if (std::strcmp(arg, "--version") == 0 || std::strcmp(arg, "-V") == 0) {
      std::printf("quorvid %s\n", QUORVID_VERSION);
      return 0;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int answered = AnswerInfoOption(argc, argv); answered >= 0) return answered;
  // Paths and the settings file are in the locale's codeset.
  std::setlocale(LC_ALL, "");
  CatchTerminationSignals();

  // The web view shares its GL context with the window; it must be asked for
  // before the application object exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // The arguments as given: the application object takes its own out.
  std::vector<char*> given(argv, argv + argc + 1);
  QApplication app(argc, argv);
  // The fixed window scaled larger than the screen (2x on 1280x720) would put
  // its title bar and buttons out of the pointer's reach: the program starts
  // again once, at the scale that fits. Should that fail it goes on, and the
  // window scrolls instead.
  if (const double fit = ScaleFactorToFit(QSize(670, 438)); fit > 0) {
    qputenv("QT_SCALE_FACTOR", QByteArray::number(fit, 'f', 2));
    qputenv("QUORVID_SCALE_FITTED", "1");
    ::execv("/proc/self/exe", given.data());
  }
  QApplication::setApplicationName("Quorvid");
  // An update that was interrupted is finished before any file of it is used.
  FinishInterruptedUpdate(GetAppDir());
  InstallInterfaceTranslation();
  InstallQtTranslation();

  int result = 0;
  try {
    TFormMainOptions options;
    options.appDir = GetAppDir();
    // A folder the user unpacked or built takes settings and updates; an
    // installed one belongs to the system, even to root who can write it.
    if (!quorvid::ProgramFolderIsSystems(options.appDir)) {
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
    QStringList files = QApplication::arguments().mid(1);
    files.removeOne(QStringLiteral("--"));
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
