/*
 * Wraps one accepted socket of the test server, optionally with an OpenSSL server session on it. A
 * handshake, read or write that would block polls the socket together with the wake pipe's read
 * end and then retries. Data on the wake pipe makes that wait return false, so one byte written
 * there ends every connection's work. The destructor ends the TLS session, then half-closes and
 * closes the descriptor it took.
 */
#include "support/server_connection.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace mvgrab::testing {

ServerConnection::ServerConnection(int fd, int wakeFd, const TlsContext* tls)
    : m_fd(fd), m_wakeFd(wakeFd), m_session(tls != nullptr ? tls->newSession(fd) : nullptr) {}

ServerConnection::~ServerConnection() {
  if (m_session != nullptr) {
    SSL_shutdown(m_session);  // one try: the peer need not answer
    SSL_free(m_session);
  }
  ::shutdown(m_fd, SHUT_WR);
  ::close(m_fd);
}

bool ServerConnection::waitFor(short events) const {
  // The poll has no timeout; only readiness or the wake pipe ends it. Nothing here reads the wake
  // byte, so once written it stays readable and ends every later wait too.
  pollfd fds[2] = {{m_fd, events, 0}, {m_wakeFd, POLLIN, 0}};
  while (true) {
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (fds[1].revents & POLLIN)) return false;
    // Any event on the socket counts as ready, POLLERR and POLLHUP included, so the next call
    // reports the error itself.
    if (fds[0].revents) return true;
  }
}

bool ServerConnection::waitForSession(int result) const {
  // TLS can need a read during a write and the reverse, so both wants are handled. Every other
  // result, such as a TLS close by the peer or a socket error, ends the session.
  switch (SSL_get_error(m_session, result)) {
    case SSL_ERROR_WANT_READ:
      return waitFor(POLLIN);
    case SSL_ERROR_WANT_WRITE:
      return waitFor(POLLOUT);
    default:
      return false;
  }
}

bool ServerConnection::open() {
  if (m_session == nullptr) return true;
  while (true) {
    // On a non-blocking socket the handshake returns with a want-read or want-write until it
    // completes.
    const int result = SSL_accept(m_session);
    if (result == 1) return true;
    if (!waitForSession(result)) return false;
  }
}

bool ServerConnection::readMore(std::string& buffer) {
  char chunk[16384];
  while (true) {
    if (m_session != nullptr) {
      // Returns after the first chunk of at most 16 KiB, so the caller can check for the end of
      // the head before reading more.
      const int n = SSL_read(m_session, chunk, sizeof chunk);
      if (n > 0) {
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
      }
      if (!waitForSession(n)) return false;
      continue;
    }
    const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    // A result of 0 means the peer closed. EINTR goes through poll like a would-block.
    if (n == 0) return false;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    if (!waitFor(POLLIN)) return false;
  }
}

bool ServerConnection::sendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    if (m_session != nullptr) {
      const int n = SSL_write(m_session, bytes.data(), static_cast<int>(bytes.size()));
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else if (!waitForSession(n)) {
        return false;
      }
      continue;
    }
    // MSG_NOSIGNAL turns a write to a departed peer into EPIPE instead of a SIGPIPE that would end
    // the test process.
    const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return false;
    } else if (!waitFor(POLLOUT)) {
      return false;
    }
  }
  return true;
}

}  // namespace mvgrab::testing
