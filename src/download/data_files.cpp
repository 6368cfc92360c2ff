/*
 * Every reader goes through one loop that opens the entry non-blocking, accepts only a regular
 * file within kLargestDataFile and hands it out in 64 KiB pieces. The whole-file and piece readers
 * share that loop, and the set-aside variants rename a failing entry and put its new name into the
 * failure's reason. unreadableNotice finds that name again by the kMovedAside marker. A write runs
 * write, fchmod, fsync, close and rename in that order and stops at the first step that fails, and
 * removeLeftoverTemporaries deletes the mkstemp names such a write can leave.
 */
#include "download/data_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/file_placement.h"
#include "text/encoding.h"

namespace mvgrab::download {
namespace {

// The marker setAside puts into a reason and unreadableNotice searches for: the two must keep the
// same text.
constexpr char kMovedAside[] = " (moved aside to ";
// Names tried are ".unreadable", then ".unreadable.2" up to ".unreadable.9"; when all are taken
// the reason stays without a new name.
constexpr int kMostAsideNames = 9;

// Reads the file in pieces of up to 64 KiB: `sized` is told its size before the
// first, `take` gets each piece as it comes.
template <typename Sized, typename Take>
Status readPieces(const std::string& path, Sized sized, Take take) {
  const auto unreadable = [&path](const char* why) {
    return Status::failure(Cause::inItsOwnWords, "cannot read " + path + ": " + why);
  };
  // Non-blocking: opening a FIFO must not wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is no failure: the empty Status counts as success, so readDataFile returns
    // empty bytes.
    if (errno == ENOENT) return {};
    return unreadable(std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return unreadable("not a regular file");
  }
  if (st.st_size > kLargestDataFile) {
    ::close(fd);
    return unreadable("larger than 256 MiB");
  }
  sized(static_cast<std::size_t>(st.st_size));
  std::int64_t read = 0;
  std::uint8_t buffer[65536];
  for (;;) {
    // Checked before each read, so a file that grows after fstat is cut off once more than the
    // limit has come in.
    if (read > kLargestDataFile) {
      ::close(fd);  // it grew while read
      return unreadable("larger than 256 MiB");
    }
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A read broken by a signal is tried again rather than taken as a failure.
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return unreadable(std::strerror(error));
    }
    read += n;
    take(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return {};
}

// The entry that could not be read (`why`) renamed to "<path>.unreadable" (or the
// next free name); the failure then says where it went.
Status setAside(const std::string& path, const Status& why) {
  for (int n = 1; n <= kMostAsideNames; ++n) {
    const std::string aside = path + ".unreadable" + (n == 1 ? "" : "." + std::to_string(n));
    // RENAME_NOREPLACE makes a taken name fail with EEXIST instead of replacing an earlier
    // set-aside entry; any other error ends the search and keeps the first reason.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      return Status::failure(Cause::inItsOwnWords, why.reason() + kMovedAside + aside + ")");
    }
    if (errno != EEXIST) break;
  }
  return why;
}

}  // namespace

Result<Bytes> readDataFile(const std::string& path) {
  Bytes bytes;
  // Room for the whole file at once: a list grown by doubling would for a while
  // hold one and a half times its size twice over.
  Status read = readPieces(
      path, [&bytes](std::size_t size) { bytes.reserve(size); },
      [&bytes](std::span<const std::uint8_t> piece) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
      });
  // A failure is passed on as it is, and the bytes read before it are dropped.
  if (!read) return read;
  return bytes;
}

Status readDataFileInPieces(const std::string& path, const PieceAction& take) {
  return readPieces(
      path, [](std::size_t) {}, take);
}

Result<Bytes> readDataFileOrSetAside(const std::string& path) {
  Result<Bytes> read = readDataFile(path);
  if (read) return read;
  return setAside(path, read.status());
}

Status readDataFileInPiecesOrSetAside(const std::string& path, const PieceAction& take) {
  const Status read = readDataFileInPieces(path, take);
  return read ? read : setAside(path, read);
}

Text unreadableNotice(const std::string& path, const Status& why) {
  const std::string reason = why.reason();
  const std::size_t at = reason.rfind(kMovedAside);
  if (at == std::string::npos) {
    return text::cp936("无法读取") + text::utf8ToCp936(path) + text::cp936("，已跳过它继续运行。");
  }
  const std::size_t from = at + std::strlen(kMovedAside);
  // The name lies between the marker and the ")" setAside appends, hence the one character less;
  // rfind takes the last marker in the reason.
  const std::string aside = reason.substr(from, reason.size() - from - 1);
  return text::cp936("无法读取") + text::utf8ToCp936(path) + text::cp936("，已将它改名为") +
         text::utf8ToCp936(aside) + text::cp936("保留，跳过它继续运行。");
}

void removeLeftoverTemporaries(const std::string& dataFolder) {
  DIR* folder = ::opendir(dataFolder.c_str());
  if (folder == nullptr) return;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    for (const std::string_view base : {"download.dat.", "temp.dat."}) {
      // Only the six characters mkstemp puts in place of "XXXXXX", all letters or digits (as in
      // "download.dat.a1B2c3"), mark one of ours.
      if (!name.starts_with(base) || name.size() != base.size() + 6) continue;
      const std::string_view suffix = name.substr(base.size());
      const bool ours = std::all_of(suffix.begin(), suffix.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      });
      struct stat info {};
      // With AT_SYMLINK_NOFOLLOW and S_ISREG, a symbolic link or a folder of such a name is left
      // where it is.
      if (ours && ::fstatat(::dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(info.st_mode)) {
        ::unlinkat(::dirfd(folder), entry->d_name, 0);
      }
    }
  }
  ::closedir(folder);
}

Bytes readWholeFile(const std::string& path) { return readDataFile(path).valueOr({}); }

Status writeFileAtomically(const std::string& path, const Bytes& bytes) {
  const auto failed = [&path](const char* step, int error) {
    return Status::failure(Cause::inItsOwnWords,
                           std::string(step) + " " + path + ": " + std::strerror(error));
  };
  std::string temp = path + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return failed("cannot create a temporary file for", errno);
  const char* step = nullptr;
  int error = 0;
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      step = "cannot write";
      error = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Only the first failing step is named: close still runs after an earlier failure so the
  // descriptor is released, but its error does not replace that step's.
  if (!step && ::fchmod(fd, 0644) != 0) step = "cannot set the permissions of", error = errno;
  if (!step && ::fsync(fd) != 0) step = "cannot sync", error = errno;
  if (::close(fd) != 0 && !step) step = "cannot close", error = errno;
  if (!step && ::rename(temp.c_str(), path.c_str()) != 0)
    step = "cannot rename over", error = errno;
  if (!step) {
    engine::syncFolderOf(path);  // the rename itself survives a crash
    return {};
  }
  ::unlink(temp.c_str());
  return failed(step, error);
}

Text listTextOf(std::span<const std::uint8_t> bytes) {
  Text list;
  list.reserve(bytes.size());
  // For example "a\0b\nc" gives "a\nc": the zero starts the skipping, and the newline ends it and
  // is kept.
  bool skipping = false;  // from a zero byte to the end of its line
  for (std::uint8_t byte : bytes) {
    if (byte == '\r' || byte == '\n') skipping = false;
    if (byte == 0) skipping = true;
    if (!skipping) list.push_back(static_cast<char>(byte));
  }
  return list;
}

}  // namespace mvgrab::download
