/*
 * Gives the CLI the download folder the window would use, by checking for a file named "mvgrab"
 * beside this program and applying the window's folder rule.
 */
#include "cli/default_folder.h"

#include <filesystem>
#include <system_error>

#include "app/program_folder.h"
#include "app/program_folders.h"

namespace mvgrab::cli {

std::string windowDownloadFolder() {
  const std::string here = programFolder();
  std::error_code error;
  // An error while probing leaves the result false, so it counts as no window beside.
  const bool windowBeside = std::filesystem::is_regular_file(here + "/mvgrab", error);
  const ProgramFolders folders =
      windowBeside ? chooseProgramFolders(here) : chooseProgramFolders(here, false);
  return folders.downloadFolder;
}

}  // namespace mvgrab::cli
