#include "engine/download.h"

// Placeholder until the engine lands: every task is refused.
namespace mvgrab::engine {
class Download::Impl {};
Download::Download() = default;
Download::~Download() = default;
bool Download::beginTask(const TaskParam&) { return false; }
bool Download::resumeFromState(const TaskParam&, const Bytes&) { return false; }
bool Download::haltTask(Bytes&, int) { return false; }
bool Download::captureState(Bytes&) { return false; }
std::int64_t Download::takeReceivedBytes() { return 0; }
std::int64_t Download::bytesDone() const { return 0; }
std::string Download::currentTargetPath() const { return {}; }
bool Download::renameTarget(const std::string&) { return false; }
void Download::release() {}
bool Download::holdsTask() const { return false; }
}  // namespace mvgrab::engine
