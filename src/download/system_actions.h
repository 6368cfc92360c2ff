#pragma once
// What the download manager asks of the system beyond the window: shutting the
// computer down, ending the program and telling the user how a run ended.
// Tests replace it to see what was asked.

#include "text/text.h"

namespace mvgrab::download {

// How a power-off request went.
enum class PowerOffAnswer {
  requested,  // the system took the request
  cancelled,  // the user cancelled the countdown
  failed,     // the system refused it or could not be asked
};

class SystemActions {
 public:
  virtual ~SystemActions() = default;
  // Asks the system to power off after a countdown the user can cancel. `note`
  // (code page 936; empty when every row finished) is shown beside the count, so a
  // user at the screen learns that rows failed before the computer goes off.
  virtual PowerOffAnswer shutDown(const Text& note) = 0;
  // Ends the program the normal way, with exit code 0.
  virtual void endProgram() = 0;
  // Tells the user how the run ended (code page 936 texts); by default nothing.
  virtual void notifyRunCompleted(const Text& /*summary*/, const Text& /*body*/) {}
  // The run began downloading (true) or ended, stopped or paused its last row
  // (false), so the computer is kept awake meanwhile. Said again without a change
  // at times; by default nothing.
  virtual void runDownloading(bool /*downloading*/) {}
};

}  // namespace mvgrab::download
