#pragma once
// A small HTTP proxy on 127.0.0.1 for tests: plain requests in absolute form and
// CONNECT tunnels, one request a connection, every host taken as 127.0.0.1 (the
// fake site's names end in "localhost"). It keeps the request lines it carried.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mvgrab::testing {

class CountingProxy {
 public:
  CountingProxy();
  ~CountingProxy();
  CountingProxy(const CountingProxy&) = delete;
  CountingProxy& operator=(const CountingProxy&) = delete;

  int port() const { return m_port; }
  // "GET http://host:port/path HTTP/1.1", "CONNECT host:port HTTP/1.1", ...
  std::vector<std::string> requestLines() const;
  // The carried request lines that contain `text`.
  int countContaining(const std::string& text) const;

 private:
  void acceptLoop();
  void serve(int client);

  int m_listenFd = -1;
  int m_port = 0;
  std::atomic<bool> m_stopping{false};
  mutable std::mutex m_mutex;  // guards the two below
  std::vector<std::string> m_lines;
  std::vector<std::thread> m_workers;
  std::thread m_acceptor;
};

}  // namespace mvgrab::testing
