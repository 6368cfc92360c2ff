#pragma once
// The time the engine and the run read. The program reads the steady clock; a test
// hands in a clock it steps itself, so a rule that depends on time (a retry pause,
// a give-up time, a snapshot that is due) is checked without waiting on real time.

#include <atomic>
#include <chrono>

namespace mvgrab {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
};

// The steady clock, shared by everything that is given no other.
inline const Clock& steadyClock() {
  struct Steady final : Clock {
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
  };
  static const Steady clock;
  return clock;
}

// A clock that moves only when told; any thread may read or step it.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start = TimePoint(std::chrono::hours(1)))
      : m_ticks(start.time_since_epoch().count()) {}
  TimePoint now() const override {
    return TimePoint(Duration(m_ticks.load(std::memory_order_acquire)));
  }
  void advance(Duration by) { m_ticks.fetch_add(by.count(), std::memory_order_acq_rel); }

 private:
  std::atomic<Duration::rep> m_ticks;
};

}  // namespace mvgrab
