#pragma once
// One running download: its connections, its file, its range map and the control
// thread that delivers its events and log lines in the order they were raised.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/segment_map.h"
#include "engine/state_record.h"
#include "engine/target_file.h"
#include "engine/task_param.h"

namespace mvgrab::engine {

class Connection;

// What a task copies from its TaskParam when it starts.
struct TaskSetup {
  std::uint64_t id = 0;
  std::string address;
  std::string targetPath;
  std::string proxy;
  std::vector<std::string> requestHeaders;
  int connections = 1;
  std::int64_t maxBytesPerSecond = 0;
  int connectTimeoutMs = 20000;
  int receiveTimeoutMs = 20000;
  int stopWaitMs = 1000;
  EventCallback onEvent;
  LogCallback onLog;
};

// How the first answer of a download describes the file.
struct FileFacts {
  std::int64_t size = -1;  // -1: unknown, streamed to the end
  bool rangesHonoured = false;
  std::string validator;
};

class Task : public std::enable_shared_from_this<Task> {
 public:
  static std::shared_ptr<Task> startNew(TaskSetup setup);
  // `file` is the reopened local file of `state`.
  static std::shared_ptr<Task> startResumed(TaskSetup setup, const TaskState& state,
                                            TargetFile file);
  ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // --- the caller's side ---
  void requestStop();
  bool waitForConnections(std::chrono::milliseconds limit);
  // No byte is written after this returns; the state is what the file holds.
  TaskState freeze(bool syncFile);
  TaskState capture();
  bool ended() const { return m_ended.load(); }
  // Waits until the control thread has delivered its last callback (at once when
  // called from that thread).
  void waitEnded();
  bool delivered();
  std::int64_t takeReceivedBytes() { return m_received.exchange(0); }
  std::int64_t bytesDone() const { return m_map.bytesDone(); }
  std::string targetPath() const;
  bool renameTarget(const std::string& name);

  // --- the connections' side ---
  const TaskSetup& setup() const { return m_setup; }
  SegmentMap& map() { return m_map; }
  bool stopping() const { return m_stop.load(); }
  std::uint64_t epoch() const;
  bool rangesHonoured() const;
  std::string validator() const;
  std::int64_t speedLimitPerConnection() const;
  int plannedConnections() const { return m_planned; }
  void countReceived(std::int64_t n) { m_received.fetch_add(n, std::memory_order_relaxed); }
  void raise(int code, std::uint64_t object, std::int64_t value, std::int64_t extra = 0);
  void log(std::uint64_t connection, int level, std::string message);

  // The first answer of the current epoch: creates (or resizes) the file, lays out
  // the ranges and starts the other connections. On success `index` is the range
  // the answering connection holds; on failure `why` says what went wrong.
  bool adoptFile(std::uint64_t epoch, std::uint64_t connection, const FileFacts& facts, int& index,
                 std::string& why);
  enum class WriteResult { written, lost, failed };
  WriteResult writeBlock(int index, std::uint64_t connection, const char* data, std::size_t size,
                         std::int64_t offset, std::string& why);
  // The server's file changed: forget every range and fetch the file from its
  // first byte. False when another connection already did, or too many times.
  bool restart(std::uint64_t epoch, std::uint64_t connection, const std::string& why);
  void connectionEnded();
  // Interrupts every connection's wait so it looks at the ranges again.
  void wakeConnections();

 private:
  struct Item {
    bool isLog = false;
    int code = 0;
    std::uint64_t object = 0;
    std::int64_t value = 0;
    std::int64_t extra = 0;
    std::string text;  // the path of sizeKnown, or the log message
    int level = 0;
    std::string dateTime;
  };

  Task(TaskSetup setup, int plannedConnections);
  void launch(int connections, bool probe);
  void spawn(bool probe);
  void announceSize();
  void controlLoop();
  void enqueue(Item item);
  void deliver(Item& item);
  void deliverQueued(std::unique_lock<std::mutex>& lock);
  bool tryCreate(const std::string& path, FileError& error, std::string& why);
  bool createTarget(std::uint64_t connection, std::string& why);

  const TaskSetup m_setup;
  const int m_planned;
  SegmentMap m_map;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_ended{false};
  std::atomic<std::int64_t> m_received{0};
  std::atomic<bool> m_announceOnFirstBlock{false};  // a resumed task tells its size then

  // Writers hold it shared; freezing and re-laying out the file hold it exclusive.
  mutable std::shared_mutex m_writeGate;
  TargetFile m_file;           // guarded by m_writeGate
  bool m_frozen = false;       // guarded by m_writeGate
  bool m_fileCreated = false;  // guarded by m_writeGate

  mutable std::mutex m_mutex;
  std::string m_targetPath;                                // guarded by m_mutex
  std::string m_validator;                                 // guarded by m_mutex
  bool m_rangesHonoured = true;                            // guarded by m_mutex
  std::uint64_t m_epoch = 1;                               // guarded by m_mutex
  int m_restarts = 0;                                      // guarded by m_mutex
  std::vector<std::unique_ptr<Connection>> m_connections;  // guarded by m_mutex

  std::mutex m_queueMutex;
  std::condition_variable m_queueChanged;
  std::deque<Item> m_queue;  // guarded by m_queueMutex
  int m_live = 0;            // connections running; guarded by m_queueMutex

  std::thread m_control;
  std::mutex m_endMutex;
  std::condition_variable m_endChanged;
  bool m_controlDone = false;  // guarded by m_endMutex
};

}  // namespace mvgrab::engine
