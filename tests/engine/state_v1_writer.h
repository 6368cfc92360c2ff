#pragma once
// Writes state records the way versions 1 and 2 did: version 1 with the target's
// absolute path and no content type, version 2 with the file name and the content
// type; both with request headers, which a reader now reads past. Tests use them
// to make the records an earlier MVGrab left behind (or a record crafted to steer
// a request); they are checked against the committed fixtures.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/state_record.h"

namespace mvgrab::engine {

inline Bytes writeOldVersion(int version, const TaskState& state,
                             const std::vector<std::string>& requestHeaders) {
  Bytes out;
  // resize and memcpy: GCC 12 warns wrongly about vector::insert here.
  auto raw = [&out](const void* data, std::size_t size) {
    if (size == 0) return;
    const std::size_t at = out.size();
    out.resize(at + size);
    std::memcpy(out.data() + at, data, size);
  };
  auto number = [&out](std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  auto text = [&](const std::string& value) {
    number(value.size(), 4);
    raw(value.data(), value.size());
  };
  raw("MVGS", 4);
  number(static_cast<std::uint64_t>(version), 2);
  number(state.fileCreated ? 1 : 0, 2);
  number(static_cast<std::uint64_t>(state.fileSize), 8);
  text(state.address);
  text(version == 1 ? state.targetPath : state.fileName);
  text(state.validator);
  if (version >= 2) text(state.contentType);
  number(requestHeaders.size(), 2);
  for (const std::string& header : requestHeaders) text(header);
  number(state.ranges.size(), 4);
  for (const RangeRecord& r : state.ranges) {
    number(static_cast<std::uint64_t>(r.start), 8);
    number(static_cast<std::uint64_t>(r.length), 8);
    number(static_cast<std::uint64_t>(r.done), 8);
  }
  number(StateRecord::checkValue(out.data(), out.size()), 2);
  return out;
}

// The headers the fixtures of versions 1 and 2 hold.
inline const std::vector<std::string>& fixtureRequestHeaders() {
  static const std::vector<std::string> headers = {"User-Agent: MVGrab/1.5",
                                                   "Referer: http://v.mvsite.example/video/"};
  return headers;
}

inline Bytes writeVersion1(const TaskState& state, const std::vector<std::string>& requestHeaders =
                                                       fixtureRequestHeaders()) {
  return writeOldVersion(1, state, requestHeaders);
}

inline Bytes writeVersion2(const TaskState& state, const std::vector<std::string>& requestHeaders =
                                                       fixtureRequestHeaders()) {
  return writeOldVersion(2, state, requestHeaders);
}

}  // namespace mvgrab::engine
