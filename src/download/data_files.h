#pragma once
// Reading and writing the whole files of the folder data/.
//
// Whatever stands at those names (a folder, a FIFO, a file without read access)
// the program never stops or hangs on it: an entry that is not a readable regular
// file reads as missing and is reported; a write goes through a temporary file
// renamed over the old one, so a crash mid-write never leaves half a file.

#include <string>

#include "base/result.h"
#include "text/text.h"

namespace mvgrab::download {

// The whole file; empty bytes when it is missing. Something standing there that
// is not a readable regular file is a failure whose reason names it.
Result<Bytes> readDataFile(const std::string& path);
// The whole file; empty bytes when it is missing or unreadable.
Bytes readWholeFile(const std::string& path);
// Writes a whole file through a temporary file in the same folder, made durable,
// then renamed over the old one, and the folder synced so the rename lasts too. On failure the old
// file stays; the reason names the step that failed and the system's error.
Status writeFileAtomically(const std::string& path, const Bytes& bytes);

// The list file's bytes as text: a zero byte ends only its own line, so the lines
// after it are still read.
Text listTextOf(const Bytes& bytes);

}  // namespace mvgrab::download
