#pragma once
// The state bytes of a stopped task and the one class that writes and reads them.
//
// Layout, version 2, every number little-endian:
//   offset 0   4 bytes  magic "MVGS"
//          4   u16      version (2)
//          6   u16      flags; bit 0: the local file was created
//          8   i64      file size (-1 while unknown)
//         16   text     address          (u32 byte count, then the bytes)
//              text     file name        (the target's name in its folder, no "/")
//              text     validator        (ETag or Last-Modified; empty when none)
//              text     content type     (of the first answer; empty when none)
//              u16      request header count, then each header as a text
//              u32      range count, then each range: i64 start, i64 length
//                       (-1: to the end of a file of unknown size), i64 bytes written
//   last 2 bytes u16    CRC-16/CCITT-FALSE of every byte before it
// Version 1 had the target's absolute path where version 2 has the file name, and
// no content type; it is still read. A record is checked field by field on
// reading; a record of a newer version is refused.

#include <cstdint>
#include <string>
#include <vector>

#include "text/text.h"

namespace mvgrab::engine {

struct RangeRecord {
  std::int64_t start = 0;
  std::int64_t length = 0;  // -1: open to the end of a file of unknown size
  std::int64_t done = 0;    // bytes written from start on

  bool operator==(const RangeRecord&) const = default;
};

// The ranges of a sound state of known size in file order, merged so that a resume
// asks for few of them: a finished range and the one after it become one; a range
// shorter than `smallestKept` joins the range before it and is fetched again. So a record of
// thousands of tiny ranges (damaged or made on purpose) costs a few requests, not one request per
// range.
std::vector<RangeRecord> mergedRanges(std::vector<RangeRecord> ranges, std::int64_t smallestKept);

struct TaskState {
  std::string address;
  std::string fileName;    // version 2: the target's file name in its folder
  std::string targetPath;  // version 1 only: the target's absolute path
  std::string validator;
  std::string contentType;  // version 2: the media type of the first answer
  std::vector<std::string> requestHeaders;
  std::int64_t fileSize = -1;
  bool fileCreated = false;
  std::vector<RangeRecord> ranges;

  bool operator==(const TaskState&) const = default;
};

enum class StateError { none, empty, truncated, badCheck, badMagic, unknownVersion, badField };

struct StateReading {
  StateError error = StateError::none;
  std::uint16_t version = 0;
  TaskState state;
};

class StateRecord {
 public:
  static constexpr std::uint16_t currentVersion = 2;

  // Writes the current version (the file name, not the target path).
  static Bytes write(const TaskState& state);
  static StateReading read(const Bytes& bytes);
  // CRC-16/CCITT-FALSE (polynomial 0x1021, start 0xFFFF): catches every change of one byte.
  static std::uint16_t checkValue(const std::uint8_t* data, std::size_t size);
};

const char* describe(StateError error);

// A name a state may record: not empty, no "/" or NUL, not "." or "..".
bool isPlainFileName(const std::string& name);

}  // namespace mvgrab::engine
