#pragma once
// The engine's reports of one task, handed to its owner's thread typed (the one
// observer of the engine, for both front ends): one hand-over per report (size
// known, bytes done, finished with its outcome, reason and the ended task's state),
// the bytes coalesced so that at most one such hand-over waits at a time and one
// goes at most every 50 ms: the owner shows the figures once a second, and one per
// block would wake it thousands of times a second. A name taken at the end is
// answered here, on the engine's thread, since the engine waits for the answer: the
// clash name.
//
// No lock is held across a hand-over; whoever hands over reaches the receiver only
// while it lives and the task is still its (FileRun's ticket).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"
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

// The owner's side; every call comes on the owner's thread with the number the task
// was started under.
class TaskReportReceiver {
 public:
  virtual ~TaskReportReceiver() = default;
  virtual void sizeKnown(std::uint64_t task, std::int64_t size) = 0;
  virtual void bytesDone(std::uint64_t task, std::int64_t done) = 0;
  // The engine gave the complete file another name (the clash rule).
  virtual void fileRenamed(std::uint64_t task, const std::string& path) = 0;
  virtual void taskFinished(std::uint64_t task, TaskEnd end) = 0;
};

class TaskReports : public engine::TaskObserver, public std::enable_shared_from_this<TaskReports> {
 public:
  // Hands `work` to the owner's thread, where it is run on the receiver (or dropped
  // when the receiver is gone or the task no longer its); any thread.
  using HandOver = std::function<void(std::function<void(TaskReportReceiver&)> work)>;
  // `download` holds the task and outlives it.
  TaskReports(std::uint64_t task, engine::Download& download, HandOver handOver,
              const Clock& clock = steadyClock());

  void sizeKnown(std::int64_t size, const std::string& targetPath) override;
  void bytesWritten(std::uint64_t connection, std::int64_t bytes) override;
  // The complete file's name is taken: it gets the clash name; the task fails as a
  // clash when that cannot be given.
  engine::NameClashAnswer nameClash(std::int64_t existingSize) override;
  void finished(engine::TaskOutcome outcome, std::int64_t bytesDone, const Status& reason) override;
  bool wantsLog() const override;
  void log(engine::LogLevel level, std::uint64_t connection, const std::string& message) override;

 private:
  const std::uint64_t m_task;
  engine::Download& m_download;
  const HandOver m_handOver;
  const Clock& m_clock;

  // The newest byte count, handed from the engine's thread to the window's.
  std::mutex m_mutex;
  std::int64_t m_done = 0;             // guarded by m_mutex
  bool m_posted = false;               // guarded by m_mutex: a bytes report waits to be run
  Clock::TimePoint m_nextBytesPost{};  // guarded by m_mutex: no bytes post before it
};

}  // namespace mvgrab::download
