/*
 * Wraps one descriptor of a task's ".part" file. Both opens refuse symbolic links and non-regular
 * files, take an exclusive non-blocking flock, and only then truncate or check the size. After
 * that they clear the non-blocking flag. allocate only checks the free space and records the full
 * size, settle grows the file to that size, and close settles before closing. failed keeps errno
 * in m_errno so that failure can turn it into a Status; every sync adds to a process-wide counter.
 */
#include "engine/target_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/file_descriptor.h"
#include "engine/failure.h"

namespace mvgrab::engine {

// One counter for every TargetFile; only sync() raises it.
std::atomic<std::uint64_t> TargetFile::s_syncCalls{0};

TargetFile::~TargetFile() { close(); }

// The moved-from object keeps -1, so its destructor closes nothing.
TargetFile::TargetFile(TargetFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_fullSize(other.m_fullSize), m_errno(other.m_errno) {}

TargetFile& TargetFile::operator=(TargetFile&& other) noexcept {
  if (this != &other) {
    // Closes and settles this object's own file before taking the other's descriptor.
    close();
    m_fd = std::exchange(other.m_fd, -1);
    m_fullSize = other.m_fullSize;
    m_errno = other.m_errno;
  }
  return *this;
}

std::int64_t TargetFile::existingSize(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return -1;
  // lstat does not follow a link, so a symbolic link gives 0, not its target's size.
  return S_ISREG(info.st_mode) ? static_cast<std::int64_t>(info.st_size) : 0;
}

bool TargetFile::heldByAWriter(const std::string& path) {
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // Taken and let go at once: only whether someone else holds it counts.
  return ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// Must run right after the failing call, before anything else changes errno.
Status TargetFile::failed(FileError error) {
  m_errno = errno;
  return failure(error);
}

Status TargetFile::failure(FileError error) const {
  switch (error) {
    case FileError::noSpace:
      return Status(Cause::diskFull);
    case FileError::notRegular:
      return Status(Cause::partNotRegular);
    case FileError::wrongSize:
      return Status(Cause::partWrongSize);
    default:
      // Only these cases use the kept errno; the three above ignore it.
      return fileFailure(m_errno);
  }
}

Status TargetFile::lock() {
  if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) return {};
  // Kept before close() can change errno.
  const int error = errno;
  ::close(std::exchange(m_fd, -1));
  if (error == EWOULDBLOCK) return Status(Cause::partInUse);
  // Restored so that failed() records the flock error, not the close's.
  errno = error;
  return failed(FileError::cannotOpen);
}

Status TargetFile::openFresh(const std::string& path) {
  close();
  // Zero, so that settle() never grows a fresh file to a size left from an earlier file.
  m_fullSize = 0;
  // O_NONBLOCK: opening a FIFO planted under the name must not wait for a reader.
  // Truncated only once its lock is held: another writer's file stays as it is.
  m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (m_fd < 0) return failed(FileError::cannotCreate);
  struct stat info {};
  if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close();
    return failure(FileError::notRegular);
  }
  // A refused lock has already closed the descriptor and left the file untouched.
  if (Status locked = lock(); !locked) return locked;
  if (::ftruncate(m_fd, 0) != 0) {
    const Status failure = failed(FileError::cannotCreate);
    close();
    return failure;
  }
  ::fcntl(m_fd, F_SETFL, 0);
  return {};
}

// The duplicate shares the open file description that holds the flock, so the lock lasts until the
// caller closes it. The caller owns the returned descriptor.
int TargetFile::lockHolder() const { return m_fd < 0 ? -1 : ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0); }

Status TargetFile::openExisting(const std::string& path, std::int64_t expectedSize) {
  close();
  // Read too: a resume compares the bytes it goes on from with the server's.
  m_fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (m_fd < 0) return failed(FileError::cannotOpen);
  struct stat info {};
  if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close();
    return failure(FileError::notRegular);
  }
  if (Status locked = lock(); !locked) return locked;
  // Checked only once the lock is held, so a size another writer is changing is never judged.
  if (expectedSize >= 0 && info.st_size != expectedSize) {
    close();
    return failure(FileError::wrongSize);
  }
  ::fcntl(m_fd, F_SETFL, 0);
  m_fullSize = info.st_size;
  return {};
}

Status TargetFile::allocate(std::int64_t size) {
  if (m_fd < 0) {
    m_errno = EBADF;
    return failure(FileError::cannotOpen);
  }
  struct stat info {};
  struct statvfs space {};
  if (::fstat(m_fd, &info) != 0 || ::fstatvfs(m_fd, &space) != 0) {
    return failed(FileError::cannotAllocate);
  }
  // st_blocks counts 512-byte units, so blocks the file already has are not asked for twice. For
  // example, 10 MiB wanted with 4 MiB already in blocks needs 6 MiB free.
  const std::int64_t needed = size - static_cast<std::int64_t>(info.st_blocks) * 512;
  const auto available =
      static_cast<std::int64_t>(space.f_bavail) * static_cast<std::int64_t>(space.f_frsize);
  if (needed > available) return failure(FileError::noSpace);
  // A file that shrinks loses its old tail at once; one that grows gets its size
  // from settle(): copying received bytes into pages inside the file's size (a
  // sparse file made by ftruncate, or blocks reserved by posix_fallocate) costs the
  // kernel up to twice as long as appending them.
  if (info.st_size > size && ::ftruncate(m_fd, size) != 0) {
    return failed(FileError::cannotAllocate);
  }
  m_fullSize = size;
  return {};
}

bool TargetFile::settle() {
  struct stat info {};
  // Only grows the file; with m_fullSize 0 it does nothing.
  if (m_fd >= 0 && m_fullSize > 0 && ::fstat(m_fd, &info) == 0 && info.st_size < m_fullSize) {
    return ::ftruncate(m_fd, m_fullSize) == 0;
  }
  return false;
}

Status TargetFile::writeAt(const char* data, std::size_t size, std::int64_t offset) {
  while (size > 0) {
    const ssize_t written = ::pwrite(m_fd, data, size, offset);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return failed(FileError::writeFailed);
    // A pwrite that writes nothing counts as a full disk, so the loop cannot spin.
    if (written == 0) {
      errno = ENOSPC;
      return failed(FileError::writeFailed);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += written;
  }
  return {};
}

Status TargetFile::readAt(char* data, std::size_t size, std::int64_t offset) const {
  while (size > 0) {
    const ssize_t got = ::pread(m_fd, data, size, offset);
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 means the file ended before `size` bytes.
    if (got <= 0) {
      return got == 0 ? Status(Cause::fileShorter) : fileFailure(errno);
    }
    data += got;
    size -= static_cast<std::size_t>(got);
    offset += got;
  }
  return {};
}

void TargetFile::startWriteback() {
  // Offsets 0 and 0 mean the whole file; the result is not looked at.
  if (m_fd >= 0) ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

Status TargetFile::sync() {
  if (m_fd < 0) return Status(Cause::fileNotOpen);
  // Counted even when the sync fails.
  ++s_syncCalls;
  if (::fdatasync(m_fd) != 0) {
    m_errno = errno;
    return failure(FileError::syncFailed);
  }
  return {};
}

void TargetFile::close() {
  if (m_fd < 0) return;
  // Settles first, so a closed file always has its full size.
  settle();
  ::close(std::exchange(m_fd, -1));
}

}  // namespace mvgrab::engine
