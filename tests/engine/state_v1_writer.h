#pragma once
// Writes a state record the way version 1 did: the target's absolute path where
// version 2 has the file name, and no content type. Tests use it to make the
// records an earlier MVGrab left behind; it is checked against the committed
// version-1 fixture.

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/state_record.h"

namespace mvgrab::engine {

inline Bytes writeVersion1(const TaskState& state) {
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
  number(1, 2);
  number(state.fileCreated ? 1 : 0, 2);
  number(static_cast<std::uint64_t>(state.fileSize), 8);
  text(state.address);
  text(state.targetPath);
  text(state.validator);
  number(state.requestHeaders.size(), 2);
  for (const std::string& header : state.requestHeaders) text(header);
  number(state.ranges.size(), 4);
  for (const RangeRecord& r : state.ranges) {
    number(static_cast<std::uint64_t>(r.start), 8);
    number(static_cast<std::uint64_t>(r.length), 8);
    number(static_cast<std::uint64_t>(r.done), 8);
  }
  number(StateRecord::checkValue(out.data(), out.size()), 2);
  return out;
}

}  // namespace mvgrab::engine
