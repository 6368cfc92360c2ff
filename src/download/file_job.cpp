#include "download/file_job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

#include "download/data_files.h"
#include "download/kept_states.h"
#include "download/local_path.h"
#include "engine/byte_samples.h"
#include "engine/source_address.h"
#include "engine/state_record.h"
#include "engine/target_file.h"

namespace mvgrab::download {
namespace {

using std::chrono::steady_clock;
constexpr auto kTick = std::chrono::seconds(1);
constexpr auto kPoll = std::chrono::milliseconds(100);

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool entryExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The bytes a state counts as written: what a resume goes on from.
std::int64_t bytesDoneIn(const Bytes& state) {
  std::int64_t done = 0;
  for (const engine::RangeRecord& range : engine::StateRecord::read(state).state.ranges) {
    done += range.done;
  }
  return done;
}

// What the task tells a blocking run; read by its loop.
class RunObserver : public engine::TaskObserver {
 public:
  explicit RunObserver(engine::Download& download) : m_download(download) {}

  void sizeKnown(std::int64_t size, const std::string&) override { m_size = size; }

  // A file took the name meanwhile: the clash rule's other name, as the window does.
  engine::NameClashAnswer nameClash(std::int64_t) override {
    const std::string path = m_download.currentTargetPath();
    const std::string name = clashFileName(fileNameOf(path));
    if (!m_download.renameTarget(name)) return engine::NameClashAnswer::giveUp;
    std::lock_guard lock(m_mutex);
    m_finalPath = path.substr(0, path.size() - fileNameOf(path).size()) + name;
    return engine::NameClashAnswer::renamed;
  }

  void finished(engine::TaskOutcome outcome, std::int64_t done, const Status&) override {
    {
      std::lock_guard lock(m_mutex);
      m_outcome = outcome;
      m_done = done;
    }
    m_ended.notify_all();
  }

  std::optional<engine::TaskOutcome> waitForEnd(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    m_ended.wait_for(lock, timeout, [this] { return m_outcome.has_value(); });
    return m_outcome;
  }
  std::int64_t size() const { return m_size; }
  std::int64_t doneAtEnd() {
    std::lock_guard lock(m_mutex);
    return m_done;
  }
  std::string finalPath() {
    std::lock_guard lock(m_mutex);
    return m_finalPath;
  }

 private:
  engine::Download& m_download;
  std::atomic<std::int64_t> m_size{0};  // 0 while unknown
  std::mutex m_mutex;                   // guards the four below
  std::condition_variable m_ended;
  std::optional<engine::TaskOutcome> m_outcome;
  std::int64_t m_done = 0;
  std::string m_finalPath;  // set when a clash gave the file another name
};

}  // namespace

std::string partPathOf(const std::string& target) { return engine::partPathOf(target); }

std::string recordPathOf(const std::string& target) { return partPathOf(target) + ".state"; }

bool partHeldByAWriter(const std::string& target) {
  return engine::TargetFile::heldByAWriter(partPathOf(target));
}

std::string fullPathOf(const std::string& path) {
  if (path.empty()) return path;
  std::string full = std::filesystem::absolute(path).lexically_normal().string();
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  return full;
}

std::string decideTarget(const std::string& titlePath,
                         const std::function<bool(const std::string&)>& taken) {
  const std::string title = fullPathOf(titlePath);
  if (!taken(title)) return title;
  const std::string clash = title + ".flv";
  return taken(clash) ? std::string() : clash;
}

bool recordIsFor(const Bytes& record, const std::string& target, const std::string& address,
                 std::int64_t size, std::string* why) {
  auto refuse = [why](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  if (record.empty()) return refuse("no record");
  const engine::StateReading reading = engine::StateRecord::read(record);
  if (reading.error != engine::StateError::none) return refuse("the record does not read");
  const engine::TaskState& state = reading.state;
  // A record that names the whole path must name this one; a record that names
  // only the file (kept beside it, or in the list's state) must name this file.
  const bool samePath =
      state.targetPath.empty() ? state.fileName == fileNameOf(target) : state.targetPath == target;
  if (!samePath) return refuse("the record is of another file");
  if (state.address != address) return refuse("the record is of another address");
  if (size >= 0 && state.fileSize >= 0 && size != state.fileSize) {
    return refuse("the record is of a file of another size");
  }
  return true;
}

Status keepRecordOf(const std::string& target, const Bytes& record) {
  const engine::StateReading reading = engine::StateRecord::read(record);
  if (reading.error != engine::StateError::none) return {};
  if (!recordIsFor(record, target, reading.state.address)) return {};
  return writeFileAtomically(recordPathOf(target), record);
}

namespace {

// Of the record beside the file and one kept elsewhere, the one to go on from.
Bytes chooseRecord(const std::string& target, const std::string& address, Bytes beside,
                   const Bytes& handed, std::string* refused) {
  std::string why;
  if (!recordIsFor(beside, target, address, -1, &why)) {
    if (!beside.empty() && refused) *refused = why;
    beside.clear();
  }
  if (!recordIsFor(handed, target, address, -1, &why)) {
    if (!handed.empty() && refused && refused->empty()) *refused = why;
    return beside;
  }
  // Both describe the same partial file, each as far as its writer had got: the one
  // that counts more goes on (the resume checks the bytes before where it goes on).
  return bytesDoneIn(beside) > bytesDoneIn(handed) ? beside : handed;
}

}  // namespace

Bytes ownRecordOf(const std::string& target, const std::string& address, const Bytes& handed,
                  std::string* refused) {
  return chooseRecord(target, address, readWholeFile(recordPathOf(target)), handed, refused);
}

Bytes renewedRecord(const Bytes& record, const engine::TaskDescription& how) {
  if (how.pageAddress.empty() || how.quality < 0 || record.empty()) return record;
  const engine::StateReading reading = engine::StateRecord::read(record);
  if (reading.error != engine::StateError::none) return record;
  engine::TaskState state = reading.state;
  if (state.address == how.address || state.pageAddress != how.pageAddress ||
      state.quality != how.quality) {
    return record;
  }
  state.address = how.address;
  return engine::StateRecord::write(state);
}

Result<bool> sameAsServer(const engine::TaskDescription& how, const std::string& path,
                          const std::atomic<bool>* cancel) {
  return engine::matchesServer(how, path, cancel);
}

namespace {
engine::TaskDescription withFullTarget(engine::TaskDescription how) {
  how.targetPath = fullPathOf(how.targetPath);
  return how;
}

// The record of `how`'s file to go on from, a record of an earlier address of its
// page and quality included.
Bytes recordToGoOn(const engine::TaskDescription& how, const Bytes& handed, std::string* refused) {
  return chooseRecord(how.targetPath, how.address,
                      renewedRecord(readWholeFile(recordPathOf(how.targetPath)), how),
                      renewedRecord(handed, how), refused);
}
}  // namespace

FileJob::FileJob(engine::Download& engine, engine::TaskDescription how)
    : m_engine(engine), m_how(withFullTarget(std::move(how))) {}

Result<FileJob::Begun> FileJob::start(const Bytes& handed,
                                      std::shared_ptr<engine::TaskObserver> observer,
                                      int resumeConnections) {
  std::string refused;
  const Bytes record = recordToGoOn(m_how, handed, &refused);
  Result<Begun> begun = startFrom(record, std::move(observer), resumeConnections);
  if (begun && begun->refused.empty()) begun->refused = refused;
  // The record beside the file is not this download's (or could not be taken): it
  // goes, so that no later run resumes from it.
  // The record of a ".part" another writer holds is that writer's.
  const bool afresh = !begun || !begun->resumed;
  if (afresh && !(begun ? begun->refused : refused).empty() && !partHeldByAWriter(target())) {
    ::unlink(recordPathOf(target()).c_str());
  }
  return begun;
}

Result<FileJob::Begun> FileJob::startFrom(const Bytes& record,
                                          std::shared_ptr<engine::TaskObserver> observer,
                                          int resumeConnections, Result<engine::PartFile>* part) {
  Begun begun;
  if (!record.empty()) {
    engine::TaskDescription resumed = m_how;
    if (resumeConnections > 0) resumed.connections = resumeConnections;
    Status status;
    if (part == nullptr) {
      status = m_engine.resumeFromState(resumed, record, observer);
    } else if (*part) {
      status = m_engine.resumeFromState(resumed, record, observer, std::move(*part).value());
    } else {
      status = part->status();
    }
    if (status) {
      begun.resumed = true;
      return begun;
    }
    // Another MVGrab writes the file: it is left to it, its record as it is.
    if (status.cause() == Cause::partInUse) return status;
    // Damaged, or its ".part" gone or changed: the file starts afresh.
    begun.refused = status.reason();
  }
  // The engine truncates the ".part", this path's own partial file, when the first
  // answer comes.
  if (Status status = m_engine.beginTask(m_how, std::move(observer)); !status) return status;
  return begun;
}

std::int64_t completeOnDisk(const std::string& target, const Bytes& record) {
  if (record.empty()) return -1;
  const engine::TaskState state = engine::StateRecord::read(record).state;
  if (state.fileSize < 0 || state.ranges.empty() || entryExists(partPathOf(target))) return -1;
  for (const engine::RangeRecord& range : state.ranges) {
    if (range.length < 0 || range.done != range.length) return -1;
  }
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != state.fileSize) {
    return -1;
  }
  ::unlink(recordPathOf(target).c_str());  // done with
  return state.fileSize;
}

std::int64_t FileJob::completeByRecord(const Bytes& handed) const {
  return completeOnDisk(target(), recordToGoOn(m_how, handed, nullptr));
}

Result<Bytes> FileJob::capture() const {
  Result<Bytes> state = m_engine.captureState();
  if (!state) return state;
  if (Status kept = keep(*state); !kept) return kept;
  return state;
}

Status FileJob::keep(const Bytes& state) const {
  // The engine may run another file's task by now: only this file's state is kept here.
  if (!recordIsFor(state, target(), m_how.address)) return {};
  return keepRecordOf(target(), state);
}

void FileJob::completed() const { ::unlink(recordPathOf(target()).c_str()); }

namespace {

// One task of runFile's file at the path decided for it; a failed task's state is
// kept beside the file and given in `failedState` (may be null).
FileOutcome runTask(const engine::TaskDescription& how, FileRunView& view,
                    const std::atomic<bool>& interruption, const Bytes& handed,
                    Bytes* failedState) {
  FileOutcome outcome;
  engine::Download download;
  FileJob job(download, how);
  auto observer = std::make_shared<RunObserver>(download);
  const Result<FileJob::Begun> begun = job.start(handed, observer);
  if (!begun) {
    outcome.cause = begun.status();  // the engine's reason for refusing the task
    return outcome;
  }
  if (!begun->refused.empty()) view.recordRefused(begun->refused);
  view.started(begun->resumed, download.bytesDone());

  std::int64_t keptDone = -1;
  auto nextTick = steady_clock::now() + kTick;
  for (;;) {
    if (const auto ended = observer->waitForEnd(kPoll)) {
      outcome.size = observer->size();
      outcome.done = observer->doneAtEnd();
      if (*ended == engine::TaskOutcome::completed) {
        job.completed();
        outcome.end = FileEnd::finished;
        const std::string renamed = observer->finalPath();
        outcome.path = renamed.empty() ? job.target() : renamed;
        outcome.size = std::max(outcome.size, outcome.done);
        return outcome;
      }
      // A failed task keeps what it has: the next run goes on from there.
      if (Result<Bytes> state = download.takeEndedTaskState()) {
        if (Status kept = job.keep(*state); !kept) view.recordNotKept(kept.reason());
        if (failedState) *failedState = std::move(*state);
      }
      outcome.end = FileEnd::failed;
      outcome.cause = download.failureCause();
      return outcome;
    }
    if (interruption.load()) {
      Result<Bytes> halted = download.haltTask();
      // Refused only when the task is ending by itself: its end is awaited instead.
      if (!halted) continue;
      if (Status kept = job.keep(*halted); !kept) view.recordNotKept(kept.reason());
      outcome.end = FileEnd::stopped;
      outcome.done = bytesDoneIn(*halted);
      outcome.size = observer->size();
      return outcome;
    }
    if (steady_clock::now() < nextTick) continue;
    nextTick += kTick;
    const std::int64_t speed = download.takeReceivedBytes();
    const std::int64_t done = download.bytesDone();
    // Each second that brought bytes, the state that counts them (they are durable first).
    if (done != keptDone) {
      if (Result<Bytes> state = job.capture()) {
        keptDone = done;
      } else if (download.holdsTask()) {
        view.recordNotKept(state.status().reason());
      }
    }
    view.progress(done, observer->size(), speed);
  }
}

}  // namespace

FileOutcome runFile(engine::TaskDescription how, FileRunView& view,
                    const std::atomic<bool>& interruption, const Resolve& resolve) {
  const std::string titlePath = fullPathOf(how.targetPath);
  FileOutcome outcome;
  // A file standing under the title's name is this download done before only when
  // its bytes are the server's; otherwise it stays as it is and the download takes
  // the clash name.
  if (isRegularFile(titlePath)) {
    const Result<bool> same = sameAsServer(how, titlePath, &interruption);
    if (interruption.load()) {
      outcome.end = FileEnd::stopped;
      return outcome;
    }
    if (same && *same) {
      // A record left beside it (ended after the rename, before it went) is done with.
      if (recordIsFor(readWholeFile(recordPathOf(titlePath)), titlePath, how.address)) {
        ::unlink(recordPathOf(titlePath).c_str());
      }
      outcome.end = FileEnd::alreadyThere;
      outcome.path = titlePath;
      struct stat st {};
      if (::stat(titlePath.c_str(), &st) == 0) outcome.size = outcome.done = st.st_size;
      return outcome;
    }
  }
  how.targetPath = decideTarget(titlePath, entryExists);
  if (how.targetPath.empty()) {
    outcome.cause = Cause::nameClash;
    return outcome;
  }
  Bytes failedState;
  outcome = runTask(how, view, interruption, {}, &failedState);
  const resolver::FileSource source{how.pageAddress, how.quality};
  if (outcome.end != FileEnd::failed || !addressExpired(outcome.cause) || !source.known() ||
      !resolve) {
    return outcome;
  }
  // The address expired: the page gives the same quality's address anew, once, and
  // the file goes on from what the failed task kept.
  const Result<Text> renewed = resolve(source, &interruption);
  if (interruption.load()) {
    outcome.end = FileEnd::stopped;
    return outcome;
  }
  if (!renewed) {
    outcome.cause = failedAfterRenewal(renewed.status());
    return outcome;
  }
  view.addressRenewed(*renewed);
  how.address = *renewed;
  outcome = runTask(how, view, interruption, failedState, nullptr);
  if (outcome.end == FileEnd::failed) outcome.cause = failedAfterRenewal(outcome.cause);
  return outcome;
}

}  // namespace mvgrab::download
