#pragma once
// Ctrl-C and SIGTERM: the handler only raises a flag, which the resolution runs
// take as their stop and the download loop checks, so the running task is halted
// and its state written by ordinary code, not inside the handler.

#include <atomic>

namespace mvgrab::cli {

// Installs the handler for SIGINT and SIGTERM; call before any thread starts.
void catchInterruptions();
// Set once SIGINT or SIGTERM has arrived.
const std::atomic<bool>& interruptionFlag();
inline bool interrupted() { return interruptionFlag().load(); }

}  // namespace mvgrab::cli
