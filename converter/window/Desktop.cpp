// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop.cpp - showing a file in the file manager, opening the web site.
#include "Desktop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>

namespace {
const char kService[] = "org.freedesktop.FileManager1";
}

bool ShowInFileManager(const QString& path) {
  const QUrl fileUrl = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Only when a file manager owns the name, or can be started for it: a call
  // to nobody would otherwise end in silence and the user would see nothing.
  if (bus.isConnected() && bus.interface()) {
    auto registered = bus.interface()->isServiceRegistered(kService);
    auto activatable = bus.interface()->activatableServiceNames();
    if ((registered.isValid() && registered.value()) ||
        (activatable.isValid() && activatable.value().contains(kService))) {
      QDBusMessage call = QDBusMessage::createMethodCall(kService, "/org/freedesktop/FileManager1",
                                                         kService, "ShowItems");
      call << QStringList{fileUrl.toString()} << QString();
      // No reply is awaited: starting a file manager can take seconds.
      if (bus.send(call)) return true;
    }
  }
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

bool OpenInBrowser(const QUrl& address) { return QDesktopServices::openUrl(address); }
