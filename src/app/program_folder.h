#pragma once
// The program folder: the folder that holds the program file, without a trailing
// separator. Every subsystem appends names beginning with "/" to it ("/data/...",
// "/mv/"), so relative places never depend on where the program was started from.

#include <string>

namespace mvgrab {

// A file-system path (the bytes the system gives, UTF-8 on Linux). Taken once
// from /proc/self/exe; safe to call from any thread.
std::string programFolder();

// Makes the program folder the process's current directory; false when it cannot.
bool enterProgramFolder();

// Points the program at another folder (a test's temporary program folder).
void setProgramFolder(std::string folder);

}  // namespace mvgrab
