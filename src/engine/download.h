#pragma once
// The download engine: one task at a time, fetched over several connections into
// "<target>.part" beside the target and renamed to the target when complete,
// stoppable with a state record and resumable from it. It speaks to the program
// only through the task's onEvent and onLog callbacks.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/task_param.h"
#include "text/text.h"

namespace mvgrab::engine {

class Download {
 public:
  Download();
  ~Download();  // release()
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  // Refused while a task is held, or for an address without host or with a scheme
  // other than http/https. Returns at once; the task runs on the engine's threads
  // and writes "<targetPath>.part", created or truncated when the first answer comes.
  bool beginTask(const TaskParam& param);
  // Goes on writing "<param.targetPath>.part" where the state stopped. Refused
  // while a task is held, for empty or damaged state, a state of another address
  // or of another file name, or a ".part" that is missing, not a regular file or
  // of the wrong size.
  bool resumeFromState(const TaskParam& param, const Bytes& state);
  // Stops the running task, waits up to stopWaitMs, puts its state into `state`;
  // the bytes it counts are durable. False with `state` untouched when no task
  // runs (or it is ending by itself).
  bool haltTask(Bytes& state, int mode = 2);
  // The state of the running task as it stands, without stopping it: every byte
  // it counts as done is durable in the file when this returns. False when no
  // task runs.
  bool captureState(Bytes& state);

  std::int64_t takeReceivedBytes();  // bytes received since the previous call
  std::int64_t bytesDone() const;    // including bytes done before a stop
  // The final path of the running task (never the ".part").
  std::string currentTargetPath() const;
  // Changes the final file name (same folder) until the file has taken it.
  bool renameTarget(const std::string& fileName);
  void release();  // stops without keeping the state
  bool holdsTask() const;

  // Why the last task failed, in a few words ("HTTP 404", "disk full", ...);
  // empty when it did not fail. Valid from its taskEnded until the next task starts.
  std::string failureReason() const;
  // Once, after taskEnded(taskFailed): the failed task's state (durable, as
  // haltTask gives it), for a later resume. False otherwise.
  bool takeEndedTaskState(Bytes& state);

 private:
  class Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace mvgrab::engine
