#pragma once
// The parts of an HTTP answer's head the engine decides on, read line by line as
// libcurl hands them over (the last answer wins after a redirect).

#include <cstdint>
#include <string>
#include <string_view>

namespace mvgrab::engine {

struct HttpAnswer {
  long status = 0;
  bool hasContentRange = false;
  std::int64_t rangeFrom = -1;  // -1 for "bytes */total"
  std::int64_t rangeTo = -1;
  std::int64_t rangeTotal = -1;  // -1 for an unknown total ("/*")
  std::int64_t contentLength = -1;
  std::string etag;
  std::string lastModified;
  std::string contentType;  // the media type alone, in lower case ("video/x-flv")
  // The coding of the body, in lower case ("gzip"); empty when none is named.
  std::string contentEncoding;
  std::string statusLine;

  // Takes one header line (with or without its CR LF); a status line starts a new answer.
  void takeLine(std::string_view line);
  // A strong ETag, else Last-Modified, else empty: what If-Range may carry.
  std::string validator() const;
};

// What the first answer said of the file's version, as a task keeps it.
struct FileVersion {
  std::string etag;  // as the answer gave it, weak or strong
  std::string lastModified;
  // What If-Range carries (a strong ETag, else Last-Modified). A record of an
  // earlier version kept only this: it stands for the field its form names.
  std::string validator;
};

// The ETag without its weakness mark: W/"x" and "x" name the same opaque value.
std::string_view opaqueTag(std::string_view etag);
// True when `answer` names another version of the file than `known`: its ETag's
// opaque value differs (a weak and a strong ETag of one value are the same file,
// as a server gives a weak ETag for a file changed less than a second ago and the
// strong one afterwards); without an ETag on both sides, its Last-Modified differs.
// An answer without the kind of validator known tells nothing.
bool namesOtherVersion(const HttpAnswer& answer, const FileVersion& known);

// True for text/html, text/plain and every other text/* media type.
bool isTextType(const std::string& mediaType);

}  // namespace mvgrab::engine
