/*
 * Routes SIGTERM, SIGINT and SIGHUP to programEnd() on the UI thread through a self-pipe watched
 * by a socket notifier; the destructor puts the default actions back.
 */
#include "app/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "app/program_end.h"

namespace mvgrab::app {
namespace {

// The handler only writes a byte to this pipe; the UI thread reads it and ends the
// program there.
int g_pipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int) {
  char byte = 1;
  [[maybe_unused]] auto written = ::write(g_pipe[1], &byte, 1);
}

}  // namespace

TerminationSignals::TerminationSignals() {
  // Without the pipe no handler is installed, so these signals keep their default action.
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] {
    char buffer[16];
    // The pipe is non-blocking, so the loop ends once every queued byte is read instead of
    // waiting.
    while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
    }
    m_received = true;
    programEnd();
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace mvgrab::app
