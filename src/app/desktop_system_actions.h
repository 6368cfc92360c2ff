#pragma once
// The system actions of the download manager on a desktop: power off after a
// countdown the user can cancel, the program end, a desktop notification when a
// run completes, and logind's sleep inhibitor while a run downloads.

#include "app/shut_down_countdown.h"
#include "download/system_actions.h"
#include "inhibit/sleep_inhibitor.h"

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
  // Holds the sleep inhibitor while the run downloads; the program's end lets go of
  // it with the process. Returns at once: logind is asked on the inhibitor's thread.
  void runDownloading(bool downloading) override;

 private:
  Countdown m_countdown;
  inhibit::SleepInhibitor m_sleepInhibitor;
};

}  // namespace mvgrab::app
