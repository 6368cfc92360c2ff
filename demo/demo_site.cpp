// The demo site a newcomer runs with scripts/demo: prints "port=<n>" and the three
// addresses to paste, then serves until it gets SIGINT or SIGTERM.

#include <signal.h>

#include <cstdio>

#include "demo_catalog.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

}  // namespace

int main() {
  mvgrab::demo::DemoSite demo;
  std::printf("port=%d\n", demo.site().port());
  std::printf("MV address:        %s\n", demo.mvAddress().c_str());
  std::printf("playlist address:  %s\n", demo.playlistAddress().c_str());
  std::printf("fan-club address:  %s\n", demo.fanClubAddress().c_str());
  std::fflush(stdout);

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  while (!g_stop) sigsuspend(&none);
  return 0;
}
