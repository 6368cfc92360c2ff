#pragma once
// The download engine: one task at a time, fetched over several connections into a
// local file, stoppable with a state record and resumable from it. It speaks to the
// program only through the task's onEvent and onLog callbacks.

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
  // other than http/https. Returns at once; the task runs on the engine's threads.
  bool beginTask(const TaskParam& param);
  // Refused while a task is held, for empty or damaged state, a state of another
  // address, or a missing local file of the wrong size.
  bool resumeFromState(const TaskParam& param, const Bytes& state);
  // Stops the running task, waits up to stopWaitMs, puts its state into `state`.
  // False with `state` untouched when no task runs. `mode` has no effect.
  bool haltTask(Bytes& state, int mode = 2);
  // The state of the running task as it stands, without stopping it: every byte
  // it counts as done is in the file when this returns. False when no task runs.
  bool captureState(Bytes& state);

  std::int64_t takeReceivedBytes();  // bytes received since the previous call
  std::int64_t bytesDone() const;    // including bytes done before a stop
  std::string currentTargetPath() const;
  bool renameTarget(const std::string& fileName);
  void release();  // stops without keeping the state
  bool holdsTask() const;

 private:
  class Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace mvgrab::engine
