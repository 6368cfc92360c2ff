/*
 * Checks how a TaskParam is turned into the engine's terms. observeWith wraps the record's onEvent
 * and onLog callbacks as an engine observer for one task id, so that each engine report becomes a
 * raised event code with its figures and the task id. describeTask copies the record's download
 * settings into an engine::TaskDescription.
 */
#include "download/task_param.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mvgrab::download {
namespace {

// The task record's callbacks as the program's rules name them: each of the
// engine's reports raises its event code with its figures.
TEST(TaskParam, EngineReportsRaiseTheirEventCodes) {
  struct Raised {
    int code;
    std::uint64_t object;
    std::int64_t value, extra;
    bool operator==(const Raised&) const = default;
  };
  std::vector<Raised> raised;
  std::string pathSeen;
  // The callback reads this on every raise, so changing it later changes the answer to the next
  // name clash.
  int clashAnswer = renamed;
  TaskParam param;
  param.onEvent = [&](int code, std::uint64_t object, std::int64_t value, std::int64_t extra,
                      std::uint64_t task) {
    EXPECT_EQ(task, 7u);
    if (code == sizeKnown) {
      // A sizeKnown event carries the path's pointer in extra; the path is read as text, then
      // extra is zeroed so the recorded tuple compares without an address.
      pathSeen = reinterpret_cast<const char*>(static_cast<std::intptr_t>(extra));
      extra = 0;
    }
    raised.push_back({code, object, value, extra});
    // Only a nameClash raise has its return taken as an answer; other codes get 0.
    return code == nameClash ? clashAnswer : 0;
  };
  auto observer = observeWith(param, 7);
  observer->sizeKnown(1000, "/mv/a.flv");
  observer->bytesWritten(2, 512);
  observer->connectionChanged(engine::ConnectionEvent::rangeStarted, 2, 0, 999);
  observer->connectionChanged(engine::ConnectionEvent::failed, 2, 512, 0);
  EXPECT_EQ(observer->nameClash(1000), engine::NameClashAnswer::renamed);
  clashAnswer = giveUp;
  EXPECT_EQ(observer->nameClash(1000), engine::NameClashAnswer::giveUp);
  observer->finished(engine::TaskOutcome::failed, 512, "HTTP 404");
  // Task-wide events carry the task id 7 as their object, connection events their connection 2; a
  // failed end raises its bytes as value and taskFailed as extra.
  EXPECT_EQ(raised, (std::vector<Raised>{{sizeKnown, 7, 1000, 0},
                                         {blockReceived, 2, 512, 0},
                                         {rangeStarted, 2, 0, 999},
                                         {connectionFailed, 2, 512, 0},
                                         {nameClash, 7, 1000, 0},
                                         {nameClash, 7, 1000, 0},
                                         {taskEnded, 7, 512, taskFailed}}));
  EXPECT_EQ(pathSeen, "/mv/a.flv");
  // The engine makes log lines only for a listener.
  EXPECT_FALSE(observer->wantsLog());
  param.onLog = [](std::uint64_t, const std::string&, const std::string&, int, std::uint64_t) {
    return 0;
  };
  EXPECT_TRUE(observeWith(param, 7)->wantsLog());
}

TEST(TaskParam, TheRecordDescribesTheEnginesTask) {
  TaskParam param;
  param.sourceUrl = "http://h/a.flv";
  param.targetPath = "/mv/a.flv";
  param.connections = 4;
  param.maxBytesPerSecond = 1 << 20;
  param.retryFirstPauseMs = 50;
  const engine::TaskDescription task = describeTask(param);
  EXPECT_EQ(task.address, "http://h/a.flv");
  EXPECT_EQ(task.targetPath, "/mv/a.flv");
  EXPECT_EQ(task.connections, 4);
  EXPECT_EQ(task.maxBytesPerSecond, 1 << 20);
  EXPECT_EQ(task.retryFirstPauseMs, 50);
}

}  // namespace
}  // namespace mvgrab::download
