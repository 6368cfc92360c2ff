// Runs the program's first start-up step and prints what it left: the program
// folder, then the current directory, one per line.

#include <cstdio>
#include <filesystem>

#include "app/program_folder.h"

int main() {
  bool entered = mvgrab::enterProgramFolder();
  std::printf("%s\n%s\n%s\n", mvgrab::programFolder().c_str(),
              std::filesystem::current_path().c_str(), entered ? "entered" : "not entered");
  return 0;
}
