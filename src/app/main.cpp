// MVGrab's entry: the command line (--help, --version) is answered before Qt starts;
// then the folders are chosen, one copy runs per data folder, and the window runs
// until it closes. The exit code is 0, 2 for a command line it cannot run with, or 1
// when the data folder cannot be locked.

#include <sys/resource.h>

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/address_hand_over.h"
#include "app/application_id.h"
#include "app/command_line.h"
#include "app/program.h"
#include "app/program_folder.h"
#include "app/program_folders.h"
#include "app/qt_translations.h"
#include "app/single_instance.h"
#include "app/termination_signals.h"
#include "app/wiring.h"
#include "download/data_files.h"
#include "web/web_request.h"

namespace {

// How long a second start waits for the running copy to answer.
constexpr auto kRaiseAnswerWait = std::chrono::seconds(3);

void describeApplication() {
  // The name is also the window's class (WM_CLASS "mvgrab", the desktop entry's
  // StartupWMClass). No display name: window systems would add it to every title.
  QApplication::setApplicationName(QStringLiteral("mvgrab"));
  QApplication::setApplicationVersion(QString::fromLatin1(mvgrab::app::kVersion));
  // Lets the desktop match the window with its .desktop entry and icon.
  QGuiApplication::setDesktopFileName(QString::fromLatin1(mvgrab::app::kApplicationId));
  QApplication::setWindowIcon(QIcon::fromTheme(QString::fromLatin1(mvgrab::app::kApplicationId)));
}

// Qt ends the process with abort() (exit 134) when its platform cannot start:
// DISPLAY names a display that is not there, or no platform plugin loads. Until
// the application stands, such a fatal message becomes the program's own advice
// and exit code 2, like a start without any display.
bool g_applicationStands = false;
QtMessageHandler g_qtHandler = nullptr;

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg && !g_applicationStands) {
    std::fprintf(stderr,
                 "MVGrab cannot open the graphical display (%s): start it on a desktop, or "
                 "under a virtual display with 'xvfb-run -a mvgrab'.\n",
                 qgetenv("DISPLAY").isEmpty() ? "none set" : qgetenv("DISPLAY").constData());
    std::fflush(stderr);
    std::_Exit(2);
  }
  if (g_qtHandler != nullptr) g_qtHandler(type, context, message);
}

// A process starts with a soft limit of open files (often 1024) below what it may
// have: each download connection and web request holds descriptors, so the
// soft limit is raised to the hard one.
void raiseOpenFileLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// The window's actions; once its created handling is over (the list restored), it
// resolves the addresses of the command line.
mvgrab::app::ActionsFactory windowActionsEntering(std::vector<std::string> addresses) {
  return [addresses = std::move(addresses)](mvgrab::ControlOperations& controls) {
    mvgrab::WindowActions actions = mvgrab::app::windowActions(controls);
    if (addresses.empty()) return actions;
    actions.windowCreated = [created = actions.windowCreated, addresses] {
      if (created) created();
      QTimer::singleShot(0, [addresses] { mvgrab::app::enterAddressesInProgramWindow(addresses); });
    };
    return actions;
  };
}

}  // namespace

int main(int argc, char* argv[]) {
  const mvgrab::app::CommandLine commandLine = mvgrab::app::answerCommandLine(argc, argv);
  if (commandLine.exitCode) return *commandLine.exitCode;
  raiseOpenFileLimit();
  mvgrab::web::initWebAccess();  // before any thread makes a request
  g_qtHandler = qInstallMessageHandler(onQtMessage);
  QApplication application(argc, argv);
  g_applicationStands = true;
  describeApplication();
  // From here on a log-out or Ctrl-C ends the program the normal way, even one that
  // comes while the lock is taken or a start-up box shows.
  mvgrab::app::TerminationSignals endOnSignal;
  mvgrab::app::installQtTranslations(application);

  mvgrab::ProgramFolders folders = mvgrab::chooseProgramFolders(mvgrab::programFolder());
  mvgrab::setChosenProgramFolders(folders);
  const std::string problem = mvgrab::prepareProgramFolders(folders);

  mvgrab::app::SingleInstance instance(folders.dataFolder);
  const mvgrab::app::SingleInstance::Lock lock = instance.take();
  if (lock == mvgrab::app::SingleInstance::Lock::Impossible) {
    // Unguarded, a second copy would write the same list: better not start at all.
    const QString refusal = instance.refusal();
    std::fprintf(stderr, "%s\n", refusal.toLocal8Bit().constData());
    QMessageBox::critical(nullptr, QStringLiteral("MVGrab"), refusal);
    return 1;
  }
  if (lock == mvgrab::app::SingleInstance::Lock::RunningCopy) {
    if (instance.handToRunningCopy(commandLine.addresses, kRaiseAnswerWait)) return 0;
    std::fprintf(stderr, "MVGrab already runs with the data folder %s.\n",
                 folders.dataFolder.c_str());
    // Addresses that did not reach it are not resolved: say so with the exit code.
    return commandLine.addresses.empty() ? 0 : 1;
  }
  // Holding the data folder now: what a copy killed mid-write left goes.
  mvgrab::download::removeLeftoverTemporaries(folders.dataFolder);
  if (!instance.listenForRequests(mvgrab::app::raiseProgramWindow,
                                  mvgrab::app::enterAddressesInProgramWindow)) {
    std::fprintf(stderr, "MVGrab: a later start cannot bring this window forward (no socket).\n");
  }
  if (!problem.empty()) {
    QMessageBox::warning(nullptr, QStringLiteral("MVGrab"), QString::fromStdString(problem));
  }
  if (endOnSignal.received()) return 0;  // during the box: no window to close yet

  return mvgrab::app::runProgram(mvgrab::app::programHooks(),
                                 windowActionsEntering(commandLine.addresses));
}
