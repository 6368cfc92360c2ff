#pragma once
// The task record handed to the download engine and the callbacks it speaks through.

#include <cstdint>
#include <functional>
#include <string>

namespace mvgrab::engine {

// Event codes raised through TaskParam::onEvent.
enum EventCode : int {
  decisionNeeded = 2,
  sizeKnown = 3,  // value: file size; extra: const char* local path (valid during the call)
  taskEnded = 4,  // value: bytes done; extra: the TaskOutcome
  connectionStarted = 5,
  rangeStarted = 6,      // value: position reached; extra: end of range
  rangeTakenOver = 7,    // value: position reached; extra: end of range
  connectionDone = 8,    // value: position reached
  connectionFailed = 9,  // value: position reached
  blockReceived = 16,    // value: bytes in this block
  blockSent = 17,
  nameClash = 18,  // value: size of the existing file; answered 0, 1 or 2
};

// How a task ended, carried by taskEnded in `extra`.
enum TaskOutcome : int {
  taskCompleted = 0,  // every byte is in the file and the file has its final name
  taskFailed = 1,     // the task ended by itself without the whole file
  taskStopped = 2,    // haltTask or release
};

// Answers to nameClash.
enum NameClashAnswer : int { pickFreeName = 0, giveUp = 1, renamed = 2 };

// (code, object = connection or task id, value, extra, task id) → answer.
using EventCallback = std::function<int(int code, std::uint64_t object, std::int64_t value,
                                        std::int64_t extra, std::uint64_t task)>;
// (connection id, date-time text, message text, level 0 info / 1-2 protocol / 3 error, task id).
using LogCallback = std::function<int(std::uint64_t connection, const std::string& dateTime,
                                      const std::string& message, int level, std::uint64_t task)>;

// Sizes and speeds are 64-bit. Texts are taken as they are; paths are file-system
// paths (UTF-8 on Linux). The engine copies what it needs when a task starts.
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
  LogCallback onLog;
  EventCallback onEvent;
  std::string ftpUploadName;
  int ftpTransferMode = 0;
  std::string ftpBinaryTypes;
  std::string proxyServer;
  std::string refererAddress;
  // A transfer that fails in a way that may pass is tried again after a pause that
  // doubles from retryFirstPauseMs (up to 30 s); the task gives up once it has
  // written no byte for giveUpAfterMs.
  int retryFirstPauseMs = 1000;
  int giveUpAfterMs = 120000;
};

}  // namespace mvgrab::engine
