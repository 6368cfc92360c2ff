#include "download/row_start.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "download/file_job.h"

namespace mvgrab::download {

void makeDownloadFolder(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
  }
}

RowStartFound lookUpRowStart(const RowStartAsk& ask, engine::Download* engine) {
  if (!ask.folder.empty()) makeDownloadFolder(ask.folder);
  engine::TaskDescription renewal;
  renewal.address = ask.address;
  renewal.pageAddress = ask.pageAddress;
  renewal.quality = ask.quality;
  auto keptFor = [&](const std::string& path) {
    auto kept = ask.kept.find(path);
    return kept == ask.kept.end() ? Bytes() : renewedRecord(kept->second, renewal);
  };
  // A record of an earlier address of the same page and quality counts as ours (the
  // resume proves its bytes against the new address's answers).
  auto ownRecord = [&](const std::string& path, std::string* refused) {
    removeRecordTemporaries(path);
    return ownRecordOf(path, ask.address, keptFor(path), refused, &renewal);
  };
  RowStartFound found;
  found.target = ask.decided;
  if (found.target.empty()) {
    // The clash rule: a name that is taken (by a file, or held by another row) gets
    // ".flv" appended; when that is taken too the row has no file. A name whose
    // record (beside it, or kept in the list's state) is the row's own is its file.
    found.target = decideTarget(ask.titlePath, [&](const std::string& path) {
      if (!ownRecord(path, nullptr).empty()) return false;
      struct stat entry {};
      return ask.heldByOthers.count(path) > 0 || ::lstat(path.c_str(), &entry) == 0;
    });
  }
  if (found.target.empty()) return found;
  std::string refused;
  found.record = ownRecord(found.target, &refused);
  found.completeSize = completeOnDisk(found.target, found.record);
  if (found.completeSize >= 0) return found;
  // The record beside the file is not this download's: it goes, so that no later
  // run resumes from it.
  // (Not while another writer holds its ".part": the record is that writer's.)
  if (found.record.empty() && !refused.empty() && !partHeldByAWriter(found.target)) {
    ::unlink(recordPathOf(found.target).c_str());
  }
  if (found.record.empty()) found.refused = refused;
  // Only a file that stood under the title's name before this task starts is
  // compared with the server's once the size is known: the task's own file, renamed
  // there before its report reaches the window's thread, never is.
  struct stat standing {};
  found.stoodAtTitle = ::stat(ask.titlePath.c_str(), &standing) == 0 && S_ISREG(standing.st_mode);
  if (engine != nullptr && !found.record.empty()) {
    engine::TaskDescription how;
    how.address = ask.address;
    how.targetPath = found.target;
    found.part =
        std::make_shared<Result<engine::PartFile>>(engine->openPartFile(how, found.record));
  }
  return found;
}

}  // namespace mvgrab::download
