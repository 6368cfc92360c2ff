#pragma once
// Answers for a file of known bytes, as a file server gives them: the whole file
// or the range asked for (a Range honoured only while If-Range still matches),
// 416 past its end, with ETag and Last-Modified made from the file's version.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/http_exchange.h"

namespace mvgrab::testing {

using FileBytes = std::vector<std::uint8_t>;

// Content of the given size that differs at every offset from a shifted copy.
FileBytes makeContent(std::size_t size, std::uint32_t seed);

struct FileServing {
  bool honourRange = true;
  bool sendValidators = true;  // ETag and Last-Modified
  std::string contentType = "video/x-flv";
  int version = 1;             // a file replaced by other bytes gets the next version
  bool ignoreIfRange = false;  // a Range is honoured whatever If-Range names
};

// The answer to `request` for a file of `content`. Its body is the part of the
// file asked for; the first body byte is at `*from` when `from` is given.
Answer fileAnswer(const RecordedRequest& request, const std::string& content,
                  const FileServing& serving, std::int64_t* from = nullptr);

}  // namespace mvgrab::testing
