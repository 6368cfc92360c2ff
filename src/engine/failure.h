#pragma once
// What went wrong with a transfer or with the local file, as a cause the program
// puts in words, and whether trying again may help.

#include <curl/curl.h>

#include <string>

#include "base/result.h"

namespace mvgrab::engine {

struct Failure {
  bool passing = true;  // may pass: the transfer is tried again after a pause
  Status cause;
};

// The causes the engine gives of its own.
namespace reason {
inline constexpr Cause timedOut = Cause::timedOut;
inline constexpr Cause endedEarly = Cause::endedEarly;
inline constexpr Cause nameClash = Cause::nameClash;
inline constexpr Cause diskFull = Cause::diskFull;
inline constexpr Cause keepsChanging = Cause::keepsChanging;
// A sync of the written bytes failed; the inner cause says why.
inline constexpr Cause diskWriteFailed = Cause::diskWriteFailed;
inline constexpr Cause incomplete = Cause::incomplete;
// The bytes a resume would go on from are not what the server has before that point.
inline constexpr Cause notTheServersBytes = Cause::notTheServersBytes;
// A connection received less than the lowest speed over the lowest speed's time.
inline constexpr Cause speedTooLow = Cause::speedTooLow;
// The answer's body is coded (gzip and the like): its bytes are not the file's.
inline constexpr Cause compressedAnswer = Cause::compressedAnswer;
}  // namespace reason

// A libcurl result other than CURLE_OK; `osErrno` is CURLINFO_OS_ERRNO (0: none).
Failure transferFailure(CURLcode code, long osErrno);
// An HTTP status of 400 or above: 408, 429 and 5xx may pass, the other 4xx do not.
Failure statusFailure(long status);
// The local file could not be created or written; `errnoValue` is the errno.
Status fileFailure(int errnoValue);
// Not the same file: `mediaType` came instead ("text/html answer on resume").
Status notTheSameFile(const std::string& mediaType, bool resumed);

}  // namespace mvgrab::engine
