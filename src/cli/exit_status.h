#pragma once
// The exit statuses of mvgrab-cli, for scripts.

namespace mvgrab::cli {

inline constexpr int kExitDone = 0;           // every file finished or already there
inline constexpr int kExitFailed = 1;         // a video or a file failed (each was named)
inline constexpr int kExitUsage = 2;          // a usage error, or an address of no known kind
inline constexpr int kExitInterrupted = 130;  // SIGINT or SIGTERM: the state was kept

}  // namespace mvgrab::cli
