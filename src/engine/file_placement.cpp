#include "engine/file_placement.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mvgrab::engine {
namespace {

// For a file system that knows neither RENAME_NOREPLACE nor hard links (FUSE
// daemons without rename2, some 9p and shared-folder mounts): the final name is
// reserved by creating an empty file there exclusively, and the ".part" is renamed
// over that placeholder, which is ours; an existing entry refuses the creation.
int renameOverPlaceholder(const std::string& from, const std::string& to) {
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  struct stat made {};
  const bool known = ::fstat(fd, &made) == 0;
  ::close(fd);
  // Renamed over only while the name still holds our empty placeholder.
  struct stat now {};
  if (!known || ::lstat(to.c_str(), &now) != 0 || now.st_dev != made.st_dev ||
      now.st_ino != made.st_ino || now.st_size != 0) {
    return EEXIST;
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int error = errno;
    ::unlink(to.c_str());
    return error;
  }
  return 0;
}

}  // namespace

int renameWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without RENAME_NOREPLACE: a hard link is refused just the same
  // when the name exists.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  return renameOverPlaceholder(from, to);
}

void syncFolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace mvgrab::engine
