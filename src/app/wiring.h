#pragma once
// Where the subsystems plug into the program shell: the download manager's start-up
// and clean-up, and the handler of every window event.

#include "app/program.h"

namespace mvgrab::app {

ProgramHooks programHooks();
WindowActions windowActions(ControlOperations& controls);
// A list's resolution (playlist or fan club) goes on: its rows may still come.
// On the window's thread.
bool listResolutionGoing();

}  // namespace mvgrab::app
