#pragma once
// One running download: its connections, its ".part" file, its range map and the
// control thread that delivers its events and log lines in the order they were
// raised, and that ends the task: the finished file is put under its final name,
// a failed task keeps its state for a later resume.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "engine/http_answer.h"
#include "engine/segment_map.h"
#include "engine/state_record.h"
#include "engine/target_file.h"
#include "engine/task_observer.h"
#include "text/text.h"

namespace mvgrab::engine {

class Connection;

// What a task copies from its TaskDescription when it starts.
struct TaskSetup {
  std::uint64_t id = 0;
  std::string address;
  std::string targetPath;  // the final path; the task writes targetPath + ".part"
  std::string proxy;
  std::string pageAddress;
  int quality = -1;
  std::shared_ptr<const std::string> authorities;  // may be null
  std::vector<std::string> requestHeaders;         // from the description, never from a state
  int connections = 1;
  std::int64_t maxBytesPerSecond = 0;
  int connectTimeoutMs = 20000;
  int receiveTimeoutMs = 20000;
  int stopWaitMs = 1000;
  int retryFirstPauseMs = 1000;
  int giveUpAfterMs = 120000;
  std::int64_t lowestBytesPerSecond = 0;  // 0: no lowest speed
  int lowestSpeedMs = 60000;
  const Clock* clock = &steadyClock();     // never null; outlives the task
  std::shared_ptr<TaskObserver> observer;  // never null
  bool logging = false;                    // the observer's wantsLog(), asked once
};

// How the first answer of a download describes the file.
struct FileFacts {
  std::int64_t size = -1;  // -1: unknown, streamed to the end
  bool rangesHonoured = false;
  std::string etag;
  std::string lastModified;
  std::string validator;  // what If-Range carries: a strong ETag, else Last-Modified
  std::string contentType;
};

class Task : public std::enable_shared_from_this<Task> {
 public:
  using TimePoint = Clock::TimePoint;

  static std::shared_ptr<Task> startNew(TaskSetup setup);
  // `file` is the reopened ".part" file of `state`.
  static std::shared_ptr<Task> startResumed(TaskSetup setup, const TaskState& state,
                                            TargetFile file);
  ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // --- the caller's side ---
  // Stops the connections; the task ends as stopped. False when the task has
  // already decided to end by itself (completed or failed). With keepState the
  // file is made durable when it is closed.
  bool requestHalt(bool keepState);
  bool waitForConnections(std::chrono::milliseconds limit);
  // No byte is written after this returns; the state is what the file holds
  // (durable with `durable`).
  TaskState freeze(bool durable);
  // The state of a halted task at once: every byte it counts is in the file, bytes
  // still on their way are not counted. Neither waits for a connection or a write
  // in progress, nor touches the file (its full size and its sync come when the
  // task closes it).
  TaskState stateAtHalt() const;
  // The state as it stands, the task running on; every byte it counts is durable.
  TaskState capture();
  // Makes every byte written so far durable, on the calling thread, unless that
  // was done already (the task's own thread syncs a halted task's file when it
  // closes it). Never holds up writers or a freeze while it waits for the disk.
  // False when a sync failed.
  bool syncFile();
  // A state that counts no byte of the file.
  static TaskState nothingDone(TaskState state);
  bool ended() const { return m_ended.load(); }
  // The task decided to end by itself or was halted: it ends without further help.
  bool endDecided() const;
  // Waits until the control thread has delivered its last callback (at once when
  // called from that thread): its connections are gone and its file is closed.
  void waitEnded();
  // Once a task halted with keepState has ended: its state as it closed the file,
  // counting the bytes its connections wrote after the halt (durable; none when the
  // sync failed). Empty before then.
  std::optional<TaskState> haltedState() const;
  // The ".part" the task writes (as given, not made absolute).
  const std::string& partPath() const { return m_partPath; }
  bool delivered();
  std::int64_t takeReceivedBytes() { return m_received.exchange(0); }
  std::int64_t bytesDone() const { return m_map.bytesDone(); }
  std::string targetPath() const;
  Status renameTarget(const std::string& name);
  // Once ended: why it failed (empty unless it failed), and its last state (once).
  Status failureCause() const;
  // Once ended: how it ended (stopped before then).
  TaskOutcome outcome() const;
  Result<Bytes> takeEndedState();

  // --- the connections' side ---
  const TaskSetup& setup() const { return m_setup; }
  SegmentMap& map() { return m_map; }
  bool stopping() const { return m_stop.load(); }
  std::uint64_t epoch() const;
  bool rangesHonoured() const;
  std::string validator() const;
  // The validators of the file as its first answer (or its state) gave them.
  FileVersion version() const;
  // The failure of an answer of `mediaType`: a text answer where the first
  // answer was not text (an error or log-in page in place of the file).
  std::optional<Status> otherKindOfFile(const std::string& mediaType) const;
  std::int64_t speedLimitPerConnection() const;
  // The lowest speed of each connection's transfer (bytes per second, 0: none).
  std::int64_t lowestSpeedPerConnection() const;
  int plannedConnections() const { return m_planned; }
  const Clock& clock() const { return *m_setup.clock; }
  // When the task gives up retrying: its give-up time after it last wrote a byte
  // past the furthest point it had reached (after its start before that).
  TimePoint giveUpTime() const;
  void countReceived(std::int64_t n) { m_received.fetch_add(n, std::memory_order_relaxed); }
  void report(ConnectionEvent event, std::uint64_t connection, std::int64_t position,
              std::int64_t end = 0);
  // True when someone reads log lines: a caller that builds a line at some cost
  // asks first.
  bool logging() const { return m_setup.logging; }
  void log(std::uint64_t connection, LogLevel level, std::string message);

  // The first answer of the current epoch: opens the ".part" afresh (or resizes
  // it), lays out the ranges and starts the other connections. Gives the range the
  // answering connection holds; cancelled when the task stopped or started the
  // file again meanwhile, a file failure otherwise.
  Result<int> adoptFile(std::uint64_t epoch, std::uint64_t connection, const FileFacts& facts);
  // Cancelled when the block is no longer the connection's to write (the task
  // stopped, the range was given up); a file failure when it could not be written.
  Status writeBlock(int index, std::uint64_t connection, const char* data, std::size_t size,
                    std::int64_t offset);
  // Reads back bytes the file holds (to compare them with the server's); cancelled
  // once the task is frozen.
  Status readBack(char* data, std::size_t size, std::int64_t offset) const;
  // The server's file changed: forget every range and fetch the file from its
  // first byte. False when another connection already did, or too many times.
  bool restart(std::uint64_t epoch, std::uint64_t connection, const Status& why);
  // A failure that will not pass: the task stops and ends as failed.
  void fail(const Status& reason);
  // A connection ended on a failure; the reason of the task's failure should no
  // connection finish the file.
  void noteFailure(const Status& reason);
  void connectionEnded();
  // Interrupts every connection's wait so it looks at the ranges again.
  void wakeConnections();

 private:
  // One report waiting for the control thread.
  struct Item {
    enum class Kind { sizeKnown, bytesWritten, connection, log } kind = Kind::log;
    ConnectionEvent event = ConnectionEvent::started;
    LogLevel level = LogLevel::info;
    std::uint64_t connection = 0;
    std::int64_t value = 0;
    std::int64_t extra = 0;
    std::string text;  // the path of sizeKnown, or the log message
  };
  struct Ending {
    TaskOutcome outcome = TaskOutcome::failed;
    Status failure;  // ok unless failed
  };

  Task(TaskSetup setup, int plannedConnections, bool resumed);
  void launch(int connections, bool probe);
  void spawnForFreeRanges(int connections);
  void spawn(std::uint64_t id, std::optional<SegmentMap::Slice> range);
  void announceSize();
  void controlLoop();
  void startWritebackIfDue();
  void joinConnections();
  Ending finish();
  bool closeFile(bool durable);
  Status placeFinishedFile();
  int moveInto(const std::optional<std::string>& candidate);
  TaskState snapshot() const;
  bool syncWritten();
  void noteProgress();
  void enqueue(Item item);
  void deliver(Item& item);
  void deliverQueued(std::unique_lock<std::mutex>& lock);

  const TaskSetup m_setup;
  const int m_planned;
  const bool m_resumed;
  const std::string m_partPath;
  SegmentMap m_map;
  std::atomic<bool> m_stop{false};  // halted, released or failed
  std::atomic<bool> m_ended{false};
  std::atomic<std::int64_t> m_received{0};
  std::atomic<bool> m_announceOnFirstBlock{false};  // a resumed task tells its size then
  // The most bytes the task has had done at once, and when that last grew: bytes
  // written again after a rewind are no progress.
  std::atomic<std::int64_t> m_furthest{0};
  std::atomic<Clock::Duration::rep> m_lastProgress;
  // Under a lowest speed, bytes done when m_lastProgress was last moved on.
  std::atomic<std::int64_t> m_progressMark{0};
  // Writes counted when their bytes are in the file, and how many of them are
  // known durable: a sync is needed only when the two differ.
  std::atomic<std::uint64_t> m_writesDone{0};
  std::atomic<std::uint64_t> m_writesSynced{0};
  std::atomic<bool> m_syncFailed{false};  // for good: see syncWritten()
  std::atomic<std::int64_t> m_bytesWritten{0};
  std::int64_t m_writebackMark = 0;  // control thread only

  // Lock order: m_openGate, then m_writeGate, then m_mutex, then m_queueMutex
  // (restart() logs with the gate and m_mutex held; snapshot() reads m_mutex under
  // the gate; a failed sync logs and fails the task under m_openGate). m_endMutex is
  // taken alone. No lock is held while the observer is called (deliverQueued lets
  // go of m_queueMutex around each call) or while a thread waits for another's
  // end (waitForConnections and waitEnded wait on their condition alone).

  // Keeps the file open: syncs and write-back hold it shared, opening and closing
  // the file hold it exclusive. Apart from m_writeGate, so that a sync, which may
  // wait long for the disk, never holds up a freeze (a stop) or the writers.
  mutable std::shared_mutex m_openGate;
  // Writers hold it shared; freezing and re-laying out the file hold it exclusive.
  mutable std::shared_mutex m_writeGate;
  TargetFile m_file;           // opened and closed under both gates, written under m_writeGate
  bool m_frozen = false;       // guarded by m_writeGate
  bool m_fileCreated = false;  // guarded by m_writeGate

  mutable std::mutex m_mutex;
  std::string m_targetPath;                                // guarded by m_mutex
  bool m_finalNameTaken = false;                           // guarded by m_mutex
  std::string m_validator;                                 // guarded by m_mutex
  std::string m_etag;                                      // guarded by m_mutex
  std::string m_lastModified;                              // guarded by m_mutex
  std::string m_contentType;                               // guarded by m_mutex
  bool m_contentTypeKnown = false;                         // guarded by m_mutex
  bool m_rangesHonoured = true;                            // guarded by m_mutex
  std::uint64_t m_epoch = 1;                               // guarded by m_mutex
  int m_restarts = 0;                                      // guarded by m_mutex
  std::vector<std::unique_ptr<Connection>> m_connections;  // guarded by m_mutex
  bool m_halted = false;                                   // guarded by m_mutex
  bool m_keepState = false;                                // guarded by m_mutex
  bool m_endDecided = false;                               // guarded by m_mutex
  Status m_failure;                                        // guarded by m_mutex
  Status m_connectionFailure;                              // guarded by m_mutex
  Status m_endedFailure;                                   // guarded by m_mutex
  TaskOutcome m_outcome = TaskOutcome::stopped;            // guarded by m_mutex
  std::optional<Bytes> m_endedState;                       // guarded by m_mutex
  std::optional<TaskState> m_haltedState;                  // guarded by m_mutex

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
