#pragma once
// The task's local file: created new (an existing file is never truncated), given
// its full size, written at offsets.

#include <cstddef>
#include <cstdint>
#include <string>

namespace mvgrab::engine {

enum class FileError {
  none,
  exists,
  cannotCreate,
  cannotOpen,
  wrongSize,
  cannotAllocate,
  noSpace,
  writeFailed
};

class TargetFile {
 public:
  TargetFile() = default;
  ~TargetFile();
  TargetFile(TargetFile&& other) noexcept;
  TargetFile& operator=(TargetFile&& other) noexcept;
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  // Size of whatever exists at path; -1 when nothing does.
  static std::int64_t existingSize(const std::string& path);

  FileError createNew(const std::string& path);
  // Reopens our own file of a stopped task; its size must be the recorded one
  // (-1: any size).
  FileError openExisting(const std::string& path, std::int64_t expectedSize);
  // Makes `size` the file's full size; refused when the file system has not the
  // room. The file reaches that size while it is written, and at the latest on
  // settle() or close().
  FileError allocate(std::int64_t size);
  // Extends the file to its full size now (before its state is recorded).
  void settle();
  FileError writeAt(const char* data, std::size_t size, std::int64_t offset);
  void sync();
  void close();
  bool isOpen() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
  std::int64_t m_fullSize = 0;
};

const char* describe(FileError error);

}  // namespace mvgrab::engine
