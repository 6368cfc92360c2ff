// GoogleTest main for the tests of the desktop's system actions: before Qt opens any
// bus, a private D-Bus daemon becomes both the system and the session bus, and a
// fake systemctl that only records its arguments comes first on PATH, so no test
// can ever reach the real logind or power the machine off.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include "private_bus.h"

int main(int argc, char* argv[]) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();  // listing needs no bus

  QTemporaryDir commands;
  const QString log = commands.filePath(QStringLiteral("systemctl.log"));
  QFile systemctl(commands.filePath(QStringLiteral("systemctl")));
  if (!commands.isValid() || !systemctl.open(QIODevice::WriteOnly)) return 1;
  systemctl.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$MVGRAB_FAKE_SYSTEMCTL_LOG\"\n");
  systemctl.close();
  systemctl.setPermissions(systemctl.permissions() | QFile::ExeOwner);
  setenv("MVGRAB_FAKE_SYSTEMCTL_LOG", log.toLocal8Bit().constData(), 1);
  setenv("MVGRAB_FAKE_COMMANDS", commands.path().toLocal8Bit().constData(), 1);
  const std::string path = commands.path().toStdString() + ":" + std::getenv("PATH");
  setenv("PATH", path.c_str(), 1);

  mvgrab::testing::PrivateBus bus;
  if (bus.address().isEmpty()) {
    std::fprintf(stderr, "dbus-daemon did not start: no private bus to test on\n");
    return 1;
  }
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().toLocal8Bit().constData(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toLocal8Bit().constData(), 1);

  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
