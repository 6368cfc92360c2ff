#pragma once
// What the download manager asks of the system beyond the window: shutting the
// computer down and ending the program. Tests replace it to see what was asked.

namespace mvgrab::download {

class SystemActions {
 public:
  virtual ~SystemActions() = default;
  // Asks the system to power off (fire and forget).
  virtual void shutDown() = 0;
  // Ends the program the normal way, with exit code 0.
  virtual void endProgram() = 0;
};

}  // namespace mvgrab::download
