// The real program as a child process of the crash test: app::runProgram with the
// real hooks and wiring, in the program folder given as the argument, the site's
// hosts from the environment, on the offscreen platform. Once the window is up
// (after the restore) it prints the download list's rows, one line each:
// "row" TAB title TAB address (UTF-8), ticks 选择框2 ("下载完成后退出") so a complete
// run ends the program, and clicks 按钮5. A termination signal ends it the program's
// way, as in main().

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <cstdlib>

#include "app/program_folder.h"
#include "app/termination_signals.h"
#include "e2e/program_driver.h"
#include "web/web_request.h"

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <program folder>\n", argv[0]);
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  mvgrab::web::initWebAccess();
  QApplication application(argc, argv);
  mvgrab::setProgramFolder(argv[1]);
  mvgrab::app::TerminationSignals endOnSignal;
  return mvgrab::app::runProgram(
      mvgrab::app::programHooks(), mvgrab::e2e::actionsThen([] {
        mvgrab::app::MainWindow* window = mvgrab::e2e::programWindow();
        if (window == nullptr) std::abort();
        for (const auto& cells : mvgrab::e2e::cellsOf(*window->form().超级列表框3)) {
          std::printf("row\t%s\t%s\n", cells[0].c_str(), cells[1].c_str());
        }
        std::fflush(stdout);
        QTest::mouseClick(window->form().选择框2, Qt::LeftButton);
        QTest::mouseClick(window->form().按钮5, Qt::LeftButton);
      }));
}
