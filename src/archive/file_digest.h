#pragma once
// The content digest of a finished file: XXH3-128 of its bytes, written as 32
// lower-case hexadecimal digits. It is what proves, without asking the server, that
// a file standing under a name is the file this program finished there.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace mvgrab::archive {

// The digest of bytes given piece by piece, in order (a file as it is written from
// its start).
class DigestStream {
 public:
  DigestStream();
  ~DigestStream();
  DigestStream(const DigestStream&) = delete;
  DigestStream& operator=(const DigestStream&) = delete;

  void add(std::span<const std::uint8_t> bytes);
  // The digest of everything added so far.
  std::string hex() const;

 private:
  void* m_state;  // XXH3_state_t, kept out of this header
};

// The digest of the whole file at `path`, read once from its start; nothing when
// it cannot be opened or read, is not a regular file (a FIFO never hangs the
// reader), or when `stop` is set meanwhile.
std::optional<std::string> digestOfFile(const std::string& path,
                                        const std::atomic<bool>* stop = nullptr);

// The digest of `bytes` (tests and small files).
std::string digestOfBytes(std::span<const std::uint8_t> bytes);

}  // namespace mvgrab::archive
