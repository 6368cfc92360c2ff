/*
 * Reads the parts of a recorded request that tests ask about. Header lines are cut out of the raw
 * head at each CRLF, header values are matched by name with ASCII case ignored and trimmed of
 * spaces and tabs, and the target yields its path and its query values. Also builds redirect
 * answers and maps a status to the reason phrase the server puts in a status line whose reason is
 * left empty.
 */
#include "support/http_exchange.h"

#include <algorithm>
#include <cctype>

namespace mvgrab::testing {
namespace {

constexpr std::string_view kCrLf = "\r\n";

// Strips only spaces and tabs from both ends, so " value \t" gives "value"; a string of nothing
// but blanks gives an empty string.
std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// The four-iterator std::equal returns false when the lengths differ, so "Range" never equals
// "Ranges"; the cast to unsigned char keeps tolower defined for bytes above 127.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::vector<std::string> RecordedRequest::headerLines() const {
  std::vector<std::string> lines;
  // Scanning starts at the first CRLF, which skips the request line. Each pass takes the text up
  // to the next CRLF, and the loop stops at the empty line (end == start) or when no CRLF follows;
  // "GET / HTTP/1.1\r\nA: 1\r\n\r\n" yields just "A: 1".
  std::size_t start = head.find(kCrLf);
  while (start != std::string::npos) {
    start += kCrLf.size();
    std::size_t end = head.find(kCrLf, start);
    if (end == std::string::npos || end == start) break;
    lines.push_back(head.substr(start, end - start));
    start = end;
  }
  return lines;
}

std::vector<std::string> RecordedRequest::headerValues(std::string_view name) const {
  std::vector<std::string> values;
  for (const std::string& line : headerLines()) {
    // Lines without a colon are skipped. The name is everything before the first colon, so "Host:
    // a:80" matches "Host" with the value "a:80".
    std::size_t colon = line.find(':');
    if (colon != std::string::npos &&
        equalsIgnoreCase(std::string_view(line).substr(0, colon), name)) {
      values.push_back(trimmed(std::string_view(line).substr(colon + 1)));
    }
  }
  return values;
}

std::string RecordedRequest::headerValue(std::string_view name) const {
  std::vector<std::string> values = headerValues(name);
  return values.empty() ? std::string() : values.front();
}

std::string RecordedRequest::path() const {
  std::string_view t(target);
  if (std::size_t scheme = t.find("://"); scheme != std::string_view::npos && t.front() != '/') {
    std::size_t slash = t.find('/', scheme + 3);
    t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
  }
  return std::string(t.substr(0, t.find('?')));
}

std::string RecordedRequest::queryValue(std::string_view name) const {
  std::size_t question = target.find('?');
  if (question == std::string::npos) return {};
  std::string_view query = std::string_view(target).substr(question + 1);
  // Pairs split at '&' and names compare exactly, case included; the first match wins. A bare
  // "flag" gives an empty string, the same as an absent name. For "a=1&b=2" and "b": "a=1" is
  // dropped with its '&', then "b=2" gives "2".
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    // The min keeps remove_prefix in range for the last pair, which has no '&' after it.
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    std::size_t equals = pair.find('=');
    if (pair.substr(0, equals) == name) {
      return equals == std::string_view::npos ? std::string()
                                              : std::string(pair.substr(equals + 1));
    }
  }
  return {};
}

Answer redirect(int status, std::string location) {
  Answer answer;
  answer.status = status;
  answer.header("Location", std::move(location));
  answer.body = "moved";
  return answer;
}

// Any status not listed gets "Status", so the status line still has three parts.
std::string reasonFor(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace mvgrab::testing
