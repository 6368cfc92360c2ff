#include "resolver/scratch_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "base/file_descriptor.h"

namespace mvgrab::resolver {
namespace {

constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;

Text temporaryRoot() {
  const char* value = std::getenv("TMPDIR");
  return value != nullptr && *value != '\0' ? Text(value) : Text("/tmp");
}

// Reads until `count` bytes or the end of the file, from `offset` on.
Bytes readFrom(int fd, std::int64_t offset, std::int64_t count) {
  Bytes bytes;
  char buffer[65536];
  while (count > 0) {
    const auto wanted = static_cast<size_t>(std::min<std::int64_t>(count, sizeof buffer));
    const ssize_t got = ::pread(fd, buffer, wanted, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
    offset += got;
    count -= got;
  }
  return bytes;
}

}  // namespace

Text scratchFolder() {
  Text folder = temporaryRoot();
  if (folder.back() != '/') folder += '/';
  folder += "mvgrab-" + std::to_string(::geteuid());

  const bool created = ::mkdir(folder.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) return {};
  // O_NOFOLLOW refuses a link planted in place of the folder; the checks below run
  // on the folder actually opened, not on a name that could change meanwhile.
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return {};
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return {};
  }
  if ((info.st_mode & 07777) != 0700) {
    // A folder we just made may have lost bits to the umask; one found so is not ours to trust.
    if (!created || ::fchmod(fd.get(), 0700) != 0) return {};
  }
  return folder;
}

namespace {

// The files of copies that have ended (a process id that is no longer running),
// and the one shared file of earlier versions, removed once per process.
void removeLeftovers(const Text& folder) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    bool leftover = name == "temp.dat";
    if (name.starts_with("temp-") && name.ends_with(".dat")) {
      const std::string digits(name.substr(5, name.size() - 9));
      const bool number =
          !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
      leftover =
          number && digits.size() < 10 && ::kill(std::stoi(digits), 0) != 0 && errno == ESRCH;
    }
    if (leftover) ::unlinkat(::dirfd(listing), entry->d_name, 0);
  }
  ::closedir(listing);
}

}  // namespace

Text scratchFilePath() {
  const Text folder = scratchFolder();
  static std::once_flag tidied;
  if (!folder.empty()) std::call_once(tidied, [&folder] { removeLeftovers(folder); });
  // One file per process: two copies of the program (with other data folders, or
  // none) never read back each other's answers.
  return folder.empty() ? Text() : folder + "/temp-" + std::to_string(::getpid()) + ".dat";
}

bool writeScratchFile(const Text& path, const Bytes& bytes) {
  if (path.empty()) return false;
  FileDescriptor fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

Bytes readScratchFile(const Text& path) {
  if (path.empty()) return {};
  FileDescriptor fd(::open(path.c_str(), kReadFlags));
  if (!fd.valid()) return {};
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return readFrom(fd.get(), 0, info.st_size);
}

Bytes readScratchSpan(const Text& path, std::int64_t offset, std::int64_t count) {
  if (path.empty() || offset < 0 || count <= 0) return {};
  FileDescriptor fd(::open(path.c_str(), kReadFlags));
  if (!fd.valid()) return {};
  return readFrom(fd.get(), offset, count);
}

}  // namespace mvgrab::resolver
