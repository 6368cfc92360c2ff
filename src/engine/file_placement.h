#pragma once
// Puts a finished ".part" file under its final name without ever replacing an
// existing entry, and makes that rename durable.

#include <string>

namespace mvgrab::engine {

// Renames `from` to `to` unless an entry named `to` exists (an empty placeholder
// that this function made and a crash left there does not count). Returns 0, or
// the errno of the failure (EEXIST when `to` exists).
int renameWithoutReplacing(const std::string& from, const std::string& to);

// Flushes the folder that holds `path`, so that a rename in it survives a crash.
void syncFolderOf(const std::string& path);

}  // namespace mvgrab::engine
