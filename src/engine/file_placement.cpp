#include "engine/file_placement.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mvgrab::engine {
namespace {

// The mode of the placeholder below: no permission at all, which no other program
// gives the empty files it makes. A placeholder left by a crash between its
// creation and the rename over it is known by it (with its owner, its size and its
// single link) and renamed over by the next completion.
constexpr mode_t kPlaceholderMode = 0;

// True when `path` is an empty placeholder of ours: a regular file (not a link to
// one) of no bytes and no permission, with one name, owned by this user.
bool isOurPlaceholder(const struct stat& facts) {
  return S_ISREG(facts.st_mode) && facts.st_size == 0 &&
         (facts.st_mode & 07777) == kPlaceholderMode && facts.st_nlink == 1 &&
         facts.st_uid == ::geteuid();
}

bool isOurPlaceholder(const std::string& path) {
  struct stat facts {};
  return ::lstat(path.c_str(), &facts) == 0 && isOurPlaceholder(facts);
}

// Renames `from` over our placeholder at `to`; 0 or the errno.
int renameOverOurs(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// For a file system that knows neither RENAME_NOREPLACE nor hard links (FUSE
// daemons without rename2, some 9p and shared-folder mounts): the final name is
// reserved by creating an empty placeholder there exclusively, and the ".part" is
// renamed over that placeholder, which is ours; an existing entry refuses the
// creation unless it is a placeholder of ours that a crash left.
int renameOverPlaceholder(const std::string& from, const std::string& to) {
  const int fd =
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPlaceholderMode);
  if (fd < 0) {
    const int error = errno;
    if (error == EEXIST && isOurPlaceholder(to)) return renameOverOurs(from, to);
    return error;
  }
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
  // A placeholder of ours may stand there after a crash, also once the file system
  // (a mount that changed) knows no-replace renames.
  if (errno == EEXIST) return isOurPlaceholder(to) ? renameOverOurs(from, to) : EEXIST;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without RENAME_NOREPLACE: a hard link is refused just the same
  // when the name exists.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno == EEXIST) return isOurPlaceholder(to) ? renameOverOurs(from, to) : EEXIST;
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
