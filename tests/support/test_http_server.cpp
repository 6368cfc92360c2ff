#include "support/test_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace mvgrab::testing {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kEndOfHead = "\r\n\r\n";

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

std::string reasonFor(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int boundPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

// Waits until `fd` is ready for `events` or the wake pipe turns readable; true
// when `fd` is ready.
bool waitFor(int fd, short events, int wakeFd) {
  pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
  while (true) {
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (fds[1].revents & POLLIN)) return false;
    if (fds[0].revents) return true;
  }
}

// Appends what the peer sent next; false on end of stream, error or stop.
bool readMore(int fd, int wakeFd, std::string& buffer) {
  char chunk[16384];
  while (waitFor(fd, POLLIN, wakeFd)) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
  }
  return false;
}

bool sendAll(int fd, int wakeFd, std::string_view bytes) {
  while (!bytes.empty()) {
    if (!waitFor(fd, POLLOUT, wakeFd)) return false;
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return false;
    }
  }
  return true;
}

// Parses the request line of `head`; false when it is not "method target version".
bool parseRequestLine(RecordedRequest& request) {
  std::string_view line(request.head);
  line = line.substr(0, line.find(kCrLf));
  std::size_t first = line.find(' ');
  std::size_t last = line.rfind(' ');
  if (first == std::string_view::npos || first == last) return false;
  request.method = line.substr(0, first);
  request.target = line.substr(first + 1, last - first - 1);
  request.version = line.substr(last + 1);
  return true;
}

bool hasHeader(const Answer& answer, std::string_view name) {
  return std::any_of(answer.headers.begin(), answer.headers.end(),
                     [&](const auto& h) { return equalsIgnoreCase(h.first, name); });
}

bool headerSays(const std::vector<std::string>& values, std::string_view word) {
  return std::any_of(values.begin(), values.end(),
                     [&](const std::string& v) { return equalsIgnoreCase(v, word); });
}

}  // namespace

std::vector<std::string> RecordedRequest::headerLines() const {
  std::vector<std::string> lines;
  std::size_t start = head.find(kCrLf);
  while (start != std::string::npos) {
    start += kCrLf.size();
    std::size_t end = head.find(kCrLf, start);
    if (end == std::string::npos || end == start) break;
    lines.push_back(head.substr(start, end - start));
    start = end;
  }
  return lines;
}

std::vector<std::string> RecordedRequest::headerValues(std::string_view name) const {
  std::vector<std::string> values;
  for (const std::string& line : headerLines()) {
    std::size_t colon = line.find(':');
    if (colon != std::string::npos &&
        equalsIgnoreCase(std::string_view(line).substr(0, colon), name)) {
      values.push_back(trimmed(std::string_view(line).substr(colon + 1)));
    }
  }
  return values;
}

std::string RecordedRequest::path() const {
  std::string_view t(target);
  if (std::size_t scheme = t.find("://"); scheme != std::string_view::npos && t.front() != '/') {
    std::size_t slash = t.find('/', scheme + 3);
    t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
  }
  return std::string(t.substr(0, t.find('?')));
}

Answer redirect(int status, std::string location) {
  Answer answer;
  answer.status = status;
  answer.header("Location", std::move(location));
  answer.body = "moved";
  return answer;
}

TestHttpServer::TestHttpServer() {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
  m_wakeRead = pipeFds[0];
  m_wakeWrite = pipeFds[1];

  m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  if (m_listenFd < 0 ||
      bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(m_listenFd, 64) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  m_port = boundPort(m_listenFd);
  m_acceptThread = std::thread([this] { acceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
  stop();
  close(m_wakeRead);
  close(m_wakeWrite);
}

std::string TestHttpServer::url(std::string_view pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + std::string(pathAndQuery);
}

void TestHttpServer::handle(std::string path, Handler handler) {
  std::lock_guard lock(m_mutex);
  m_exact[std::move(path)] = std::move(handler);
}

void TestHttpServer::handlePrefix(std::string prefix, Handler handler) {
  std::lock_guard lock(m_mutex);
  m_prefixes[std::move(prefix)] = std::move(handler);
}

void TestHttpServer::serve(std::string path, Answer answer) {
  handle(std::move(path), [answer = std::move(answer)](const RecordedRequest&) { return answer; });
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

std::size_t TestHttpServer::requestCount() const {
  std::lock_guard lock(m_mutex);
  return m_requests.size();
}

std::size_t TestHttpServer::connectionCount() const {
  std::lock_guard lock(m_mutex);
  return m_connectionCount;
}

std::size_t TestHttpServer::stallCount() const {
  std::lock_guard lock(m_mutex);
  return m_stallCount;
}

void TestHttpServer::stop() {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return;
    m_stopping = true;
  }
  m_stopped.notify_all();
  char wake = 1;
  [[maybe_unused]] ssize_t ignored = write(m_wakeWrite, &wake, 1);
  if (m_acceptThread.joinable()) m_acceptThread.join();
  close(m_listenFd);
  // The accept thread has ended, so no connection thread is added any more.
  for (std::thread& t : m_connections) t.join();
  m_connections.clear();
}

void TestHttpServer::acceptLoop() {
  while (waitFor(m_listenFd, POLLIN, m_wakeRead)) {
    int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(m_mutex);
    ++m_connectionCount;
    m_connections.emplace_back([this, fd] { serveConnection(fd); });
  }
}

void TestHttpServer::serveConnection(int fd) {
  std::string buffer;
  bool keepAlive = true;
  while (keepAlive) {
    std::size_t headEnd;
    while ((headEnd = buffer.find(kEndOfHead)) == std::string::npos) {
      if (!readMore(fd, m_wakeRead, buffer)) {
        keepAlive = false;
        break;
      }
    }
    if (!keepAlive) break;

    RecordedRequest request;
    request.head = buffer.substr(0, headEnd + kEndOfHead.size());
    buffer.erase(0, request.head.size());
    if (!parseRequestLine(request)) break;
    std::vector<std::string> lengths = request.headerValues("Content-Length");
    std::size_t bodyLength =
        lengths.empty() ? 0 : std::strtoull(lengths.front().c_str(), nullptr, 10);
    while (buffer.size() < bodyLength && readMore(fd, m_wakeRead, buffer)) {
    }
    if (buffer.size() < bodyLength) break;
    request.body = buffer.substr(0, bodyLength);
    buffer.erase(0, bodyLength);
    {
      std::lock_guard lock(m_mutex);
      m_requests.push_back(request);
    }
    keepAlive = sendAnswer(fd, request, answerFor(request));
  }
  shutdown(fd, SHUT_WR);
  close(fd);
}

Answer TestHttpServer::answerFor(const RecordedRequest& request) const {
  const std::string path = request.path();
  Handler handler;
  {
    std::lock_guard lock(m_mutex);
    if (auto exact = m_exact.find(path); exact != m_exact.end()) {
      handler = exact->second;
    } else {
      std::size_t longest = 0;
      for (const auto& [prefix, h] : m_prefixes) {
        if (path.starts_with(prefix) && prefix.size() >= longest) {
          longest = prefix.size();
          handler = h;
        }
      }
    }
  }
  if (handler) return handler(request);
  Answer missing;
  missing.status = 404;
  missing.body = "no handler for " + path;
  return missing;
}

bool TestHttpServer::sendAnswer(int fd, const RecordedRequest& request, const Answer& answer) {
  if (answer.raw) {
    sendAll(fd, m_wakeRead, *answer.raw);
    return false;
  }
  std::string bytes = answer.version + " " + std::to_string(answer.status) + " " +
                      (answer.reason.empty() ? reasonFor(answer.status) : answer.reason) + "\r\n";
  for (const auto& [name, value] : answer.headers) bytes += name + ": " + value + "\r\n";
  if (answer.contentLength && !hasHeader(answer, "Content-Length")) {
    bytes += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  }
  bytes += kCrLf;

  std::size_t bodyBytes = request.method == "HEAD" ? 0 : answer.body.size();
  if (answer.dropAfter) bodyBytes = std::min(bodyBytes, *answer.dropAfter);
  if (answer.stallAfter) bodyBytes = std::min(bodyBytes, *answer.stallAfter);
  bytes.append(answer.body, 0, bodyBytes);
  if (!sendAll(fd, m_wakeRead, bytes)) return false;

  if (answer.stallAfter) {
    stall();
    return false;
  }
  if (answer.dropAfter || !answer.contentLength) return false;
  std::vector<std::string> connection = request.headerValues("Connection");
  if (headerSays(connection, "close")) return false;
  if (request.version == "HTTP/1.0" && !headerSays(connection, "keep-alive")) return false;
  for (const auto& [name, value] : answer.headers) {
    if (equalsIgnoreCase(name, "Connection") && equalsIgnoreCase(value, "close")) return false;
  }
  return true;
}

void TestHttpServer::stall() {
  std::unique_lock lock(m_mutex);
  ++m_stallCount;
  m_stopped.wait_for(lock, kStallLimit, [this] { return m_stopping; });
}

int unusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    port = boundPort(fd);
  }
  if (fd >= 0) close(fd);
  return port;
}

}  // namespace mvgrab::testing
