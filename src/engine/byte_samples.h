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
// the server's total size equals the file's size, ranged samples spread over the
// whole file (the first and last 64 KiB and six between; the whole file when it is
// small) equal the file's bytes, and the server's bytes are zeros wherever the file
// holds a zero-filled run of 4 KiB or more (found by reading the whole file), so an
// interrupted download placed at full size is never taken for the finished file.
// False on any difference, when the file holds more zero runs than are asked for
// (64 runs, 64 MiB), and when the server does not answer ranges (nothing can be
// proven). What it cannot see: a byte that differs outside the samples and the zero
// runs. A failure when the server cannot be reached or answers with an error;
// `cancel` (may be null) is polled at least every 100 ms and ends the check as a
// failure. The first byte of each answer is waited for as long as the lowest
// speed's time.
Result<bool> matchesServer(const TaskDescription& how, const std::string& localPath,
                           const std::atomic<bool>* cancel = nullptr);

}  // namespace mvgrab::engine
