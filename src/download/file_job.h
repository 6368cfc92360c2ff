#pragma once
// The run of one file, the same for the window and for mvgrab-cli: which path it
// goes to (the clash rule), its own record ("<target>.part.state", beside the
// ".part"), whether a file standing there is already the server's (by sampled
// bytes, never by name and size), the engine's task begun or resumed, its state
// kept in the record, and how it ended.
//
// A record is this file's only when it names the same path (a record that names
// only the file name: the same name in this folder), the same address and, when
// both are known, the same size. Any other record is refused and the file starts
// afresh into its own ".part"; another path's files are never touched.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "download/address_renewal.h"
#include "engine/download.h"
#include "engine/task_description.h"
#include "text/text.h"

namespace mvgrab::download {

// "<target>.part": where the file is written until it is complete.
std::string partPathOf(const std::string& target);
// "<target>.part.state": the file's own record.
std::string recordPathOf(const std::string& target);
// True when a writer (the window's task or mvgrab-cli's, of this process or another)
// holds the lock of `target`'s ".part": its record is that writer's, never deleted.
bool partHeldByAWriter(const std::string& target);
// The path as records name it: absolute, without "." or ".." parts or a final "/"
// (the file system is not asked).
std::string fullPathOf(const std::string& path);
// The clash rule: `titlePath` (as fullPathOf gives it), or when `taken` says it is
// taken, that path with ".flv" appended; empty when that is taken too.
std::string decideTarget(const std::string& titlePath,
                         const std::function<bool(const std::string&)>& taken);
// True when `record` is the record of `target` fetched from `address` (of `size`
// when both are known); `why` receives the reason of a refusal.
bool recordIsFor(const Bytes& record, const std::string& target, const std::string& address,
                 std::int64_t size = -1, std::string* why = nullptr);
// Writes `record` durably as the record of `target` when it names that file.
Status keepRecordOf(const std::string& target, const Bytes& record);
// The record of `target` to go on from: its own record file when that is the
// target's, else `handed` (a record kept elsewhere) when it is; empty when none.
// With `renewal` (the address, page and quality now), a record beside the file of
// an earlier address of the same page and quality counts as the target's.
Bytes ownRecordOf(const std::string& target, const std::string& address, const Bytes& handed = {},
                  std::string* refused = nullptr, const engine::TaskDescription* renewal = nullptr);
// Deletes `target`'s partial file and its record.
void deletePartialFile(const std::string& target);
// Removes the temporary files a write of `target`'s record left when the process
// was killed mid-write ("<target>.part.state.XXXXXX").
void removeRecordTemporaries(const std::string& target);
// The size of `target` when it is complete on disk by `record` (the file's own):
// every byte counted written, the ".part" gone and the file of the record's size
// there; the record, done with, goes. Else -1.
std::int64_t completeOnDisk(const std::string& target, const Bytes& record);
// A record of `how`'s file made while it was fetched from an earlier address of
// the same page and quality (a signed address that expired, or a run that
// resolved the page again): the same record naming `how.address`, its validators
// and ranges kept, so the resume proves the bytes against the new address's
// answers. Any other record as it is.
Bytes renewedRecord(const Bytes& record, const engine::TaskDescription& how);
// True when the file at `path` holds the server's bytes (sampled). A failure when
// the server cannot be asked or `cancel` was set.
Result<bool> sameAsServer(const engine::TaskDescription& how, const std::string& path,
                          const std::atomic<bool>* cancel = nullptr);

// One file's task on an engine the front end holds (which outlives the job).
class FileJob {
 public:
  // `how.targetPath` is the path decided for the file (taken as fullPathOf gives it).
  FileJob(engine::Download& engine, engine::TaskDescription how);

  const engine::TaskDescription& how() const { return m_how; }
  const std::string& target() const { return m_how.targetPath; }

  struct Begun {
    bool resumed = false;
    std::string refused;  // why a record found was not taken; empty when none was refused
  };
  // Resumes from the file's own record (ownRecordOf with `handed`) with
  // `resumeConnections` (0: the description's), else begins afresh. A failure
  // when the engine refuses the address.
  Result<Begun> start(const Bytes& handed, std::shared_ptr<engine::TaskObserver> observer,
                      int resumeConnections = 0);
  // As start, from `record` already found to be the file's own (empty: afresh),
  // without reading the disk but to open the ".part" (given `part`, its ".part"
  // opened ahead with engine::Download::openPartFile, not even that). A record the
  // engine refuses is named in `refused` and left for the caller to delete.
  Result<Begun> startFrom(const Bytes& record, std::shared_ptr<engine::TaskObserver> observer,
                          int resumeConnections = 0, Result<engine::PartFile>* part = nullptr);
  // The file's size when it is complete on disk by its own record (ownRecordOf with
  // `handed`): every byte counted written, the ".part" gone and the file of the
  // record's size there; else -1.
  std::int64_t completeByRecord(const Bytes& handed) const;
  // The running task's state, written durably to the record file; any thread.
  Result<Bytes> capture() const;
  // A stopped or failed task's state, written durably to the record file.
  Status keep(const Bytes& state) const;
  // The file is complete: its record goes.
  void completed() const;

 private:
  engine::Download& m_engine;
  const engine::TaskDescription m_how;
};

}  // namespace mvgrab::download
