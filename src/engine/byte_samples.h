#pragma once
// Whether a file on the disk is the server's: its size and ranged samples spread
// over it are compared with the server's, so that a file is taken as finished (or
// gone on with) on bytes shown to be the server's, never on its name and size.
// It asks the way a task of the same description would: its header lines, proxy,
// redirects and time limits.

#include <atomic>
#include <string>

#include "base/result.h"
#include "engine/task_description.h"

namespace mvgrab::engine {

// True when the file at `localPath` holds the server's bytes of `how.address`:
// the server's total size equals the file's size and ranged samples spread over
// the whole file (the first and last 64 KiB and at least six between; the whole
// file when it is small) equal the file's bytes. False on any difference, and when
// the server does not answer ranges (nothing can be proven). A failure when the
// server cannot be reached or answers with an error; `cancel` (may be null) is
// polled at least every 100 ms and ends the check as a failure.
Result<bool> matchesServer(const TaskDescription& how, const std::string& localPath,
                           const std::atomic<bool>* cancel = nullptr);

}  // namespace mvgrab::engine
