// SPDX-License-Identifier: GPL-3.0-or-later
// Program.cpp - entry of the updater Pelorin: one window, one update run.
#include <QApplication>
#include <QTranslator>
#include <clocale>
#include <exception>

#include "Language.h"
#include "Main.h"
#include "QuorvidConfig.h"
#include "ProgramFolder.h"

int main(int argc, char** argv) {
  // Paths are in the locale's codeset, as the converter takes them.
  std::setlocale(LC_ALL, "");
  QApplication app(argc, argv);
  SetUpApplication();
  QTranslator translator;
  if (InterfaceIsEnglish() && translator.load(QStringLiteral(":/i18n/pelorin_en.qm")))
    QApplication::installTranslator(&translator);
  // The window ends the program itself once its run is over: closing it
  // during a run must not end the loop under the run (an error box shown
  // afterwards would vanish at once).
  QApplication::setQuitOnLastWindowClosed(false);
  try {
    TFormMain form(QUORVID_MANIFEST_ADDRESS, QUORVID_UPDATE_PUBLIC_KEY, GetAppDir());
    QObject::connect(&form, &TFormMain::Finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    form.show();
    return app.exec();
  } catch (const std::exception& error) {
    ShowErrorBox(nullptr, ErrorBoxText(error));
    return 1;
  }
}
