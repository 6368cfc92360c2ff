#pragma once
// When a connection tries again after a failed try, and when it gives up. A count of
// tries decides, never a race with the clock: after a failed try the next starts a
// pause later (doubling from the first pause up to the longest); a try that would
// start at or after the give-up time is replaced by exactly one last try at that
// time, and the failure of that last try ends the task. Each connection has a rule
// of its own: only its own progress (a try that wrote bytes) starts the count
// afresh. Progress of the task (bytes past the furthest point it had reached, by
// any connection) moves the give-up time on, so a last try is last no more, but a
// range that keeps failing beside others that progress keeps its doubling pause.

#include <chrono>

#include "base/clock.h"

namespace mvgrab::engine {

class RetryRule {
 public:
  using TimePoint = Clock::TimePoint;

  struct Next {
    bool giveUp = false;  // the failed try was the last: the task fails
    TimePoint at{};       // when the next try starts (may be past: start at once)
    int tryNumber = 1;    // of the next try, counted from the first failure's try as 1
    bool last = false;    // the next try is the last one
  };

  explicit RetryRule(std::chrono::milliseconds firstPause,
                     std::chrono::milliseconds longestPause = std::chrono::seconds(30));

  // A try failed at `now`; `giveUpAt` is the task's give-up time as it stands now.
  Next afterFailure(TimePoint now, TimePoint giveUpAt);
  // The connection's own try wrote bytes: the next failure starts the count afresh.
  void progressed();

 private:
  std::chrono::milliseconds pauseAfter(int failures) const;

  std::chrono::milliseconds m_firstPause;
  std::chrono::milliseconds m_longestPause;
  int m_failures = 0;      // failed tries since this connection last wrote bytes
  bool m_lastTry = false;  // the try under way is the last one
  TimePoint m_giveUpAt{};  // the give-up time the last try was set for
};

}  // namespace mvgrab::engine
