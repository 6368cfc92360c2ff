#pragma once
// The state of the download run, under the names the program's rules use.
//
// One object, owned by the download manager, read and changed on the window's
// thread only: the engine's events and the batch-download action of a resolution
// thread are posted there before they touch it.

#include <cstdint>
#include <map>
#include <string>

#include "text/text.h"

namespace mvgrab::download {

struct RunState {
  int isDownloading = 0;         // a run is active: queueing rows does not start one
  std::uint64_t taskThread = 0;  // not 0 once a task was started since start-up
  int currentRow = 0;            // the download-list row being downloaded
  Text currentUrl;               // its address; empty when no row holds a task
  std::string currentLocalPath;  // its file-system path (the title made safe, clash rule)
  int resumePending = 0;         // 1: a start by row choice resumes from savedTaskState
  Bytes savedTaskState;          // the state of the task stopped last
  std::int64_t totalBytes = 0;   // size of the current row's file
  std::int64_t doneBytes = 0;    // bytes of it written so far
  // The states of rows whose task failed, by the name of the file each writes
  // (kept_states.h): such a row goes on where it stopped when it is started again.
  std::map<Text, Bytes> keptStates;
};

}  // namespace mvgrab::download
