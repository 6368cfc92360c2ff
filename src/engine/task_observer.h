#pragma once
// What a task tells the program while it runs. Every call comes on the task's
// control thread, in the order things happened; finished() is the last.

#include <cstdint>
#include <string>

#include "base/result.h"

namespace mvgrab::engine {

// How a task ended.
enum class TaskOutcome {
  completed,  // every byte is in the file and the file has its final name
  failed,     // the task ended by itself without the whole file
  stopped,    // haltTask or release
};

// The answer to a finished file whose final name is taken.
enum class NameClashAnswer {
  pickFreeName,  // the engine tries "<name> (1).<ext>", "<name> (2).<ext>", ...
  giveUp,        // the task fails; the whole file stays in the ".part"
  renamed,       // the observer gave another name with Download::renameTarget
};

enum class LogLevel { info, request, answer, error };

// What happened to one connection; `position` is where it has got to in the file.
enum class ConnectionEvent {
  started,
  rangeStarted,    // position: first byte of its range; end: end of the range
  rangeTakenOver,  // the same, for a range split off another connection's
  done,
  failed,
};

class TaskObserver {
 public:
  virtual ~TaskObserver() = default;

  // The size of the file (0 when unknown) and its final path (never the ".part").
  virtual void sizeKnown(std::int64_t /*size*/, const std::string& /*targetPath*/) {}
  // `bytes` more bytes of `connection` are in the file.
  virtual void bytesWritten(std::uint64_t /*connection*/, std::int64_t /*bytes*/) {}
  virtual void connectionChanged(ConnectionEvent /*event*/, std::uint64_t /*connection*/,
                                 std::int64_t /*position*/, std::int64_t /*end*/) {}
  // The complete file's final name is taken by an entry of `existingSize` bytes.
  virtual NameClashAnswer nameClash(std::int64_t /*existingSize*/) {
    return NameClashAnswer::pickFreeName;
  }
  // `cause` is ok unless the task failed.
  virtual void finished(TaskOutcome /*outcome*/, std::int64_t /*bytesDone*/,
                        const Status& /*cause*/) {}

  // Asked once when the task starts: log lines are made only when it says yes.
  virtual bool wantsLog() const { return false; }
  // `connection` is 0 for lines about the whole task.
  virtual void log(LogLevel /*level*/, std::uint64_t /*connection*/,
                   const std::string& /*message*/) {}
};

}  // namespace mvgrab::engine
