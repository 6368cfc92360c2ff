// MVGrab's entry: no command line is read; the exit code is 0.

#include <QApplication>

#include "app/program.h"
#include "app/wiring.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  return mvgrab::app::runProgram(mvgrab::app::programHooks(), mvgrab::app::windowActions);
}
