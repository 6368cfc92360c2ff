#pragma once
// One HTTP transfer on a libcurl easy handle: the request exactly as its description says,
// the body, and the header block of the final answer. Used by the web request
// routine and the plain GET; not a public interface of the web library.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "text/text.h"

namespace mvgrab::web {

struct TransferRequest {
  std::string url;  // absolute "http://" or "https://" address
  std::string verb = "GET";
  std::optional<Bytes> body;             // sent with a Content-Length line when present
  std::vector<std::string> headerLines;  // sent as written, in order, after Host and User-Agent
  std::string userAgent;                 // sent unless headerLines name a User-Agent themselves
  bool http10 = false;                   // HTTP/1.0 instead of HTTP/1.1
  bool followRedirects = true;
  bool useCookieStore = false;  // send and keep cookies in the process-wide store
  // A proxy for this request alone ("": a direct connection); unset: the program's
  // proxy of transferSettings().
  std::optional<std::string> proxy;
  // Once this is true the transfer ends (noticed within about a second); may be null.
  const std::atomic<bool>* cancel = nullptr;
  // When the request is one of several under one time limit: it ends as timed out
  // by then at the latest (and is not sent once it has passed).
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

enum class TransferError {
  none,
  badAddress,        // the address is not an http or https address curl can parse
  noConnection,      // no answer arrived: refused, unresolved, connect time-out, TLS failure
  interrupted,       // an answer began but the connection broke
  tooManyRedirects,  // the redirect limit was reached; the last redirect is the answer
  // The three below end a request as a failure, whatever arrived so far:
  tooLarge,   // the body passed TransferSettings::maxBodyBytes (or bodyBudgetBytes)
  timedOut,   // the request ran past TransferSettings::timeLimit (or could not connect in time)
  cancelled,  // TransferRequest::cancel was set
};

// True for the errors after which nothing of the answer may be used.
inline bool endsAsFailure(TransferError error) {
  return error == TransferError::tooLarge || error == TransferError::timedOut ||
         error == TransferError::cancelled;
}

struct TransferResult {
  TransferError error = TransferError::none;
  Bytes body;  // what arrived of the final answer's body
  // The final answer's status line and header lines, each ending in CR LF, and one
  // more CR LF; absent when no complete header block arrived.
  std::optional<Text> headers;
  Status failure;  // why the request failed (an HTTP status of 400 or more counts); ok otherwise
};

// True when `url` is an http or https address curl can parse. Spaces in it count as
// "%20": they are sent escaped.
bool isWebAddress(const std::string& url);

// Global curl set-up and the process-wide cookie store; runs once, thread-safe.
void ensureCurlReady();

TransferResult performTransfer(const TransferRequest& request);

}  // namespace mvgrab::web
