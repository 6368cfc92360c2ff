#include "engine/task.h"

#include <algorithm>
#include <cerrno>

#include "base/file_descriptor.h"
#include "engine/connection.h"
#include "engine/failure.h"
#include "engine/file_placement.h"
#include "engine/http_answer.h"
#include "engine/source_address.h"

namespace mvgrab::engine {
namespace {

constexpr std::int64_t kSmallFile = 4096;  // files below this size use one connection
constexpr std::int64_t kMinFirstPiece = 1024;
constexpr int kMaxRestarts = 3;
constexpr int kMaxResumeConnections = 16;
constexpr int kMaxFreeNameTries = 99;
// A resumed range shorter than this is fetched again with the range before it
// rather than asked for on its own.
constexpr std::int64_t kSmallestKeptRange = 16 << 10;
// Written bytes after which the kernel is asked to start writing them to the disk,
// so that the sync at the end finds little left to do.
constexpr std::int64_t kWritebackStep = 8 << 20;

std::atomic<std::uint64_t> nextConnectionId{1};

const char* outcomeText(TaskOutcome outcome) {
  switch (outcome) {
    case TaskOutcome::completed:
      return "finished";
    case TaskOutcome::stopped:
      return "stopped";
    case TaskOutcome::failed:
      break;
  }
  return "failed";
}

}  // namespace

Task::Task(TaskSetup setup, int plannedConnections, bool resumed)
    : m_setup(std::move(setup)),
      m_planned(plannedConnections),
      m_resumed(resumed),
      m_partPath(partPathOf(m_setup.targetPath)),
      m_lastProgress(m_setup.clock->now().time_since_epoch().count()),
      m_targetPath(m_setup.targetPath) {}

Task::~Task() {
  // The last owner may be the control thread itself, finishing its own task.
  if (m_control.joinable()) {
    if (m_control.get_id() == std::this_thread::get_id()) {
      m_control.detach();
    } else {
      m_control.join();
    }
  }
}

std::shared_ptr<Task> Task::startNew(TaskSetup setup) {
  const int planned = setup.connections;
  std::shared_ptr<Task> task(new Task(std::move(setup), planned, false));
  task->launch(1, true);
  return task;
}

std::shared_ptr<Task> Task::startResumed(TaskSetup setup, const TaskState& state, TargetFile file) {
  std::shared_ptr<Task> task;
  // The file may hold bytes of a stopped task whose sync is still to come (a stop
  // leaves it to whoever writes the state down): the first state this task gives
  // syncs the file, as if it had written them itself.
  const auto countUnsyncedBytes = [](Task& t) { t.m_writesDone = 1; };
  if (state.fileSize < 0) {
    // A file of unknown size cannot be continued by ranges: fetch it again into our file.
    task.reset(new Task(std::move(setup), 1, true));
    task->m_file = std::move(file);
    task->m_fileCreated = true;
    task->m_rangesHonoured = false;
    task->m_contentType = state.contentType;
    task->m_contentTypeKnown = true;
    countUnsyncedBytes(*task);
    task->launch(1, true);
    return task;
  }
  std::vector<RangeRecord> ranges = mergedRanges(state.ranges, kSmallestKeptRange);
  const bool goesOn = std::any_of(ranges.begin(), ranges.end(),
                                  [](const RangeRecord& r) { return r.done < r.length; });
  for (RangeRecord& r : ranges) {
    // When the file is fetched on, a finished range goes on from its last byte, so
    // that its bytes are compared with the server's like the others'. A record
    // that counts every byte done (the whole file kept in the ".part" after a
    // name clash) places the file as it stands.
    if (goesOn && r.length > 0 && r.done == r.length) --r.done;
  }
  int unfinished = 0;
  for (const RangeRecord& r : ranges) unfinished += r.done < r.length ? 1 : 0;
  const int planned = std::clamp(unfinished, 1, kMaxResumeConnections);
  task.reset(new Task(std::move(setup), planned, true));
  task->m_file = std::move(file);
  task->m_fileCreated = true;
  task->m_validator = state.validator;
  task->m_etag = state.etag;
  task->m_lastModified = state.lastModified;
  task->m_contentType = state.contentType;
  task->m_contentTypeKnown = true;
  task->m_map.load(state.fileSize, ranges);
  task->m_furthest = task->m_map.bytesDone();
  task->m_progressMark = task->m_map.bytesDone();
  task->m_announceOnFirstBlock = true;
  countUnsyncedBytes(*task);
  task->launch(planned, false);
  return task;
}

void Task::launch(int connections, bool probe) {
  if (logging()) {
    log(0, LogLevel::info,
        (probe ? "task started: " : "task resumed: ") + m_setup.address + " -> " + m_partPath);
  }
  if (probe) {
    for (int i = 0; i < std::max(connections, 0); ++i) spawn(nextConnectionId++, std::nullopt);
  } else {
    spawnForFreeRanges(connections);
  }
  m_control = std::thread([self = shared_from_this()] { self->controlLoop(); });
}

void Task::spawnForFreeRanges(int connections) {
  // Every new connection's range is its own before any of them starts: one that
  // finished a small range at once would otherwise take the next free range for
  // itself, and fewer connections would open than planned.
  std::vector<std::pair<std::uint64_t, SegmentMap::Slice>> claimed;
  for (int i = 0; i < connections; ++i) {
    const std::uint64_t id = nextConnectionId++;
    auto range = m_map.claimFree(id);
    if (!range) break;
    claimed.emplace_back(id, *range);
  }
  for (const auto& [id, range] : claimed) spawn(id, range);
}

void Task::spawn(std::uint64_t id, std::optional<SegmentMap::Slice> range) {
  {
    std::lock_guard lock(m_queueMutex);
    ++m_live;
  }
  auto connection = std::make_unique<Connection>(*this, id, range);
  std::lock_guard lock(m_mutex);
  connection->start();
  m_connections.push_back(std::move(connection));
}

void Task::connectionEnded() {
  std::lock_guard lock(m_queueMutex);
  --m_live;
  m_queueChanged.notify_all();
}

bool Task::requestHalt(bool keepState) {
  {
    std::lock_guard lock(m_mutex);
    if (m_endDecided) return false;
    m_halted = true;
    m_keepState = keepState;
  }
  m_stop = true;
  wakeConnections();
  return true;
}

void Task::fail(const Status& reason) {
  {
    std::lock_guard lock(m_mutex);
    if (m_failure.ok()) m_failure = reason;
  }
  m_stop = true;
  wakeConnections();
}

void Task::noteFailure(const Status& reason) {
  std::lock_guard lock(m_mutex);
  m_connectionFailure = reason;
}

void Task::wakeConnections() {
  std::lock_guard lock(m_mutex);
  for (auto& connection : m_connections) connection->wake();
}

bool Task::waitForConnections(std::chrono::milliseconds limit) {
  std::unique_lock lock(m_queueMutex);
  return m_queueChanged.wait_for(lock, limit, [this] { return m_live == 0; });
}

TaskState Task::freeze(bool durable) {
  TaskState state;
  {
    std::unique_lock gate(m_writeGate);
    m_frozen = true;
    if (m_file.settle()) ++m_writesDone;
    state = snapshot();
  }
  if (durable && !syncFile()) return nothingDone(std::move(state));
  return state;
}

TaskState Task::stateAtHalt() const {
  // Shared with the writers: a write in progress is neither waited for nor counted
  // (the map counts a block once it is in the file). A re-layout of the file holds
  // the gate alone; none starts once the task is halted (adoptFile, restart), so
  // the state is never of a layout that comes after it.
  std::shared_lock gate(m_writeGate);
  return snapshot();
}

TaskState Task::capture() {
  TaskState state;
  {
    std::shared_lock gate(m_writeGate);
    // A recorded state always describes a file of its full size.
    if (m_file.settle()) ++m_writesDone;
    // Every byte the snapshot counts was written before it was taken, so the sync
    // that follows makes all of them durable.
    state = snapshot();
  }
  if (!syncFile()) return nothingDone(std::move(state));
  return state;
}

bool Task::syncFile() {
  std::shared_lock open(m_openGate);
  return syncWritten();
}

// Called with m_openGate held shared, so the file stays open, or was closed by
// closeFile() after a sync of every write. False once a sync has failed: the kernel may have
// dropped the pages it could not write and marked them clean, so a later sync that succeeds proves
// nothing about them. The task then fails with the disk's cause.
bool Task::syncWritten() {
  if (m_syncFailed.load()) return false;
  const std::uint64_t written = m_writesDone.load();
  if (written == m_writesSynced.load()) return true;
  const Status synced = m_file.sync();
  if (!synced) {
    m_syncFailed = true;
    const Status failed = Status::because(reason::diskWriteFailed, synced);
    log(0, LogLevel::error, failed.reason());
    fail(failed);
    return false;
  }
  std::uint64_t done = m_writesSynced.load();
  while (done < written && !m_writesSynced.compare_exchange_weak(done, written)) {
  }
  return true;
}

// A state that counts no byte of the file: what is left of `state` when the disk
// may not hold what was written. A resume fetches the file from its start.
TaskState Task::nothingDone(TaskState state) {
  state.fileCreated = false;
  state.fileSize = -1;
  state.ranges = {RangeRecord{0, -1, 0}};
  return state;
}

// Called with m_writeGate held.
TaskState Task::snapshot() const {
  TaskState state;
  state.address = m_setup.address;
  state.pageAddress = m_setup.pageAddress;
  state.quality = m_setup.quality;
  // The path the ".part" belongs to: a resume is for the same row's file.
  state.targetPath = fullPathOf(m_setup.targetPath);
  state.partPath = fullPathOf(m_partPath);
  state.fileName = fileNameOf(m_setup.targetPath);
  {
    std::lock_guard lock(m_mutex);
    state.validator = m_validator;
    state.etag = m_etag;
    state.lastModified = m_lastModified;
    state.contentType = m_contentType;
  }
  state.fileCreated = m_fileCreated;
  state.fileSize = m_map.size();
  state.ranges = m_map.records();
  if (state.ranges.empty() || state.fileSize < 0) {
    // Nothing laid out yet (or a stream of unknown size): a resume fetches the file anew.
    state.fileSize = -1;
    state.ranges = {RangeRecord{0, -1, 0}};
  }
  return state;
}

void Task::waitEnded() {
  std::unique_lock lock(m_endMutex);
  if (m_control.joinable() && m_control.get_id() == std::this_thread::get_id()) return;
  m_endChanged.wait(lock, [this] { return m_ended.load() && m_controlDone; });
}

bool Task::delivered() {
  std::lock_guard lock(m_endMutex);
  return m_controlDone;
}

std::string Task::targetPath() const {
  std::lock_guard lock(m_mutex);
  return m_targetPath;
}

Status Task::renameTarget(const std::string& name) {
  if (!isPlainFileName(name) || name.size() > 255) {
    return Status(Cause::notPlainFileName);
  }
  std::lock_guard lock(m_mutex);
  if (m_finalNameTaken) {
    return Status(Cause::finalNameTaken);
  }
  const std::string path = replaceFileName(m_targetPath, name);
  if (path.size() >= 4096) return Status(Cause::pathTooLong);
  m_targetPath = path;
  return {};
}

Status Task::failureCause() const {
  std::lock_guard lock(m_mutex);
  return m_endedFailure;
}

bool Task::endDecided() const {
  std::lock_guard lock(m_mutex);
  return m_endDecided || m_halted;
}

TaskOutcome Task::outcome() const {
  std::lock_guard lock(m_mutex);
  return m_outcome;
}

std::optional<TaskState> Task::haltedState() const {
  std::lock_guard lock(m_mutex);
  return m_haltedState;
}

Result<Bytes> Task::takeEndedState() {
  std::lock_guard lock(m_mutex);
  if (!m_endedState) return Status(Cause::noStateKept);
  Bytes state = std::move(*m_endedState);
  m_endedState.reset();
  return state;
}

std::uint64_t Task::epoch() const {
  std::lock_guard lock(m_mutex);
  return m_epoch;
}

bool Task::rangesHonoured() const {
  std::lock_guard lock(m_mutex);
  return m_rangesHonoured;
}

std::string Task::validator() const {
  std::lock_guard lock(m_mutex);
  return m_validator;
}

FileVersion Task::version() const {
  std::lock_guard lock(m_mutex);
  return {m_etag, m_lastModified, m_validator};
}

std::optional<Status> Task::otherKindOfFile(const std::string& mediaType) const {
  std::lock_guard lock(m_mutex);
  if (!m_contentTypeKnown || isTextType(m_contentType) || !isTextType(mediaType)) {
    return std::nullopt;
  }
  return notTheSameFile(mediaType, m_resumed);
}

std::int64_t Task::speedLimitPerConnection() const {
  if (m_setup.maxBytesPerSecond <= 0) return 0;
  return std::max<std::int64_t>(1, m_setup.maxBytesPerSecond / m_planned);
}

std::int64_t Task::lowestSpeedPerConnection() const {
  if (m_setup.lowestBytesPerSecond <= 0) return 0;
  // The task is under the lowest speed only when all its connections are.
  return std::max<std::int64_t>(1, m_setup.lowestBytesPerSecond / m_planned);
}

Task::TimePoint Task::giveUpTime() const {
  return TimePoint(Clock::Duration(m_lastProgress.load(std::memory_order_acquire))) +
         std::chrono::milliseconds(m_setup.giveUpAfterMs);
}

void Task::report(ConnectionEvent event, std::uint64_t connection, std::int64_t position,
                  std::int64_t end) {
  Item item;
  item.kind = Item::Kind::connection;
  item.event = event;
  item.connection = connection;
  item.value = position;
  item.extra = end;
  enqueue(std::move(item));
}

void Task::enqueue(Item item) {
  std::lock_guard lock(m_queueMutex);
  m_queue.push_back(std::move(item));
  m_queueChanged.notify_all();
}

void Task::log(std::uint64_t connection, LogLevel level, std::string message) {
  if (!logging()) return;
  Item item;
  item.kind = Item::Kind::log;
  item.connection = connection;
  item.level = level;
  item.text = std::move(message);
  enqueue(std::move(item));
}

void Task::deliver(Item& item) {
  TaskObserver& observer = *m_setup.observer;
  switch (item.kind) {
    case Item::Kind::sizeKnown:
      observer.sizeKnown(item.value, item.text);
      return;
    case Item::Kind::bytesWritten:
      observer.bytesWritten(item.connection, item.value);
      return;
    case Item::Kind::connection:
      observer.connectionChanged(item.event, item.connection, item.value, item.extra);
      return;
    case Item::Kind::log:
      observer.log(item.level, item.connection, item.text);
      return;
  }
}

// Delivers what is queued, in order, without holding the queue while a callback runs.
void Task::deliverQueued(std::unique_lock<std::mutex>& lock) {
  while (!m_queue.empty()) {
    Item item = std::move(m_queue.front());
    m_queue.pop_front();
    lock.unlock();
    deliver(item);
    lock.lock();
  }
}

void Task::controlLoop() {
  std::unique_lock lock(m_queueMutex);
  for (;;) {
    m_queueChanged.wait(lock, [this] { return !m_queue.empty() || m_live == 0; });
    deliverQueued(lock);
    if (m_live == 0) break;
    lock.unlock();
    startWritebackIfDue();
    lock.lock();
  }
  lock.unlock();
  joinConnections();

  const Ending ending = finish();
  const std::int64_t done = m_map.bytesDone();
  if (logging() && ending.outcome == TaskOutcome::failed) {
    log(0, LogLevel::error,
        "task failed: " + ending.failure.reason() + "; " + std::to_string(done) + " of " +
            (m_map.size() < 0 ? std::string("an unknown number of")
                              : std::to_string(m_map.size())) +
            " bytes done");
  } else if (logging()) {
    log(0, LogLevel::info,
        std::string("task ") + outcomeText(ending.outcome) + " at " + std::to_string(done) +
            " bytes");
  }
  {
    std::lock_guard outcomeLock(m_mutex);
    m_outcome = ending.outcome;
  }
  // The object is empty from here on, so the last callback may start the next task.
  m_ended = true;
  lock.lock();
  deliverQueued(lock);
  lock.unlock();
  m_setup.observer->finished(ending.outcome, done, ending.failure);
  std::lock_guard endLock(m_endMutex);
  m_controlDone = true;
  m_endChanged.notify_all();
}

void Task::startWritebackIfDue() {
  const std::int64_t written = m_bytesWritten.load(std::memory_order_relaxed);
  if (written - m_writebackMark < kWritebackStep) return;
  m_writebackMark = written;
  std::shared_lock open(m_openGate);
  m_file.startWriteback();
}

void Task::joinConnections() {
  std::vector<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard guard(m_mutex);
    connections.swap(m_connections);
  }
  connections.clear();  // joins every connection thread
}

// Decides how the task ended, once every connection has: a halt wins; a complete
// file is put under its final name; anything else failed.
Task::Ending Task::finish() {
  bool halted = false, keepState = false;
  {
    std::lock_guard lock(m_mutex);
    m_endDecided = true;
    halted = m_halted;
    keepState = m_keepState;
  }
  if (halted) {
    if (!keepState) {
      closeFile(false);
      return {TaskOutcome::stopped, {}};
    }
    // What the connections wrote after the halt counts too, once it is durable.
    TaskState state = freeze(false);
    if (!closeFile(true)) state = nothingDone(std::move(state));
    std::lock_guard lock(m_mutex);
    m_haltedState = std::move(state);
    return {TaskOutcome::stopped, {}};
  }
  Status failure;
  // The finished file stays locked until it has its final name: no other writer
  // opens its ".part" between the close and the rename.
  const FileDescriptor lockHeld(m_map.complete() ? m_file.lockHolder() : -1);
  if (m_map.complete() && closeFile(true)) {
    // Every byte is on the disk before the file takes its final name.
    if (m_announceOnFirstBlock.exchange(false)) announceSize();  // resumed with nothing left
    {
      // Every event of the transfer comes before a name clash is asked about.
      std::unique_lock lock(m_queueMutex);
      deliverQueued(lock);
    }
    const Status placed = placeFinishedFile();
    if (placed) return {TaskOutcome::completed, {}};
    // The ".part" holds the whole file: its state lets a later resume place it.
    failure = placed;
  } else {
    // A failed sync (here or earlier) is the task's cause: the file may not hold its bytes.
    std::lock_guard lock(m_mutex);
    failure = !m_failure.ok()             ? m_failure
              : !m_connectionFailure.ok() ? m_connectionFailure
                                          : Status(reason::incomplete);
  }
  const Bytes state = StateRecord::write(freeze(true));
  closeFile(true);
  std::lock_guard lock(m_mutex);
  m_endedFailure = failure;
  // Refused because another writer holds the ".part": this task has no state of
  // that file, and keeping one would overwrite the other writer's record.
  if (failure.cause() != Cause::partInUse) m_endedState = state;
  return {TaskOutcome::failed, failure};
}

// No byte is written after this; with `durable` the file is synced first. False
// when that sync failed.
bool Task::closeFile(bool durable) {
  {
    std::unique_lock gate(m_writeGate);
    m_frozen = true;
    if (m_file.settle()) ++m_writesDone;
  }
  // Synced without the write gate: a stop that freezes the file meanwhile does
  // not wait for the disk.
  const bool synced = !durable || syncFile();
  std::unique_lock open(m_openGate);
  std::unique_lock gate(m_writeGate);
  m_file.close();
  return synced;
}

// Renames the complete ".part" to the final name, never over an existing entry.
// When the name is taken, the program is asked (nameClash) on this thread.
Status Task::placeFinishedFile() {
  int error = moveInto(std::nullopt);
  if (error == EEXIST) {
    const std::string taken = targetPath();
    const NameClashAnswer answer = m_setup.observer->nameClash(TargetFile::existingSize(taken));
    if (answer == NameClashAnswer::renamed) {
      error = moveInto(std::nullopt);  // under the name the observer gave
    } else if (answer == NameClashAnswer::pickFreeName) {
      for (int n = 1; n <= kMaxFreeNameTries && error == EEXIST; ++n) {
        error = moveInto(numberedCandidate(taken, n));
      }
    }
    if (error == EEXIST || answer == NameClashAnswer::giveUp) {
      log(0, LogLevel::error, "a file of that name exists; the whole file stays in " + m_partPath);
      return reason::nameClash;
    }
  }
  if (error != 0) return fileFailure(error);
  syncFolderOf(m_partPath);
  return {};
}

// Renames the ".part" to the final name (or to `candidate`, which then becomes
// the final name); 0 or the errno.
int Task::moveInto(const std::optional<std::string>& candidate) {
  std::lock_guard lock(m_mutex);
  const std::string path = candidate.value_or(m_targetPath);
  const int error = renameWithoutReplacing(m_partPath, path);
  if (error == 0) {
    m_targetPath = path;
    m_finalNameTaken = true;
  }
  return error;
}

Result<int> Task::adoptFile(std::uint64_t epoch, std::uint64_t connection, const FileFacts& facts) {
  const Status startedAgain = Status(Cause::startedAgain);
  if (this->epoch() != epoch) return startedAgain;
  {
    std::unique_lock open(m_openGate);
    std::unique_lock gate(m_writeGate);
    // A halted task's state may already be taken: the file keeps the layout it describes.
    if (m_frozen || stopping()) return Status(Cause::taskStopped);
    if (!m_fileCreated) {
      Status opened = m_file.openFresh(m_partPath);
      if (!opened) return opened;
      m_fileCreated = true;
    }
    Status allocated = m_file.allocate(facts.size < 0 ? 0 : facts.size);
    if (!allocated) return allocated;
    std::lock_guard lock(m_mutex);
    if (m_epoch != epoch) return startedAgain;
    m_validator = facts.validator;
    m_etag = facts.etag;
    m_lastModified = facts.lastModified;
    m_contentType = facts.contentType;
    m_contentTypeKnown = true;
    m_rangesHonoured = facts.rangesHonoured;
    m_map.reset(facts.size, connection);
  }
  int extra = 0;
  if (facts.rangesHonoured && facts.size >= kSmallFile && m_planned > 1) {
    m_map.divide(0, connection, m_planned, kMinFirstPiece);
    extra = m_map.unfinishedCount() - 1;
  }
  m_announceOnFirstBlock = false;
  announceSize();
  if (logging()) {
    log(connection, LogLevel::info,
        "file size " + (facts.size < 0 ? std::string("unknown") : std::to_string(facts.size)) +
            (facts.rangesHonoured ? ", ranges honoured" : ", one connection") + ", written to " +
            m_partPath);
  }
  if (!stopping()) spawnForFreeRanges(extra);
  return 0;  // the answering connection goes on with the first range
}

void Task::announceSize() {
  Item item;
  item.kind = Item::Kind::sizeKnown;
  item.value = std::max<std::int64_t>(0, m_map.size());
  item.text = targetPath();
  enqueue(std::move(item));
}

Status Task::writeBlock(int index, std::uint64_t connection, const char* data, std::size_t size,
                        std::int64_t offset) {
  {
    std::shared_lock gate(m_writeGate);
    if (m_frozen) return Status(Cause::taskStopped);
    if (!m_map.holds(index, connection)) {
      return Status(Cause::rangeGivenUp);
    }
    Status written = m_file.writeAt(data, size, offset);
    if (!written) return written;
    // Counted before the map counts the bytes: a state never counts a write that
    // a sync after it would miss.
    ++m_writesDone;
    m_map.commit(index, connection, static_cast<std::int64_t>(size));
  }
  m_bytesWritten.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed);
  noteProgress();
  if (m_announceOnFirstBlock.exchange(false)) announceSize();
  Item item;
  item.kind = Item::Kind::bytesWritten;
  item.connection = connection;
  item.value = static_cast<std::int64_t>(size);
  enqueue(std::move(item));
  return {};
}

Status Task::readBack(char* data, std::size_t size, std::int64_t offset) const {
  std::shared_lock gate(m_writeGate);
  if (m_frozen) return Status(Cause::taskStopped);
  return m_file.readAt(data, size, offset);
}

// Bytes that take the task past the furthest point it had reached are progress;
// bytes written again after a rewind (a server that sends only whole files and
// breaks off early) are not, so such a server cannot keep the task alive forever.
// Under a lowest speed, bytes that come slower than it since the give-up time last
// moved on (a server that drips a byte now and then) are no progress either: the
// task gives up on such a server at its give-up time.
void Task::noteProgress() {
  const std::int64_t done = m_map.bytesDone();
  std::int64_t furthest = m_furthest.load();
  while (done > furthest) {
    if (m_furthest.compare_exchange_weak(furthest, done)) {
      const TimePoint now = clock().now();
      if (m_setup.lowestBytesPerSecond > 0) {
        const auto since = now - TimePoint(Clock::Duration(m_lastProgress.load()));
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
        if ((done - m_progressMark.load()) * 1000 < m_setup.lowestBytesPerSecond * ms) return;
        m_progressMark.store(done);
      }
      m_lastProgress.store(now.time_since_epoch().count(), std::memory_order_release);
      return;
    }
  }
}

bool Task::restart(std::uint64_t epoch, std::uint64_t connection, const Status& why) {
  std::unique_lock gate(m_writeGate);
  std::lock_guard lock(m_mutex);
  // A halted task's state may already be taken: the file keeps the layout it describes.
  if (m_epoch != epoch || m_frozen || m_halted) return false;
  if (++m_restarts > kMaxRestarts) {
    log(connection, LogLevel::error, Status(reason::keepsChanging).reason() + ": " + why.reason());
    m_connectionFailure = reason::keepsChanging;
    return false;
  }
  ++m_epoch;
  m_validator.clear();
  m_etag.clear();
  m_lastModified.clear();
  m_rangesHonoured = true;
  m_map.clear();
  m_furthest = 0;  // a new file: its bytes count from its start
  m_progressMark = 0;
  return true;
}

}  // namespace mvgrab::engine
