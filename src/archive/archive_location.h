#pragma once
// Where the archive's database lies: in the data folder, beside the list of
// unfinished downloads (data/ for a portable copy, $XDG_DATA_HOME/mvgrab/ installed).

#include <string>

namespace mvgrab::archive {

inline std::string archivePathIn(const std::string& dataFolder) {
  return dataFolder + "/archive.sqlite3";
}

}  // namespace mvgrab::archive
