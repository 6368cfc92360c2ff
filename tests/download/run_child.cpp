// The download subsystem on its own as a program, for the tests that kill it for
// real (SIGKILL): it restores the unfinished rows of the program folder given,
// starts the run and runs the window's side (posted reports, the tick with its
// saves) until it is killed, or ends by itself after 60 s should nobody kill it.

#include <chrono>
#include <cstdio>

#include "download/download_run.h"
#include "support/fake_controls.h"

namespace {

class NoSystemActions : public mvgrab::download::SystemActions {
 public:
  mvgrab::download::PowerOffAnswer shutDown(const mvgrab::Text&) override {
    return mvgrab::download::PowerOffAnswer::cancelled;
  }
  void endProgram() override {}
};

}  // namespace

int main(int argc, char* argv[]) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <program folder>\n", argv[0]);
    return 2;
  }
  mvgrab::testing::FakeControls controls;
  NoSystemActions system;
  mvgrab::download::DownloadRun downloads(controls, system,
                                          mvgrab::download::ProgramPaths::beside(argv[1]));
  downloads.windowCreated();
  downloads.startDownloading();
  const auto end = Clock::now() + 60s;
  auto nextTick = Clock::now();
  while (Clock::now() < end) {
    controls.runPosted();
    // The tick ten times as often as the window's, as the tests run it.
    if (controls.timerPeriod() > 0 && Clock::now() >= nextTick) {
      downloads.progressTick();
      nextTick = Clock::now() + 100ms;
    }
    controls.waitAndRunPosted(5ms);
  }
  return 1;
}
