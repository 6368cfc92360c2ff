#pragma once
// What the engine's download tests share: a recorder of everything a task reports,
// and a fixture with a local file server, a private folder and short time limits.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/download.h"
#include "engine/state_record.h"
#include "support/test_http_server.h"

namespace mvgrab::engine {

namespace fs = std::filesystem;
using testing::Behaviour;
using testing::FileBytes;
using testing::makeContent;
using testing::TestHttpServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline constexpr auto kTaskLimit = 15s;  // no task in these tests may take longer

inline FileBytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return FileBytes(std::istreambuf_iterator<char>(in), {});
}

// The bytes a state counts as done; each of them must already be in `file` as the
// server has it in `content` (a failure is reported for every range that is not).
// -1 when the state does not read.
inline std::int64_t doneBytesOnDisk(const Bytes& state, const FileBytes& content,
                                    const FileBytes& file) {
  const StateReading reading = StateRecord::read(state);
  if (reading.error != StateError::none) {
    ADD_FAILURE() << "the state does not read";
    return -1;
  }
  std::int64_t done = 0;
  for (const RangeRecord& r : reading.state.ranges) {
    done += r.done;
    const bool onDisk = static_cast<std::int64_t>(file.size()) >= r.start + r.done &&
                        std::equal(content.begin() + r.start, content.begin() + r.start + r.done,
                                   file.begin() + r.start);
    if (!onDisk) ADD_FAILURE() << "bytes counted as done are not in the file at " << r.start;
  }
  return done;
}

// What a resume of `state` asks for again on purpose, at most: up to 64 KiB before
// the resume point of each range it goes on with, compared with the ".part" (a
// finished range beside one that goes on goes on from its last byte).
inline std::int64_t proofBytes(const Bytes& state) {
  std::int64_t bytes = 0;
  for (const RangeRecord& r : StateRecord::read(state).state.ranges) {
    if (r.done > 0) bytes += std::min<std::int64_t>(r.done, 64 << 10) + 1;
  }
  return bytes;
}

inline void writeFile(const std::string& path, const FileBytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The state bytes of a call that gives them, into `state`; false (and `state`
// untouched) when the call was refused.
inline bool into(Result<Bytes> result, Bytes& state) {
  if (!result) return false;
  state = std::move(*result);
  return true;
}

// What a Recorder notes of each report, by the codes these tests read.
enum RecordedEvent : int {
  sizeKnown = 3,
  taskEnded = 4,
  connectionStarted = 5,
  rangeStarted = 6,
  rangeTakenOver = 7,
  connectionDone = 8,
  connectionFailed = 9,
  blockReceived = 16,
  nameClash = 18,
};
inline constexpr std::int64_t taskCompleted = static_cast<std::int64_t>(TaskOutcome::completed);
inline constexpr std::int64_t taskFailed = static_cast<std::int64_t>(TaskOutcome::failed);
inline constexpr std::int64_t taskStopped = static_cast<std::int64_t>(TaskOutcome::stopped);
inline constexpr NameClashAnswer pickFreeName = NameClashAnswer::pickFreeName;
inline constexpr NameClashAnswer giveUp = NameClashAnswer::giveUp;
inline constexpr NameClashAnswer renamed = NameClashAnswer::renamed;

// Everything the engine reports, with the thread it arrived on and the task whose
// observer it came through. Each task gets an observer of its own from observer(),
// numbered from 1 in the order they were made.
class Recorder {
 public:
  struct Event {
    int code;
    std::uint64_t object;
    std::int64_t value;
    std::int64_t extra;
    std::uint64_t task;
    std::thread::id thread;
    std::string path;  // of sizeKnown
  };
  struct Line {
    std::uint64_t connection;
    std::string message;
    int level;
    std::thread::id thread;
  };

  // Answers a name clash the way the program does: renames to the name + ".flv".
  NameClashAnswer clashAnswer = renamed;
  Download* download = nullptr;
  bool listening = true;  // wantsLog()

  // The observer of the next task; the test keeps the recorder alive.
  std::shared_ptr<TaskObserver> observer() {
    return std::make_shared<TaskReports>(*this, ++m_tasks);
  }

  // Waits for the n-th taskEnded; false when it did not come within the limit.
  bool waitEnded(int n = 1, std::chrono::milliseconds limit = kTaskLimit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return count(taskEnded) >= n; });
  }
  std::vector<Event> events(int code) const {
    std::lock_guard lock(m_mutex);
    std::vector<Event> out;
    for (const Event& e : m_events) {
      if (code == 0 || e.code == code) out.push_back(e);
    }
    return out;
  }
  std::vector<Event> all() const { return events(0); }
  std::vector<Line> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  bool logged(int level, const std::string& part) const {
    for (const Line& line : lines()) {
      if (line.level == level && line.message.find(part) != std::string::npos) return true;
    }
    return false;
  }
  std::int64_t endedValue() const {
    const auto ended = events(taskEnded);
    return ended.empty() ? -1 : ended.back().value;
  }
  // The TaskOutcome of the last taskEnded; -1 before any.
  std::int64_t outcome() const {
    const auto ended = events(taskEnded);
    return ended.empty() ? -1 : ended.back().extra;
  }

 private:
  // One task's observer: every report goes to the recorder with the task's number.
  class TaskReports : public TaskObserver {
   public:
    TaskReports(Recorder& recorder, std::uint64_t task) : m_recorder(recorder), m_task(task) {}

    void sizeKnown(std::int64_t size, const std::string& path) override {
      note({RecordedEvent::sizeKnown, m_task, size, 0, m_task, {}, path});
    }
    void bytesWritten(std::uint64_t connection, std::int64_t bytes) override {
      note({blockReceived, connection, bytes, 0, m_task, {}, {}});
    }
    void connectionChanged(ConnectionEvent event, std::uint64_t connection, std::int64_t position,
                           std::int64_t end) override {
      static constexpr int codes[] = {connectionStarted, rangeStarted, rangeTakenOver,
                                      connectionDone, connectionFailed};
      note({codes[static_cast<int>(event)], connection, position, end, m_task, {}, {}});
    }
    NameClashAnswer nameClash(std::int64_t existingSize) override {
      Download* download = m_recorder.download;
      if (m_recorder.clashAnswer == renamed && download != nullptr) {
        const std::string path = download->currentTargetPath();
        // As the program does: a refused name leaves the clash to fail the task.
        (void)download->renameTarget(path.substr(path.rfind('/') + 1) + ".flv");
      }
      note({RecordedEvent::nameClash, m_task, existingSize, 0, m_task, {}, {}});
      return m_recorder.clashAnswer;
    }
    void finished(TaskOutcome outcome, std::int64_t done, const Status&) override {
      note({taskEnded, m_task, done, static_cast<std::int64_t>(outcome), m_task, {}, {}});
    }
    bool wantsLog() const override { return m_recorder.listening; }
    void log(LogLevel level, std::uint64_t connection, const std::string& message) override {
      std::lock_guard lock(m_recorder.m_mutex);
      m_recorder.m_lines.push_back(
          {connection, message, static_cast<int>(level), std::this_thread::get_id()});
    }

   private:
    void note(Event event) { m_recorder.note(std::move(event)); }

    Recorder& m_recorder;
    const std::uint64_t m_task;
  };

  void note(Event event) {
    event.thread = std::this_thread::get_id();
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
    m_changed.notify_all();
  }
  int count(int code) const {
    int n = 0;
    for (const Event& e : m_events) n += e.code == code ? 1 : 0;
    return n;
  }
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Event> m_events;
  std::vector<Line> m_lines;
  std::uint64_t m_tasks = 0;  // observers made so far
};

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mvgrab-engine-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::string path(const std::string& name) const { return m_dir + "/" + name; }

  // Short time limits: a failing transfer is tried again after 20 ms, 40 ms, ...
  // and the task gives up after 1 s without a written byte.
  TaskDescription param(const std::string& url, const std::string& target, int connections) const {
    TaskDescription p;
    p.address = url;
    p.targetPath = target;
    p.connections = connections;
    p.connectTimeoutMs = 2000;
    p.receiveTimeoutMs = 2000;
    p.stopWaitMs = 1000;
    p.retryFirstPauseMs = 20;
    p.giveUpAfterMs = 1000;
    return p;
  }

  // Waits until the task has written at least `bytes` bytes (bounded).
  static bool waitForBytes(const Download& download, std::int64_t bytes) {
    const auto until = Clock::now() + kTaskLimit;
    while (download.bytesDone() < bytes) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  static int requestsWith(const std::vector<testing::RecordedRequest>& requests,
                          const std::string& part) {
    int n = 0;
    for (const auto& r : requests) n += r.head.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  // Runs `body` in a child process (for process-wide limits such as the file-size
  // limit) and returns its exit code; -1 when it crashed or took longer than
  // `limit`. The child ends with _exit, so nothing of this process is torn down
  // twice.
  static int runInChild(const std::function<int()>& body, std::chrono::milliseconds limit = 10s) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    if (child < 0) return -1;
    int status = 0;
    const auto until = Clock::now() + limit;
    while (::waitpid(child, &status, WNOHANG) == 0) {
      if (Clock::now() > until) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TestHttpServer m_server;
  std::string m_dir;
};

}  // namespace mvgrab::engine
