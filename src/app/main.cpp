// MVGrab's entry: the command line (--help, --version) is answered before Qt starts;
// then the folders are chosen, one copy runs per data folder, and the window runs
// until it closes. The exit code is 0, or 2 for a command line it cannot run with.

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <chrono>
#include <cstdio>

#include "app/application_id.h"
#include "app/command_line.h"
#include "app/program.h"
#include "app/program_folder.h"
#include "app/program_folders.h"
#include "app/qt_translations.h"
#include "app/single_instance.h"
#include "app/termination_signals.h"
#include "app/wiring.h"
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

}  // namespace

int main(int argc, char* argv[]) {
  if (std::optional<int> exitCode = mvgrab::app::answerCommandLine(argc, argv)) return *exitCode;
  mvgrab::web::initWebAccess();  // before any thread makes a request
  QApplication application(argc, argv);
  describeApplication();
  mvgrab::app::installQtTranslations(application);

  mvgrab::ProgramFolders folders = mvgrab::chooseProgramFolders(mvgrab::programFolder());
  mvgrab::setChosenProgramFolders(folders);
  const std::string problem = mvgrab::prepareProgramFolders(folders);

  mvgrab::app::SingleInstance instance(folders.dataFolder);
  if (!instance.acquire()) {
    if (!instance.askRunningCopyToRaise(kRaiseAnswerWait)) {
      std::fprintf(stderr, "MVGrab already runs with the data folder %s.\n",
                   folders.dataFolder.c_str());
    }
    return 0;
  }
  instance.listenForRaiseRequests(mvgrab::app::raiseProgramWindow);
  if (!problem.empty()) {
    QMessageBox::warning(nullptr, QStringLiteral("MVGrab"), QString::fromStdString(problem));
  }

  mvgrab::app::TerminationSignals endOnSignal;
  return mvgrab::app::runProgram(mvgrab::app::programHooks(), mvgrab::app::windowActions);
}
