/*
 * Reads the -a address list from a descriptor in 16 KiB chunks, carrying an unfinished line from
 * one read to the next and handing each finished line to addressesOfList, so blanks and "#" lines
 * are dropped as they would be in a whole file. readAddressListAt takes the standard input for
 * "-", otherwise opens the path and refuses a folder. Any failure returns a list with no
 * addresses, its problem saying why.
 */
#include "cli/address_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/cli_options.h"

namespace mvgrab::cli {
namespace {

// A fresh list, so addresses gathered before the failure are not returned with it.
AddressList failed(AddressList::Problem problem, std::string reason = {}) {
  AddressList list;
  list.problem = problem;
  list.reason = std::move(reason);
  return list;
}

}  // namespace

AddressList readAddressList(int fd, std::size_t lineLimit, std::size_t totalLimit) {
  AddressList list;
  std::string line;  // the line still open
  std::size_t total = 0;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      return failed(
          errno == EISDIR ? AddressList::Problem::folder : AddressList::Problem::unreadable,
          std::strerror(errno));
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
    // Counted before any splitting, so input with no newline at all still stops once the chunk
    // that passes totalLimit arrives.
    if (total > totalLimit) return failed(AddressList::Problem::tooLarge);
    for (std::string_view rest(buffer, static_cast<std::size_t>(got)); !rest.empty();) {
      const auto end = rest.find('\n');
      line.append(rest.substr(0, end));
      // Checked while the line is still open, so a line with no end fails as soon as it passes the
      // limit.
      if (line.size() > lineLimit) return failed(AddressList::Problem::lineTooLong);
      // No newline left in this chunk: the partial line waits for the next read.
      if (end == std::string_view::npos) break;
      for (std::string& address : addressesOfList(line))
        list.addresses.push_back(std::move(address));
      line.clear();
      rest.remove_prefix(end + 1);
    }
  }
  // The last line may lack a newline; an empty one adds nothing.
  for (std::string& address : addressesOfList(line)) list.addresses.push_back(std::move(address));
  return list;
}

AddressList readAddressListAt(const std::string& path) {
  if (path == "-") return readAddressList(STDIN_FILENO);
  // A FIFO's open waits for its writer, as reading one should.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return failed(AddressList::Problem::unreadable, std::strerror(errno));
  struct stat st {};
  // FIFOs and terminals pass; a failed fstat leaves the read to report the error.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return failed(AddressList::Problem::folder);
  }
  AddressList list = readAddressList(fd);
  ::close(fd);
  return list;
}

}  // namespace mvgrab::cli
