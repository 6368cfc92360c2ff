#pragma once
// Reading and writing the whole files of the folder data/.
//
// Whatever stands at those names (a folder, a FIFO, a file without read access, a
// file past 256 MiB) the program never stops or hangs on it: an entry that is not a
// readable regular file of a sane size reads as missing, is reported and is moved
// aside ("<name>.unreadable"), never deleted or written over; a write goes through a
// temporary file renamed over the old one, the folder synced after, so a crash
// mid-write never leaves half a file, and temporaries a crash left are removed at
// the next start.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/result.h"
#include "text/text.h"

namespace mvgrab::download {

// Larger data files are refused unread: no list or state of ours comes near it.
inline constexpr std::int64_t kLargestDataFile = std::int64_t{256} << 20;

// The whole file; empty bytes when it is missing. Something standing there that
// is not a readable regular file (or one larger than kLargestDataFile) is a
// failure whose reason names it.
Result<Bytes> readDataFile(const std::string& path);
// The same; an entry that cannot be read is then renamed to "<path>.unreadable"
// (".unreadable.2" ... when that is taken), so that no later save deletes or
// replaces it. The failure's reason says where it went.
Result<Bytes> readDataFileOrSetAside(const std::string& path);
// The file a piece at a time, each piece given to `take` as it is read, so that a
// long file is never held whole; no piece for a missing file. Fails as readDataFile
// does: the pieces given before a failure are then not the whole file.
using PieceAction = std::function<void(std::span<const std::uint8_t> piece)>;
Status readDataFileInPieces(const std::string& path, const PieceAction& take);
// The same; an entry that cannot be read is moved aside as readDataFileOrSetAside
// does.
Status readDataFileInPiecesOrSetAside(const std::string& path, const PieceAction& take);
// The message box text for an entry readDataFileOrSetAside() could not read.
Text unreadableNotice(const std::string& path, const Status& why);
// Removes the temporary files writeFileAtomically() leaves when the process ends
// mid-write ("download.dat.XXXXXX", "temp.dat.XXXXXX") from `dataFolder`. Only
// while this process holds the data folder's instance lock.
void removeLeftoverTemporaries(const std::string& dataFolder);
// The whole file; empty bytes when it is missing or unreadable.
Bytes readWholeFile(const std::string& path);
// Writes a whole file through a temporary file in the same folder, made durable,
// then renamed over the old one, and the folder synced so the rename lasts too. On failure the old
// file stays; the reason names the step that failed and the system's error.
Status writeFileAtomically(const std::string& path, const Bytes& bytes);

// The list file's bytes as text: a zero byte ends only its own line, so the lines
// after it are still read.
Text listTextOf(std::span<const std::uint8_t> bytes);

}  // namespace mvgrab::download
