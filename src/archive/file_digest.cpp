/*
 * Computes XXH3-128 digests as 32 lower-case hexadecimal digits: over bytes fed piece by piece to
 * a DigestStream, over a whole file, or over one span at once. digestOfFile opens the file without
 * blocking, refuses anything but a regular file, then feeds each 1 MiB read into a DigestStream
 * until end of file. The stop flag is checked before every read.
 */
#include "archive/file_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace mvgrab::archive {
namespace {

std::string hexOf(const XXH128_hash_t& hash) {
  char text[33];
  // The high half comes first, then the low, each padded to 16 digits, so the 32 digits and the
  // terminator exactly fill text[33].
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(hash.high64),
                static_cast<unsigned long long>(hash.low64));
  return text;
}

XXH3_state_t* stateOf(void* state) { return static_cast<XXH3_state_t*>(state); }

// Pieces of 1 MiB: large enough that the reads cost little beside the hashing.
constexpr std::size_t kPiece = std::size_t{1} << 20;

}  // namespace

DigestStream::DigestStream() : m_state(XXH3_createState()) { XXH3_128bits_reset(stateOf(m_state)); }

DigestStream::~DigestStream() { XXH3_freeState(stateOf(m_state)); }

void DigestStream::add(std::span<const std::uint8_t> bytes) {
  XXH3_128bits_update(stateOf(m_state), bytes.data(), bytes.size());
}

std::string DigestStream::hex() const { return hexOf(XXH3_128bits_digest(stateOf(m_state))); }

std::optional<std::string> digestOfFile(const std::string& path, const std::atomic<bool>* stop) {
  // O_NONBLOCK: a FIFO standing under the name opens at once and is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  DigestStream digest;
  std::vector<std::uint8_t> piece(kPiece);
  for (;;) {
    // Checked before each read, so a stop is noticed within one piece (at most 1 MiB) and the
    // partial digest is dropped.
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
      ::close(fd);
      return std::nullopt;
    }
    const ssize_t got = ::read(fd, piece.data(), piece.size());
    // A read interrupted by a signal is tried again rather than failing the whole digest.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    // Zero bytes means end of file; an empty file gives the digest of no bytes.
    if (got == 0) break;
    digest.add({piece.data(), static_cast<std::size_t>(got)});
  }
  ::close(fd);
  return digest.hex();
}

std::string digestOfBytes(std::span<const std::uint8_t> bytes) {
  return hexOf(XXH3_128bits(bytes.data(), bytes.size()));
}

}  // namespace mvgrab::archive
