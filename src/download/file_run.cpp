#include "download/file_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "download/data_files.h"
#include "download/disk_errands.h"
#include "download/file_job.h"
#include "download/kept_states.h"
#include "download/local_path.h"
#include "download/row_start.h"
#include "engine/download.h"
#include "engine/state_record.h"

namespace mvgrab::download {
namespace {

// The bytes a state counts as written.
std::int64_t countedIn(const Bytes& state) {
  std::int64_t done = 0;
  for (const engine::RangeRecord& range : engine::StateRecord::read(state).state.ranges) {
    done += range.done;
  }
  return done;
}

// Proof and renewal threads alive, for tests that wait for them to end.
std::atomic<int> g_workersRunning{0};

// Counts a worker thread for as long as it lives.
struct CountedWorker {
  CountedWorker() { ++g_workersRunning; }
  ~CountedWorker() { --g_workersRunning; }
  CountedWorker(const CountedWorker&) = delete;
  CountedWorker& operator=(const CountedWorker&) = delete;
};

// The files whose task is still ending (released, or stopped with its state still
// being written into the record): a lookup or a delete of such a file waits for it
// (two tasks never write one ".part", and no record is written after its file was
// deleted).
class StopsUnderWay {
 public:
  static StopsUnderWay& instance() {
    static StopsUnderWay stops;
    return stops;
  }
  void begin(const std::string& target) {
    std::lock_guard lock(m_mutex);
    ++m_targets[target];
  }
  void end(const std::string& target) {
    {
      std::lock_guard lock(m_mutex);
      if (--m_targets[target] <= 0) m_targets.erase(target);
    }
    m_changed.notify_all();
  }
  void waitFor(const std::string& target) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_targets.count(target) == 0; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<std::string, int> m_targets;  // guarded by m_mutex
};

// Work a file run leaves behind that no owner's thread waits for, done in order on
// a thread of its own; at the program's end what is left is done first. Two such
// queues: the tasks' (a task let go is released, a stopped task's state made durable
// and written into its record: the sync may take a while, and another file's lookup
// must not wait for it), and the workers' (the threads of proofs and renewals let go
// are joined: a cancelled request ends within about a second, and no task's end
// waits for it).
class LeftWork {
 public:
  static LeftWork& tasks() {
    static LeftWork work;
    return work;
  }
  static LeftWork& workers() {
    static LeftWork work;
    return work;
  }
  void hand(std::function<void()> job) {
    {
      std::lock_guard lock(m_mutex);
      m_jobs.push_back(std::move(job));
    }
    m_changed.notify_all();
  }
  // Blocks until every job handed so far has run (the program's end).
  void drain() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_jobs.empty() && !m_running; });
  }
  ~LeftWork() {
    {
      std::lock_guard lock(m_mutex);
      m_ending = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }

 private:
  LeftWork() : m_thread([this] { loop(); }) {
    // Made before this one is complete, the files' stops are destroyed after it: a
    // job still running at the program's end finds them.
    (void)StopsUnderWay::instance();
  }
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(m_mutex);
        m_running = false;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_ending || !m_jobs.empty(); });
        if (m_jobs.empty()) return;
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_running = true;
      }
      job();
      job = nullptr;  // what the job held goes before it counts as done
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::function<void()>> m_jobs;  // guarded by m_mutex
  bool m_ending = false;                     // guarded by m_mutex
  bool m_running = false;                    // a job runs; guarded by m_mutex
  std::thread m_thread;
};

FileOutcome outcomeOf(FileEnd end, Status cause, std::string path, std::int64_t size,
                      std::int64_t done) {
  FileOutcome outcome;
  outcome.end = end;
  outcome.cause = std::move(cause);
  outcome.path = std::move(path);
  outcome.size = size;
  outcome.done = done;
  return outcome;
}

}  // namespace

int FileRun::workersRunning() { return g_workersRunning.load(); }

void waitForStopOf(const std::string& target) { StopsUnderWay::instance().waitFor(target); }

// What a proof or a renewal thread answers through: once cancelled (its run ended or
// let go) it asks nothing more and hands nothing over; cancel() waits for a hand-over
// under way, so that none comes after it.
class FileRun::WorkerGate {
 public:
  const std::atomic<bool>* cancelled() const { return &m_cancelled; }
  void handOver(const std::function<void()>& post) {
    std::lock_guard lock(m_mutex);
    if (!m_cancelled.load()) post();
  }
  void cancel() {
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
  }

 private:
  std::mutex m_mutex;
  std::atomic<bool> m_cancelled{false};
};

// Writes, captures and removes the file's record one at a time: once the file is
// complete (or dropped with its bytes), no capture still under way on another thread
// writes a stale record beside it.
class FileRun::RecordKeeper {
 public:
  Status keep(const std::string& target, const Bytes& state) {
    std::lock_guard lock(m_mutex);
    if (m_closed) return {};
    return keepRecordOf(target, state);
  }
  Result<Bytes> capture(engine::Download& engine, const engine::TaskDescription& how) {
    std::lock_guard lock(m_mutex);
    if (m_closed) return Status::failure(Cause::inItsOwnWords, "the task has ended");
    const FileJob job(engine, how);
    return job.capture();
  }
  // No record is written from now on; `files` go.
  void close(const std::vector<std::string>& files) {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    for (const std::string& file : files) ::unlink(file.c_str());
  }

 private:
  std::mutex m_mutex;
  bool m_closed = false;  // guarded by m_mutex
};

FileRun::FileRun(FileRunSetup setup, Executor executor, DiskErrands& disk,
                 FileRunListener& listener)
    : m_setup(std::move(setup)),
      m_executor(std::move(executor)),
      m_disk(disk),
      m_listener(listener),
      m_engine(std::make_shared<engine::Download>()),
      m_self(std::make_shared<FileRun*>(this)),
      m_record(std::make_shared<RecordKeeper>()) {
  m_setup.how.targetPath = fullPathOf(m_setup.how.targetPath);
}

FileRun::~FileRun() {
  m_self.reset();
  ++m_ticket;
  letEngineGo();
}

std::function<void(std::function<void(FileRun&)>)> FileRun::answer(std::weak_ptr<FileRun*> self,
                                                                   Executor executor,
                                                                   std::uint64_t ticket) {
  return [self = std::move(self), executor = std::move(executor),
          ticket](std::function<void(FileRun&)> work) {
    executor([self, ticket, work = std::move(work)] {
      auto alive = self.lock();
      if (!alive) return;
      FileRun& run = **alive;
      if (run.m_ticket != ticket) return;  // a later step (or a stop, a drop) made it stale
      work(run);
    });
  };
}

std::function<void(std::function<void(FileRun&)>)> FileRun::answerNow() const {
  return answer(m_self, m_executor, m_ticket);
}

void FileRun::start() {
  m_phase = Phase::lookingUp;
  ++m_ticket;
  const engine::TaskDescription& how = m_setup.how;
  RowStartAsk ask;
  if (m_setup.makeFolder) {
    ask.folder =
        how.targetPath.substr(0, how.targetPath.size() - fileNameOf(how.targetPath).size());
  }
  ask.titlePath = how.targetPath;
  ask.decided = m_setup.decided;
  ask.address = how.address;
  ask.pageAddress = how.pageAddress;
  ask.quality = how.quality;
  if (!m_setup.handedRecord.empty()) {
    for (const std::string& path : {ask.titlePath, ask.titlePath + ".flv", ask.decided}) {
      if (!path.empty()) ask.kept[path] = m_setup.handedRecord;
    }
  }
  ask.heldByOthers = m_setup.heldByOthers;
  m_disk.run(
      [ask = std::move(ask), engine = m_engine, reply = answerNow()]() -> DiskErrands::Answer {
        for (const std::string& path : {ask.titlePath, ask.titlePath + ".flv", ask.decided}) {
          if (!path.empty()) StopsUnderWay::instance().waitFor(path);
        }
        auto found = std::make_shared<RowStartFound>(lookUpRowStart(ask, engine.get()));
        reply([found](FileRun& run) { run.lookedUp(found); });
        return {};
      });
}

void FileRun::lookedUp(std::shared_ptr<RowStartFound> found) {
  m_target = found->target;
  if (found->target.empty()) {
    finish(outcomeOf(FileEnd::failed, Cause::nameClash, {}, -1, 0));
    return;
  }
  if (found->completeSize >= 0) {
    // Complete on disk by its own record: every byte counted written, the ".part" gone.
    m_size = m_done = found->completeSize;
    finish(
        outcomeOf(FileEnd::finished, {}, found->target, found->completeSize, found->completeSize));
    return;
  }
  if (!found->stoodAtTitle || !m_setup.proveStanding) {
    begin(std::move(found));
    return;
  }
  // A file under the title's name is this download done before only when its bytes
  // are the server's; otherwise it stays as it is.
  m_phase = Phase::proving;
  ++m_ticket;
  retireWorker();
  m_gate = std::make_shared<WorkerGate>();
  m_worker = std::make_shared<std::jthread>(
      [how = m_setup.how, gate = m_gate, found, reply = answerNow()] {
        const CountedWorker counted;
        Result<bool> same = sameAsServer(how, how.targetPath, gate->cancelled());
        struct stat st {};
        const std::int64_t size = ::stat(how.targetPath.c_str(), &st) == 0 ? st.st_size : -1;
        gate->handOver(
            [&] { reply([found, same, size](FileRun& run) { run.proved(found, same, size); }); });
      });
}

void FileRun::proved(std::shared_ptr<RowStartFound> found, Result<bool> same, std::int64_t size) {
  if (!same || !*same) {
    begin(std::move(found));
    return;
  }
  const std::string title = m_setup.how.targetPath;
  // What is ours beside it goes: a record left beside the title's file (the end came
  // after the rename, before it went), and a partial file of ours under the name
  // decided, which the standing file makes needless.
  m_disk.run([title, address = m_setup.how.address, target = found->target,
              ours = !found->record.empty()]() -> DiskErrands::Answer {
    if (recordIsFor(readWholeFile(recordPathOf(title)), title, address)) {
      ::unlink(recordPathOf(title).c_str());
    }
    if (ours) {
      ::unlink(partPathOf(target).c_str());
      ::unlink(recordPathOf(target).c_str());
    }
    return {};
  });
  m_size = m_done = size;
  finish(outcomeOf(FileEnd::alreadyThere, {}, title, size, size));
}

void FileRun::begin(std::shared_ptr<RowStartFound> found) {
  engine::TaskDescription how = m_setup.how;
  how.targetPath = found->target;
  m_taskTarget = found->target;
  ++m_ticket;
  auto reports = std::make_shared<TaskReports>(
      m_ticket, *m_engine, [reply = answerNow()](std::function<void(TaskReportReceiver&)> work) {
        reply([work = std::move(work)](FileRun& run) { work(run); });
      });
  FileJob job(*m_engine, how);
  const Result<FileJob::Begun> begun =
      job.startFrom(found->record, reports, m_setup.resumeConnections, found->part.get());
  if (!begun) {
    finish(
        outcomeOf(FileEnd::failed, begun.status(), found->target, -1, 0));  // the engine refused it
    return;
  }
  m_phase = Phase::running;
  m_done = begun->resumed ? m_engine->bytesDone() : 0;
  if (!begun->resumed && !begun->refused.empty()) {
    // A record the engine refused goes, in order with the other disk work.
    m_disk.run([record = recordPathOf(found->target)]() -> DiskErrands::Answer {
      ::unlink(record.c_str());
      return {};
    });
  }
  // The engine's refusal, else the lookup's of a record that was another file's.
  std::string refused = begun->refused.empty() ? found->refused : begun->refused;
  m_listener.began(found->target, begun->resumed, m_done, refused);
}

void FileRun::sizeKnown(std::uint64_t, std::int64_t size) {
  m_size = size;
  m_listener.figures(m_size, m_done);
}

void FileRun::bytesDone(std::uint64_t, std::int64_t done) {
  m_done = done;
  m_listener.figures(m_size, m_done);
}

void FileRun::fileRenamed(std::uint64_t, const std::string& path) {
  m_target = path;
  m_listener.renamed(path);
}

void FileRun::taskFinished(std::uint64_t, TaskEnd end) {
  const std::int64_t done = end.bytesDone;
  const Status cause = end.reason;
  Bytes failedState = std::move(end.state);
  m_done = done;
  switch (end.outcome) {
    case engine::TaskOutcome::completed: {
      // The record, done with, goes (before any later lookup of the file).
      m_disk.run([record = recordPathOf(m_taskTarget), guard = m_record]() -> DiskErrands::Answer {
        guard->close({record});
        return {};
      });
      finish(outcomeOf(FileEnd::finished, {}, m_target, std::max(m_size, done), done));
      return;
    }
    case engine::TaskOutcome::stopped:
      finish(outcomeOf(FileEnd::stopped, {}, m_target, m_size, done));
      return;
    case engine::TaskOutcome::failed:
      break;
  }
  // A failed task keeps what it has in the record: either front end goes on from it.
  if (!failedState.empty()) {
    m_disk.run([target = m_taskTarget, state = failedState, guard = m_record,
                reply = answerNow()]() -> DiskErrands::Answer {
      if (Status kept = guard->keep(target, state); !kept) {
        reply([why = kept.reason()](FileRun& run) { run.m_listener.recordNotKept(why); });
      }
      return {};
    });
  }
  if (renew(cause, failedState)) {
    m_listener.renewing();
    return;
  }
  FileOutcome failed =
      outcomeOf(FileEnd::failed,
                m_renewedOnce || m_setup.addressFromRenewal ? failedAfterRenewal(cause) : cause,
                m_target, m_size, done);
  failed.state = std::move(failedState);
  finish(std::move(failed));
}

bool FileRun::renew(const Status& cause, Bytes failedState) {
  const resolver::FileSource source{m_setup.how.pageAddress, m_setup.how.quality};
  if (m_renewedOnce || !addressExpired(cause) || !source.known() || !m_setup.resolve) return false;
  if (m_setup.budget &&
      !m_setup.budget->take(source.pageAddress + "#" + std::to_string(source.quality))) {
    return false;
  }
  m_renewedOnce = true;
  m_phase = Phase::renewing;
  ++m_ticket;
  retireWorker();
  m_gate = std::make_shared<WorkerGate>();
  m_worker = std::make_shared<std::jthread>([resolve = m_setup.resolve, source, gate = m_gate,
                                             cause, failedState = std::move(failedState),
                                             reply = answerNow()]() mutable {
    const CountedWorker counted;
    Result<Text> renewed = resolve(source, gate->cancelled());
    gate->handOver([&] {
      reply([renewed = std::move(renewed), cause,
             failedState = std::move(failedState)](FileRun& run) mutable {
        run.renewed(std::move(renewed), cause, std::move(failedState));
      });
    });
  });
  return true;
}

void FileRun::renewed(Result<Text> address, Status firstCause, Bytes failedState) {
  if (address && *address == m_setup.how.address) {
    // The page still gives the address that failed: it did not expire.
    finish(
        outcomeOf(FileEnd::failed, failedWithTheSameAddress(firstCause), m_target, m_size, m_done));
    return;
  }
  if (!address) {
    finish(
        outcomeOf(FileEnd::failed, failedAfterRenewal(address.status()), m_target, m_size, m_done));
    return;
  }
  m_listener.addressRenewed(*address);
  if (m_phase == Phase::ended) return;  // stopped there
  // The same file again, from its record (which names the earlier address of the
  // same page and quality), with the new address; the file stays the one decided.
  m_setup.how.address = *address;
  m_setup.decided = m_target;
  m_setup.handedRecord = std::move(failedState);
  m_setup.proveStanding = false;
  start();
}

void FileRun::finish(FileOutcome outcome) {
  if (m_phase == Phase::ended) return;
  m_phase = Phase::ended;
  ++m_ticket;
  if (m_gate) m_gate->cancel();
  if (outcome.path.empty()) outcome.path = m_target;
  m_listener.ended(outcome);
}

bool FileRun::stop() {
  switch (m_phase) {
    case Phase::ended:
      return true;
    case Phase::running: {
      Result<engine::StoppedTask> stopped = m_engine->stopTask();
      if (!stopped) return false;  // ending by itself: its end follows
      auto task = std::make_shared<const engine::StoppedTask>(std::move(*stopped));
      const std::int64_t done = countedIn(task->state());
      // The state goes into the record once the bytes it counts are durable, away from
      // the owner's thread and the disk worker (the stop itself never waits for the
      // disk); a lookup or delete of the same file waits for it.
      StopsUnderWay::instance().begin(m_taskTarget);
      LeftWork::tasks().hand([target = m_taskTarget, task, guard = m_record, reply = answerNow()] {
        const Bytes durable = task->durableState();
        if (Status kept = guard->keep(target, durable); !kept) {
          reply([why = kept.reason()](FileRun& run) { run.m_listener.recordNotKept(why); });
        }
        StopsUnderWay::instance().end(target);
      });
      m_done = done;
      FileOutcome outcome = outcomeOf(FileEnd::stopped, {}, m_target, m_size, done);
      outcome.state = task->state();
      outcome.stoppedTask = std::move(task);
      finish(std::move(outcome));
      return true;
    }
    case Phase::created:
    case Phase::lookingUp:
    case Phase::proving:
    case Phase::renewing:
      finish(outcomeOf(FileEnd::stopped, {}, m_target, m_size, m_done));
      return true;
  }
  return true;
}

void FileRun::drop(bool keepBytes) {
  const bool running = m_phase == Phase::running;
  m_phase = Phase::ended;
  ++m_ticket;
  if (keepBytes && running && m_engine) {
    // The bytes stay for a later start of the same file: the task stops as by 暂停
    // and its state goes into the record once the bytes it counts are durable, off
    // the owner's thread (a task ending by itself meanwhile leaves its file as it is).
    if (Result<engine::StoppedTask> stopped = m_engine->stopTask()) {
      auto task = std::make_shared<const engine::StoppedTask>(std::move(*stopped));
      StopsUnderWay::instance().begin(m_taskTarget);
      LeftWork::tasks().hand([target = m_taskTarget, task, guard = m_record] {
        // The row is gone, so no one is left to tell of a record not kept: the
        // ".part" stays either way, and a later start proves it against the server.
        (void)guard->keep(target, task->durableState());
        StopsUnderWay::instance().end(target);
      });
    }
  }
  letEngineGo();
  if (keepBytes || m_target.empty()) return;
  // After the engine has let go of it, on the same worker.
  const std::string target = m_taskTarget.empty() ? m_target : m_taskTarget;
  m_disk.run([target, guard = m_record]() -> DiskErrands::Answer {
    waitForStopOf(target);
    guard->close({partPathOf(target), recordPathOf(target)});
    return {};
  });
}

void FileRun::awaitLetGo() { LeftWork::tasks().drain(); }

std::int64_t recordedBytesOf(const std::string& target, const std::string& address) {
  const Bytes record = ownRecordOf(target, address);
  return record.empty() ? 0 : countedIn(record);
}

void FileRun::takeEndAtClose() {
  if (m_phase != Phase::running || !m_engine) return;
  Result<engine::Download::EndedTask> ended = m_engine->awaitEndedTask();
  if (!ended) return;
  if (ended->outcome != engine::TaskOutcome::completed) {
    finish(outcomeOf(FileEnd::stopped, {}, m_target, m_size, ended->bytesDone));
    return;
  }
  if (!ended->targetPath.empty()) m_target = ended->targetPath;
  m_record->close({recordPathOf(m_taskTarget)});  // the program's end may wait on the disk
  finish(outcomeOf(FileEnd::finished, {}, m_target, std::max(m_size, ended->bytesDone),
                   ended->bytesDone));
}

void FileRun::keepState() {
  if (m_phase != Phase::running) return;
  m_disk.run([capture = captureAction(), engine = m_engine,
              reply = answerNow()]() -> DiskErrands::Answer {
    Result<Bytes> state = capture();
    if (!state && engine->holdsTask()) {
      reply([why = state.status().reason()](FileRun& run) { run.m_listener.recordNotKept(why); });
    }
    return {};
  });
}

bool FileRun::taskHeld() const { return m_engine && m_engine->holdsTask(); }

std::int64_t FileRun::takeReceivedBytes() { return m_engine ? m_engine->takeReceivedBytes() : 0; }

std::function<Result<Bytes>()> FileRun::captureAction() const {
  if (m_phase != Phase::running || !m_engine) return {};
  engine::TaskDescription how = m_setup.how;
  how.targetPath = m_taskTarget;
  return [engine = m_engine, how = std::move(how), guard = m_record]() -> Result<Bytes> {
    return guard->capture(*engine, how);
  };
}

void FileRun::retireWorker() {
  if (m_gate) m_gate->cancel();
  if (m_worker)
    LeftWork::workers().hand([worker = std::move(m_worker)]() mutable { worker.reset(); });
  m_worker.reset();
}

void FileRun::letEngineGo() {
  retireWorker();
  if (!m_engine) return;
  // Releasing a task waits for its connections and its file (a stopped one's
  // sync too): left to the thread of left work, never the owner's thread nor the
  // disk worker. A lookup or a delete of the same file waits for it.
  StopsUnderWay::instance().begin(m_taskTarget);
  LeftWork::tasks().hand([engine = std::move(m_engine), target = m_taskTarget]() mutable {
    engine->release();
    engine.reset();
    StopsUnderWay::instance().end(target);
  });
  m_engine.reset();
}

}  // namespace mvgrab::download
