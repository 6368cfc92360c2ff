#include "app/wiring.h"

namespace mvgrab::app {

// The download manager fills these with its start-up and clean-up.
ProgramHooks programHooks() { return {}; }

// The resolver, the download manager and the persistence of unfinished downloads
// fill these with their handlers, each working on `controls`.
WindowActions windowActions(ControlOperations& controls) {
  (void)controls;
  return {};
}

}  // namespace mvgrab::app
