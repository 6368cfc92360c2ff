#pragma once
// Disk work of the owner's thread done on a thread of its own, in the order it was
// asked for (a file's start looks up its file there; files let go are deleted and
// engines let go are released there), each answer handed back to the owner's
// thread through its executor (the window: a post to its thread; mvgrab-cli: its
// own loop). The owner's thread never waits on the disk.
//
// The owner's destructor of it runs what was asked for (answers are no longer
// handed back) and joins the thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "control/control_operations.h"

namespace mvgrab::download {

class DiskErrands {
 public:
  // Hands a piece of work to the owner's thread; callable from any thread.
  using Executor = std::function<void(std::function<void()>)>;
  explicit DiskErrands(Executor executor);
  explicit DiskErrands(ControlOperations& controls);
  ~DiskErrands();
  DiskErrands(const DiskErrands&) = delete;
  DiskErrands& operator=(const DiskErrands&) = delete;

  // Runs `work` on the errands' thread; what it returns (when not empty) is posted
  // to the window's thread.
  using Answer = std::function<void()>;
  void run(std::function<Answer()> work);
  // From now on no answer is posted; the work asked for still runs.
  void close();
  // Returns once the work asked for so far is done (tests, and the program's end).
  void flush();

 private:
  void loop();

  Executor m_executor;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::function<Answer()>> m_work;  // guarded by m_mutex
  bool m_closed = false;                       // guarded by m_mutex
  bool m_ending = false;                       // guarded by m_mutex
  bool m_working = false;                      // guarded by m_mutex: a piece runs
  std::thread m_thread;
};

}  // namespace mvgrab::download
