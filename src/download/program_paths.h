#pragma once
// The places on disk the download subsystem uses: the data folder with the list of
// unfinished downloads and the task state, and the folder the files go to.

#include <string>

namespace mvgrab::download {

struct ProgramPaths {
  std::string dataFolder;      // holds download.dat and temp.dat
  std::string downloadFolder;  // the downloaded files

  // Both beside the program: "data" and "mv".
  static ProgramPaths beside(const std::string& programFolder) {
    return {programFolder + "/data", programFolder + "/mv"};
  }
  std::string listFile() const { return dataFolder + "/download.dat"; }
  std::string stateFile() const { return dataFolder + "/temp.dat"; }
};

}  // namespace mvgrab::download
