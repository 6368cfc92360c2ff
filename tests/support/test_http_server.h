#pragma once
// The one HTTP/1.1 server of the tests: on 127.0.0.1 at a free port, started inside
// the test process, over plain TCP or TLS. Every path is scripted: a handler, a
// canned answer, or a file served with ranges and validators. It records every
// request byte for byte and misbehaves on demand, per answer: hold the head back,
// throttle the body, drop the connection after N body bytes, stall, send an
// endless body, send raw bytes. Connections are kept alive as HTTP/1.1 allows.
//
// Usage:
//   TestHttpServer server;
//   server.serve("/page", Answer{.body = "hello"});
//   server.handlePrefix("/loop", [&](const RecordedRequest&) {
//     return redirect(301, server.url("/loop"));
//   });
//   server.setFile("/film.flv", makeContent(1 << 20, 7));
//   server.setBehaviour("/film.flv", {.bytesPerSecond = 256 << 10});
//   ... fetch server.url("/page") ...
//   EXPECT_EQ(server.requests()[0].head, "GET /page HTTP/1.1\r\n...\r\n\r\n");
//
// Every wait inside is bounded and ends at once when the server stops: stop()
// (also run by the destructor) wakes every connection and joins every thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/file_answer.h"
#include "support/http_exchange.h"

namespace mvgrab::testing {

class ServerConnection;
class TlsContext;

// How a file of setFile() is served, and how it misbehaves.
struct Behaviour {
  bool honourRange = true;
  bool sendValidators = true;  // ETag and Last-Modified
  bool ignoreIfRange = false;  // answer a Range with 206 even for another version
  std::string contentType = "video/x-flv";
  int status = 0;  // answer every request with this status and a short page instead...
  std::string statusContentType = "text/plain";  // ...of this type
  std::int64_t bytesPerSecond = 0;               // per answer, 0 = as fast as it can
  std::int64_t slowOnlyAt = -1;  // throttle only answers starting at this offset (-1: all)
  std::int64_t cutAfter = -1;    // close the connection after this many body bytes...
  int cutTimes = 0;              // ...for this many answers (-1: all of them)
  std::int64_t stallAfter = -1;  // go silent after this many body bytes...
  int stallMs = 0;               // ...for this long, then close...
  int stallTimes = 0;            // ...for this many answers (-1: all of them)
};

class TestHttpServer {
 public:
  enum class Scheme { Http, Https };

  // Listens on 127.0.0.1 at a free port and starts accepting at once. An https
  // server makes its own certificate for 127.0.0.1 first (see certificateFile()).
  explicit TestHttpServer(Scheme scheme = Scheme::Http);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // False when an https server could not make its certificate; it then refuses
  // every connection.
  bool ready() const { return m_ready; }
  int port() const { return m_port; }
  // "http://127.0.0.1:<port>" (or https) followed by `pathAndQuery`.
  std::string url(std::string_view pathAndQuery = "") const;
  // The PEM file of an https server's certificate, its own authority, for a
  // client to trust; it goes when the server does. Empty for plain http.
  const std::string& certificateFile() const;

  // Handlers run on the connection threads and must be safe to call from several
  // at once. An exact path wins over a prefix; the longest prefix wins among
  // prefixes; a path with no handler gets a 404.
  void handle(std::string path, Handler handler);
  void handlePrefix(std::string prefix, Handler handler);
  // The same answer to every request for `path`.
  void serve(std::string path, Answer answer);
  // Serves `content` at `path` with ranges and validators, whatever the query of
  // a request for it (an exact path wins over every handler). A
  // replaced file gets a new ETag and Last-Modified.
  void setFile(const std::string& path, const FileBytes& content);
  void setBehaviour(const std::string& path, const Behaviour& behaviour);

  // Every request read so far, in the order they were completely read.
  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  // Requests read so far whose path is `path`.
  int requestCount(std::string_view path) const;
  // Connections accepted so far.
  std::size_t connectionCount() const;
  // Answers that have begun to stall so far (see Answer::stallAfter).
  std::size_t stallCount() const;
  // Body bytes sent so far, over every answer.
  std::int64_t bytesServed() const { return m_bytesServed.load(); }
  // Body bytes sent so far for requests of exactly this target (path and query),
  // so that each of several rows fetching one file under its own query is counted;
  // with `since`, only for requests read from then on (bytes still on their way
  // for an earlier request are not counted).
  std::int64_t bytesServedFor(std::string_view target) const;
  std::int64_t bytesServedFor(std::string_view target,
                              std::chrono::steady_clock::time_point since) const;
  // The most answers that were being prepared (held back included) at one time.
  int mostAnswersAtOnce() const { return m_mostAtOnce.load(); }
  // Forgets the requests read and the body bytes sent so far.
  void resetCounts();

  // Stops accepting, wakes and closes every connection, joins all threads.
  // Idempotent; the port refuses connections afterwards.
  void stop();

 private:
  struct File {
    std::string content;
    int version = 0;
    Behaviour behaviour;
  };

  void acceptLoop();
  void serveConnection(int fd);
  Answer answerFor(const RecordedRequest& request);
  // The answer for a file of setFile(); takes one of its cuts or stalls. Needs m_mutex.
  static Answer fileAnswerFor(const RecordedRequest& request, File& file);
  // Sends `answer`; false when the connection must close afterwards.
  bool sendAnswer(ServerConnection& connection, const RecordedRequest& request,
                  const Answer& answer);
  // `served` counts what was sent (guarded by m_mutex).
  bool sendBody(ServerConnection& connection, std::string_view body, std::int64_t bytesPerSecond,
                std::int64_t* served);
  bool sendEndless(ServerConnection& connection, std::chrono::milliseconds every);
  // Waits until the server stops or `duration` passes; false when it stopped.
  bool pause(std::chrono::milliseconds duration);

  std::unique_ptr<TlsContext> m_tls;
  bool m_ready = true;
  int m_listenFd = -1;
  int m_port = 0;
  int m_wakeRead = -1;  // readable once stop() has begun: wakes every poll
  int m_wakeWrite = -1;
  std::thread m_acceptThread;
  std::atomic<std::int64_t> m_bytesServed{0};
  std::atomic<int> m_preparing{0};
  std::atomic<int> m_mostAtOnce{0};

  mutable std::mutex m_mutex;  // guards everything below
  std::condition_variable m_stopped;
  bool m_stopping = false;
  std::map<std::string, Handler> m_exact;
  std::map<std::string, Handler> m_prefixes;
  std::map<std::string, File> m_files;
  std::vector<RecordedRequest> m_requests;
  // Per target, per request: when it was read and the body bytes sent for it.
  struct Served {
    std::chrono::steady_clock::time_point received;
    std::int64_t bytes = 0;
  };
  std::map<std::string, std::deque<Served>, std::less<>> m_servedByTarget;
  std::vector<std::thread> m_connections;
  std::size_t m_connectionCount = 0;
  std::size_t m_stallCount = 0;
};

// A port on 127.0.0.1 that nothing listens on (it was free a moment ago), for
// tests of a refused connection.
int unusedPort();

}  // namespace mvgrab::testing
