/*
 * Chooses the archive's path, the --download-archive file when one was given, else the archive in
 * the data folder chosen from where the program lies, and opens it, printing any notice it gives
 * on the error stream.
 */
#include "cli/archive_choice.h"

#include <cstdio>

#include "app/program_folder.h"
#include "app/program_folders.h"
#include "archive/archive_location.h"
#include "cli/printable.h"

namespace mvgrab::cli {

std::string archivePathFor(const CliOptions& options) {
  if (options.archiveFile) return *options.archiveFile;
  return archive::archivePathIn(chooseDataFolder(programFolder()));
}

std::unique_ptr<archive::DownloadArchive> openArchiveFor(const CliOptions& options) {
  auto opened = std::make_unique<archive::DownloadArchive>(archivePathFor(options));
  if (!opened->notice().empty())
    std::fprintf(stderr, "mvgrab-cli: %s\n", printable(opened->notice()).c_str());
  return opened;
}

}  // namespace mvgrab::cli
