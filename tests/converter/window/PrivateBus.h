// SPDX-License-Identifier: GPL-3.0-or-later
// PrivateBus.h - the session bus of the window tests: one dbus-daemon of the
// test run, started before anything connects (see main.cpp).
#pragma once

#include <QDBusConnection>
#include <QString>

namespace wintest {

// The address of the run's bus; "" when no dbus-daemon could be started.
QString PrivateBusAddress();

// A connection of a stand-in service to the run's bus, apart from the
// window's own session-bus connection.
inline QDBusConnection StandInConnection(const QString& name) {
  return QDBusConnection::connectToBus(PrivateBusAddress(), name);
}

}  // namespace wintest
