// See fault_shim.h. Each wrapped call looks up the C library's own function once
// and calls it unless the test asked for a failure.

#include "support/fault_shim.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// -1: not set yet, read from the environment at first use.
std::atomic<int> g_fdatasync{-1};
// g_renameat2, g_link and g_hang start unset like g_fdatasync. setting() fills each from its
// environment variable when the wrapped call first needs it, and a setter called before then keeps
// its value.
std::atomic<int> g_renameat2{-1};
std::atomic<int> g_link{-1};
std::atomic<int> g_hang{-1};
// The rest start at 0 and read no environment: holds and failures change only through the calls
// below, and the counters only grow, since nothing resets them.
std::atomic<int> g_threads{0};
std::atomic<int> g_hung{0};
std::atomic<int> g_folderSyncs{0};
std::atomic<int> g_holdSync{0};
std::atomic<int> g_heldSyncs{0};
std::atomic<int> g_holdWrite{0};
std::atomic<int> g_heldWrites{0};
std::atomic<int> g_holdLstat{0};
std::atomic<int> g_heldLstats{0};
std::atomic<int> g_holdPartOpens{0};
std::atomic<int> g_heldPartOpens{0};
std::atomic<int> g_renameFailure{0};
char g_renameSuffix[64] = {};  // written only while g_renameFailure is 0

// A ".part" file is opened while the hold is on: the call waits until it is off.
void waitWhilePartOpensHeld(const char* path) {
  // With no hold on, this costs one atomic load; the length test keeps the comparison inside the
  // string, e.g. "a.part" compares from offset 1.
  if (g_holdPartOpens.load() == 0 || path == nullptr) return;
  const std::size_t length = std::strlen(path);
  if (length < 5 || std::strcmp(path + length - 5, ".part") != 0) return;
  // Counted before waiting, so a test that polls the count knows a call is parked before it
  // releases the hold.
  ++g_heldPartOpens;
  while (g_holdPartOpens.load() != 0) ::usleep(10000);
}

// The mode an open() call passes after its flags, when they create a file.
mode_t modeOf(int flags, va_list arguments) {
  // A third argument exists only when the flags create a file. O_TMPFILE is compared as a whole
  // because it includes the O_DIRECTORY bit, so a plain directory open does not count.
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

void waitWhileLstatHeld() {
  if (g_holdLstat.load() == 0) return;
  ++g_heldLstats;
  while (g_holdLstat.load() != 0) ::usleep(10000);
}

// Returns a stored value at once; otherwise it parses the variable with atoi (unset or non-numeric
// gives 0) and stores it only if the atomic still holds -1, so a concurrent setter wins. E.g.
// MVGRAB_SHIM_LINK=18 makes every later link() fail with 18, and later changes to the environment
// are not seen.
int setting(std::atomic<int>& value, const char* variable) {
  int v = value.load();
  if (v >= 0) return v;
  const char* text = std::getenv(variable);
  const int read = text != nullptr ? std::atoi(text) : 0;
  value.compare_exchange_strong(v, read);
  return value.load();
}

template <typename F>
F next(const char* name) {
  // RTLD_NEXT yields the next definition after this library, so each wrapper reaches the C
  // library's function rather than itself.
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

void mvgrab_shim_fail_fdatasync(int errnoValue) { g_fdatasync = errnoValue; }
void mvgrab_shim_hold_fdatasync(int on) { g_holdSync = on ? 1 : 0; }
int mvgrab_shim_held_fdatasyncs(void) { return g_heldSyncs.load(); }
void mvgrab_shim_hold_pwrite(int on) { g_holdWrite = on ? 1 : 0; }
int mvgrab_shim_held_pwrites(void) { return g_heldWrites.load(); }
void mvgrab_shim_fail_renameat2(int errnoValue) { g_renameat2 = errnoValue; }
void mvgrab_shim_fail_rename_to(const char* suffix, int errnoValue) {
  // The failure is switched off first and stored last, so rename() never matches against a
  // half-copied suffix. The buffer starts zeroed and strncpy writes at most 63 bytes, leaving the
  // last byte as the terminator.
  g_renameFailure = 0;
  if (suffix == nullptr || errnoValue == 0) return;
  std::strncpy(g_renameSuffix, suffix, sizeof g_renameSuffix - 1);
  g_renameFailure = errnoValue;
}
void mvgrab_shim_fail_link(int errnoValue) { g_link = errnoValue; }
void mvgrab_shim_fail_thread_creation(int errnoValue) { g_threads = errnoValue; }
void mvgrab_shim_hang_lookups(int on) { g_hang = on ? 1 : 0; }
int mvgrab_shim_hung_lookups(void) { return g_hung.load(); }
int mvgrab_shim_folder_syncs(void) { return g_folderSyncs.load(); }
void mvgrab_shim_hold_lstat(int on) { g_holdLstat = on ? 1 : 0; }
int mvgrab_shim_held_lstats(void) { return g_heldLstats.load(); }

void mvgrab_shim_hold_part_opens(int on) { g_holdPartOpens = on ? 1 : 0; }
int mvgrab_shim_held_part_opens(void) { return g_heldPartOpens.load(); }

int open(const char* path, int flags, ...) {
  // Looked up once, on the first call, as a function-local static. The mode is always forwarded;
  // it is 0 when no file is created, and the real open ignores it then.
  static const auto real = next<int (*)(const char*, int, ...)>("open");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  waitWhilePartOpensHeld(path);
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  static const auto real = next<int (*)(const char*, int, ...)>("open64");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  waitWhilePartOpensHeld(path);
  return real(path, flags, mode);
}

int lstat(const char* path, struct stat* info) {
  static const auto real = next<int (*)(const char*, struct stat*)>("lstat");
  waitWhileLstatHeld();
  return real(path, info);
}

int lstat64(const char* path, struct stat64* info) {
  static const auto real = next<int (*)(const char*, struct stat64*)>("lstat64");
  waitWhileLstatHeld();
  return real(path, info);
}

int fsync(int fd) {
  static const auto real = next<int (*)(int)>("fsync");
  struct stat info {};
  // Only counted: the fd is classified with fstat, a failing fstat is simply not counted, and the
  // sync itself always runs.
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) ++g_folderSyncs;
  return real(fd);
}

int fdatasync(int fd) {
  static const auto real = next<int (*)(int)>("fdatasync");
  // The hold comes before the failure check, so a call released from a hold can still fail as set.
  if (g_holdSync.load() != 0) {
    ++g_heldSyncs;
    while (g_holdSync.load() != 0) ::usleep(10000);
  }
  if (const int e = setting(g_fdatasync, "MVGRAB_SHIM_FDATASYNC"); e != 0) {
    errno = e;
    return -1;
  }
  return real(fd);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  if (g_holdWrite.load() != 0) {
    ++g_heldWrites;
    while (g_holdWrite.load() != 0) ::usleep(10000);
  }
  return real(fd, data, size, offset);
}

int renameat2(int oldFolder, const char* oldPath, int newFolder, const char* newPath,
              unsigned int flags) {
  static const auto real =
      next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  // Only calls with flags fail; a call with flags 0 runs as usual.
  if (const int e = setting(g_renameat2, "MVGRAB_SHIM_RENAMEAT2"); e != 0 && flags != 0) {
    errno = e;
    return -1;
  }
  return real(oldFolder, oldPath, newFolder, newPath, flags);
}

int rename(const char* from, const char* to) {
  static const auto real = next<int (*)(const char*, const char*)>("rename");
  if (const int e = g_renameFailure.load(); e != 0 && to != nullptr) {
    const std::size_t length = std::strlen(to), suffix = std::strlen(g_renameSuffix);
    // Matches the destination's end: with suffix ".mp4" and to "/d/a.mp4" (8 bytes) the comparison
    // starts at offset 4. The source path is not looked at.
    if (length >= suffix && std::strcmp(to + length - suffix, g_renameSuffix) == 0) {
      errno = e;
      return -1;
    }
  }
  return real(from, to);
}

int link(const char* from, const char* to) {
  static const auto real = next<int (*)(const char*, const char*)>("link");
  if (const int e = setting(g_link, "MVGRAB_SHIM_LINK"); e != 0) {
    errno = e;
    return -1;
  }
  return real(from, to);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
  static const auto real =
      next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
  // pthread_create reports errors as its return value, not through errno, so the stored value is
  // returned as is.
  if (const int e = g_threads.load(); e != 0) return e;
  return real(thread, attributes, start, argument);
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** found) {
  static const auto real =
      next<int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**)>(
          "getaddrinfo");
  // setting() reads MVGRAB_SHIM_HANG_LOOKUP once; afterwards only the loop's own loads decide when
  // a held lookup continues, so in a preloaded program only a call to mvgrab_shim_hang_lookups(0)
  // ends the wait.
  if (setting(g_hang, "MVGRAB_SHIM_HANG_LOOKUP") != 0) {
    ++g_hung;
    // A preloaded program tells its test that a lookup hangs by making this file.
    if (const char* mark = std::getenv("MVGRAB_SHIM_HUNG_MARK")) {
      // Opened without truncation and closed at once: only the file's existence matters, and every
      // lookup that starts hanging touches it again.
      const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
    }
    while (g_hang.load() != 0) ::usleep(10000);
  }
  return real(node, service, hints, found);
}

}  // extern "C"
