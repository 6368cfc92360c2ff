/*
 * Reads the head of an HTTP answer one header line at a time and keeps only the status,
 * Content-Range, Content-Length, validators, media type and coding. A status line resets the whole
 * answer, so after a redirect only the final answer's headers remain. validator() and
 * namesOtherVersion() then compare what an answer says with a version that a task recorded.
 */
#include "engine/http_answer.h"

#include <strings.h>

#include <charconv>

namespace mvgrab::engine {
namespace {

// Strips spaces and tabs from the front, and CR and LF as well from the back, so a line handed
// over with its CR LF yields a bare value.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Accepts only a whole non-negative decimal: "12a", "-3", "" and numbers past the int64 range all
// give false, and callers discard value then.
bool readNumber(std::string_view text, std::int64_t& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

// "bytes a-b/total", "bytes a-b/*" or "bytes */total".
void readContentRange(std::string_view value, HttpAnswer& answer) {
  if (value.size() < 6 || strncasecmp(value.data(), "bytes ", 6) != 0) return;
  value = trimmed(value.substr(6));
  const auto slash = value.find('/');
  if (slash == std::string_view::npos) return;
  const std::string_view span = trimmed(value.substr(0, slash));
  const std::string_view total = trimmed(value.substr(slash + 1));
  std::int64_t from = -1, to = -1, size = -1;
  // Any malformed part returns before hasContentRange is set, so a bad header reads as no
  // Content-Range at all.
  if (total != "*" && !readNumber(total, size)) return;
  if (span != "*") {
    const auto dash = span.find('-');
    if (dash == std::string_view::npos || !readNumber(span.substr(0, dash), from) ||
        !readNumber(span.substr(dash + 1), to) || to < from) {
      return;
    }
  }
  answer.hasContentRange = true;
  answer.rangeFrom = from;
  answer.rangeTo = to;
  answer.rangeTotal = size;
}

// "Text/HTML; charset=UTF-8" -> "text/html".
std::string mediaTypeOf(std::string_view value) {
  std::string type(trimmed(value.substr(0, value.find(';'))));
  for (char& c : type) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return type;
}

}  // namespace

void HttpAnswer::takeLine(std::string_view line) {
  // "HTTP/1.1 206 Partial Content" gives 206; the reset drops the headers of an earlier answer in
  // a redirect chain.
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    *this = HttpAnswer();
    statusLine = std::string(trimmed(line));
    const auto space = statusLine.find(' ');
    if (space != std::string::npos)
      status = std::strtol(statusLine.c_str() + space + 1, nullptr, 10);
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = trimmed(line.substr(0, colon));
  const std::string_view value = trimmed(line.substr(colon + 1));
  // Names compare case-insensitively and in full length, so "etag" matches "ETag" but "ETags" does
  // not.
  auto is = [name](const char* wanted) {
    return name.size() == std::char_traits<char>::length(wanted) &&
           strncasecmp(name.data(), wanted, name.size()) == 0;
  };
  if (is("Content-Range")) {
    readContentRange(value, *this);
  } else if (is("Content-Length")) {
    if (!readNumber(value, contentLength)) contentLength = -1;
  } else if (is("ETag")) {
    etag = std::string(value);
  } else if (is("Last-Modified")) {
    lastModified = std::string(value);
  } else if (is("Content-Type")) {
    contentType = mediaTypeOf(value);
  } else if (is("Content-Encoding")) {
    // Several codings are listed in the order they were applied; any of them but
    // identity leaves bytes that are not the file's.
    contentEncoding = mediaTypeOf(value);
  }
}

std::string HttpAnswer::validator() const {
  // A weak ETag never matches in If-Range, so it would make every resume start over.
  if (!etag.empty() && etag.rfind("W/", 0) != 0) return etag;
  return lastModified;
}

std::string_view opaqueTag(std::string_view etag) {
  if (etag.starts_with("W/") || etag.starts_with("w/")) etag.remove_prefix(2);
  return etag;
}

bool namesOtherVersion(const HttpAnswer& answer, const FileVersion& known) {
  std::string etag = known.etag, lastModified = known.lastModified;
  // A record that kept only a validator is split back by its form: a quoted value is an ETag,
  // anything else a Last-Modified date.
  if (etag.empty() && lastModified.empty() && !known.validator.empty()) {
    (known.validator.front() == '"' ? etag : lastModified) = known.validator;
  }
  // With an ETag on both sides only the ETags decide, even when Last-Modified differs: known "v1"
  // and answer W/"v1" name the same version.
  if (!etag.empty() && !answer.etag.empty()) return opaqueTag(answer.etag) != opaqueTag(etag);
  return !lastModified.empty() && !answer.lastModified.empty() &&
         answer.lastModified != lastModified;
}

bool isTextType(const std::string& mediaType) { return mediaType.rfind("text/", 0) == 0; }

}  // namespace mvgrab::engine
