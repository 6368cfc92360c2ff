#pragma once
// SIGTERM, SIGINT and SIGHUP (system shut-down, Ctrl-C, logout) end the program the
// normal way, so the window's destroy handling stops the task and saves the
// unfinished rows instead of losing them.

#include <QObject>

class QSocketNotifier;

namespace mvgrab::app {

class TerminationSignals : public QObject {
 public:
  // Installs the handlers; needs a QCoreApplication.
  TerminationSignals();
  ~TerminationSignals() override;
  // A signal came (and was handed to programEnd()) since the handlers were installed.
  bool received() const { return m_received; }

 private:
  QSocketNotifier* m_notifier = nullptr;
  bool m_received = false;
};

}  // namespace mvgrab::app
