#pragma once
// The scratch file that holds the last video-info answer between its download
// and the reads of its file addresses.
//
// A fixed name in a temporary folder shared by all users would let another user
// plant a link there and redirect our write to a file of their choosing, so the
// file lives in a folder of our own ("<temp>/mvgrab-<uid>", mode 0700) and is never
// opened through a symbolic link.

#include <cstdint>

#include "text/text.h"

namespace mvgrab::resolver {

// "<temp>/mvgrab-<uid>", where <temp> is $TMPDIR (else /tmp); created with mode 0700
// when missing. Empty when the folder cannot be made or is not safe to use: a
// symbolic link, not a directory, owned by another user, or open to others.
Text scratchFolder();
// scratchFolder() + "/temp-<process id>.dat", this process's own; empty when the
// folder is refused.
Text scratchFilePath();

// Creates or truncates the file (mode 0600) and writes the bytes whole, never
// through a symbolic link. False when the file cannot be opened or fully written.
bool writeScratchFile(const Text& path, const Bytes& bytes);
// The whole file; empty when it is missing, unreadable or a symbolic link.
Bytes readScratchFile(const Text& path);
// Up to `count` bytes from the 0-based `offset`, with the same refusals.
Bytes readScratchSpan(const Text& path, std::int64_t offset, std::int64_t count);

}  // namespace mvgrab::resolver
