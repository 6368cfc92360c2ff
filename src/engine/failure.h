#pragma once
// What went wrong with a transfer or with the local file, in the short words the
// program shows to the user, and whether trying again may help.

#include <curl/curl.h>

#include <string>

namespace mvgrab::engine {

struct Failure {
  bool passing = true;  // may pass: the transfer is tried again after a pause
  std::string reason;
};

// Reasons the engine gives in its own words.
namespace reason {
inline constexpr char timedOut[] = "timed out";
inline constexpr char endedEarly[] = "the answer ended early";
inline constexpr char nameClash[] = "file-name clash";
inline constexpr char diskFull[] = "disk full";
inline constexpr char keepsChanging[] = "the file keeps changing on the server";
// A sync of the written bytes failed; the cause follows.
inline constexpr char diskWriteFailed[] = "disk write failed: ";
inline constexpr char incomplete[] = "the download ended before the file was complete";
// The bytes a resume would go on from are not what the server has before that point.
inline constexpr char notTheServersBytes[] =
    "the bytes before the resume point are not the server's";
// A connection received less than the lowest speed over the lowest speed's time.
inline constexpr char speedTooLow[] = "speed too low";
// The answer's body is coded (gzip and the like): its bytes are not the file's.
inline constexpr char compressedAnswer[] = "compressed answer";
}  // namespace reason

// A libcurl result other than CURLE_OK; `osErrno` is CURLINFO_OS_ERRNO (0: none).
Failure transferFailure(CURLcode code, long osErrno);
// An HTTP status of 400 or above: 408, 429 and 5xx may pass, the other 4xx do not.
Failure statusFailure(long status);
// The local file could not be created or written; `errnoValue` is the errno.
std::string fileFailureReason(int errnoValue);
// "not the same file (text/html answer on resume)".
std::string notTheSameFile(const std::string& mediaType, bool resumed);

}  // namespace mvgrab::engine
