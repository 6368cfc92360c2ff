#pragma once
// The size of a file on the server, asked before a download is begun, so that a
// front end can tell a file it already has from one that is new. It asks the way a
// task would (its header lines, redirects, time limits) for the first byte only.

#include <cstdint>

#include "base/result.h"
#include "engine/task_description.h"

namespace mvgrab::engine {

// The whole size of the file at `task.address`: the total of a 206 answer's
// Content-Range, or a 200 answer's Content-Length. A failure names its cause in
// the engine's words ("HTTP 404", "connection refused", ...); an answer that does
// not say the size is a failure too.
Result<std::int64_t> probeFileSize(const TaskDescription& task);

}  // namespace mvgrab::engine
