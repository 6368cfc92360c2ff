#pragma once
// The download manager's task record and the event and log callbacks the program's
// rules are written in, and the adapter that feeds them from the engine's own
// TaskObserver. The engine never sees these names.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/task_description.h"
#include "engine/task_observer.h"

namespace mvgrab::download {

// Event codes raised through TaskParam::onEvent.
enum EventCode : int {
  decisionNeeded = 2,  // named by the task record's contract; the engine asks nothing
  sizeKnown = 3,       // value: file size; extra: const char* local path (valid during the call)
  taskEnded = 4,       // value: bytes done; extra: the TaskOutcome code
  connectionStarted = 5,
  rangeStarted = 6,      // value: position reached; extra: end of range
  rangeTakenOver = 7,    // value: position reached; extra: end of range
  connectionDone = 8,    // value: position reached
  connectionFailed = 9,  // value: position reached
  blockReceived = 16,    // value: bytes in this block
  blockSent = 17,        // named by the contract; a download sends no blocks
  nameClash = 18,        // value: size of the existing file; answered 0, 1 or 2
};

// How a task ended, carried by taskEnded in `extra`.
enum TaskOutcomeCode : int { taskCompleted = 0, taskFailed = 1, taskStopped = 2 };

// Answers to nameClash.
enum NameClashCode : int { pickFreeName = 0, giveUp = 1, renamed = 2 };

// (code, object = connection or task id, value, extra, task id) → answer.
using EventCallback = std::function<int(int code, std::uint64_t object, std::int64_t value,
                                        std::int64_t extra, std::uint64_t task)>;
// (connection id, date-time text, message text, level 0 info / 1-2 protocol / 3 error, task id).
using LogCallback = std::function<int(std::uint64_t connection, const std::string& dateTime,
                                      const std::string& message, int level, std::uint64_t task)>;

// Sizes and speeds are 64-bit. Fields the engine has no use for (the task kind,
// the log-in, the send side and FTP) are kept as the program sets them and not
// passed on.
struct TaskParam {
  int taskKind = 0;
  std::string sourceUrl;
  std::string targetPath;
  std::string loginName;
  std::string loginPassword;
  int connections = 0;
  std::int64_t maxBytesPerSecond = 0;
  int connectTimeoutMs = 0;
  int sendTimeoutMs = 0;
  int receiveTimeoutMs = 0;
  int stopWaitMs = 0;
  int receiveChunk = 0;
  int sendChunk = 0;
  LogCallback onLog;  // empty: no log line is made
  EventCallback onEvent;
  std::string ftpUploadName;
  int ftpTransferMode = 0;
  std::string ftpBinaryTypes;
  std::string proxyServer;
  std::shared_ptr<const std::string> authorities;  // PEM text; null: the system's
  std::string refererAddress;
  int retryFirstPauseMs = 1000;
  int giveUpAfterMs = 120000;
  std::int64_t lowestBytesPerSecond = 1024;  // 0: no lowest speed
  int lowestSpeedSeconds = 60;
};

// What the engine uses of `param`.
engine::TaskDescription describeTask(const TaskParam& param);
// An observer that raises `param`'s events and log lines, with `taskId` as the
// task's id; it keeps its own copy of the callbacks.
std::shared_ptr<engine::TaskObserver> observeWith(const TaskParam& param, std::uint64_t taskId);

}  // namespace mvgrab::download
