#pragma once
// Disk work of the window's thread done on a thread of its own, in the order it was
// asked for (a row's start looks up its file there; files a row let go are deleted
// there), each answer posted back to the window's thread. The window's thread
// never waits on the disk.
//
// The owner lives on the window's thread; its destructor runs what was asked for
// (answers are no longer posted) and joins the thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "control/control_operations.h"

namespace mvgrab::download {

class DiskErrands {
 public:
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

 private:
  void loop();

  ControlOperations& m_controls;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::function<Answer()>> m_work;  // guarded by m_mutex
  bool m_closed = false;                       // guarded by m_mutex
  bool m_ending = false;                       // guarded by m_mutex
  std::thread m_thread;
};

}  // namespace mvgrab::download
