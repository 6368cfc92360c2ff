#pragma once
// What the engine is asked to download, and how. Texts are taken as they are
// (line breaks are dropped); paths are file-system paths (UTF-8 on Linux). A
// number of 0 or less takes the default.

#include <cstdint>
#include <memory>
#include <string>

#include "base/clock.h"
#include "engine/task_defaults.h"

namespace mvgrab::engine {

struct TaskDescription {
  std::string address;                 // http or https
  std::string targetPath;              // the final path; the task writes "<targetPath>.part"
  int connections = 1;                 // 1 to 16
  std::int64_t maxBytesPerSecond = 0;  // for the whole task; 0: no limit
  int connectTimeoutMs = kDefaultTimeoutMs;
  int receiveTimeoutMs = kDefaultTimeoutMs;  // a connection that receives nothing this long fails
  int stopWaitMs = kDefaultStopWaitMs;       // release() waits this long for the connections
  // A transfer that fails in a way that may pass is tried again after a pause that
  // doubles from retryFirstPauseMs (up to 30 s); once the task has gone no further
  // into the file for giveUpAfterMs, one last try is made and its failure ends the task.
  int retryFirstPauseMs = kDefaultRetryFirstPauseMs;
  int giveUpAfterMs = kDefaultGiveUpAfterMs;
  // The lowest speed: a transfer that receives less than its share of
  // lowestBytesPerSecond (the whole for one connection, a part of it for each of n)
  // over lowestSpeedSeconds fails as a try that may pass, and bytes that come slower
  // than that do not move the give-up time on. 0: no lowest speed. Off for a task
  // whose speed limit is under it: the user asked for that slowness.
  std::int64_t lowestBytesPerSecond = kDefaultLowestBytesPerSecond;
  int lowestSpeedSeconds = kDefaultLowestSpeedSeconds;
  const Clock* clock = nullptr;  // the time the task reads; null: the steady clock
  // libcurl's proxy form; empty: libcurl's default (the environment's proxy variables).
  std::string proxy;
  // PEM text of the authorities trusted for https (the system's with a user's
  // added); null or empty: the system's bundle.
  std::shared_ptr<const std::string> authorities;
  std::string referer;  // empty: the address's own site
  // What the state record keeps of where the file came from (never sent).
  std::string pageAddress;  // the page the address was resolved from; empty: unknown
  int quality = -1;         // -1: unknown
};

}  // namespace mvgrab::engine
