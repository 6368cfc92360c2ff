#pragma once
// One file of a row, fetched by the run the window uses too (download::runFile):
// the engine writes "<name>.part" and its state is kept beside it in
// "<name>.part.state", durably, every second while bytes arrive, when the task
// fails and when it is interrupted; either front end resumes from it. A file
// standing under the name is skipped only when its bytes are the server's;
// another file there stays and the download takes the clash name.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "archive/download_archive.h"
#include "cli/file_rows.h"
#include "cli/progress_printer.h"

namespace mvgrab::cli {

struct DownloadSettings {
  std::string folder;
  int connections = 4;
  std::int64_t maxBytesPerSecond = 0;
  std::string proxy;                               // empty: the environment's proxy variables
  std::shared_ptr<const std::string> authorities;  // null: the system's
  std::int64_t lowestBytesPerSecond = 1024;        // 0: no lowest speed
  int lowestSpeedSeconds = 60;
};

enum class FileOutcome { finished, skipped, failed, interrupted };

// "<target>.part.state": where the state of the download of `target` is kept.
std::string statePathOf(const std::string& target);

// Downloads the row's file into `settings.folder`. Returns at once with
// `interrupted` when `interruption` is set while the task runs (its state written).
// A file finished, or found there already, is remembered in `archive` (when given).
FileOutcome downloadFile(const FileRow& row, const DownloadSettings& settings,
                         ProgressPrinter& printer, const std::atomic<bool>& interruption,
                         archive::DownloadArchive* archive = nullptr);

}  // namespace mvgrab::cli
