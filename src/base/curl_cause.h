#pragma once
// The cause of a libcurl failure, the same for the web layer and the engine:
// refused, unreachable and timed out are told apart by the system's error number.

#include <curl/curl.h>

#include <cerrno>

#include "base/result.h"

namespace mvgrab {

// `code` is not CURLE_OK; `osErrno` is CURLINFO_OS_ERRNO (0: none). A failure
// without a cause of its own carries curl's words.
inline Status curlFailure(CURLcode code, long osErrno) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return Cause::hostNotFound;
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Cause::proxyNotFound;
    case CURLE_COULDNT_CONNECT:
      if (osErrno == ECONNREFUSED) return Cause::connectionRefused;
      if (osErrno == ENETUNREACH || osErrno == EHOSTUNREACH) return Cause::hostUnreachable;
      if (osErrno == ETIMEDOUT) return Cause::timedOut;
      return Cause::cannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return Cause::timedOut;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      if (osErrno == ECONNRESET || osErrno == EPIPE) return Cause::connectionReset;
      break;
    case CURLE_PARTIAL_FILE:
      return Cause::endedEarly;
    case CURLE_GOT_NOTHING:
      return Cause::emptyAnswer;
    case CURLE_PEER_FAILED_VERIFICATION:
      return Cause::certificateNotTrusted;
    case CURLE_SSL_CONNECT_ERROR:
      return Cause::secureConnectionFailed;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return Cause::invalidAddress;
    case CURLE_TOO_MANY_REDIRECTS:
      return Cause::tooManyRedirects;
    default:
      break;
  }
  return Status::failure(Cause::transferFailed, curl_easy_strerror(code));
}

}  // namespace mvgrab
