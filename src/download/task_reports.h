#pragma once
// The engine's reports of one task, carried to the window's thread typed: one post
// per report (size known, bytes done, finished with its outcome, reason and the
// ended task's state), the bytes coalesced so that at most one such post waits at
// a time and one goes at most every 50 ms: the window shows the figures once a
// second, and a post per block would wake it thousands of times a second. A file-name clash is
// answered here, on the engine's thread, since the engine waits for the answer.
//
// No lock is held across a post; the receiver is reached only while it lives.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "control/control_operations.h"
#include "engine/download.h"
#include "engine/task_observer.h"
#include "text/text.h"

namespace mvgrab::download {

// How a task ended, as the window's thread learns it.
struct TaskEnd {
  engine::TaskOutcome outcome = engine::TaskOutcome::stopped;
  std::int64_t bytesDone = 0;
  Status reason;  // ok unless it failed
  Bytes state;    // a failed task's state, for a later resume; else empty
};

// The window's side; every call comes on the window's thread with the number the
// task was started under, so a report of an earlier task is told apart.
class TaskReportReceiver {
 public:
  virtual ~TaskReportReceiver() = default;
  virtual void sizeKnown(std::uint64_t task, std::int64_t size) = 0;
  virtual void bytesDone(std::uint64_t task, std::int64_t done) = 0;
  // The engine gave the complete file another name (the clash rule).
  virtual void fileRenamed(std::uint64_t task, const std::string& path) = 0;
  virtual void taskFinished(std::uint64_t task, TaskEnd end) = 0;
};

// Points at the receiver while it lives; the receiver resets it at its end.
using ReceiverLink = std::weak_ptr<TaskReportReceiver*>;

class TaskReports : public engine::TaskObserver, public std::enable_shared_from_this<TaskReports> {
 public:
  // `download` holds the task and outlives it.
  TaskReports(std::uint64_t task, engine::Download& download, ControlOperations& controls,
              ReceiverLink receiver, const Clock& clock = steadyClock());

  void sizeKnown(std::int64_t size, const std::string& targetPath) override;
  void bytesWritten(std::uint64_t connection, std::int64_t bytes) override;
  // The complete file's name is taken: it gets ".flv" appended; the task fails as
  // a clash when that cannot be given.
  engine::NameClashAnswer nameClash(std::int64_t existingSize) override;
  void finished(engine::TaskOutcome outcome, std::int64_t bytesDone, const Status& reason) override;
  bool wantsLog() const override;
  void log(engine::LogLevel level, std::uint64_t connection, const std::string& message) override;

 private:
  template <typename Work>
  void post(Work work);

  const std::uint64_t m_task;
  engine::Download& m_download;
  ControlOperations& m_controls;
  const ReceiverLink m_receiver;
  const Clock& m_clock;

  // The newest byte count, handed from the engine's thread to the window's.
  std::mutex m_mutex;
  std::int64_t m_done = 0;             // guarded by m_mutex
  bool m_posted = false;               // guarded by m_mutex: a bytes report waits to be run
  Clock::TimePoint m_nextBytesPost{};  // guarded by m_mutex: no bytes post before it
};

}  // namespace mvgrab::download
