#pragma once
// Desktop notifications through the notification service on the session bus
// (org.freedesktop.Notifications); without a session bus or a service, nothing.

#include <QString>

namespace mvgrab::app {

// Sends the notification without waiting for the service's answer.
void notifyDesktop(const QString& summary, const QString& body);

}  // namespace mvgrab::app
