#pragma once
// Reading a small file that must be a regular one (a settings file, a CA file):
// opened without blocking, so a FIFO or a device put in its place cannot hold the
// program up, and checked with fstat on the opened descriptor, so what is read is
// what was checked.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/result.h"

namespace mvgrab {

// The whole file at `path`, at most `limit` bytes of it: a missing file is
// fileMissing, anything but a regular file notRegularFile, a larger one largerThan.
inline Result<std::string> readRegularFile(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    return Status::failure(error == ENOENT ? Cause::fileMissing : Cause::systemError,
                           std::strerror(error));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status(Cause::notRegularFile);
  }
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      return Status::failure(Cause::systemError, std::strerror(error));
    }
    if (got == 0) break;
    if (content.size() + static_cast<std::size_t>(got) > limit) {
      ::close(fd);
      return Status::failure(Cause::largerThan, std::to_string(limit));
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

}  // namespace mvgrab
