#pragma once
// Lets window events run during a long action on the window's thread (copying
// thousands of rows), often enough for the window to answer at once, seldom enough
// that the action is not spent on it: at most once per interval.

#include <chrono>

#include "base/clock.h"
#include "control/control_operations.h"

namespace mvgrab::download {

class EventBreaks {
 public:
  explicit EventBreaks(ControlOperations& controls, const Clock& clock = steadyClock())
      : m_controls(controls), m_clock(clock), m_last(clock.now()) {}

  // Processes pending window events when an interval has passed since the last time.
  void between() {
    const Clock::TimePoint now = m_clock.now();
    if (now - m_last < kInterval) return;
    m_controls.processPendingEvents();
    m_last = m_clock.now();
  }

 private:
  static constexpr auto kInterval = std::chrono::milliseconds(20);
  ControlOperations& m_controls;
  const Clock& m_clock;
  Clock::TimePoint m_last;
};

}  // namespace mvgrab::download
