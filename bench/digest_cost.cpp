// digest-cost: what the XXH3-128 digest of a finished file costs, two ways.
//
//   digest-cost FILE
//
// Prints three lines: the digest read back from the disk cache (the file as the
// engine has just written it), read back after the file's pages were dropped from
// the cache (posix_fadvise DONTNEED: the worst case, a disk read), and hashing the
// same bytes already in memory, which is all a digest computed as the bytes are
// written would add (in order only: the engine's connections write ranges out of order).

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/file_digest.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void dropCachedPages(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: digest-cost FILE\n");
    return 2;
  }
  const std::string path = argv[1];
  // Cached: read it once so every page is in the cache, as after a download.
  (void)mvgrab::archive::digestOfFile(path);
  auto start = Clock::now();
  const auto cached = mvgrab::archive::digestOfFile(path);
  const double cachedSeconds = secondsSince(start);
  if (!cached) {
    std::fprintf(stderr, "digest-cost: cannot read %s\n", path.c_str());
    return 1;
  }

  dropCachedPages(path);
  start = Clock::now();
  const auto cold = mvgrab::archive::digestOfFile(path);
  const double coldSeconds = secondsSince(start);

  // The same bytes in memory, hashed in the engine's write pieces of 1 MiB.
  std::vector<std::uint8_t> bytes;
  {
    const int fd = ::open(path.c_str(), O_RDONLY);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t got = ::pread(fd, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
      if (got <= 0) break;
      at += static_cast<std::size_t>(got);
    }
    ::close(fd);
  }
  start = Clock::now();
  mvgrab::archive::DigestStream stream;
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece)
    stream.add({bytes.data() + at, std::min(kPiece, bytes.size() - at)});
  const std::string inMemory = stream.hex();
  const double memorySeconds = secondsSince(start);

  const double mib = static_cast<double>(bytes.size()) / (1 << 20);
  std::printf("read back, cached: %.3f s (%.0f MiB/s) %s\n", cachedSeconds, mib / cachedSeconds,
              cached->c_str());
  std::printf("read back, from disk: %.3f s (%.0f MiB/s) %s\n", coldSeconds, mib / coldSeconds,
              cold ? cold->c_str() : "(unreadable)");
  std::printf("as written (hashing only): %.3f s (%.0f MiB/s) %s\n", memorySeconds,
              mib / memorySeconds, inMemory.c_str());
  return 0;
}
