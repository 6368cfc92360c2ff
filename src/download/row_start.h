#pragma once
// What a row's start needs from the disk, looked up off the window's thread
// (DiskErrands): the file the row goes to (the clash rule), the row's own record
// of it, whether the file is complete on disk by that record, and whether a file
// stood under the title's name before the task.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/result.h"
#include "engine/download.h"
#include "text/text.h"

namespace mvgrab::download {

// Taken on the window's thread from the run's state, so the lookup reads nothing
// the window's thread changes.
struct RowStartAsk {
  std::string folder;     // the download folder, made when missing
  std::string titlePath;  // the title's full path
  std::string decided;    // the file decided at an earlier start this session; empty before
  Text address;
  // The page and quality the address was resolved from (empty, -1: unknown): a
  // record of an earlier address of the same page and quality is the row's too.
  std::string pageAddress;
  int quality = -1;
  // The row's own kept states, by the file each writes (the title's path, the clash
  // name), as the list's state holds them.
  std::map<std::string, Bytes> kept;
  // Files other rows of the list hold (in this session, or by a kept state of
  // another address): taken for this row.
  std::set<std::string> heldByOthers;
};

struct RowStartFound {
  std::string target;  // empty: the title's name and the clash name are both taken
  Bytes record;        // the row's own record of `target`; empty: it starts afresh
  // The file's size when it is complete on disk by that record (every byte counted
  // written, the ".part" gone, the file of that size there); else -1.
  std::int64_t completeSize = -1;
  // A regular file stood under the title's name: once the server's size is known
  // it is compared with the server's.
  bool stoodAtTitle = false;
  // With `record`, the ".part" it goes on writing, opened here (or why it could not
  // be), so that the resume on the window's thread touches no disk; null when not
  // asked for.
  std::shared_ptr<Result<engine::PartFile>> part;
  // Why a record found beside `target` was not the row's own (empty: none was, or it
  // was taken): the front end says the file starts afresh.
  std::string refused;
};

// Makes the download folder when it is missing; an entry of that name that is no
// folder is left alone (the program reported it at start). Blocks on the disk.
void makeDownloadFolder(const std::string& folder);

// Blocks on the disk: never on the window's thread. A record beside the target
// that is not the row's own is deleted when the row starts afresh, and temporaries
// a killed write of the record left are removed. With `engine`,
// the ".part" of a record found is opened for it (waiting first for a stopped task
// of the same file to end).
RowStartFound lookUpRowStart(const RowStartAsk& ask, engine::Download* engine = nullptr);

}  // namespace mvgrab::download
