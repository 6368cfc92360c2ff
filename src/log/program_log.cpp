#include "log/program_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace mvgrab::log {
namespace {

struct LogFile {
  std::once_flag opened;
  std::mutex mutex;  // one line at a time
  int fd = -1;
};

LogFile& logFile() {
  static LogFile* file = new LogFile;  // used until the process ends
  return *file;
}

// The log is taken only as a regular file of this user. Opened without blocking:
// a FIFO with no reader would otherwise hold the first thread that logs (the
// window's) for good; a file of another user would get our addresses appended.
int openLog(const std::string& path) {
  if (path.empty()) return -1;
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  struct stat info {};
  if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
    return fd;
  }
  if (fd >= 0) ::close(fd);
  std::fprintf(stderr, "MVGRAB_LOG: %s is not a regular file of this user; nothing is logged.\n",
               path.c_str());
  return -1;
}

int fd() {
  LogFile& file = logFile();
  std::call_once(file.opened, [&] {
    const char* path = std::getenv("MVGRAB_LOG");
    file.fd = openLog(path ? path : "");
  });
  return file.fd;
}

std::string timeStamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(millis));
  return text;
}

}  // namespace

bool enabled() { return fd() >= 0; }

void write(std::string_view source, std::string_view line) {
  if (!enabled()) return;
  std::string text = timeStamp();
  text += ' ';
  text += source;
  text += ": ";
  for (char c : line) text += (c == '\r' || c == '\n') ? ' ' : c;
  text += '\n';
  std::lock_guard lock(logFile().mutex);
  // One write per line: O_APPEND keeps lines of several processes whole.
  (void)!::write(fd(), text.data(), text.size());
}

void useFileForTesting(const std::string& path) {
  fd();  // settle the once-only opening first
  LogFile& file = logFile();
  std::lock_guard lock(file.mutex);
  if (file.fd >= 0) ::close(file.fd);
  file.fd = openLog(path);
}

}  // namespace mvgrab::log
