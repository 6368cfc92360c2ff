/*
 * Runs a loopback HTTP or HTTPS server for tests. One thread accepts connections, and each
 * connection gets its own thread that reads request heads and Content-Length bodies, records them,
 * picks an answer and sends it, repeating while the connection stays open. An answer comes from a
 * stored file with its misbehaviours, else an exact-path handler, else the longest matching prefix
 * handler, else a 404. The file and handler tables and the counters of requests, connections,
 * stalls and bytes per target are all kept under m_mutex. stop() sets m_stopping, wakes condition
 * waits and, through one byte on the wake pipe, every poll, then joins the accept thread before
 * the connection threads.
 */
#include "support/test_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "support/server_connection.h"
#include "support/tls_context.h"

namespace mvgrab::testing {
namespace {

constexpr std::string_view kEndOfHead = "\r\n\r\n";
// 64 << 10 is 65536 bytes.
constexpr std::size_t kPiece = 64 << 10;  // the most body bytes one send takes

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
  // Gives 0 when the address cannot be read.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

// Parses the request line of `head`; false when it is not "method target version".
bool parseRequestLine(RecordedRequest& request) {
  // Only the first line counts, bounded by its first and last space, so "GET /a b HTTP/1.1" gives
  // the target "/a b". A line with one space or none fails.
  std::string_view line(request.head);
  line = line.substr(0, line.find("\r\n"));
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

// Matches whole values only, so a single value "keep-alive, close" does not count as "close".
bool headerSays(const std::vector<std::string>& values, std::string_view word) {
  return std::any_of(values.begin(), values.end(),
                     [&](const std::string& v) { return equalsIgnoreCase(v, word); });
}

// Takes one of a file's limited misbehaviours: `times` left (-1: without end).
bool takeOne(int& times) {
  // A count of 0 means none are left, a positive count goes down by one, and -1 stays as it is.
  if (times == 0) return false;
  if (times > 0) --times;
  return true;
}

}  // namespace

TestHttpServer::TestHttpServer(Scheme scheme) {
  // An https server whose context is not ready still listens, but m_ready false makes the accept
  // loop close each connection at once.
  if (scheme == Scheme::Https) {
    m_tls = std::make_unique<TlsContext>();
    m_ready = m_tls->ready();
  }
  int pipeFds[2];
  // With a non-blocking write end, the single write in stop() cannot hang.
  if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
  m_wakeRead = pipeFds[0];
  m_wakeWrite = pipeFds[1];

  // Binding port 0 lets the kernel choose a free port, and boundPort reads it back; the backlog is
  // 64.
  m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  if (m_listenFd < 0 ||
      bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(m_listenFd, 64) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  m_port = boundPort(m_listenFd);
  // The thread starts only after the listening socket, wake pipe and port are set, since
  // acceptLoop reads them.
  m_acceptThread = std::thread([this] { acceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
  stop();
  close(m_wakeRead);
  close(m_wakeWrite);
}

std::string TestHttpServer::url(std::string_view pathAndQuery) const {
  return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) +
         std::string(pathAndQuery);
}

const std::string& TestHttpServer::certificateFile() const {
  // A function-static empty string, so the returned reference stays valid for a plain http server.
  static const std::string none;
  return m_tls ? m_tls->certificateFile() : none;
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

void TestHttpServer::setFile(const std::string& path, const FileBytes& content) {
  std::lock_guard lock(m_mutex);
  // operator[] creates the entry if it is absent. version counts setFile calls, so an entry with
  // version 0 (touched only by setBehaviour) is not served as a file, and each replacement passes
  // a new version to fileAnswer.
  File& file = m_files[path];
  file.content.assign(content.begin(), content.end());
  ++file.version;
}

void TestHttpServer::setBehaviour(const std::string& path, const Behaviour& behaviour) {
  std::lock_guard lock(m_mutex);
  // The behaviour survives later setFile calls, and one set before the file arrives applies once
  // it does.
  m_files[path].behaviour = behaviour;
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

std::size_t TestHttpServer::requestCount() const {
  std::lock_guard lock(m_mutex);
  return m_requests.size();
}

int TestHttpServer::requestCount(std::string_view path) const {
  std::lock_guard lock(m_mutex);
  // Compares path(), so targets that differ only in query or in an absolute scheme and host count
  // under the same path.
  return static_cast<int>(
      std::count_if(m_requests.begin(), m_requests.end(),
                    [&](const RecordedRequest& r) { return r.path() == path; }));
}

std::size_t TestHttpServer::connectionCount() const {
  std::lock_guard lock(m_mutex);
  return m_connectionCount;
}

std::size_t TestHttpServer::stallCount() const {
  std::lock_guard lock(m_mutex);
  return m_stallCount;
}

std::int64_t TestHttpServer::bytesServedFor(std::string_view target) const {
  return bytesServedFor(target, std::chrono::steady_clock::time_point::min());
}

std::int64_t TestHttpServer::bytesServedFor(std::string_view target,
                                            std::chrono::steady_clock::time_point since) const {
  std::lock_guard lock(m_mutex);
  auto answers = m_servedByTarget.find(target);
  if (answers == m_servedByTarget.end()) return 0;
  std::int64_t bytes = 0;
  for (const Served& answer : answers->second) {
    // An answer counts by when its request arrived, not when its bytes went out. With answers
    // received at t1 (100 bytes) and t2 (50 bytes), a `since` between them gives 50.
    if (answer.received >= since) bytes += answer.bytes;
  }
  return bytes;
}

void TestHttpServer::resetCounts() {
  std::lock_guard lock(m_mutex);
  // Connection and stall counts are kept.
  m_requests.clear();
  // Answers still being sent count into their entries: those stay, emptied.
  for (auto& [target, answers] : m_servedByTarget) {
    for (Served& answer : answers) answer.bytes = 0;
  }
  m_bytesServed = 0;
}

void TestHttpServer::stop() {
  {
    std::lock_guard lock(m_mutex);
    // A second call returns at once, so the destructor's call after an explicit stop does nothing.
    if (m_stopping) return;
    m_stopping = true;
  }
  // notify_all ends pause() waits; the pipe byte ends the polls of the accept loop and of every
  // connection.
  m_stopped.notify_all();
  char wake = 1;
  [[maybe_unused]] ssize_t ignored = write(m_wakeWrite, &wake, 1);
  // The accept thread is joined before the listening socket closes, so its poll never sees a
  // closed descriptor.
  if (m_acceptThread.joinable()) m_acceptThread.join();
  close(m_listenFd);
  // The accept thread has ended, so no connection thread is added any more.
  for (std::thread& t : m_connections) t.join();
  m_connections.clear();
}

void TestHttpServer::acceptLoop() {
  pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
  while (true) {
    const int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (fds[1].revents & POLLIN)) return;
    const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // A failed accept, such as a client that has already left, just goes back to polling.
    if (fd < 0) continue;
    // An answer's head and body go out in separate sends; without this the second
    // waits for the client's delayed acknowledgement, 40 ms for every request.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (!m_ready) {  // an https server without a certificate
      close(fd);
      continue;
    }
    std::lock_guard lock(m_mutex);
    ++m_connectionCount;
    m_connections.emplace_back([this, fd] { serveConnection(fd); });
  }
}

void TestHttpServer::serveConnection(int fd) {
  ServerConnection connection(fd, m_wakeRead, m_tls.get());
  // A failed TLS handshake ends the thread, and the connection's destructor closes the socket.
  if (!connection.open()) return;
  std::string buffer;
  while (true) {
    std::size_t headEnd;
    // Bytes after one request's head and body stay in the buffer, so pipelined requests are read
    // on the next loop.
    while ((headEnd = buffer.find(kEndOfHead)) == std::string::npos) {
      if (!connection.readMore(buffer)) return;
    }
    RecordedRequest request;
    request.received = std::chrono::steady_clock::now();
    request.head = buffer.substr(0, headEnd + kEndOfHead.size());
    buffer.erase(0, request.head.size());
    // A malformed request line closes the connection without recording the request or answering.
    if (!parseRequestLine(request)) return;
    const std::string length = request.headerValue("Content-Length");
    // strtoull gives 0 for a value that is not a number, so such a request is read as having no
    // body.
    const std::size_t bodyLength = length.empty() ? 0 : std::strtoull(length.c_str(), nullptr, 10);
    while (buffer.size() < bodyLength) {
      if (!connection.readMore(buffer)) return;
    }
    request.body = buffer.substr(0, bodyLength);
    buffer.erase(0, bodyLength);
    {
      std::lock_guard lock(m_mutex);
      // The request is recorded before the answer goes out, so requests() shows it even while the
      // answer is delayed or stalls.
      m_requests.push_back(request);
    }
    if (!sendAnswer(connection, request, answerFor(request))) return;
  }
}

Answer TestHttpServer::answerFor(const RecordedRequest& request) {
  // m_preparing counts requests between arrival and a ready answer, including any delay, and
  // m_mostAtOnce keeps its peak. On failure compare_exchange_weak reloads `most`, so the loop ends
  // once the stored peak is at least atOnce.
  const int atOnce = ++m_preparing;
  for (int most = m_mostAtOnce;
       atOnce > most && !m_mostAtOnce.compare_exchange_weak(most, atOnce);) {
  }
  Answer answer;
  const std::string path = request.path();
  Handler handler;
  bool found = true;
  {
    std::lock_guard lock(m_mutex);
    // A file wins over handlers for the same path, but only after setFile has run for it.
    if (auto file = m_files.find(path); file != m_files.end() && file->second.version > 0) {
      answer = fileAnswerFor(request, file->second);
    } else if (auto exact = m_exact.find(path); exact != m_exact.end()) {
      handler = exact->second;
    } else {
      std::size_t longest = 0;
      for (const auto& [prefix, h] : m_prefixes) {
        // The longest prefix wins: with handlers for "/a" and "/a/b", the path "/a/b/c" picks
        // "/a/b".
        if (path.starts_with(prefix) && prefix.size() >= longest) {
          longest = prefix.size();
          handler = h;
        }
      }
      found = static_cast<bool>(handler);
    }
  }
  if (handler) {
    // The handler runs without m_mutex held, so it may call server methods that take the mutex.
    answer = handler(request);
  } else if (!found) {
    answer.status = 404;
    answer.body = "no handler for " + path;
  }
  // An answer held back still counts as being prepared.
  pause(answer.delay);
  --m_preparing;
  return answer;
}

Answer TestHttpServer::fileAnswerFor(const RecordedRequest& request, File& file) {
  // Every answer takes one of the limited cuts and stalls, whatever it turns out to be.
  const bool cut = takeOne(file.behaviour.cutTimes) && file.behaviour.cutAfter >= 0;
  const bool stall = takeOne(file.behaviour.stallTimes) && file.behaviour.stallAfter >= 0;
  const Behaviour& behaviour = file.behaviour;
  // A forced status ignores ranges and the file's content; for 503 the body is "Service
  // Unavailable\n".
  if (behaviour.status != 0) {
    Answer forced;
    forced.status = behaviour.status;
    forced.header("Content-Type", behaviour.statusContentType);
    forced.body = reasonFor(behaviour.status) + "\n";
    return forced;
  }
  std::int64_t from = 0;
  // `from` receives the offset at which the answered range starts, which slowOnlyAt is compared
  // against.
  Answer answer = fileAnswer(request, file.content,
                             {.honourRange = behaviour.honourRange,
                              .sendValidators = behaviour.sendValidators,
                              .contentType = behaviour.contentType,
                              .version = file.version,
                              .ignoreIfRange = behaviour.ignoreIfRange},
                             &from);
  // A 416 goes out without throttling, cut or stall.
  if (answer.status == 416) return answer;
  // With slowOnlyAt 1000, only an answer starting at offset 1000 is paced; one starting at 0 goes
  // out at full speed.
  if (behaviour.bytesPerSecond > 0 && (behaviour.slowOnlyAt < 0 || from == behaviour.slowOnlyAt)) {
    answer.bytesPerSecond = behaviour.bytesPerSecond;
  }
  if (cut) answer.dropAfter = static_cast<std::size_t>(behaviour.cutAfter);
  if (stall) {
    answer.stallAfter = static_cast<std::size_t>(behaviour.stallAfter);
    answer.stallFor = std::chrono::milliseconds(behaviour.stallMs);
  }
  return answer;
}

bool TestHttpServer::sendAnswer(ServerConnection& connection, const RecordedRequest& request,
                                const Answer& answer) {
  if (answer.raw) {
    connection.sendAll(*answer.raw);
    return false;
  }
  // An endless answer is never announced and ends by closing the connection.
  const bool announced = answer.contentLength && !answer.endless;
  std::string head = answer.version + " " + std::to_string(answer.status) + " " +
                     (answer.reason.empty() ? reasonFor(answer.status) : answer.reason) + "\r\n";
  for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
  // A Content-Length line supplied by the handler is kept and no second one is added.
  if (announced && !hasHeader(answer, "Content-Length")) {
    head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  }
  head += "\r\n";
  if (!connection.sendAll(head)) return false;

  // A HEAD request gets the head, with the full body's Content-Length, and no body. With a
  // 1000-byte body, dropAfter 300 and stallAfter 500, 300 bytes are sent.
  std::size_t bodyBytes = request.method == "HEAD" ? 0 : answer.body.size();
  if (answer.dropAfter) bodyBytes = std::min(bodyBytes, *answer.dropAfter);
  if (answer.stallAfter) bodyBytes = std::min(bodyBytes, *answer.stallAfter);
  std::int64_t* served = nullptr;
  {
    std::lock_guard lock(m_mutex);
    // A deque: the entries of earlier answers stay where they are.
    served = &m_servedByTarget[request.target].emplace_back(Served{request.received, 0}).bytes;
  }
  if (!sendBody(connection, std::string_view(answer.body).substr(0, bodyBytes),
                answer.bytesPerSecond, served)) {
    return false;
  }
  // After the partial body the server stays silent for stallFor, or until stop, then closes.
  if (answer.stallAfter) {
    {
      std::lock_guard lock(m_mutex);
      ++m_stallCount;
    }
    pause(answer.stallFor);
    return false;
  }
  if (answer.endless && request.method != "HEAD") {
    sendEndless(connection, answer.endlessEvery);
    return false;
  }
  // The connection is kept only when the body was announced by length and sent whole, and neither
  // side asked to close.
  if (answer.dropAfter || !announced) return false;
  std::vector<std::string> connectionValues = request.headerValues("Connection");
  if (headerSays(connectionValues, "close")) return false;
  // An HTTP/1.0 request keeps the connection only when it asks for keep-alive.
  if (request.version == "HTTP/1.0" && !headerSays(connectionValues, "keep-alive")) return false;
  for (const auto& [name, value] : answer.headers) {
    if (equalsIgnoreCase(name, "Connection") && equalsIgnoreCase(value, "close")) return false;
  }
  return true;
}

bool TestHttpServer::sendBody(ServerConnection& connection, std::string_view body,
                              std::int64_t bytesPerSecond, std::int64_t* served) {
  const auto started = std::chrono::steady_clock::now();
  // A throttled body goes out in pieces of a fiftieth of a second.
  const std::size_t piece =
      bytesPerSecond > 0
          ? std::clamp<std::size_t>(static_cast<std::size_t>(bytesPerSecond / 50), 1, kPiece)
          : kPiece;
  std::int64_t sent = 0;
  while (!body.empty()) {
    const std::string_view next = body.substr(0, piece);
    if (!connection.sendAll(next)) return false;
    body.remove_prefix(next.size());
    sent += static_cast<std::int64_t>(next.size());
    m_bytesServed += static_cast<std::int64_t>(next.size());
    {
      std::lock_guard lock(m_mutex);
      *served += static_cast<std::int64_t>(next.size());
    }
    if (bytesPerSecond > 0) {
      // Paced so that `sent` bytes take sent / bytesPerSecond seconds.
      const auto due = started + std::chrono::microseconds(sent * 1000000 / bytesPerSecond);
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
          due - std::chrono::steady_clock::now());
      if (wait.count() > 0 && !pause(wait)) return false;
    }
  }
  return true;
}

bool TestHttpServer::sendEndless(ServerConnection& connection, std::chrono::milliseconds every) {
  // Built once: 65536 'x' bytes.
  static const std::string filler(kPiece, 'x');
  // The whole run is bounded by kStallLimit, 30 seconds.
  const auto until = std::chrono::steady_clock::now() + Answer::kStallLimit;
  while (std::chrono::steady_clock::now() < until) {
    const std::string_view next =
        every.count() > 0 ? std::string_view(filler).substr(0, 1) : std::string_view(filler);
    if (!connection.sendAll(next)) return false;
    m_bytesServed += static_cast<std::int64_t>(next.size());
    if (every.count() > 0 && !pause(every)) return false;
    // Without a pause, m_stopping is checked after every piece.
    if (every.count() == 0) {
      std::lock_guard lock(m_mutex);
      if (m_stopping) return false;
    }
  }
  return true;
}

bool TestHttpServer::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(m_mutex);
  // A duration of zero or less does not wait and only reports whether the server still runs.
  if (duration.count() <= 0) return !m_stopping;
  // The predicate makes wait_for return true once stopping, so pause returns false and callers
  // give up the answer.
  return !m_stopped.wait_for(lock, duration, [this] { return m_stopping; });
}

int unusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  int port = 0;
  // Binds port 0 to learn a port that is free at that moment, then closes the socket; gives 0 when
  // the socket or the bind fails.
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    port = boundPort(fd);
  }
  if (fd >= 0) close(fd);
  return port;
}

}  // namespace mvgrab::testing
