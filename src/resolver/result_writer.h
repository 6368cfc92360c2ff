#pragma once
// Hands result rows to the window's thread one group at a time, from a thread of its
// own, in the order the groups came.
//
// The rows of one video (up to four for an MV) are one group, so the rows of two
// runs that finish together never interleave. The clearing of 超级列表框2 by a batch
// request is a group too, so a list run that request ended cannot add a row after
// the clearing: a group is dropped when its run has been told to stop before the
// group's turn comes. No lock is held while a group makes its window calls, and
// the window thread never waits for this one.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace mvgrab::resolver {

class ResultWriter {
 public:
  ResultWriter();
  // Stops (see stop()) and waits for the group under way.
  ~ResultWriter();
  ResultWriter(const ResultWriter&) = delete;
  ResultWriter& operator=(const ResultWriter&) = delete;

  // Runs `group` after every group handed in before it, unless `stop` (may be null)
  // is set by then, and waits for it. True when the group ran.
  bool write(std::function<void()> group, const std::atomic<bool>* stop);
  // Hands `group` in without waiting; false when the writer has stopped.
  bool post(std::function<void()> group);

  // True once every group handed in has run or been dropped, within `timeout`.
  bool waitUntilIdle(std::chrono::milliseconds timeout);
  // Drops the groups not yet begun (their writers get false) and refuses new ones.
  void stop();
  // stop(), then waits until `deadline` for the group under way. False when it is
  // still running (stuck in a window call): the thread is then left to end on its own.
  bool stopBy(std::chrono::steady_clock::time_point deadline);

 private:
  struct State;
  static void writeLoop(const std::shared_ptr<State>& state);

  std::shared_ptr<State> m_state;  // shared with the thread, which may outlive this object
  std::thread m_thread;
};

}  // namespace mvgrab::resolver
