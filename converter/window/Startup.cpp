// SPDX-License-Identifier: GPL-3.0-or-later
// Startup.cpp - settings folder, command-line files and termination signals
// of the converter program.
#include "Startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QLibraryInfo>
#include <QTranslator>
#include <QUrl>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <csignal>

#include "Language.h"
#include "MainFormText.h"

// Prepares the program around its window and turns termination signals into an ordinary close. The
// signal handler only writes a byte to a pipe, where it waits until a notifier in the event loop
// reads it and closes the window. The application object must exist before the translation is
// installed.
QTranslator* InstallInterfaceTranslation() {
  if (!InterfaceIsEnglish()) return nullptr;
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QStringLiteral(":/i18n/quorvid_en.qm"))) {
    delete translator;
    return nullptr;
  }
  QCoreApplication::installTranslator(translator);
  return translator;
}

QTranslator* InstallQtTranslation() {
  // Qt's own texts (file dialogs, standard buttons) are English already.
  if (InterfaceIsEnglish()) return nullptr;
  auto* translator = new QTranslator(QCoreApplication::instance());
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder) &&
      !translator->load(QStringLiteral("qt_zh_CN"), folder)) {
    delete translator;
    return nullptr;
  }
  QCoreApplication::installTranslator(translator);
  return translator;
}

std::string UserSettingsFolder() {
  const QString folder =
      QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/quorvid";
  QDir().mkpath(folder);
  return ToAnsi(folder);
}

QString SourceBoxText(const QStringList& arguments) {
  QString lines;
  for (const QString& argument : arguments) {
    const QUrl url(argument);
    const QString path = url.isLocalFile() ? url.toLocalFile() : argument;
    if (path.isEmpty()) continue;
    lines += QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()) + "\n";
  }
  return lines;
}

namespace {

int signalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
  const char byte = 1;
  // Nothing else is safe inside a signal handler; the window thread reads it.
  [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

void CatchTerminationSignals() {
  // A repeated call keeps the first pipe and its waiting bytes; if no pipe can be made, the
  // signals keep their former effect. Non-blocking ends keep the handler from hanging on a full
  // pipe and the read loop on an empty one.
  if (signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action = {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

void CloseOnTerminationSignals(QWidget* window) {
  CatchTerminationSignals();
  if (signalPipe[0] < 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, window);
  QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
    char bytes[16];
    // Emptied in full, since leftover bytes would fire the notifier again; signals waiting
    // together cause one close.
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    window->close();
  });
}

double ScaleFactorToFit(const QSize& windowSize) {
  if (qEnvironmentVariableIsSet("QUORVID_SCALE_FITTED")) return 0;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen || windowSize.isEmpty()) return 0;
  // Room for a frame's sides and a title bar, as the window lays itself out.
  const QRect available = screen->availableGeometry();
  const double ratio = std::min((available.width() - 16.0) / windowSize.width(),
                                (available.height() - 48.0) / windowSize.height());
  if (!(ratio < 1.0) || ratio <= 0) return 0;
  bool set = false;
  double current = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&set);
  if (!set || !(current > 0)) current = 1.0;
  // Whole twentieths, a little smaller rather than a little too large.
  double wanted = std::floor(current * ratio * 20) / 20;
  // Smaller than 1x would make the texts too small to read: scroll instead.
  const double pixelsNow = screen->devicePixelRatio();
  if (pixelsNow * wanted / current < 1.0) wanted = current / pixelsNow;
  if (!(wanted < current - 0.01)) return 0;
  return wanted;
}
