/*
 * Sends one desktop notification as an asynchronous Notify call on the session bus, giving the
 * application id both as the icon and as the desktop-entry hint.
 */
#include "app/desktop_notification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

#include "app/application_id.h"

namespace mvgrab::app {

void notifyDesktop(const QString& summary, const QString& body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // With no session bus it returns without a notification and without an error.
  if (!bus.isConnected()) return;
  QDBusMessage notify = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"),
      QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  const QString id = QString::fromLatin1(kApplicationId);
  // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
  // (-1: the server's default).
  notify << QStringLiteral("MVGrab") << 0u << id << summary << body << QStringList()
         << QVariantMap{{QStringLiteral("desktop-entry"), id}} << -1;
  // asyncCall returns at once and the pending reply is dropped, so a missing notification service
  // shows no fault.
  bus.asyncCall(notify);
}

}  // namespace mvgrab::app
