#pragma once
// Where the subsystems plug into the program shell: the download manager's start-up
// and clean-up, and the handler of every window event.

#include "app/program.h"

namespace mvgrab::app {

ProgramHooks programHooks();
WindowActions windowActions(ControlOperations& controls);

}  // namespace mvgrab::app
