#pragma once
// The numbers a task takes when its description leaves one at 0 or less, and the
// period of every wait on libcurl's sockets: one place, so the description, the
// task, the size probe and the sampler cannot drift apart.

#include <cstdint>

namespace mvgrab::engine {

inline constexpr int kDefaultTimeoutMs = 20000;  // connecting, and receiving nothing
inline constexpr int kDefaultStopWaitMs = 1000;
inline constexpr int kDefaultRetryFirstPauseMs = 1000;
inline constexpr int kDefaultGiveUpAfterMs = 120000;
inline constexpr std::int64_t kDefaultLowestBytesPerSecond = 1024;
inline constexpr int kDefaultLowestSpeedSeconds = 60;

// A wait on the sockets ends at least this often, so a stop or a speed limit is
// seen within it.
inline constexpr int kPollMs = 100;

}  // namespace mvgrab::engine
