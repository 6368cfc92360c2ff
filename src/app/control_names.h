#pragma once
// The form name of each control of the control-operations interface; the window
// gives its widgets these names as object names.

#include "control/control_operations.h"

namespace mvgrab {

// UTF-8, e.g. "超级列表框3".
const char* controlName(Control control);

}  // namespace mvgrab
