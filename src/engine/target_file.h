#pragma once
// The task's local ".part" file: opened afresh or reopened (never through a
// symbolic link, never anything but a regular file), given its full size,
// written at offsets, made durable. A failure's reason is in the program's words.
//
// Whoever writes a ".part" holds an exclusive lock (flock) on it while it is open:
// the window and mvgrab-cli, or two of either, never write one file at once. A
// second writer is refused (Cause::partInUse) before it changes a byte: a fresh
// open truncates only once the lock is held.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.h"

namespace mvgrab::engine {

class TargetFile {
 public:
  TargetFile() = default;
  ~TargetFile();
  TargetFile(TargetFile&& other) noexcept;
  TargetFile& operator=(TargetFile&& other) noexcept;
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  // Size of whatever exists at path (0 for anything but a regular file); -1 when
  // nothing does.
  static std::int64_t existingSize(const std::string& path);
  // True when a writer (of this process or another) holds the lock of the file at
  // `path`: whatever stands beside it (its record) is that writer's to change.
  static bool heldByAWriter(const std::string& path);

  // Creates the file, or reuses it truncated to nothing; refused (untouched) while
  // another writer holds its lock.
  Status openFresh(const std::string& path);
  // Reopens the file of a stopped task; its size must be the recorded one
  // (-1: any size). Refused while another writer holds its lock.
  Status openExisting(const std::string& path, std::int64_t expectedSize);
  // Another descriptor of the open file, which holds its lock after close() until
  // it is closed itself (the finished file keeps it until it has its final name);
  // -1 when the file is not open.
  int lockHolder() const;
  // Makes `size` the file's full size; refused when the file system has not the
  // room. The file reaches that size while it is written, and at the latest on
  // settle() or close().
  Status allocate(std::int64_t size);
  // Extends the file to its full size now (before its state is recorded); true
  // when the size changed.
  bool settle();
  Status writeAt(const char* data, std::size_t size, std::int64_t offset);
  // Reads exactly `size` bytes at `offset` (bytes written earlier, to compare them).
  Status readAt(char* data, std::size_t size, std::int64_t offset) const;
  // Asks the kernel to start writing the file's dirty pages to the disk, without
  // waiting, so that a later sync() finds little left to do.
  void startWriteback();
  // fdatasync: every byte written so far survives a crash. Refused when the
  // file is not open.
  Status sync();
  void close();
  bool isOpen() const { return m_fd >= 0; }

  // How many times any file was synced in this process (tests observe it).
  static std::uint64_t syncCalls() { return s_syncCalls.load(); }

 private:
  enum class FileError {
    cannotCreate,
    cannotOpen,
    notRegular,
    wrongSize,
    cannotAllocate,
    noSpace,
    writeFailed,
    syncFailed
  };
  // Takes the open file's lock; when another writer holds it, closes the file and
  // says so.
  Status lock();
  // Keeps errno for the reason.
  Status failed(FileError error);
  Status failure(FileError error) const;

  int m_fd = -1;
  std::int64_t m_fullSize = 0;
  int m_errno = 0;
  static std::atomic<std::uint64_t> s_syncCalls;
};

}  // namespace mvgrab::engine
