#include "app/desktop_system_actions.h"

#include <QProcess>

#include "app/program_end.h"

namespace mvgrab::app {

void DesktopSystemActions::shutDown() {
  // Fire and forget, as an argument list: nothing passes through a shell.
  QProcess::startDetached("systemctl", {"poweroff"});
}

void DesktopSystemActions::endProgram() { programEnd(); }

}  // namespace mvgrab::app
