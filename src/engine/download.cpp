#include "engine/download.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "engine/curl_setup.h"
#include "engine/file_placement.h"
#include "engine/source_address.h"
#include "engine/state_record.h"
#include "engine/target_file.h"
#include "engine/task.h"
#include "engine/task_defaults.h"

namespace mvgrab::engine {
namespace {

constexpr int kMaxConnections = 16;

std::atomic<std::uint64_t> nextTaskId{1};

TaskSetup makeSetup(const TaskDescription& param, std::shared_ptr<TaskObserver> observer) {
  TaskSetup setup;
  setup.id = nextTaskId++;
  setup.address = withoutLineBreaks(param.address);
  setup.targetPath = resolveTargetPath(withoutLineBreaks(param.targetPath), setup.address);
  setup.proxy = withoutLineBreaks(param.proxy);
  setup.authorities = param.authorities;
  const std::string referer = withoutLineBreaks(param.referer);
  setup.requestHeaders = taskRequestHeaders(setup.address, referer);
  setup.pageAddress = withoutLineBreaks(param.pageAddress);
  setup.quality = std::max(param.quality, -1);
  setup.connections = std::clamp(param.connections, 1, kMaxConnections);
  setup.maxBytesPerSecond = std::max<std::int64_t>(0, param.maxBytesPerSecond);
  setup.connectTimeoutMs = param.connectTimeoutMs > 0 ? param.connectTimeoutMs : kDefaultTimeoutMs;
  setup.receiveTimeoutMs = param.receiveTimeoutMs > 0 ? param.receiveTimeoutMs : kDefaultTimeoutMs;
  setup.stopWaitMs = param.stopWaitMs > 0 ? param.stopWaitMs : kDefaultStopWaitMs;
  setup.retryFirstPauseMs =
      param.retryFirstPauseMs > 0 ? param.retryFirstPauseMs : kDefaultRetryFirstPauseMs;
  setup.giveUpAfterMs = param.giveUpAfterMs > 0 ? param.giveUpAfterMs : kDefaultGiveUpAfterMs;
  // A user's speed limit under the lowest speed would make every transfer too slow.
  const bool limitedUnder =
      setup.maxBytesPerSecond > 0 && setup.maxBytesPerSecond < param.lowestBytesPerSecond;
  setup.lowestBytesPerSecond =
      limitedUnder ? 0 : std::max<std::int64_t>(0, param.lowestBytesPerSecond);
  setup.lowestSpeedMs =
      1000 * (param.lowestSpeedSeconds > 0 ? param.lowestSpeedSeconds : kDefaultLowestSpeedSeconds);
  if (param.clock) setup.clock = param.clock;
  // A task without an observer reports to one that listens to nothing.
  setup.observer = observer ? std::move(observer) : std::make_shared<TaskObserver>();
  setup.logging = setup.observer->wantsLog();
  return setup;
}

// A state is this row's only when it names the row's file: by the very same full
// path (versions 1 and 3; version 3 also names that file's own ".part"), or by
// its name in the folder (version 2).
bool stateBelongsTo(const StateReading& reading, const std::string& targetPath) {
  const TaskState& s = reading.state;
  if (reading.version == 1) return s.targetPath == targetPath;
  if (reading.version == 2)
    return isPlainFileName(s.fileName) && s.fileName == fileNameOf(targetPath);
  const std::string full = fullPathOf(targetPath);
  return s.targetPath == full && (s.partPath.empty() || s.partPath == partPathOf(full));
}

// A version-1 task wrote straight into the target path: its partial file becomes
// the ".part" the task goes on with. False when neither is there as it should be.
bool moveEarlierPartialFile(const TaskState& saved, const std::string& targetPath) {
  const std::string part = partPathOf(targetPath);
  const std::int64_t size = TargetFile::existingSize(targetPath);
  if (size < 0) return TargetFile::existingSize(part) >= 0;  // moved already
  TargetFile check;
  if (!check.openExisting(targetPath, saved.fileSize)) return false;
  check.close();
  return renameWithoutReplacing(targetPath, part) == 0;
}

}  // namespace

class Download::Impl {
 public:
  // The task while it runs; a task that ended by itself no longer counts as held.
  std::shared_ptr<Task> running() const {
    std::lock_guard lock(m_mutex);
    return m_task && !m_task->ended() ? m_task : nullptr;
  }

  // The last task once it has ended by itself (it is kept until the next starts).
  std::shared_ptr<Task> endedTask() const {
    std::lock_guard lock(m_mutex);
    return m_task && m_task->ended() ? m_task : nullptr;
  }

  // A start of a file waits until an earlier task of the same ".part", stopped
  // without waiting for its connections, has ended: two tasks never write one file,
  // and the ".part" has the full size its state records. Called without m_mutex.
  void awaitEarlierWriters(const std::string& targetPath) {
    const std::string part = fullPathOf(partPathOf(targetPath));
    std::vector<std::shared_ptr<Task>> earlier;
    {
      std::lock_guard lock(m_mutex);
      for (const auto& task : m_retired) {
        if (!task->delivered() && fullPathOf(task->partPath()) == part) earlier.push_back(task);
      }
    }
    for (const auto& task : earlier) task->waitEnded();
  }

  // A halted task still delivers its last events; it is kept until it has, so that
  // release() (and the destructor) never returns while a callback may still run.
  void retire(const std::shared_ptr<Task>& task) {
    std::lock_guard lock(m_mutex);
    if (m_task == task) m_task.reset();
    std::erase_if(m_retired, [](const std::shared_ptr<Task>& t) { return t->delivered(); });
    m_retired.push_back(task);
  }

  mutable std::mutex m_mutex;
  std::shared_ptr<Task> m_task;                  // guarded by m_mutex
  std::vector<std::shared_ptr<Task>> m_retired;  // guarded by m_mutex
};

Download::Download() : m_impl(std::make_unique<Impl>()) { ensureCurlReady(); }

Download::~Download() { release(); }

Status Download::beginTask(const TaskDescription& task, std::shared_ptr<TaskObserver> observer) {
  TaskSetup setup = makeSetup(task, std::move(observer));
  if (!isFetchableAddress(setup.address)) return Status(Cause::notWebAddress);
  if (holdsTask()) return Status(Cause::busy);
  m_impl->awaitEarlierWriters(setup.targetPath);
  std::lock_guard lock(m_impl->m_mutex);
  if (m_impl->m_task && !m_impl->m_task->ended()) {
    return Status(Cause::busy);
  }
  m_impl->m_task = Task::startNew(std::move(setup));
  return {};
}

PartFile::PartFile() = default;
PartFile::~PartFile() = default;
PartFile::PartFile(PartFile&&) noexcept = default;
PartFile& PartFile::operator=(PartFile&&) noexcept = default;

namespace {

// The checks of a resume that need no disk: the state reads, and names this task's
// address and file.
Result<StateReading> resumable(const TaskSetup& setup, const Bytes& state) {
  if (!isFetchableAddress(setup.address)) return Status(Cause::notWebAddress);
  StateReading reading = StateRecord::read(state);
  if (reading.error != StateError::none) {
    return Status(Cause::stateUnreadable);
  }
  // A state of another address or of another file must never write into this
  // task's file.
  if (reading.state.address != setup.address || !stateBelongsTo(reading, setup.targetPath)) {
    return Status(Cause::stateOfAnotherDownload);
  }
  return reading;
}

}  // namespace

Status Download::resumeFromState(const TaskDescription& task, const Bytes& state,
                                 std::shared_ptr<TaskObserver> observer) {
  Result<PartFile> part = openPartFile(task, state);
  if (!part) return part.status();
  return resumeFromState(task, state, std::move(observer), std::move(part).value());
}

Result<PartFile> Download::openPartFile(const TaskDescription& task, const Bytes& state) {
  // Only the address and the file, as makeSetup places them (no task number is taken).
  TaskSetup setup;
  setup.address = withoutLineBreaks(task.address);
  setup.targetPath = resolveTargetPath(withoutLineBreaks(task.targetPath), setup.address);
  const Result<StateReading> reading = resumable(setup, state);
  if (!reading) return reading.status();
  // The stopped task of this file closes it first, at the full size the state records.
  m_impl->awaitEarlierWriters(setup.targetPath);
  PartFile part;
  part.m_targetPath = setup.targetPath;
  const TaskState& saved = reading->state;
  // Stopped before its file existed: nothing to open, the task starts anew.
  if (!saved.fileCreated) return part;
  if (reading->version == 1 && !moveEarlierPartialFile(saved, setup.targetPath)) {
    return Status(Cause::partialFileMissing);
  }
  auto file = std::make_unique<TargetFile>();
  Status opened = file->openExisting(partPathOf(setup.targetPath), saved.fileSize);
  if (!opened) return opened;
  part.m_file = std::move(file);
  return part;
}

Status Download::resumeFromState(const TaskDescription& task, const Bytes& state,
                                 std::shared_ptr<TaskObserver> observer, PartFile part) {
  TaskSetup setup = makeSetup(task, std::move(observer));
  const Result<StateReading> reading = resumable(setup, state);
  if (!reading) return reading.status();
  // A ".part" opened for another file is never written by this task.
  if (part.m_targetPath != setup.targetPath) return Status(Cause::stateOfAnotherDownload);
  if (holdsTask()) return Status(Cause::busy);
  std::lock_guard lock(m_impl->m_mutex);
  if (m_impl->m_task && !m_impl->m_task->ended()) {
    return Status(Cause::busy);
  }
  const TaskState& saved = reading->state;
  if (!saved.fileCreated) {
    // Stopped before its file existed: nothing to continue, so the task starts anew.
    m_impl->m_task = Task::startNew(std::move(setup));
    return {};
  }
  if (!part.m_file) return Status(Cause::partialFileMissing);
  // The requests are made as this task's description says (makeSetup), whatever
  // a record found beside the ".part" may have held.
  m_impl->m_task = Task::startResumed(std::move(setup), saved, std::move(*part.m_file));
  return {};
}

StoppedTask::StoppedTask(std::shared_ptr<Task> task, Bytes state)
    : m_task(std::move(task)), m_state(std::move(state)) {}

Bytes StoppedTask::durableState() const {
  // The task syncs its file when its connections are gone and it closes it, and
  // keeps the state it closed it with: the bytes written after the stop count too.
  m_task->waitEnded();
  if (const std::optional<TaskState> closed = m_task->haltedState()) {
    return StateRecord::write(*closed);
  }
  // Asked on the task's own thread, before it closed the file.
  if (m_task->syncFile()) return m_state;
  return StateRecord::write(Task::nothingDone(StateRecord::read(m_state).state));
}

Result<Bytes> Download::haltTask() {
  Result<StoppedTask> stopped = stopTask();
  if (!stopped) return stopped.status();
  return stopped->durableState();
}

Result<StoppedTask> Download::stopTask() {
  const std::shared_ptr<Task> task = m_impl->running();
  if (!task || !task->requestHalt(true)) {
    return Status(Cause::noTaskRunning);
  }
  // Neither the connections nor a write in progress are waited for: the task ends
  // on its own threads, and whatever waits for that (durableState, a later start of
  // the same file) does so on its own thread.
  Bytes state = StateRecord::write(task->stateAtHalt());
  m_impl->retire(task);
  return StoppedTask(task, std::move(state));
}

Result<Download::EndedTask> Download::awaitEndedTask() {
  std::shared_ptr<Task> task;
  {
    std::lock_guard lock(m_impl->m_mutex);
    task = m_impl->m_task;
  }
  if (!task) return Status(Cause::noTaskEnded);
  // One that runs on would be waited for until it ends on its own.
  if (!task->endDecided()) return Status(Cause::busy);
  task->waitEnded();
  return EndedTask{task->outcome(), task->bytesDone(), task->targetPath()};
}

Result<Bytes> Download::captureState() {
  const std::shared_ptr<Task> task = m_impl->running();
  if (!task) return Status(Cause::noTaskRunning);
  return StateRecord::write(task->capture());
}

std::int64_t Download::takeReceivedBytes() {
  const std::shared_ptr<Task> task = m_impl->running();
  return task ? task->takeReceivedBytes() : 0;
}

std::int64_t Download::bytesDone() const {
  const std::shared_ptr<Task> task = m_impl->running();
  return task ? task->bytesDone() : 0;
}

std::string Download::currentTargetPath() const {
  const std::shared_ptr<Task> task = m_impl->running();
  return task ? task->targetPath() : std::string();
}

Status Download::renameTarget(const std::string& fileName) {
  const std::shared_ptr<Task> task = m_impl->running();
  if (!task) return Status(Cause::noTaskRunning);
  return task->renameTarget(fileName);
}

void Download::release() {
  std::shared_ptr<Task> task;
  std::vector<std::shared_ptr<Task>> retired;
  {
    std::lock_guard lock(m_impl->m_mutex);
    task.swap(m_impl->m_task);
    retired.swap(m_impl->m_retired);
  }
  if (task) {
    // A task ending by itself refuses the halt; it is waited for all the same.
    (void)task->requestHalt(false);
    (void)task->waitForConnections(std::chrono::milliseconds(task->setup().stopWaitMs));
    (void)task->freeze(false);  // no state is kept: the task is dropped
    task->waitEnded();
  }
  for (const auto& old : retired) old->waitEnded();
}

bool Download::holdsTask() const { return m_impl->running() != nullptr; }

Status Download::failureCause() const {
  const std::shared_ptr<Task> task = m_impl->endedTask();
  return task ? task->failureCause() : Status();
}

Result<Bytes> Download::takeEndedTaskState() {
  const std::shared_ptr<Task> task = m_impl->endedTask();
  if (!task) return Status(Cause::noTaskEnded);
  return task->takeEndedState();
}

}  // namespace mvgrab::engine
