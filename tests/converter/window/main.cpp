// SPDX-License-Identifier: GPL-3.0-or-later
// main.cpp - runs the converter window's tests inside one application object,
// offscreen unless a platform was chosen, on a private session bus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QProcess>
#include <clocale>
#include <string>

#include "PrivateBus.h"

namespace {
QString gBusAddress;
}

QString wintest::PrivateBusAddress() { return gBusAddress; }

// A window that the queue test kills (QueueTest.cpp).
int RunQueueChild(int argc, char** argv);

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The panel's tests load pages from 127.0.0.1 into the web view, also when
  // run by root, where the engine's sandbox cannot start. The program itself
  // never starts the engine for root.
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quorvid");
  if (argc > 2 && std::string(argv[1]) == "--queue-child") return RunQueueChild(argc, argv);

  // Whatever the window says over D-Bus (file manager, notifications,
  // launcher progress) goes to a bus of this run alone, set before anything
  // connects to the session bus.
  QProcess bus;
  bus.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
  if (bus.waitForStarted(5000) && bus.waitForReadyRead(5000)) {
    gBusAddress = QString::fromUtf8(bus.readLine()).trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", gBusAddress.toUtf8());
  } else {
    // No bus at all rather than the user's own.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvid-test-bus");
  }

  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  bus.kill();
  bus.waitForFinished();
  return result;
}
