#pragma once
// The owner's thread of a program without a window (mvgrab-cli): work handed over
// from other threads waits in a queue until the owner runs it, between its own
// steps. What FileRun's executor posts to there.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace mvgrab::download {

class OwnLoop {
 public:
  OwnLoop();
  // Hands `work` to the loop; any thread, also after the loop is gone (then dropped).
  std::function<void(std::function<void()>)> executor() const;
  // Runs what was handed over, waiting until `until` for the first piece.
  void runUntil(std::chrono::steady_clock::time_point until);

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::function<void()>> work;  // guarded by mutex
  };
  std::shared_ptr<Queue> m_queue;
};

}  // namespace mvgrab::download
