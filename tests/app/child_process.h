#pragma once
// Running a real program as a child process in tests: its exit, its output and the
// time it took, with the environment adjusted per case. The test's thread keeps
// handling events while it waits, so a server in the test process can answer it.

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>
#include <map>
#include <optional>

#include "qt_printers.h"

namespace mvgrab::testing {

struct ChildRun {
  bool finished = false;  // within the time allowed
  int exitCode = -1;
  QString out, err;
  qint64 milliseconds = 0;
};

// The test's environment with `changes` applied: a value sets, nothing unsets.
inline QProcessEnvironment environmentWith(
    const std::map<QString, std::optional<QString>>& changes) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const auto& [name, value] : changes) {
    if (value) {
      environment.insert(name, *value);
    } else {
      environment.remove(name);
    }
  }
  return environment;
}

inline ChildRun runChild(const QString& program, const QStringList& arguments,
                         const QProcessEnvironment& environment, int timeoutMs = 10000) {
  QProcess process;
  process.setProcessEnvironment(environment);
  QElapsedTimer clock;
  clock.start();
  process.start(program, arguments);
  ChildRun run;
  if (!process.waitForStarted(timeoutMs)) return run;
  run.finished =
      QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
  run.milliseconds = clock.elapsed();
  if (!run.finished) {
    process.kill();
    process.waitForFinished();
    return run;
  }
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = QString::fromUtf8(process.readAllStandardOutput());
  run.err = QString::fromUtf8(process.readAllStandardError());
  return run;
}

}  // namespace mvgrab::testing
