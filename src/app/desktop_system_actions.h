#pragma once
// The system actions of the download manager on a desktop: power off after a
// countdown the user can cancel, the program end, and a desktop notification when a
// run completes.

#include "app/shut_down_countdown.h"
#include "download/system_actions.h"

namespace mvgrab::app {

class DesktopSystemActions : public download::SystemActions {
 public:
  explicit DesktopSystemActions(Countdown countdown = {}) : m_countdown(countdown) {}

  // Shows the countdown box (on the UI thread, whichever thread asks) with `note`;
  // when it runs out, asks logind to power off (power_off.h).
  download::PowerOffAnswer shutDown(const Text& note) override;
  void endProgram() override;
  // The run's end ("下载完成" / "下载项目已完成！") as a desktop notification.
  void notifyRunCompleted(const Text& summary, const Text& body) override;

 private:
  Countdown m_countdown;
};

}  // namespace mvgrab::app
