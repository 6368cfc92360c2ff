#pragma once
// The opt-in program log: when MVGRAB_LOG names a file, the engine's log lines,
// every web request (address, status, time) and every failure are appended to it,
// one line each, with the time and the part of the program that wrote it.
//
// Without MVGRAB_LOG nothing is written, and callers check enabled() first so no
// line is even formatted.

#include <string>
#include <string_view>

namespace mvgrab::log {

// True when MVGRAB_LOG named a file that could be opened (checked once).
bool enabled();
// Appends "<local time> <source>: <line>" to the log; does nothing when disabled.
// Safe from any thread; line breaks inside `line` are written as spaces.
void write(std::string_view source, std::string_view line);

// Tests: opens `path` instead (empty: disabled), whatever MVGRAB_LOG says.
void useFileForTesting(const std::string& path);

}  // namespace mvgrab::log
