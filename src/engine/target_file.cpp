#include "engine/target_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace mvgrab::engine {

TargetFile::~TargetFile() { close(); }

TargetFile::TargetFile(TargetFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

TargetFile& TargetFile::operator=(TargetFile&& other) noexcept {
  if (this != &other) {
    close();
    m_fd = std::exchange(other.m_fd, -1);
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
  return FileError::none;
}

FileError TargetFile::allocate(std::int64_t size) {
  if (m_fd < 0) return FileError::cannotOpen;
  if (::ftruncate(m_fd, size) != 0) return FileError::cannotAllocate;
  if (size == 0) return FileError::none;
  const int result = ::posix_fallocate(m_fd, 0, size);
  // File systems without allocation keep the sparse file of the right size.
  if (result != 0 && result != EOPNOTSUPP && result != EINVAL) return FileError::cannotAllocate;
  return FileError::none;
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
  if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
}

const char* describe(FileError error) {
  switch (error) {
    case FileError::none: return "no error";
    case FileError::exists: return "a file of that name exists";
    case FileError::cannotCreate: return "the local file cannot be created";
    case FileError::cannotOpen: return "the local file cannot be opened";
    case FileError::wrongSize: return "the local file does not have the recorded size";
    case FileError::cannotAllocate: return "the local file cannot be given its full size";
    case FileError::writeFailed: return "writing the local file failed";
  }
  return "file error";
}

}  // namespace mvgrab::engine
