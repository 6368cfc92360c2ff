#pragma once
// The program's run from start-up to the global clean-up.

#include <functional>

#include "app/window_actions.h"
#include "control/control_operations.h"

namespace mvgrab::app {

// The download manager's part in start-up and end.
struct ProgramHooks {
  std::function<void()> downloadManagerStartUp;  // before the window's actions are made
  std::function<void()> downloadManagerCleanUp;  // the clean-up's last step
};

// Builds the window's actions around the control operations the program hands out.
using ActionsFactory = std::function<WindowActions(ControlOperations& controls)>;

// Start-up, the window and its event loop, and the end, on the thread of an existing
// QApplication:
//  1. the program folder becomes the current directory;
//  2. the download manager's start-up;
//  3. MainWindow is created and shown, and its created handling runs;
//  4. the event loop runs until the window is closed (close box, Esc) or programEnd();
//  5. the window's destroy handling has run; the global clean-up runs once: the
//     download manager's clean-up.
// Returns the exit code, 0.
int runProgram(const ProgramHooks& hooks, const ActionsFactory& makeActions);

// Brings the program's window forward (shown, not minimised, raised and active), as a
// second start of the program asks; nothing when no window is open.
void raiseProgramWindow();

}  // namespace mvgrab::app
