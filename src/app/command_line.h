#pragma once
// The command line, read before Qt starts: --help and --version answer and end the
// program, an unknown option or a missing display ends it with exit code 2, and
// Qt's own options (-platform NAME, -style NAME, ...) are left for Qt.

#include <optional>

namespace mvgrab::app {

// Prints what the command line asks for (help and version on standard output,
// faults on standard error) and returns the exit code when the program ends here;
// nothing when the window is to start.
std::optional<int> answerCommandLine(int argc, char* argv[]);

}  // namespace mvgrab::app
