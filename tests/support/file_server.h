#pragma once
// A local HTTP/1.1 file server for engine tests, on 127.0.0.1 and a free port:
// serves files of known content with Range, ETag, Last-Modified, If-Range and a
// Content-Type, and misbehaves on demand (ignore Range, cut or stall answers,
// throttle, answer with a status or a page of another type, change a file). It
// counts the body bytes it sends and keeps when each request came. Every wait
// inside is bounded and ends at once when the server stops.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mvgrab::testing {

using FileBytes = std::vector<std::uint8_t>;

// What the server does when it answers one path.
struct Behaviour {
  bool honourRange = true;
  bool sendValidators = true;  // ETag and Last-Modified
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

class FileServer {
 public:
  FileServer();   // listening when constructed
  ~FileServer();  // stops every connection and joins every thread
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  int port() const { return m_port; }
  std::string url(const std::string& path) const;
  // Puts (or replaces) a file; a replaced file gets a new ETag and Last-Modified.
  void setFile(const std::string& path, FileBytes content);
  void setBehaviour(const std::string& path, const Behaviour& behaviour);

  std::int64_t bytesServed() const { return m_bytesServed.load(); }
  // The head of every request received, in arrival order, and when each came.
  std::vector<std::string> requests() const;
  std::vector<std::chrono::steady_clock::time_point> requestTimes() const;
  void resetCounts();

  // Content of the given size that differs at every offset from a shifted copy.
  static FileBytes makeContent(std::size_t size, std::uint32_t seed);

 private:
  struct Entry {
    FileBytes content;
    int version = 0;
    Behaviour behaviour;
  };

  void acceptLoop();
  void serve(int socket);
  bool answer(int socket, const std::string& head);
  bool sendAll(int socket, const char* data, std::size_t size);
  bool sleepFor(int milliseconds);

  int m_listen = -1;
  int m_port = 0;
  int m_wakePipe[2] = {-1, -1};
  std::atomic<bool> m_stopping{false};
  std::atomic<std::int64_t> m_bytesServed{0};
  std::thread m_acceptor;

  mutable std::mutex m_mutex;
  std::condition_variable m_stopped;
  std::map<std::string, Entry> m_files;                               // guarded by m_mutex
  std::vector<std::string> m_requests;                                // guarded by m_mutex
  std::vector<std::chrono::steady_clock::time_point> m_requestTimes;  // guarded by m_mutex
  std::vector<int> m_sockets;          // open client sockets; guarded by m_mutex
  std::vector<std::thread> m_workers;  // guarded by m_mutex
};

}  // namespace mvgrab::testing
