#include "support/file_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace mvgrab::testing {
namespace {

constexpr std::size_t kMaxHead = 16 << 10;
constexpr int kIdleMs = 5000;  // a silent client connection is closed after this
// Bodies go out at most this many bytes per send, so stopping, cutting, stalling and pacing are
// checked between pieces.
constexpr std::size_t kPiece = 64 << 10;

// Scans the lines after the request line for "name:" in any letter case and returns the rest
// without leading spaces, e.g. "range:  bytes=0-9" gives "bytes=0-9". The head ends with CRLF, so
// its last line is found too.
std::string headerValue(const std::string& head, const char* name) {
  const std::size_t length = std::strlen(name);
  std::size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    const std::size_t start = pos + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string line = head.substr(start, end == std::string::npos ? end : end - start);
    if (line.size() > length && line[length] == ':' &&
        strncasecmp(line.c_str(), name, length) == 0) {
      std::string value = line.substr(length + 1);
      value.erase(0, value.find_first_not_of(' '));
      return value;
    }
    pos = end;
  }
  return {};
}

std::string etagOf(int version) { return "\"v" + std::to_string(version) + "\""; }

std::string lastModifiedOf(int version) {
  // One second later for every version, so dates differ between versions.
  const std::time_t when = 1700000000 + version;
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

// Clients read the status code only; the phrase is there for the log.
const char* reasonOf(int status) {
  // Every status but 200 and 206, 404 included, reads "Refused".
  return status == 200 ? "OK" : status == 206 ? "Partial Content" : "Refused";
}

// "bytes=a-b" or "bytes=a-": false for anything else (several ranges, suffixes).
bool readRange(const std::string& value, std::int64_t& from, std::int64_t& to) {
  if (value.rfind("bytes=", 0) != 0 || value.find(',') != std::string::npos) return false;
  const std::string span = value.substr(6);
  const auto dash = span.find('-');
  // Unlike the helper in file_answer.cpp, this one refuses a suffix range ("bytes=-5"), so such a
  // request gets the whole file with 200. "bytes=5-" gives 5 and -1, meaning to the end.
  if (dash == std::string::npos || dash == 0) return false;
  from = std::stoll(span.substr(0, dash));
  to = dash + 1 < span.size() ? std::stoll(span.substr(dash + 1)) : -1;
  return from >= 0 && (to < 0 || to >= from);
}

// A negative count never runs out; a positive one is used up one per call, so cutTimes 2 cuts the
// first two answers and no later one.
bool takeOne(int& times) {
  if (times == 0) return false;
  if (times > 0) --times;
  return true;
}

}  // namespace

FileServer::FileServer() {
  // The destructor writes to this pipe so acceptLoop's poll returns at once instead of after its
  // one-second timeout.
  if (::pipe(m_wakePipe) != 0) throw std::runtime_error("pipe");
  m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listen, 64) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  socklen_t length = sizeof address;
  ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
  m_port = ntohs(address.sin_port);
  m_acceptor = std::thread([this] { acceptLoop(); });
}

FileServer::~FileServer() {
  // The flag is set before the wake so the woken loops see it. The acceptor is joined before the
  // worker list is taken, so no worker is added after the swap. Shutting each socket makes a
  // worker blocked in poll, recv or send return, so its join ends.
  m_stopping = true;
  m_stopped.notify_all();
  const char byte = 0;
  [[maybe_unused]] auto ignored = ::write(m_wakePipe[1], &byte, 1);
  m_acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(m_mutex);
    for (int socket : m_sockets) ::shutdown(socket, SHUT_RDWR);
    workers.swap(m_workers);
  }
  for (std::thread& worker : workers) worker.join();
  ::close(m_listen);
  ::close(m_wakePipe[0]);
  ::close(m_wakePipe[1]);
}

std::string FileServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void FileServer::setFile(const std::string& path, FileBytes content) {
  std::lock_guard lock(m_mutex);
  Entry& entry = m_files[path];
  entry.content = std::move(content);
  // The first setFile gives version 1 and every later one the next, changing ETag and
  // Last-Modified; an entry made only by setBehaviour keeps version 0 and is answered 404.
  ++entry.version;
}

void FileServer::setBehaviour(const std::string& path, const Behaviour& behaviour) {
  std::lock_guard lock(m_mutex);
  m_files[path].behaviour = behaviour;
}

std::vector<std::string> FileServer::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

std::vector<std::chrono::steady_clock::time_point> FileServer::requestTimes() const {
  std::lock_guard lock(m_mutex);
  return m_requestTimes;
}

void FileServer::resetCounts() {
  std::lock_guard lock(m_mutex);
  m_requests.clear();
  m_requestTimes.clear();
  m_bytesServed = 0;
}

// Same generator as makeContent in file_answer.cpp, so equal sizes and seeds give equal bytes in
// both.
FileBytes FileServer::makeContent(std::size_t size, std::uint32_t seed) {
  FileBytes bytes(size);
  std::uint32_t x = seed * 2654435761u + 12345u;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<std::uint8_t>(x);
  }
  return bytes;
}

void FileServer::acceptLoop() {
  pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
  while (!m_stopping) {
    // The pipe byte is never read, so once stopping begins poll keeps returning at once until the
    // loop condition ends the loop.
    if (::poll(fds, 2, 1000) <= 0 || (fds[1].revents & POLLIN)) continue;
    const int socket = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;
    std::lock_guard lock(m_mutex);
    if (m_stopping) {
      ::close(socket);
      break;
    }
    m_sockets.push_back(socket);
    m_workers.emplace_back([this, socket] { serve(socket); });
  }
}

void FileServer::serve(int socket) {
  std::string buffer;
  char chunk[4096];
  while (!m_stopping) {
    const auto headEnd = buffer.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      // Several pipelined heads in the buffer are answered in order before more is read; the head
      // keeps its final CRLF for headerValue.
      const std::string head = buffer.substr(0, headEnd + 2);
      buffer.erase(0, headEnd + 4);
      if (!answer(socket, head)) break;
      continue;
    }
    if (buffer.size() > kMaxHead) break;
    pollfd fd{socket, POLLIN, 0};
    if (::poll(&fd, 1, kIdleMs) <= 0) break;
    const ssize_t got = ::recv(socket, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
  // Removed under the lock, so the destructor never shuts down a descriptor number that was
  // already closed and may be reused.
  std::lock_guard lock(m_mutex);
  ::shutdown(socket, SHUT_RDWR);
  ::close(socket);
  m_sockets.erase(std::remove(m_sockets.begin(), m_sockets.end(), socket), m_sockets.end());
}

bool FileServer::sendAll(int socket, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test process.
    const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// True when the full time passed, false when stopping ended the wait early.
bool FileServer::sleepFor(int milliseconds) {
  std::unique_lock lock(m_mutex);
  return !m_stopped.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [this] { return m_stopping.load(); });
}

// Answers one request; false when the connection is to be closed.
bool FileServer::answer(int socket, const std::string& head) {
  const auto pathStart = head.find(' ') + 1;
  // The target between the first two spaces, query included, so "/a?x" does not find the file
  // "/a".
  const std::string path = head.substr(pathStart, head.find(' ', pathStart) - pathStart);
  FileBytes content;
  Behaviour behaviour;
  int version = 0;
  bool found = false;
  bool cut = false, stall = false;
  {
    std::lock_guard lock(m_mutex);
    m_requests.push_back(head);
    m_requestTimes.push_back(std::chrono::steady_clock::now());
    auto it = m_files.find(path);
    if (it != m_files.end() && it->second.version > 0) {
      found = true;
      content = it->second.content;
      version = it->second.version;
      behaviour = it->second.behaviour;
      cut = takeOne(it->second.behaviour.cutTimes);
      stall = takeOne(it->second.behaviour.stallTimes);
    }
  }
  // A missing file gives 404, and a set behaviour.status replaces every answer; both carry a short
  // text body and keep the connection open.
  const int forced = !found ? 404 : behaviour.status;
  if (forced != 0) {
    const std::string body = std::string(reasonOf(forced)) + "\n";
    const std::string reply = "HTTP/1.1 " + std::to_string(forced) + " " + reasonOf(forced) +
                              "\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nContent-Type: " + behaviour.statusContentType + "\r\n\r\n" +
                              body;
    return sendAll(socket, reply.data(), reply.size());
  }

  const std::int64_t size = static_cast<std::int64_t>(content.size());
  std::int64_t from = 0, to = size - 1;
  int status = 200;
  const std::string ifRange = headerValue(head, "If-Range");
  const bool current =
      ifRange.empty() || ifRange == etagOf(version) || ifRange == lastModifiedOf(version);
  std::int64_t askedFrom = 0, askedTo = -1;
  if (behaviour.honourRange && current &&
      readRange(headerValue(head, "Range"), askedFrom, askedTo)) {
    if (askedFrom >= size) {
      const std::string reply = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                                std::to_string(size) + "\r\nContent-Length: 0\r\n\r\n";
      return sendAll(socket, reply.data(), reply.size());
    }
    status = 206;
    from = askedFrom;
    // E.g. size 100 and "bytes=90-200" give 90..99 with Content-Length 10.
    to = askedTo < 0 ? size - 1 : std::min(askedTo, size - 1);
  }
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) + "\r\n";
  reply += "Content-Length: " + std::to_string(to - from + 1) + "\r\n";
  if (status == 206) {
    reply += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
             std::to_string(size) + "\r\n";
  }
  if (behaviour.honourRange) reply += "Accept-Ranges: bytes\r\n";
  if (!behaviour.contentType.empty()) reply += "Content-Type: " + behaviour.contentType + "\r\n";
  if (behaviour.sendValidators) {
    reply += "ETag: " + etagOf(version) + "\r\nLast-Modified: " + lastModifiedOf(version) + "\r\n";
  }
  reply += "\r\n";
  if (!sendAll(socket, reply.data(), reply.size())) return false;

  const auto started = std::chrono::steady_clock::now();
  const bool throttled =
      behaviour.bytesPerSecond > 0 && (behaviour.slowOnlyAt < 0 || from == behaviour.slowOnlyAt);
  std::int64_t sent = 0;
  const std::int64_t length = to - from + 1;
  while (sent < length) {
    if (m_stopping) return false;
    std::int64_t piece = std::min<std::int64_t>(kPiece, length - sent);
    if (throttled)
      piece =
          std::min<std::int64_t>(piece, std::max<std::int64_t>(1, behaviour.bytesPerSecond / 50));
    // A cut closes the connection after cutAfter bytes while Content-Length promised more, so the
    // client sees a short body; cutAfter 0 sends the head only.
    if (cut) piece = std::min(piece, behaviour.cutAfter - sent);
    if (stall && behaviour.stallAfter >= sent) piece = std::min(piece, behaviour.stallAfter - sent);
    if (piece > 0) {
      if (!sendAll(socket, reinterpret_cast<const char*>(content.data() + from + sent),
                   static_cast<std::size_t>(piece))) {
        return false;
      }
      sent += piece;
      m_bytesServed += piece;
    }
    if (cut && sent >= behaviour.cutAfter) return false;
    // A stall sends stallAfter bytes, waits stallMs or until stopping, then closes.
    if (stall && sent >= behaviour.stallAfter) {
      sleepFor(behaviour.stallMs);
      return false;
    }
    if (throttled) {
      // Paced so that `sent` bytes take sent / bytesPerSecond seconds.
      const auto due =
          started + std::chrono::microseconds(sent * 1000000 / behaviour.bytesPerSecond);
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
          due - std::chrono::steady_clock::now());
      if (wait.count() > 0 && !sleepFor(static_cast<int>(wait.count()))) return false;
    }
  }
  return true;
}

}  // namespace mvgrab::testing
