#pragma once
// Whether a local file holds the server's bytes, told from samples: the server's
// total size, then its first and last 64 KiB and ranges spread between them,
// each compared with the file. A file is taken as one the program has, never by
// its name and size alone.

#include <atomic>
#include <string>

#include "base/result.h"
#include "engine/task_description.h"

namespace mvgrab::engine {

// True when the server's file has the local file's size and every sampled range
// equals the file; false on any difference or when the server does not answer
// ranges. A failure when the server cannot be reached or `cancel` was set.
Result<bool> matchesServer(const TaskDescription& how, const std::string& localPath,
                           const std::atomic<bool>* cancel = nullptr);

}  // namespace mvgrab::engine
