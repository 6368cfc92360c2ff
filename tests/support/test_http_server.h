#pragma once
// A real HTTP/1.1 server on 127.0.0.1, started inside the test process on a free
// port, for tests of everything that speaks HTTP. It answers each request from a
// handler chosen by the request's path, records every request byte for byte, and
// misbehaves on demand: drop the connection after N body bytes, stall, send raw
// bytes. Connections are kept alive between requests as HTTP/1.1 allows.
//
// Usage:
//   TestHttpServer server;
//   server.serve("/page", Answer{.body = "hello"});
//   server.handlePrefix("/loop", [&](const RecordedRequest&) {
//     return redirect(301, server.url("/loop"));
//   });
//   ... fetch server.url("/page") ...
//   EXPECT_EQ(server.requests()[0].head, "GET /page HTTP/1.1\r\n...\r\n\r\n");
//
// Shutdown is bounded: stop() (also run by the destructor) wakes every waiting
// connection, including stalled ones, and joins all threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace mvgrab::testing {

// One request as the server read it.
struct RecordedRequest {
  std::string head;  // request line and header lines exactly as received, through the empty line
  std::string method, target, version;  // the request line's three parts
  std::string body;                     // the Content-Length bytes after the head

  // The header lines without their line ends, in order ("Name: value").
  std::vector<std::string> headerLines() const;
  // The values (trimmed) of every header line named `name`, case ignored, in order.
  std::vector<std::string> headerValues(std::string_view name) const;
  // The target's path without the query; an absolute target (a proxy request)
  // loses its scheme and host first.
  std::string path() const;
};

// What the server sends back. Fields after `body` make it misbehave.
struct Answer {
  int status = 200;
  std::string reason;  // empty: the usual phrase for `status`
  std::string version = "HTTP/1.1";
  std::vector<std::pair<std::string, std::string>> headers;  // sent in order, repeats allowed
  std::string body;
  // Announce the full body in a Content-Length line (also when the body is cut
  // short below); false ends the body by closing the connection instead.
  bool contentLength = true;
  // Close the connection after this many body bytes.
  std::optional<std::size_t> dropAfter;
  // After this many body bytes send nothing more until the server stops (at most
  // kStallLimit), then close.
  std::optional<std::size_t> stallAfter;
  // Sent byte for byte instead of everything above; then the connection closes.
  std::optional<std::string> raw;

  Answer& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

// A redirect answer with a Location line and a short body.
Answer redirect(int status, std::string location);

using Handler = std::function<Answer(const RecordedRequest&)>;

class TestHttpServer {
 public:
  static constexpr std::chrono::seconds kStallLimit{30};

  // Listens on 127.0.0.1 at a free port and starts accepting at once.
  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int port() const { return m_port; }
  // "http://127.0.0.1:<port>" followed by `pathAndQuery`.
  std::string url(std::string_view pathAndQuery = "") const;

  // Handlers run on the connection threads and must be safe to call from several
  // at once. An exact path wins over a prefix; the longest prefix wins among
  // prefixes; a path with no handler gets a 404.
  void handle(std::string path, Handler handler);
  void handlePrefix(std::string prefix, Handler handler);
  // The same answer to every request for `path`.
  void serve(std::string path, Answer answer);

  // Every request read so far, in the order they were completely read.
  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  // Connections accepted so far.
  std::size_t connectionCount() const;
  // Answers that have begun to stall so far (see Answer::stallAfter).
  std::size_t stallCount() const;

  // Stops accepting, wakes and closes every connection, joins all threads.
  // Idempotent; the port refuses connections afterwards.
  void stop();

 private:
  void acceptLoop();
  void serveConnection(int fd);
  Answer answerFor(const RecordedRequest& request) const;
  // Sends `answer`; false when the connection must close afterwards.
  bool sendAnswer(int fd, const RecordedRequest& request, const Answer& answer);
  // Waits until the server stops or the stall limit passes.
  void stall();

  int m_listenFd = -1;
  int m_port = 0;
  int m_wakeRead = -1;  // readable once stop() has begun: wakes every poll
  int m_wakeWrite = -1;
  std::thread m_acceptThread;

  mutable std::mutex m_mutex;  // guards everything below
  std::condition_variable m_stopped;
  bool m_stopping = false;
  std::map<std::string, Handler> m_exact;
  std::map<std::string, Handler> m_prefixes;
  std::vector<RecordedRequest> m_requests;
  std::vector<std::thread> m_connections;
  std::size_t m_connectionCount = 0;
  std::size_t m_stallCount = 0;
};

// A port on 127.0.0.1 that nothing listens on (it was free a moment ago), for
// tests of a refused connection.
int unusedPort();

}  // namespace mvgrab::testing
