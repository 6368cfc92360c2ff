#include "app/power_off.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>

namespace mvgrab::app {
namespace {

// Long enough for the user to answer an authorisation prompt.
constexpr int kAnswerWaitMs = 120'000;

}  // namespace

PowerOffRequest requestPowerOff() {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    // An argument list: nothing passes through a shell.
    const bool started =
        QProcess::startDetached(QStringLiteral("systemctl"), {QStringLiteral("poweroff")});
    return {PowerOffRoad::Systemctl, started};
  }
  QDBusMessage powerOff = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PowerOff"));
  powerOff << true;  // interactive
  const QDBusMessage answer = bus.call(powerOff, QDBus::BlockWithGui, kAnswerWaitMs);
  return {PowerOffRoad::Logind, answer.type() == QDBusMessage::ReplyMessage};
}

}  // namespace mvgrab::app
