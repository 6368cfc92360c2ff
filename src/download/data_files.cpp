#include "download/data_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/file_placement.h"

namespace mvgrab::download {

Result<Bytes> readDataFile(const std::string& path) {
  const auto unreadable = [&path](const char* why) {
    return Status::failure(ErrorKind::fileSystem, "cannot read " + path + ": " + why);
  };
  // Non-blocking: opening a FIFO must not wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Bytes{};
    return unreadable(std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return unreadable("not a regular file");
  }
  Bytes bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return unreadable(std::strerror(error));
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return bytes;
}

Bytes readWholeFile(const std::string& path) { return readDataFile(path).valueOr({}); }

Status writeFileAtomically(const std::string& path, const Bytes& bytes) {
  const auto failed = [&path](const char* step, int error) {
    return Status::failure(
        error == ENOSPC || error == EDQUOT ? ErrorKind::noSpace : ErrorKind::fileSystem,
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
  if (!step && ::fchmod(fd, 0644) != 0) step = "cannot set the permissions of", error = errno;
  if (!step && ::fsync(fd) != 0) step = "cannot sync", error = errno;
  if (::close(fd) != 0 && !step) step = "cannot close", error = errno;
  if (!step && ::rename(temp.c_str(), path.c_str()) != 0)
    step = "cannot rename over", error = errno;
  if (!step) {
    // The rename itself lasts only once the folder that holds it is on disk.
    engine::syncFolderOf(path);
    return {};
  }
  ::unlink(temp.c_str());
  return failed(step, error);
}

Text listTextOf(const Bytes& bytes) {
  Text list;
  list.reserve(bytes.size());
  bool skipping = false;  // from a zero byte to the end of its line
  for (std::uint8_t byte : bytes) {
    if (byte == '\r' || byte == '\n') skipping = false;
    if (byte == 0) skipping = true;
    if (!skipping) list.push_back(static_cast<char>(byte));
  }
  return list;
}

}  // namespace mvgrab::download
