// main.cpp - runs the converter window's tests inside one application object,
// offscreen unless a platform was chosen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <clocale>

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
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
