#pragma once
// Where mvgrab-cli puts files when neither -P nor the settings file says: where the
// window puts them, by the window's own rule (app/program_folders.h), so both find
// the same files with default settings.

#include <string>

namespace mvgrab::cli {

// A window beside this program (a portable copy of both) decides by its folder:
// "mv" beside it when that folder is the window's own; else, as an installed
// window, the user's download folder + "/MVGrab".
std::string windowDownloadFolder();

}  // namespace mvgrab::cli
