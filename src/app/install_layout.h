#pragma once
// Where the program's own files lie. A portable copy (and the build tree) keeps the
// README and the user guide beside the program file; an installed copy lies in
// <prefix>/bin with both in <prefix>/share/doc/mvgrab.

#include <string>

namespace mvgrab {

// The README the contact action opens: the installed one
// (<prefix>/share/doc/mvgrab/README.md) for an installed copy, else the one beside
// the program.
std::string readmeFile(const std::string& programFolder);

// The user guide in Chinese that "?" on "关于" opens, found as the README is:
// <prefix>/share/doc/mvgrab/user_guide.md for an installed copy, else beside the program.
std::string userGuideFile(const std::string& programFolder);

// True when the program lies in an installed prefix (no README beside it, one in
// ../share/doc/mvgrab): such a copy never keeps its data beside the program, even
// when the folder happens to be writable (root running /usr/bin/mvgrab).
bool isInstalledCopy(const std::string& programFolder);

}  // namespace mvgrab
