#include "engine/failure.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/failure_causes.h"

namespace mvgrab::engine {
namespace {}  // namespace

Failure transferFailure(CURLcode code, long osErrno) {
  const std::string_view words = causes::ofTransfer(code, osErrno);
  const std::string reason =
      words.empty() ? std::string(curl_easy_strerror(code)) : std::string(words);
  switch (code) {
    // Trying again cannot change these: the address, the redirects or the
    // server's certificate are wrong.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_OUT_OF_MEMORY:
      return {false, reason};
    default:
      return {true, reason};
  }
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
    case EIO:
      return "input/output error";
    default:
      return std::strerror(errnoValue);
  }
}

std::string notTheSameFile(const std::string& mediaType, bool resumed) {
  return "not the same file (" + mediaType + " answer" + (resumed ? " on resume)" : ")");
}

}  // namespace mvgrab::engine
