#pragma once
// The command line, read before Qt starts: --help and --version answer and end the
// program, an unknown option, an argument that is not an MV, playlist or fan-club
// address, or a missing display ends it with exit code 2, and Qt's own options
// (-platform NAME, -style NAME, ...) are left for Qt.

#include <optional>
#include <string>
#include <vector>

namespace mvgrab::app {

struct CommandLine {
  std::optional<int> exitCode;         // set when the program ends here
  std::vector<std::string> addresses;  // to resolve in the window, in order
};

// Prints what the command line asks for (help and version on standard output,
// faults on standard error) and gives the exit code when the program ends here,
// else the addresses the window is to resolve.
CommandLine answerCommandLine(int argc, char* argv[]);

}  // namespace mvgrab::app
