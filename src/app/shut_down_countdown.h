#pragma once
// The box shown before the computer is powered off after a completed run:
// "将在30秒后关机", the number counting down every second, and a Cancel button.
// It is modal for the whole program while the event loop keeps running.

#include <QString>
#include <chrono>

namespace mvgrab::app {

struct Countdown {
  int seconds = 30;
  std::chrono::milliseconds second{1000};  // tests count faster
};

// On the UI thread. True when the countdown ran out (at once for 0 seconds), false
// when the user cancelled or the box was closed otherwise (Esc, the program end).
// A `note` (failed rows) is shown under the count.
bool runShutDownCountdown(const Countdown& countdown, const QString& note = {});

// The box's text with `seconds` left.
QString countdownText(int seconds);

}  // namespace mvgrab::app
