#pragma once
// Writes the unfinished downloads to disk on a thread of its own, so the window's
// thread never waits on the disk: the running task's state is captured there (the
// capture makes the bytes it counts durable, an fdatasync of the partial file),
// and the list and state files are written there, in the order they were asked for.
//
// A snapshot asked for while an earlier one waits replaces it (the newer state
// wins; a list the earlier one carried is kept unless the newer carries its own).

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/result.h"
#include "download/program_paths.h"
#include "text/text.h"

namespace mvgrab::download {

class SnapshotWriter {
 public:
  struct Snapshot {
    // Takes the running task's state on the writer's thread; empty when no task runs.
    std::function<Result<Bytes>()> capture;
    Bytes savedTaskState;  // written when there is no capture or it is refused
    std::map<Text, Bytes> keptStates;
    // Makes the list file's new bytes, on the writer's thread: a long list is never
    // turned into text on the window's. Empty: the list file stays as it is.
    std::function<Bytes()> list;
    bool deleteList = false;  // no row is left: the list goes, nothing is written
  };

  explicit SnapshotWriter(ProgramPaths paths);
  ~SnapshotWriter();  // finishes what was asked for
  SnapshotWriter(const SnapshotWriter&) = delete;
  SnapshotWriter& operator=(const SnapshotWriter&) = delete;

  void submit(Snapshot snapshot);
  // Returns once everything asked for so far is written.
  void flush();
  // Writes on the calling thread (after a flush): the program's end.
  void writeNow(Snapshot snapshot);

 private:
  void run();
  void write(Snapshot& snapshot);

  const ProgramPaths m_paths;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::optional<Snapshot> m_pending;  // guarded by m_mutex
  bool m_writing = false;             // guarded by m_mutex
  bool m_stopping = false;            // guarded by m_mutex
  std::thread m_thread;
};

}  // namespace mvgrab::download
