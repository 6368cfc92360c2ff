#include "engine/target_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace mvgrab::engine {

TargetFile::~TargetFile() { close(); }

TargetFile::TargetFile(TargetFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_fullSize(other.m_fullSize) {}

TargetFile& TargetFile::operator=(TargetFile&& other) noexcept {
  if (this != &other) {
    close();
    m_fd = std::exchange(other.m_fd, -1);
    m_fullSize = other.m_fullSize;
  }
  return *this;
}

std::int64_t TargetFile::existingSize(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return -1;
  return S_ISREG(info.st_mode) ? static_cast<std::int64_t>(info.st_size) : 0;
}

FileError TargetFile::createNew(const std::string& path) {
  close();
  m_fullSize = 0;
  m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (m_fd >= 0) return FileError::none;
  return errno == EEXIST ? FileError::exists : FileError::cannotCreate;
}

FileError TargetFile::openExisting(const std::string& path, std::int64_t expectedSize) {
  close();
  m_fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (m_fd < 0) return FileError::cannotOpen;
  struct stat info {};
  if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close();
    return FileError::cannotOpen;
  }
  if (expectedSize >= 0 && info.st_size != expectedSize) {
    close();
    return FileError::wrongSize;
  }
  m_fullSize = info.st_size;
  return FileError::none;
}

FileError TargetFile::allocate(std::int64_t size) {
  if (m_fd < 0) return FileError::cannotOpen;
  struct stat info {};
  struct statvfs space {};
  if (::fstat(m_fd, &info) != 0 || ::fstatvfs(m_fd, &space) != 0) return FileError::cannotAllocate;
  const std::int64_t needed = size - static_cast<std::int64_t>(info.st_blocks) * 512;
  const auto available =
      static_cast<std::int64_t>(space.f_bavail) * static_cast<std::int64_t>(space.f_frsize);
  if (needed > available) return FileError::noSpace;
  // A file that shrinks loses its old tail at once; one that grows gets its size
  // from settle(): copying received bytes into pages inside the file's size (a
  // sparse file made by ftruncate, or blocks reserved by posix_fallocate) costs the
  // kernel up to twice as long as appending them.
  if (info.st_size > size && ::ftruncate(m_fd, size) != 0) return FileError::cannotAllocate;
  m_fullSize = size;
  return FileError::none;
}

void TargetFile::settle() {
  struct stat info {};
  if (m_fd >= 0 && m_fullSize > 0 && ::fstat(m_fd, &info) == 0 && info.st_size < m_fullSize) {
    [[maybe_unused]] const int ignored = ::ftruncate(m_fd, m_fullSize);
  }
}

FileError TargetFile::writeAt(const char* data, std::size_t size, std::int64_t offset) {
  while (size > 0) {
    const ssize_t written = ::pwrite(m_fd, data, size, offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return FileError::writeFailed;
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += written;
  }
  return FileError::none;
}

void TargetFile::sync() {
  if (m_fd >= 0) ::fdatasync(m_fd);
}

void TargetFile::close() {
  if (m_fd < 0) return;
  settle();
  ::close(std::exchange(m_fd, -1));
}

const char* describe(FileError error) {
  switch (error) {
    case FileError::none:
      return "no error";
    case FileError::exists:
      return "a file of that name exists";
    case FileError::cannotCreate:
      return "the local file cannot be created";
    case FileError::cannotOpen:
      return "the local file cannot be opened";
    case FileError::wrongSize:
      return "the local file does not have the recorded size";
    case FileError::cannotAllocate:
      return "the local file cannot be given its full size";
    case FileError::noSpace:
      return "not enough free space for the local file";
    case FileError::writeFailed:
      return "writing the local file failed";
  }
  return "file error";
}

}  // namespace mvgrab::engine
