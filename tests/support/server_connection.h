#pragma once
// One accepted connection of the test server, plain or TLS, on a non-blocking
// socket: every wait also watches the server's wake pipe, so a stopping server
// ends every read and send at once.

#include <string>
#include <string_view>

#include "support/tls_context.h"

namespace mvgrab::testing {

class ServerConnection {
 public:
  // Takes `fd`; with `tls` the connection is a TLS server session on it.
  ServerConnection(int fd, int wakeFd, const TlsContext* tls);
  ~ServerConnection();  // closes the connection
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  // Completes the TLS handshake (nothing for plain TCP); false when it failed.
  bool open();
  // Appends what the peer sent next; false on end of stream, error or stop.
  bool readMore(std::string& buffer);
  // False when the peer left, an error came or the server stopped.
  bool sendAll(std::string_view bytes);

 private:
  // Waits until the socket is ready for `events` or the server stops.
  bool waitFor(short events) const;
  // After an SSL call returned `result` <= 0: waits as the session asks and
  // returns true to try again, or false when the session is over.
  bool waitForSession(int result) const;

  int m_fd;
  int m_wakeFd;
  SSL* m_session = nullptr;
};

}  // namespace mvgrab::testing
