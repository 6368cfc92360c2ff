#pragma once
// The addresses of -a/--batch-file: a regular file, a FIFO or the standard input,
// read line by line within bounds, so a device or a stream without end (/dev/zero,
// a program that never stops writing) cannot take the machine's memory.

#include <cstddef>
#include <string>
#include <vector>

namespace mvgrab::cli {

inline constexpr std::size_t kMostListLineBytes = std::size_t{64} << 10;
inline constexpr std::size_t kMostListBytes = std::size_t{16} << 20;

struct AddressList {
  enum class Problem { none, unreadable, folder, lineTooLong, tooLarge };
  Problem problem = Problem::none;
  std::string reason;  // the system's words when unreadable
  std::vector<std::string> addresses;
};

// Reads `fd` to its end, as addressesOfList() takes lines; stops at the first line
// longer than `lineLimit` bytes or once more than `totalLimit` bytes came.
AddressList readAddressList(int fd, std::size_t lineLimit = kMostListLineBytes,
                            std::size_t totalLimit = kMostListBytes);

// The list at `path` ("-": the standard input); a folder is refused before it is read.
AddressList readAddressListAt(const std::string& path);

}  // namespace mvgrab::cli
