/*
 * Carries out the download manager's system actions on a desktop. shutDown runs the countdown box
 * on the Qt application's thread and then asks for power-off; the other actions hand over to the
 * notification, the program end and the sleep inhibitor.
 */
#include "app/desktop_system_actions.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "app/desktop_notification.h"
#include "app/power_off.h"
#include "app/program_end.h"
#include "app/qt_text.h"

namespace mvgrab::app {

download::PowerOffAnswer DesktopSystemActions::shutDown(const Text& note) {
  using download::PowerOffAnswer;
  bool confirmed = false;
  const QString shownNote = toDisplayed(note);
  auto confirm = [this, &confirmed, &shownNote] {
    confirmed = runShutDownCountdown(m_countdown, shownNote);
  };
  QCoreApplication* application = QCoreApplication::instance();
  // No box can be shown: no power-off unasked.
  if (application == nullptr) return PowerOffAnswer::cancelled;
  // On the UI thread the box runs directly. From any other thread the call blocks until the queued
  // lambda has run on the application's thread, so `confirmed` and `shownNote`, captured by
  // reference, stay alive while it runs.
  if (QThread::currentThread() == application->thread()) {
    confirm();
  } else {
    QMetaObject::invokeMethod(application, confirm, Qt::BlockingQueuedConnection);
  }
  if (!confirmed) return PowerOffAnswer::cancelled;
  // A cancelled countdown never asks for power-off; a request that was not made gives failed.
  return requestPowerOff().made ? PowerOffAnswer::requested : PowerOffAnswer::failed;
}

void DesktopSystemActions::endProgram() { programEnd(); }

void DesktopSystemActions::notifyRunCompleted(const Text& summary, const Text& body) {
  notifyDesktop(toDisplayed(summary), toDisplayed(body));
}

void DesktopSystemActions::runDownloading(bool downloading) {
  if (downloading) {
    m_sleepInhibitor.hold();
  } else {
    m_sleepInhibitor.release();
  }
}

}  // namespace mvgrab::app
