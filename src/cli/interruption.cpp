/*
 * A SIGINT or SIGTERM handler whose only act is to set a lock-free atomic flag, which other code
 * reads.
 */
#include "cli/interruption.h"

#include <signal.h>

namespace mvgrab::cli {
namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void onInterruption(int) { g_interrupted.store(true); }

}  // namespace

void catchInterruptions() {
  struct sigaction action {};
  action.sa_handler = &onInterruption;
  sigemptyset(&action.sa_mask);
  // SA_RESTART restarts interrupted system calls instead of failing them with EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

const std::atomic<bool>& interruptionFlag() { return g_interrupted; }

}  // namespace mvgrab::cli
