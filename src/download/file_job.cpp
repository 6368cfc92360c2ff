#include "download/file_job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "download/data_files.h"
#include "download/kept_states.h"
#include "download/local_path.h"
#include "engine/byte_samples.h"
#include "engine/source_address.h"
#include "engine/state_record.h"
#include "engine/target_file.h"

namespace mvgrab::download {
namespace {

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
                  std::string* refused, const engine::TaskDescription* renewal) {
  Bytes beside = readWholeFile(recordPathOf(target));
  if (renewal) beside = renewedRecord(beside, *renewal);
  return chooseRecord(target, address, std::move(beside), handed, refused);
}

void deletePartialFile(const std::string& target) {
  ::unlink(partPathOf(target).c_str());
  ::unlink(recordPathOf(target).c_str());
}

void removeRecordTemporaries(const std::string& target) {
  // writeFileAtomically's temporaries: the record's name, a dot and six characters.
  const std::string record = recordPathOf(target);
  const std::string prefix = fileNameOf(record) + ".";
  const std::string folder = record.substr(0, record.size() - fileNameOf(record).size());
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(folder.empty() ? "." : folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::error_code ignored;
    if (entry.is_regular_file(ignored)) ::unlink(entry.path().c_str());
  }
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

}  // namespace mvgrab::download
