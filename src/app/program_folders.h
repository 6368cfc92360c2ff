#pragma once
// Where MVGrab keeps its data (the list of unfinished downloads, the task state, the
// lock of the running copy) and where it saves downloaded files.
//
// A portable copy whose folder is writable keeps both beside the program ("data" and
// "mv"), as it always has. Otherwise (an installed copy) data goes to
// $XDG_DATA_HOME/mvgrab (default ~/.local/share/mvgrab) and files to the user's
// download folder + "/MVGrab".

#include <string>

namespace mvgrab {

struct ProgramFolders {
  std::string dataFolder;      // holds download.dat and temp.dat
  std::string downloadFolder;  // downloaded files
  bool portable = false;
};

// Chooses the folders from the program folder and the environment (HOME,
// XDG_DATA_HOME, `xdg-user-dir DOWNLOAD`). Portable when the program folder is
// writable and is not an installed copy.
ProgramFolders chooseProgramFolders(const std::string& programFolder);
// The same with the program folder's writability given (tests: root may write
// anywhere, so a read-only folder cannot show the other case).
ProgramFolders chooseProgramFolders(const std::string& programFolder, bool programFolderWritable);

// The data folder alone, by the same rule, without asking for the download folder
// (mvgrab-cli finds the window's archive of finished files there).
std::string chooseDataFolder(const std::string& programFolder);

// Creates the data folder when it is missing and checks both folders. Returns the
// message to show the user (UTF-8, one line per unusable folder), or empty.
std::string prepareProgramFolders(const ProgramFolders& folders);

// The folders chosen at start-up, for every part of the program; set once, before
// other threads start. Until then: the portable folders of the program folder.
void setChosenProgramFolders(ProgramFolders folders);
ProgramFolders chosenProgramFolders();

}  // namespace mvgrab
