// Runs one of the desktop's system actions in a process of its own, for the cases
// that need an environment without a bus: "shutdown" (no countdown) or "notify".
// Exit code 0 when the action returned true or nothing, 1 when false.
//
// It refuses to run without the test's bus address and fake systemctl, so that it
// can never power off the machine it runs on.

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/desktop_system_actions.h"
#include "text/encoding.h"

namespace {

// The fake systemctl's folder comes first on PATH.
bool fakeSystemctlFirst() {
  const char* fakes = std::getenv("MVGRAB_FAKE_COMMANDS");
  const char* path = std::getenv("PATH");
  return fakes && path && std::strncmp(path, fakes, std::strlen(fakes)) == 0 &&
         path[std::strlen(fakes)] == ':';
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2 || !std::getenv("DBUS_SYSTEM_BUS_ADDRESS") ||
      !std::getenv("MVGRAB_FAKE_SYSTEMCTL_LOG") || !fakeSystemctlFirst()) {
    std::fprintf(stderr, "usage: %s shutdown|notify, with the test's environment\n", argv[0]);
    return 3;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  mvgrab::app::DesktopSystemActions actions(mvgrab::app::Countdown{0});
  if (std::strcmp(argv[1], "shutdown") == 0) {
    return actions.shutDown({}) == mvgrab::download::PowerOffAnswer::requested ? 0 : 1;
  }
  actions.notifyRunCompleted(mvgrab::text::cp936("下载完成"),
                             mvgrab::text::cp936("下载项目已完成！"));
  return 0;
}
