/*
 * Turns libcurl results, HTTP statuses and errno values into causes the program puts in words; for
 * transfers it also decides whether a later retry may help.
 */
#include "engine/failure.h"

#include <cerrno>
#include <cstring>

#include "base/curl_cause.h"

namespace mvgrab::engine {

Failure transferFailure(CURLcode code, long osErrno) {
  Status cause = curlFailure(code, osErrno);
  // The cause comes from curlFailure either way; the switch only decides whether the transfer is
  // tried again, and unlisted codes default to passing.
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
      return {false, std::move(cause)};
    default:
      return {true, std::move(cause)};
  }
}

Failure statusFailure(long status) {
  const bool passing = status == 408 || status == 429 || status >= 500;
  // The status travels as its decimal text: 503 gives passing true with detail "503", while 404
  // gives false.
  return {passing, Status::failure(Cause::httpStatus, std::to_string(status))};
}

Status fileFailure(int errnoValue) {
  switch (errnoValue) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:  // past the file-size limit the process may write
      return Cause::diskFull;
    case EACCES:
    case EPERM:
    case EROFS:
      return Cause::folderNotWritable;
    case ENOENT:
    case ENOTDIR:
      return Cause::folderNotFound;
    case ELOOP:
      return Cause::symbolicLinkInTheWay;
    case EISDIR:
      return Cause::folderInTheWay;
    case EIO:
      return Cause::inputOutputError;
    default:
      // An errno without its own cause keeps the system's wording as detail.
      return Status::failure(Cause::systemError, std::strerror(errnoValue));
  }
}

Status notTheSameFile(const std::string& mediaType, bool resumed) {
  // For example "text/html" with resumed true gives the detail "text/html answer on resume".
  return Status::failure(Cause::notTheSameFile,
                         mediaType + " answer" + (resumed ? " on resume" : ""));
}

}  // namespace mvgrab::engine
