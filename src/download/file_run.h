#pragma once
// The whole life of one file, the same object for the window and for mvgrab-cli.
// In the order it happens:
//   1. start(): on the disk worker the download folder is made, temporaries a
//      killed record write left beside the file are removed, and the file is
//      decided: the title's name, or with ".flv" appended when that is taken (a
//      name whose record is ours is never taken). The own record is found there
//      (beside the ".part", or handed by the owner), a record of an earlier
//      address of the same page and quality counting as ours, and the ".part" it
//      goes on writing is opened.
//   2. A file complete by that record ends as `finished` at once.
//   3. A regular file standing under the title's name, not ours by a record, is
//      compared with the server's (a worker asks the server): the same bytes end as
//      `alreadyThere`; other bytes (or no answer) leave it standing, and the
//      download goes to the name decided in 1.
//   4. The engine's task is resumed from the record, or begun afresh (a refused
//      record goes).
//   5. The engine's reports (its size, bytes, end) come back; a name taken at the
//      end gets ".flv" appended.
//   6. An end whose address expired: the page is resolved again (a worker), and the
//      file goes on from its record with the new address; a second failure names
//      both causes.
//   7. The end: finished (the record goes) or failed (its state kept in the record,
//      so either front end goes on from it), told to the listener once.
// Commands return at once: stop() keeps the state in the record and ends as
// `stopped`; drop() lets it all go, nothing more is told. Every disk and network
// step runs on a worker and its answer comes back through the owner's executor
// carrying the ticket it was started under; an answer whose ticket is not the
// run's current one is stale and dropped, in one place (answer()).
//
// The owner's thread only, but for capture() (any thread).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "base/result.h"
#include "download/address_renewal.h"
#include "download/task_reports.h"
#include "engine/task_description.h"
#include "text/text.h"

namespace mvgrab::engine {
class Download;
class StoppedTask;
}  // namespace mvgrab::engine

namespace mvgrab::download {

class DiskErrands;
struct RowStartFound;

enum class FileEnd { finished, alreadyThere, failed, stopped };

// How one file's run ended.
struct FileOutcome {
  FileEnd end = FileEnd::failed;
  Status cause;            // why, for `failed`
  std::string path;        // where the file stands (finished, alreadyThere), else its target
  std::int64_t size = -1;  // the server's size, -1 when unknown
  std::int64_t done = 0;   // bytes the record counts (stopped, failed) or the file has
  // The task's state at its end (stopped, failed), as the record keeps it; empty when
  // no task ran. A stopped task's is not yet known durable: `stoppedTask` makes it so.
  Bytes state;
  std::shared_ptr<const engine::StoppedTask> stoppedTask;
};

// What the run tells its owner, on the owner's thread.
class FileRunListener {
 public:
  virtual ~FileRunListener() = default;
  // The engine's task began (`resumed`: from the record, with `done` bytes) into
  // `target`; `refused` says why a record found was not taken (empty: none was).
  virtual void began(const std::string& /*target*/, bool /*resumed*/, std::int64_t /*done*/,
                     const std::string& /*refused*/) {}
  // The file's size (0 while unknown) and the bytes written so far.
  virtual void figures(std::int64_t /*size*/, std::int64_t /*done*/) {}
  // The complete file took another name (a file took its name meanwhile).
  virtual void renamed(const std::string& /*path*/) {}
  // The task failed with its address expired: the page is being resolved again.
  virtual void renewing() {}
  // The page gave `address`, with which the file goes on (unless stopped here).
  virtual void addressRenewed(const Text& /*address*/) {}
  // The state could not be written into the record.
  virtual void recordNotKept(const std::string& /*why*/) {}
  // Once, at the end (never after drop()).
  virtual void ended(const FileOutcome& result) = 0;
};

struct FileRunSetup {
  // The file's address, page and quality; `targetPath` is the title's path.
  engine::TaskDescription how;
  int resumeConnections = 0;  // 0: how.connections
  // A record kept elsewhere (the window's state file of an earlier version).
  Bytes handedRecord;
  // The file decided at an earlier start (the window, in this session); empty: decide.
  std::string decided;
  // Files the owner holds for other downloads: taken for this one.
  std::set<std::string> heldByOthers;
  // False: a file standing under the title is another download's, never proven ours.
  bool proveStanding = true;
  // The download folder is made when missing (mvgrab-cli makes it before).
  bool makeFolder = true;
  // The address is one an earlier renewal gave: its failure names both causes.
  bool addressFromRenewal = false;
  Resolve resolve = resolverRenewal();
  // At most one renewal per file a minute, shared across runs; null: one per run.
  RenewalBudget* budget = nullptr;
};

class FileRun : private TaskReportReceiver {
 public:
  // Hands a piece of work to the owner's thread; callable from any thread.
  using Executor = std::function<void(std::function<void()>)>;

  // `disk` (the owner's one disk worker, in whose order lookups, records and
  // deletes run) outlives the run; so do `listener` and the executor's target.
  FileRun(FileRunSetup setup, Executor executor, DiskErrands& disk, FileRunListener& listener);
  // Lets a task still held go on the disk worker, without keeping its state.
  ~FileRun() override;
  FileRun(const FileRun&) = delete;
  FileRun& operator=(const FileRun&) = delete;

  void start();
  // Stops the task (without waiting for the disk) and keeps its state in the record
  // on the disk worker; ends as `stopped` at once. While the task is ending by itself
  // the stop is refused: false, and its own end follows.
  bool stop();
  // Lets everything go at once (the engine is released on the disk worker); with
  // `keepBytes` false the ".part" and its record are deleted there too. Nothing is
  // told after it.
  void drop(bool keepBytes);
  // The window closes while the task ends by itself (stop() refused): waits for its
  // end and tells it. May block; only for the program's end.
  void takeEndAtClose();

  // The proofs and renewals of every file run whose threads have not ended yet.
  static int workersRunning();
  // Blocks until every engine let go so far is released, so that none of them
  // reports any more (an owner's end, before its executor's target goes).
  static void awaitLetGo();

  // The target decided (empty before the lookup answered).
  const std::string& target() const { return m_target; }
  bool taskRunning() const { return m_phase == Phase::running; }
  // The engine holds a task (it may be ending).
  bool taskHeld() const;
  bool ended() const { return m_phase == Phase::ended; }
  std::int64_t size() const { return m_size; }
  std::int64_t done() const { return m_done; }
  // Captures the running task's state into the record on the disk worker (each
  // second that brought bytes, mvgrab-cli); recordNotKept tells a failure.
  void keepState();
  // Bytes received since the last call (the speed).
  std::int64_t takeReceivedBytes();
  // The running task's state, made durable and written into the record; empty
  // when no task runs. Any thread, as long as the returned function is held.
  std::function<Result<Bytes>()> captureAction() const;

 private:
  enum class Phase { created, lookingUp, proving, running, renewing, ended };
  class RecordKeeper;
  class WorkerGate;

  // Runs `work` on the owner's thread if this run lives and `ticket` is still its
  // ticket: the one place stale answers are dropped.
  static std::function<void(std::function<void(FileRun&)>)> answer(std::weak_ptr<FileRun*> self,
                                                                   Executor executor,
                                                                   std::uint64_t ticket);
  std::function<void(std::function<void(FileRun&)>)> answerNow() const;

  void lookedUp(std::shared_ptr<RowStartFound> found);
  void proved(std::shared_ptr<RowStartFound> found, Result<bool> same, std::int64_t size);
  void begin(std::shared_ptr<RowStartFound> found);
  // The engine's reports of the task (TaskReports), on the owner's thread.
  void sizeKnown(std::uint64_t task, std::int64_t size) override;
  void bytesDone(std::uint64_t task, std::int64_t done) override;
  void fileRenamed(std::uint64_t task, const std::string& path) override;
  void taskFinished(std::uint64_t task, TaskEnd end) override;
  bool renew(const Status& cause, Bytes failedState);
  void renewed(Result<Text> address, Status firstCause, Bytes failedState);
  void finish(FileOutcome outcome);
  // Cancels the proof's or renewal's thread and hands it to be joined off this thread.
  void retireWorker();
  // Hands the engine to the disk worker, which releases it there.
  void letEngineGo();

  FileRunSetup m_setup;
  Executor m_executor;
  DiskErrands& m_disk;
  FileRunListener& m_listener;
  std::shared_ptr<engine::Download> m_engine;
  std::shared_ptr<FileRun*> m_self;
  std::uint64_t m_ticket = 0;
  Phase m_phase = Phase::created;
  std::string m_target;
  std::string m_taskTarget;  // the path the task writes ".part" and the record beside
  std::shared_ptr<RecordKeeper> m_record;
  std::int64_t m_size = 0;
  std::int64_t m_done = 0;
  bool m_renewedOnce = false;
  // The proof's or the renewal's thread, and what cancels it; joined elsewhere once
  // let go (retireWorker).
  std::shared_ptr<WorkerGate> m_gate;
  std::shared_ptr<std::jthread> m_worker;
};

// Blocks until a stopped task of `target` has written its state into its record (a
// delete or a lookup of the file comes after it); never on an owner's thread.
void waitForStopOf(const std::string& target);

// The bytes the record beside `target` (for `address`) counts as written; 0 when it
// has none. Blocks on the disk.
std::int64_t recordedBytesOf(const std::string& target, const std::string& address);

// What runFile tells its front end as it goes.
class FileRunView {
 public:
  virtual ~FileRunView() = default;
  virtual void started(bool resumed, std::int64_t done) = 0;
  // The record found was not this file's (or the engine refused it): it starts afresh.
  virtual void recordRefused(const std::string& why) = 0;
  virtual void recordNotKept(const std::string& why) = 0;
  // Once a second while the task runs.
  virtual void progress(std::int64_t done, std::int64_t size, std::int64_t speed) = 0;
  // The file's address had expired; its page gave `address`, with which it goes on.
  virtual void addressRenewed(const std::string& /*address*/) {}
};

// mvgrab-cli's driver of one FileRun on its own loop, returning at its end: the
// state is kept in the record each second that brought bytes, and `interruption`
// stops the run (its state kept) at once. `how.targetPath` is the title's path; a
// file whose address expired has its page resolved again once by `resolve`.
FileOutcome runFile(engine::TaskDescription how, FileRunView& view,
                    const std::atomic<bool>& interruption,
                    const Resolve& resolve = resolverRenewal());

}  // namespace mvgrab::download
