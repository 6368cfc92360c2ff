#pragma once
// What the download manager asks of the system beyond the window: shutting the
// computer down, ending the program and telling the user that a run is complete.
// Tests replace it to see what was asked.

namespace mvgrab::download {

class SystemActions {
 public:
  virtual ~SystemActions() = default;
  // Asks the system to power off. True when the power-off was requested, false when
  // the user cancelled it: the program then keeps running.
  virtual bool shutDown() = 0;
  // Ends the program the normal way, with exit code 0.
  virtual void endProgram() = 0;
  // Tells the user that the download run is complete; by default nothing.
  virtual void notifyRunCompleted() {}
};

}  // namespace mvgrab::download
