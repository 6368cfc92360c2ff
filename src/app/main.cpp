// MVGrab's entry: no command line is read; the exit code is 0.

#include <QApplication>

#include "app/program.h"
#include "app/termination_signals.h"
#include "app/wiring.h"
#include "web/web_request.h"

int main(int argc, char* argv[]) {
  mvgrab::web::initWebAccess();  // before any thread makes a request
  QApplication application(argc, argv);
  mvgrab::app::TerminationSignals endOnSignal;
  return mvgrab::app::runProgram(mvgrab::app::programHooks(), mvgrab::app::windowActions);
}
