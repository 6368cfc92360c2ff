#pragma once
// What the test server needs to speak TLS: a key and a self-signed certificate
// for 127.0.0.1 made at start, written to a PEM file that a client can be told to
// trust (the file goes with the context), and sessions on accepted sockets.

#include <string>

using SSL = struct ssl_st;
using SSL_CTX = struct ssl_ctx_st;

namespace mvgrab::testing {

class TlsContext {
 public:
  TlsContext();
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // False when the key, the certificate or its file could not be made.
  bool ready() const { return m_context != nullptr && !m_certificateFile.empty(); }
  const std::string& certificateFile() const { return m_certificateFile; }
  // A server session on the accepted socket `fd`, or nullptr.
  SSL* newSession(int fd) const;

 private:
  SSL_CTX* m_context = nullptr;
  std::string m_certificateFile;
};

}  // namespace mvgrab::testing
