#pragma once
// Writes the unfinished downloads to disk on a thread of its own, so the window's
// thread never waits on the disk: the running task's state is captured there (the
// capture makes the bytes it counts durable, an fdatasync of the partial file), a
// stopped task's file is synced there before its state is written, the list and
// state files are written there, and the files of removed rows are deleted there,
// all in the order they were asked for.
//
// A snapshot asked for while an earlier one waits (with nothing asked between)
// replaces it: the newer state wins; a list the earlier one carried is kept unless
// the newer carries its own. A list that could not be written is owed: the next
// snapshot writes it (unless it carries a newer one), and no state file is written
// while the list on disk is not the one it belongs to.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "download/kept_states.h"
#include "download/program_paths.h"
#include "download/state_file.h"
#include "text/text.h"

namespace mvgrab::download {

class SnapshotWriter {
 public:
  struct Snapshot {
    // Takes the running task's state on the writer's thread; empty when no task
    // runs. The state is kept under `capturedPath`, the running row's file; when
    // the capture is refused (the task is just ending) that row's durable kept
    // state, if any, is written instead.
    std::function<Result<Bytes>()> capture;
    std::string capturedPath;
    // The stopped task's entry, written when there is no capture or it is refused;
    // made durable through the kept state it equals, if any.
    Bytes savedTaskState;
    std::map<std::string, KeptState> keptStates;  // by the row's file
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
  // Deletes `files` after what was asked for before, then calls `done` on the
  // writer's thread.
  void deleteFiles(std::vector<std::string> files, std::function<void()> done);
  // Returns once everything asked for so far is done.
  void flush();
  // Writes on the calling thread (after a flush): the program's end.
  void writeNow(Snapshot snapshot);

 private:
  struct Deletion {
    std::vector<std::string> files;
    std::vector<std::function<void()>> done;
  };
  struct Job {
    bool isSnapshot = true;
    Snapshot snapshot;
    Deletion deletion;
  };

  void run();
  void write(Snapshot& snapshot);
  static void remove(Deletion& deletion);

  const ProgramPaths m_paths;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Job> m_jobs;   // guarded by m_mutex
  bool m_working = false;   // guarded by m_mutex
  bool m_stopping = false;  // guarded by m_mutex
  // A list whose write failed, written by the next snapshot that has none of its
  // own; used by the thread that writes (the writer's, or the caller's of writeNow
  // after the flush).
  std::function<Bytes()> m_owedList;
  std::thread m_thread;
};

}  // namespace mvgrab::download
