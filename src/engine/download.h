#pragma once
// The download engine: one task at a time, fetched over several connections into
// "<target>.part" beside the target and renamed to the target when complete,
// stoppable with a state record and resumable from it. It speaks to the program
// only through the task's TaskObserver.

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "engine/task_description.h"
#include "engine/task_observer.h"
#include "text/text.h"

namespace mvgrab::engine {

class Task;
class TargetFile;

// The ".part" a resume goes on writing, opened ahead (Download::openPartFile) on a
// thread that may wait for the disk, so that the resume itself touches none.
class PartFile {
 public:
  PartFile();
  ~PartFile();
  PartFile(PartFile&&) noexcept;
  PartFile& operator=(PartFile&&) noexcept;

 private:
  friend class Download;
  std::unique_ptr<TargetFile> m_file;  // null: the state's file was never created
  std::string m_targetPath;            // the task's final path, as the engine places it
};

// A task that was stopped: its state as the file holds it when the stop was asked,
// and the durable state the task closed its file with, which the first caller of
// durableState() waits for, on whichever thread that is.
// A stop therefore never waits for the connections or the disk; whoever writes the
// state down waits instead.
class StoppedTask {
 public:
  StoppedTask(std::shared_ptr<Task> task, Bytes state);

  // What the file holds; not yet known durable. Never for the disk.
  const Bytes& state() const { return m_state; }
  // Waits until the stopped task has ended (its connections gone, its file closed at
  // its full size and synced), then gives its state as it closed the file: what
  // state() counts and the bytes written after the stop; when the sync failed, a
  // state that counts no byte (a resume fetches the file anew).
  Bytes durableState() const;

 private:
  std::shared_ptr<Task> m_task;
  Bytes m_state;
};

class Download {
 public:
  Download();
  ~Download();  // release()
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  // Refused while a task is held, or for an address without host or with a scheme
  // other than http/https. Waits until a stopped task of the same file has ended
  // (two tasks never write one ".part"); the task runs on the engine's threads
  // and writes "<targetPath>.part", created or truncated when the first answer
  // comes. The engine keeps `observer` until the task's last call to it.
  Status beginTask(const TaskDescription& task, std::shared_ptr<TaskObserver> observer);
  // Goes on writing "<task.targetPath>.part" where the state stopped, each
  // resumed range only once the bytes before its resume point are shown to be the
  // server's (else the file is fetched again from its first byte). The requests
  // carry the headers `task` makes, never any a state held. Refused while a task
  // is held, for empty or damaged state, a state of another address or of another
  // file (version 3: another full path; version 2: another file name; version 1:
  // another path), or a ".part" that is missing, not a regular file or of the
  // wrong size.
  Status resumeFromState(const TaskDescription& task, const Bytes& state,
                         std::shared_ptr<TaskObserver> observer);
  // What resumeFromState does on the disk before its task starts, done ahead on a
  // thread that may wait for it (never the window's): waits until an earlier task
  // of the same file has ended, moves a version-1 partial file to the ".part", and
  // opens the ".part". Refused as resumeFromState would refuse these.
  Result<PartFile> openPartFile(const TaskDescription& task, const Bytes& state);
  // resumeFromState with the ".part" openPartFile gave for the same task and state:
  // no disk call, no wait.
  Status resumeFromState(const TaskDescription& task, const Bytes& state,
                         std::shared_ptr<TaskObserver> observer, PartFile part);
  // Stops the running task, waits until it has ended and returns its state; the
  // bytes it counts are durable. Refused when no task runs (or it is ending by
  // itself).
  Result<Bytes> haltTask();
  // The same stop without any wait: returns at once with the state as the file
  // holds it (bytes still on their way are not counted); the task's connections
  // end on their own threads, and the StoppedTask's durableState() waits for that.
  Result<StoppedTask> stopTask();
  // How a task that ended by itself ended, as awaitEndedTask gives it.
  struct EndedTask {
    TaskOutcome outcome = TaskOutcome::stopped;
    std::int64_t bytesDone = 0;
    std::string targetPath;  // its final path (the complete file's, after a clash)
  };
  // After stopTask was refused because the task is ending by itself: waits until
  // it has ended (a complete file renamed to its final path) and tells how. For the
  // program's end, whose stop cannot wait for the task's last report. Refused when
  // no task is held or one is held that runs on.
  Result<EndedTask> awaitEndedTask();
  // The state of the running task as it stands, without stopping it: every byte
  // it counts as done is durable in the file when this returns. Refused when no
  // task runs.
  Result<Bytes> captureState();

  std::int64_t takeReceivedBytes();  // bytes received since the previous call
  std::int64_t bytesDone() const;    // including bytes done before a stop
  // The final path of the running task (never the ".part").
  std::string currentTargetPath() const;
  // Changes the final file name (same folder) until the file has taken it.
  Status renameTarget(const std::string& fileName);
  void release();  // stops without keeping the state
  bool holdsTask() const;

  // Why the last task failed (HTTP 404, disk full, ...); ok when it did not fail.
  // Valid from its finished() until the next task starts.
  Status failureCause() const;
  // The same in English words, as the log keeps them; empty when it did not fail.
  std::string failureReason() const { return failureCause().reason(); }
  // Once, after finished(TaskOutcome::failed): the failed task's state (durable,
  // as haltTask gives it), for a later resume. Refused otherwise.
  Result<Bytes> takeEndedTaskState();

 private:
  class Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace mvgrab::engine
