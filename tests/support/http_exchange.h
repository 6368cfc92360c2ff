#pragma once
// One exchange with the test server: the request as it was read and the answer
// a script gives back, with the ways that answer can misbehave.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mvgrab::testing {

// One request as the server read it.
struct RecordedRequest {
  std::string head;  // request line and header lines exactly as received, through the empty line
  std::string method, target, version;             // the request line's three parts
  std::string body;                                // the Content-Length bytes after the head
  std::chrono::steady_clock::time_point received;  // when the head was complete

  // The header lines without their line ends, in order ("Name: value").
  std::vector<std::string> headerLines() const;
  // The values (trimmed) of every header line named `name`, case ignored, in order.
  std::vector<std::string> headerValues(std::string_view name) const;
  // The first value of `name`, or empty.
  std::string headerValue(std::string_view name) const;
  // The target's path without the query; an absolute target (a proxy request)
  // loses its scheme and host first.
  std::string path() const;
  // The value of `name` in the target's query ("a=1&b=2"), or empty.
  std::string queryValue(std::string_view name) const;
};

// What the server sends back. Fields after `body` make it misbehave.
struct Answer {
  static constexpr std::chrono::milliseconds kStallLimit{30000};

  int status = 200;
  std::string reason;  // empty: the usual phrase for `status`
  std::string version = "HTTP/1.1";
  std::vector<std::pair<std::string, std::string>> headers;  // sent in order, repeats allowed
  std::string body;
  // Announce the full body in a Content-Length line (also when the body is cut
  // short below); false ends the body by closing the connection instead.
  bool contentLength = true;
  // Hold everything back this long before the head goes out.
  std::chrono::milliseconds delay{0};
  // Pace the body at this many bytes a second (0: as fast as it goes).
  std::int64_t bytesPerSecond = 0;
  // Close the connection after this many body bytes.
  std::optional<std::size_t> dropAfter;
  // After this many body bytes send nothing more for `stallFor` (cut short when
  // the server stops), then close.
  std::optional<std::size_t> stallAfter;
  std::chrono::milliseconds stallFor = kStallLimit;
  // After the body, send filler without end (until the client leaves, the server
  // stops or kStallLimit passes): one byte each `endlessEvery`, or as fast as it
  // goes when that is zero. No Content-Length goes with it.
  bool endless = false;
  std::chrono::milliseconds endlessEvery{0};
  // Sent byte for byte instead of everything above; then the connection closes.
  std::optional<std::string> raw;

  Answer& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

// A redirect answer with a Location line and a short body.
Answer redirect(int status, std::string location);

// Header names (and a few of their values) compare with ASCII case ignored.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// The usual reason phrase of `status`.
std::string reasonFor(int status);

using Handler = std::function<Answer(const RecordedRequest&)>;

}  // namespace mvgrab::testing
