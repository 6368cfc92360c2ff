/*
 * With any failed row and actWhenFailed off, a ticked choice drops both; otherwise the ticks pass
 * through unchanged.
 */
#include "download/run_end_choice.h"

namespace mvgrab::download {

RunEndChoice runEndChoice(bool powerOffTicked, bool exitTicked, int failedRows,
                          bool actWhenFailed) {
  if (failedRows > 0 && !actWhenFailed && (powerOffTicked || exitTicked)) {
    return {false, false, true};
  }
  return {powerOffTicked, exitTicked, false};
}

}  // namespace mvgrab::download
