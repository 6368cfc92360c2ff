#pragma once
// The download run's figures and kept states: which row it is on, that row's
// address, file and bytes, and each row's state kept for its next start. The run's
// phase and the task it holds are RunMachine's.
//
// One object, owned by the download manager, read and changed on the window's
// thread only: the engine's events and the batch-download action of a resolution
// thread are posted there before they touch it.

#include <cstdint>
#include <map>
#include <string>

#include "download/kept_states.h"
#include "text/text.h"

namespace mvgrab::download {

struct RunState {
  int currentRow = 0;            // the download-list row being downloaded
  Text currentUrl;               // its address; empty when the run is on no row
  std::string currentLocalPath;  // its file-system path (the title made safe, clash rule)
  // The state of the task stopped last, as the state file names it for an earlier
  // version. The run itself goes on only from the rows' own states below.
  Bytes savedTaskState;
  std::int64_t totalBytes = 0;  // size of the current row's file
  std::int64_t doneBytes = 0;   // bytes of it written so far
  // Each row's own state from the moment its task stops (a stop, a pause, a
  // failure, the close) until the row finishes or is removed, by the full path of
  // the file it writes (kept_states.h): whichever way the run reaches the row
  // again, it goes on where it stopped.
  std::map<std::string, KeptState> keptStates;
};

}  // namespace mvgrab::download
