/*
 * Builds the HTTP answers a test handler returns for a file held in memory. fileAnswer uses
 * If-Range to decide whether a Range still applies. It has readRange turn that range into first
 * and last offsets, then fills in the status, Content-Range, validators and the body slice. ETag
 * and Last-Modified are both made from FileServing::version alone, so raising the version makes
 * earlier If-Range values stale.
 */
#include "support/file_answer.h"

#include <algorithm>
#include <ctime>

namespace mvgrab::testing {
namespace {

std::string etagOf(int version) { return "\"v" + std::to_string(version) + "\""; }

std::string lastModifiedOf(int version) {
  // One second later for every version, so dates differ between versions.
  const std::time_t when = 1700000000 + version;
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

// "bytes=a-b", "bytes=a-" or "bytes=-n" of a file of `size` bytes, as the first
// and last byte asked for; false for anything else (several ranges, garbage).
bool readRange(const std::string& value, std::int64_t size, std::int64_t& from, std::int64_t& to) {
  if (value.rfind("bytes=", 0) != 0 || value.find(',') != std::string::npos) return false;
  const std::string span = value.substr(6);
  const auto dash = span.find('-');
  if (dash == std::string::npos || span.find_first_not_of("0123456789-") != std::string::npos) {
    return false;
  }
  const std::string first = span.substr(0, dash), last = span.substr(dash + 1);
  if (first.empty()) {  // the last n bytes
    if (last.empty()) return false;
    // Suffix form: with size 100, "bytes=-30" gives 70..99 and "bytes=-500" is clamped to 0..99.
    from = std::max<std::int64_t>(0, size - std::stoll(last));
    to = size - 1;
    return true;
  }
  from = std::stoll(first);
  to = last.empty() ? size - 1 : std::min<std::int64_t>(std::stoll(last), size - 1);
  // The end is clamped to the file, but "bytes=150-" still returns true for size 100; fileAnswer
  // turns a start past the end into 416. "bytes=10-5" returns false.
  return last.empty() || std::stoll(last) >= from;
}

}  // namespace

FileBytes makeContent(std::size_t size, std::uint32_t seed) {
  FileBytes bytes(size);
  // Deterministic: the same seed always gives the same bytes, and a shorter call yields a prefix
  // of a longer one.
  std::uint32_t x = seed * 2654435761u + 12345u;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<std::uint8_t>(x);
  }
  return bytes;
}

Answer fileAnswer(const RecordedRequest& request, const std::string& content,
                  const FileServing& serving, std::int64_t* from) {
  const auto size = static_cast<std::int64_t>(content.size());
  const std::string ifRange = request.headerValue("If-Range");
  // A stale If-Range falls through to the whole file, as does a range readRange refuses.
  const bool current = serving.ignoreIfRange || ifRange.empty() ||
                       ifRange == etagOf(serving.version) ||
                       ifRange == lastModifiedOf(serving.version);
  std::int64_t first = 0, last = size - 1;
  Answer answer;
  if (serving.honourRange && current &&
      readRange(request.headerValue("Range"), size, first, last)) {
    // An empty file answers 416 to every accepted range, since even the suffix form yields first 0
    // there.
    if (first >= size) {
      answer.status = 416;
      answer.header("Content-Range", "bytes */" + std::to_string(size));
      return answer;
    }
    answer.status = 206;
    answer.header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                       "/" + std::to_string(size));
  } else {
    first = 0;
    last = size - 1;
  }
  if (serving.honourRange) answer.header("Accept-Ranges", "bytes");
  if (!serving.contentType.empty()) answer.header("Content-Type", serving.contentType);
  if (serving.sendValidators) {
    answer.header("ETag", etagOf(serving.version));
    answer.header("Last-Modified", lastModifiedOf(serving.version));
  }
  // Without a range first is 0 and last is size-1, so an empty file gives an empty body.
  answer.body =
      content.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1));
  if (from != nullptr) *from = first;
  return answer;
}

}  // namespace mvgrab::testing
