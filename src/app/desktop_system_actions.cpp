#include "app/desktop_system_actions.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "app/desktop_notification.h"
#include "app/power_off.h"
#include "app/program_end.h"

namespace mvgrab::app {

bool DesktopSystemActions::shutDown() {
  bool confirmed = false;
  auto confirm = [this, &confirmed] { confirmed = runShutDownCountdown(m_countdown); };
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return false;  // no box can be shown: no power-off unasked
  if (QThread::currentThread() == application->thread()) {
    confirm();
  } else {
    QMetaObject::invokeMethod(application, confirm, Qt::BlockingQueuedConnection);
  }
  if (!confirmed) return false;
  requestPowerOff();
  return true;
}

void DesktopSystemActions::endProgram() { programEnd(); }

void DesktopSystemActions::notifyRunCompleted() {
  notifyDesktop(QStringLiteral("下载完成"), QStringLiteral("下载项目已完成！"));
}

}  // namespace mvgrab::app
