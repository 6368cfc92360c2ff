#include "cli/counting_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace mvgrab::testing {
namespace {

// Poll timeout in milliseconds: every loop rechecks m_stopping at least this often, so shutdown
// waits at most about this long per thread.
constexpr int kPollMs = 200;
// Bound on a request head: a client that never sends the blank line stops being read at 64 KiB
// instead of growing the buffer.
constexpr std::size_t kMostHeadBytes = 64 * 1024;

int connectLocal(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Loops because send may take only part of the bytes; MSG_NOSIGNAL turns a closed peer into a
// false return instead of SIGPIPE.
bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Copies bytes both ways until either side closes or `stopping` is set.
void relay(int a, int b, const std::atomic<bool>& stopping) {
  char buffer[32 * 1024];
  while (!stopping.load()) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    // The poll timeout lets the loop see `stopping` even while both sides are silent.
    if (::poll(fds, 2, kPollMs) < 0) return;
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t got = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      // A recv of 0 is the peer's close and a negative one an error; either, or a failed send to
      // the other side, ends the tunnel.
      if (got <= 0 || !sendAll(fds[1 - i].fd, {buffer, static_cast<std::size_t>(got)})) return;
    }
  }
}

// The port of "host:port" or "http://host:port/..."; 80 when none is written.
int portOf(const std::string& authority) {
  // rfind takes the last colon, and atoi stops at the first non-digit, so "h:8080" and "h:8080/x"
  // both give 8080.
  const auto colon = authority.rfind(':');
  if (colon == std::string::npos) return 80;
  return std::atoi(authority.c_str() + colon + 1);
}

}  // namespace

// Binding port 0 lets the kernel pick a free port, which getsockname reads back into m_port before
// the accept thread starts.
CountingProxy::CountingProxy() {
  m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(m_listenFd, 64);
  ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length);
  m_port = ntohs(address.sin_port);
  // Started last, so acceptLoop only ever sees a bound, listening socket.
  m_acceptor = std::thread([this] { acceptLoop(); });
}

// The acceptor is joined before the worker list is taken, so no worker can be added after the
// swap; each worker notices m_stopping within kPollMs.
CountingProxy::~CountingProxy() {
  m_stopping = true;
  m_acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(m_mutex);
    // Swapped out under the lock, then joined without it, so a worker never waits on a lock the
    // destructor holds.
    workers.swap(m_workers);
  }
  for (std::thread& worker : workers) worker.join();
  ::close(m_listenFd);
}

// Returns a copy under the lock, so callers can read while workers keep appending.
std::vector<std::string> CountingProxy::requestLines() const {
  std::lock_guard lock(m_mutex);
  return m_lines;
}

int CountingProxy::countContaining(const std::string& text) const {
  int count = 0;
  // The bool from the comparison adds 0 or 1 per recorded line.
  for (const std::string& line : requestLines()) count += line.find(text) != std::string::npos;
  return count;
}

void CountingProxy::acceptLoop() {
  while (!m_stopping.load()) {
    pollfd listening{m_listenFd, POLLIN, 0};
    if (::poll(&listening, 1, kPollMs) <= 0) continue;
    const int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(m_mutex);
    // The worker owns the client socket and closes it after serve returns on any path.
    m_workers.emplace_back([this, client] {
      serve(client);
      ::close(client);
    });
  }
}

void CountingProxy::serve(int client) {
  std::string head;
  char buffer[4096];
  // Reads until the blank line ending the head or until kMostHeadBytes. The head may also hold
  // body or tunnel bytes that came in the same reads.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMostHeadBytes) {
    pollfd fd{client, POLLIN, 0};
    if (m_stopping.load()) return;
    if (::poll(&fd, 1, kPollMs) <= 0) continue;
    const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  // The line is recorded before it is checked, so even a malformed request is counted.
  const std::string line = head.substr(0, head.find("\r\n"));
  {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(line);
  }
  const auto firstBlank = line.find(' ');
  const auto secondBlank = line.find(' ', firstBlank + 1);
  if (firstBlank == std::string::npos || secondBlank == std::string::npos) return;
  const std::string verb = line.substr(0, firstBlank);
  const std::string target = line.substr(firstBlank + 1, secondBlank - firstBlank - 1);
  if (verb == "CONNECT") {
    const int server = connectLocal(portOf(target));
    if (server < 0) return;
    if (sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n")) {
      // Bytes that came after the head in the same read, such as the start of a TLS handshake, are
      // sent on before relaying, since relay only sees new reads.
      const std::string early = head.substr(head.find("\r\n\r\n") + 4);
      if (early.empty() || sendAll(server, early)) relay(client, server, m_stopping);
    }
    ::close(server);
    return;
  }
  // "http://host:port/path" → "/path", sent on with the connection closed after it.
  const auto authorityStart = target.find("://");
  if (authorityStart == std::string::npos) return;
  const auto pathStart = target.find('/', authorityStart + 3);
  const std::string authority = target.substr(authorityStart + 3, pathStart - authorityStart - 3);
  const std::string path = pathStart == std::string::npos ? "/" : target.substr(pathStart);
  std::string forwarded = verb + " " + path + line.substr(secondBlank) + "\r\nConnection: close";
  std::size_t at = head.find("\r\n") + 2;
  while (at < head.size()) {
    const auto end = head.find("\r\n", at);
    const std::string header = head.substr(at, end - at);
    at = end + 2;
    if (header.empty()) break;
    // Proxy-* headers and the client's own Connection header are dropped, so only the added
    // Connection: close reaches the server.
    if (strncasecmp(header.c_str(), "Proxy-", 6) == 0 ||
        strncasecmp(header.c_str(), "Connection:", 11) == 0) {
      continue;
    }
    forwarded += "\r\n" + header;
  }
  // Whatever followed the head in the buffer, such as a request body, goes on after it.
  forwarded += "\r\n\r\n" + head.substr(at);
  const int server = connectLocal(portOf(authority));
  if (server < 0) return;
  if (sendAll(server, forwarded)) relay(client, server, m_stopping);
  ::close(server);
}

}  // namespace mvgrab::testing
