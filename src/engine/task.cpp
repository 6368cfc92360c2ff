#include "engine/task.h"

#include <algorithm>
#include <ctime>

#include "engine/connection.h"
#include "engine/source_address.h"

namespace mvgrab::engine {
namespace {

constexpr std::int64_t kSmallFile = 4096;  // files below this size use one connection
constexpr std::int64_t kMinFirstPiece = 1024;
constexpr int kMaxRestarts = 3;
constexpr int kMaxResumeConnections = 16;
constexpr int kMaxFreeNameTries = 99;

std::atomic<std::uint64_t> nextConnectionId{1};

std::string nowText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

Task::Task(TaskSetup setup, int plannedConnections)
    : m_setup(std::move(setup)), m_planned(plannedConnections), m_targetPath(m_setup.targetPath) {}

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
  std::shared_ptr<Task> task(new Task(std::move(setup), planned));
  task->launch(1, true);
  return task;
}

std::shared_ptr<Task> Task::startResumed(TaskSetup setup, const TaskState& state, TargetFile file) {
  std::shared_ptr<Task> task;
  if (state.fileSize < 0) {
    // A file of unknown size cannot be continued by ranges: fetch it again into our file.
    task.reset(new Task(std::move(setup), 1));
    task->m_file = std::move(file);
    task->m_fileCreated = true;
    task->m_rangesHonoured = false;
    task->launch(1, true);
    return task;
  }
  int unfinished = 0;
  for (const RangeRecord& r : state.ranges) unfinished += r.done < r.length ? 1 : 0;
  const int planned = std::clamp(unfinished, 1, kMaxResumeConnections);
  task.reset(new Task(std::move(setup), planned));
  task->m_file = std::move(file);
  task->m_fileCreated = true;
  task->m_validator = state.validator;
  task->m_map.load(state.fileSize, state.ranges);
  task->m_announceOnFirstBlock = true;
  task->launch(planned, false);
  return task;
}

void Task::launch(int connections, bool probe) {
  log(0, 0,
      (probe ? "task started: " : "task resumed: ") + m_setup.address + " -> " +
          m_setup.targetPath);
  for (int i = 0; i < std::max(connections, 0); ++i) spawn(probe);
  m_control = std::thread([self = shared_from_this()] { self->controlLoop(); });
}

void Task::spawn(bool probe) {
  const std::uint64_t id = nextConnectionId++;
  std::optional<SegmentMap::Slice> range;
  if (!probe) {
    // The range is the new connection's before it starts, so no other can take it.
    range = m_map.claimFree(id);
    if (!range) return;
  }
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

void Task::requestStop() {
  m_stop = true;
  wakeConnections();
}

void Task::wakeConnections() {
  std::lock_guard lock(m_mutex);
  for (auto& connection : m_connections) connection->wake();
}

bool Task::waitForConnections(std::chrono::milliseconds limit) {
  std::unique_lock lock(m_queueMutex);
  return m_queueChanged.wait_for(lock, limit, [this] { return m_live == 0; });
}

TaskState Task::freeze(bool syncFile) {
  std::unique_lock gate(m_writeGate);
  m_frozen = true;
  m_file.settle();
  if (syncFile) m_file.sync();
  gate.unlock();
  return capture();
}

TaskState Task::capture() {
  {
    // A recorded state always describes a file of its full size.
    std::shared_lock gate(m_writeGate);
    m_file.settle();
  }
  TaskState state;
  state.address = m_setup.address;
  state.requestHeaders = m_setup.requestHeaders;
  {
    std::lock_guard lock(m_mutex);
    state.targetPath = m_targetPath;
    state.validator = m_validator;
  }
  {
    std::shared_lock gate(m_writeGate);
    state.fileCreated = m_fileCreated;
  }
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

bool Task::renameTarget(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos || name.size() > 255) {
    return false;
  }
  std::shared_lock gate(m_writeGate);
  if (m_fileCreated) return false;  // the file has its name already
  std::lock_guard lock(m_mutex);
  const std::string path = replaceFileName(m_targetPath, name);
  if (path.size() >= 4096) return false;
  m_targetPath = path;
  return true;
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

std::int64_t Task::speedLimitPerConnection() const {
  if (m_setup.maxBytesPerSecond <= 0) return 0;
  return std::max<std::int64_t>(1, m_setup.maxBytesPerSecond / m_planned);
}

void Task::raise(int code, std::uint64_t object, std::int64_t value, std::int64_t extra) {
  Item item;
  item.code = code;
  item.object = object;
  item.value = value;
  item.extra = extra;
  enqueue(std::move(item));
}

void Task::enqueue(Item item) {
  std::lock_guard lock(m_queueMutex);
  m_queue.push_back(std::move(item));
  m_queueChanged.notify_all();
}

void Task::log(std::uint64_t connection, int level, std::string message) {
  Item item;
  item.isLog = true;
  item.object = connection;
  item.level = level;
  item.text = std::move(message);
  item.dateTime = nowText();
  enqueue(std::move(item));
}

void Task::deliver(Item& item) {
  if (item.isLog) {
    if (m_setup.onLog) m_setup.onLog(item.object, item.dateTime, item.text, item.level, m_setup.id);
    return;
  }
  if (!m_setup.onEvent) return;
  // sizeKnown carries the local path as a C string, valid during the call.
  const std::int64_t extra =
      item.code == sizeKnown ? reinterpret_cast<std::intptr_t>(item.text.c_str()) : item.extra;
  m_setup.onEvent(item.code, item.object, item.value, extra, m_setup.id);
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
  }
  lock.unlock();

  std::vector<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard guard(m_mutex);
    connections.swap(m_connections);
  }
  connections.clear();  // joins every connection thread
  {
    std::unique_lock gate(m_writeGate);
    m_file.close();
  }
  const std::int64_t done = m_map.bytesDone();
  const TaskOutcome outcome =
      m_map.complete() ? taskCompleted : (m_stop ? taskStopped : taskFailed);
  if (m_map.complete()) {
    log(0, 0, "task finished: " + std::to_string(done) + " bytes");
  } else if (m_stop) {
    log(0, 0, "task stopped at " + std::to_string(done) + " bytes");
  } else {
    log(0, 3,
        "task failed: " + std::to_string(done) + " of " +
            (m_map.size() < 0 ? std::string("an unknown number of")
                              : std::to_string(m_map.size())) +
            " bytes done");
  }
  // The object is empty from here on, so the last callback may start the next task.
  m_ended = true;
  lock.lock();
  deliverQueued(lock);
  lock.unlock();
  Item ended;
  ended.code = taskEnded;
  ended.object = m_setup.id;
  ended.value = done;
  ended.extra = outcome;
  deliver(ended);
  std::lock_guard endLock(m_endMutex);
  m_controlDone = true;
  m_endChanged.notify_all();
}

// Creates `path` as a new file; false with `why` when stopped or not created.
bool Task::tryCreate(const std::string& path, FileError& error, std::string& why) {
  std::unique_lock gate(m_writeGate);
  if (m_frozen) {
    error = FileError::none;
    why = "the task was stopped";
    return false;
  }
  error = m_file.createNew(path);
  if (error != FileError::none) {
    why = std::string(describe(error)) + ": " + path;
    return false;
  }
  m_fileCreated = true;
  std::lock_guard lock(m_mutex);
  m_targetPath = path;
  return true;
}

bool Task::createTarget(std::uint64_t connection, std::string& why) {
  const std::string path = targetPath();
  FileError error = FileError::none;
  if (tryCreate(path, error, why)) return true;
  if (error != FileError::exists) return false;
  // The existing file is never touched: ask, on this connection's thread, what to do.
  const std::int64_t existing = TargetFile::existingSize(path);
  const int answer =
      m_setup.onEvent ? m_setup.onEvent(nameClash, connection, existing, 0, m_setup.id) : 0;
  std::vector<std::string> candidates;
  if (answer == renamed) {
    candidates.push_back(targetPath());
  } else if (answer == pickFreeName) {
    for (int n = 1; n <= kMaxFreeNameTries; ++n) candidates.push_back(numberedCandidate(path, n));
  } else {
    why = "a file of that name exists and the task was given up: " + path;
    return false;
  }
  for (const std::string& candidate : candidates) {
    if (tryCreate(candidate, error, why)) return true;
    if (error != FileError::exists) return false;
  }
  if (answer == pickFreeName) why = "no free file name was found beside " + path;
  return false;
}

bool Task::adoptFile(std::uint64_t epoch, std::uint64_t connection, const FileFacts& facts,
                     int& index, std::string& why) {
  if (this->epoch() != epoch) {
    why = "the file was started again";
    return false;
  }
  bool created = false;
  {
    std::shared_lock gate(m_writeGate);
    created = m_fileCreated;
  }
  if (!created && !createTarget(connection, why)) return false;
  {
    std::unique_lock gate(m_writeGate);
    if (m_frozen) {
      why = "the task was stopped";
      return false;
    }
    const FileError error = m_file.allocate(facts.size < 0 ? 0 : facts.size);
    if (error != FileError::none) {
      why = std::string(describe(error)) + ": " + targetPath();
      return false;
    }
    std::lock_guard lock(m_mutex);
    if (m_epoch != epoch) {
      why = "the file was started again";
      return false;
    }
    m_validator = facts.validator;
    m_rangesHonoured = facts.rangesHonoured;
    m_map.reset(facts.size, connection);
  }
  index = 0;
  int extra = 0;
  if (facts.rangesHonoured && facts.size >= kSmallFile && m_planned > 1) {
    m_map.divide(0, connection, m_planned, kMinFirstPiece);
    extra = m_map.unfinishedCount() - 1;
  }
  m_announceOnFirstBlock = false;
  announceSize();
  log(connection, 0,
      "file size " + (facts.size < 0 ? std::string("unknown") : std::to_string(facts.size)) +
          (facts.rangesHonoured ? ", ranges honoured" : ", one connection") + ", local file " +
          targetPath());
  for (int i = 0; i < extra && !stopping(); ++i) spawn(false);
  return true;
}

void Task::announceSize() {
  Item item;
  item.code = sizeKnown;
  item.object = m_setup.id;
  item.value = std::max<std::int64_t>(0, m_map.size());
  item.text = targetPath();
  enqueue(std::move(item));
}

Task::WriteResult Task::writeBlock(int index, std::uint64_t connection, const char* data,
                                   std::size_t size, std::int64_t offset, std::string& why) {
  {
    std::shared_lock gate(m_writeGate);
    if (m_frozen) {
      why = "the task was stopped";
      return WriteResult::lost;
    }
    if (!m_map.holds(index, connection)) {
      why = "the range was given up";
      return WriteResult::lost;
    }
    const FileError error = m_file.writeAt(data, size, offset);
    if (error != FileError::none) {
      why = std::string(describe(error)) + ": " + targetPath();
      return WriteResult::failed;
    }
    m_map.commit(index, connection, static_cast<std::int64_t>(size));
  }
  if (m_announceOnFirstBlock.exchange(false)) announceSize();
  raise(blockReceived, connection, static_cast<std::int64_t>(size));
  return WriteResult::written;
}

bool Task::restart(std::uint64_t epoch, std::uint64_t connection, const std::string& why) {
  std::unique_lock gate(m_writeGate);
  std::lock_guard lock(m_mutex);
  if (m_epoch != epoch || m_frozen) return false;
  if (++m_restarts > kMaxRestarts) {
    log(connection, 3, "the file keeps changing on the server: " + why);
    return false;
  }
  ++m_epoch;
  m_validator.clear();
  m_rangesHonoured = true;
  m_map.clear();
  return true;
}

}  // namespace mvgrab::engine
