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

 private:
  QSocketNotifier* m_notifier = nullptr;
};

}  // namespace mvgrab::app
