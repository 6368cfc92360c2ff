/*
 * Adapts the engine's TaskObserver calls to the integer event codes and the log callback of a
 * TaskParam. Each engine call becomes one raise() with a code, an object id, a value and an extra.
 * Only nameClash uses the callback's answer. describeTask copies the fields the engine uses into
 * its TaskDescription, and observeWith wraps the callbacks with a task id.
 */
#include "download/task_param.h"

#include <cstdint>
#include <ctime>

namespace mvgrab::download {
namespace {

// Failed, and any value outside the listed events, falls out of the switch to connectionFailed.
int eventCodeOf(engine::ConnectionEvent event) {
  switch (event) {
    case engine::ConnectionEvent::started:
      return connectionStarted;
    case engine::ConnectionEvent::rangeStarted:
      return rangeStarted;
    case engine::ConnectionEvent::rangeTakenOver:
      return rangeTakenOver;
    case engine::ConnectionEvent::done:
      return connectionDone;
    case engine::ConnectionEvent::failed:
      break;
  }
  return connectionFailed;
}

// Failed, and any unlisted outcome, maps to taskFailed.
int outcomeCodeOf(engine::TaskOutcome outcome) {
  switch (outcome) {
    case engine::TaskOutcome::completed:
      return taskCompleted;
    case engine::TaskOutcome::stopped:
      return taskStopped;
    case engine::TaskOutcome::failed:
      break;
  }
  return taskFailed;
}

// The local time comes out as 19 characters (year-month-day hour:minute:second), well within the
// buffer. localtime_r fills this call's own tm.
std::string nowText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

class TaskParamObserver : public engine::TaskObserver {
 public:
  TaskParamObserver(EventCallback onEvent, LogCallback onLog, std::uint64_t taskId)
      : m_onEvent(std::move(onEvent)), m_onLog(std::move(onLog)), m_task(taskId) {}

  void sizeKnown(std::int64_t size, const std::string& targetPath) override {
    // The path goes as a C string in `extra`, valid during the call.
    raise(download::sizeKnown, m_task, size, reinterpret_cast<std::intptr_t>(targetPath.c_str()));
  }
  // Here the object is the connection id, not the task, and extra is always 0.
  void bytesWritten(std::uint64_t connection, std::int64_t bytes) override {
    raise(blockReceived, connection, bytes, 0);
  }
  void connectionChanged(engine::ConnectionEvent event, std::uint64_t connection,
                         std::int64_t position, std::int64_t end) override {
    raise(eventCodeOf(event), connection, position, end);
  }
  engine::NameClashAnswer nameClash(std::int64_t existingSize) override {
    if (!m_onEvent) return engine::NameClashAnswer::pickFreeName;
    // An answer of 0 picks a free name and 2 means renamed; 1 and any other number give up.
    switch (raise(download::nameClash, m_task, existingSize, 0)) {
      case pickFreeName:
        return engine::NameClashAnswer::pickFreeName;
      case renamed:
        return engine::NameClashAnswer::renamed;
      default:
        return engine::NameClashAnswer::giveUp;
    }
  }
  // The reason text is dropped; only the bytes done and the outcome code reach the callback.
  void finished(engine::TaskOutcome outcome, std::int64_t bytesDone, const std::string&) override {
    raise(taskEnded, m_task, bytesDone, outcomeCodeOf(outcome));
  }
  bool wantsLog() const override { return static_cast<bool>(m_onLog); }
  // The callback's return value is ignored, and the level goes as its enum's integer value.
  void log(engine::LogLevel level, std::uint64_t connection, const std::string& message) override {
    (void)m_onLog(connection, nowText(), message, static_cast<int>(level), m_task);
  }

 private:
  // With no event callback every event is dropped and answers 0.
  int raise(int code, std::uint64_t object, std::int64_t value, std::int64_t extra) {
    return m_onEvent ? m_onEvent(code, object, value, extra, m_task) : 0;
  }

  const EventCallback m_onEvent;
  const LogCallback m_onLog;
  const std::uint64_t m_task;
};

}  // namespace

engine::TaskDescription describeTask(const TaskParam& param) {
  engine::TaskDescription task;
  task.address = param.sourceUrl;
  task.targetPath = param.targetPath;
  task.connections = param.connections;
  task.maxBytesPerSecond = param.maxBytesPerSecond;
  task.connectTimeoutMs = param.connectTimeoutMs;
  task.receiveTimeoutMs = param.receiveTimeoutMs;
  task.stopWaitMs = param.stopWaitMs;
  task.retryFirstPauseMs = param.retryFirstPauseMs;
  task.giveUpAfterMs = param.giveUpAfterMs;
  task.lowestBytesPerSecond = param.lowestBytesPerSecond;
  task.lowestSpeedSeconds = param.lowestSpeedSeconds;
  task.proxy = param.proxyServer;
  // The shared pointer is copied, so the description shares the same PEM text; null still means
  // the system's authorities.
  task.authorities = param.authorities;
  task.referer = param.refererAddress;
  return task;
}

// Each call makes a new observer; task events carry taskId as their object, and every event
// carries it as the last argument.
std::shared_ptr<engine::TaskObserver> observeWith(const TaskParam& param, std::uint64_t taskId) {
  return std::make_shared<TaskParamObserver>(param.onEvent, param.onLog, taskId);
}

}  // namespace mvgrab::download
