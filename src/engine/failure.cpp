#include "engine/failure.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mvgrab::engine {
namespace {}  // namespace

Failure transferFailure(CURLcode code, long osErrno) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return {true, "host not found"};
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {true, "proxy not found"};
    case CURLE_COULDNT_CONNECT:
      if (osErrno == ECONNREFUSED) return {true, "connection refused"};
      if (osErrno == ENETUNREACH || osErrno == EHOSTUNREACH) return {true, "host unreachable"};
      if (osErrno == ETIMEDOUT) return {true, reason::timedOut};
      return {true, "cannot connect"};
    case CURLE_OPERATION_TIMEDOUT:
      return {true, reason::timedOut};
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      if (osErrno == ECONNRESET || osErrno == EPIPE) return {true, "connection reset"};
      break;
    case CURLE_PARTIAL_FILE:
      return {true, reason::endedEarly};
    case CURLE_GOT_NOTHING:
      return {true, "empty answer from the server"};
    // Trying again cannot change these: the address, the redirects or the
    // server's certificate are wrong.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_OUT_OF_MEMORY:
      return {false, curl_easy_strerror(code)};
    default:
      break;
  }
  return {true, curl_easy_strerror(code)};
}

Failure statusFailure(long status) {
  const bool passing = status == 408 || status == 429 || status >= 500;
  return {passing, "HTTP " + std::to_string(status)};
}

std::string fileFailureReason(int errnoValue) {
  switch (errnoValue) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:  // past the file-size limit the process may write
      return reason::diskFull;
    case EACCES:
    case EPERM:
    case EROFS:
      return "folder not writable";
    case ENOENT:
    case ENOTDIR:
      return "folder not found";
    case ELOOP:
      return "a symbolic link is in the way";
    case EISDIR:
      return "a folder is in the way";
    default:
      return std::strerror(errnoValue);
  }
}

std::string notTheSameFile(const std::string& mediaType, bool resumed) {
  return "not the same file (" + mediaType + " answer" + (resumed ? " on resume)" : ")");
}

}  // namespace mvgrab::engine
