#pragma once
// An https server on 127.0.0.1 (a free port) for tests of what a request does over
// TLS. It makes its own certificate for 127.0.0.1 at start and writes it to a PEM
// file that a client can be told to trust; the file goes when the server does.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class SSLServer;
}

namespace mvgrab::testing {

class TestTlsServer {
 public:
  TestTlsServer();
  ~TestTlsServer();
  TestTlsServer(const TestTlsServer&) = delete;
  TestTlsServer& operator=(const TestTlsServer&) = delete;

  // False when the certificate or the server could not be set up.
  bool ready() const { return m_port > 0; }
  // "https://127.0.0.1:<port>" + path.
  std::string url(const std::string& path) const;
  // The PEM file of the server's certificate, its own authority.
  const std::string& certificateFile() const { return m_certificateFile; }

  // Answers GET `path` with `body`, or with a 302 to `location`.
  void serve(const std::string& path, const std::string& body);
  void redirect(const std::string& path, const std::string& location);
  // Requests for `path` so far.
  int requestCount(const std::string& path) const;

 private:
  struct Answer {
    std::string body;
    std::string location;  // non-empty: a redirect
  };

  std::unique_ptr<httplib::SSLServer> m_server;
  std::thread m_thread;
  int m_port = 0;
  std::string m_certificateFile;

  mutable std::mutex m_mutex;  // guards the two maps
  std::map<std::string, Answer> m_answers;
  std::map<std::string, int> m_requests;
};

}  // namespace mvgrab::testing
