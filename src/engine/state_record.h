#pragma once
// The state bytes of a stopped task and the one class that writes and reads them.
// A record says which file the bytes on disk are and how far each range got; it
// holds nothing that steers a request (the headers of a resume come from the task
// it is given to, never from a record found beside a ".part").
//
// Layout, version 3, every number little-endian:
//   offset 0   4 bytes  magic "MVGS"
//          4   u16      version (3)
//          6   u16      flags; bit 0: the local file was created
//          8   i64      file size (-1 while unknown)
//         16   i32      quality (-1 unknown)
//         20   text     address          (u32 byte count, then the bytes)
//              text     page address     (the page the address was resolved from; empty: unknown)
//              text     target path      (the final file's full path)
//              text     part path        (the full path of its ".part")
//              text     ETag             (as the first answer gave it; empty when none)
//              text     Last-Modified    (as the first answer gave it; empty when none)
//              text     content type     (of the first answer; empty when none)
//              u32      range count, then each range: i64 start, i64 length
//                       (-1: to the end of a file of unknown size), i64 bytes written
//   last 2 bytes u16    CRC-16/CCITT-FALSE of every byte before it
//
// Version 2 (still read): magic, version, flags, file size, then the texts
// address, file name (the target's name in its folder, no "/"), validator (ETag
// or Last-Modified), content type, then a u16 request header count and each
// header as a text, then the ranges and the check value. Version 1 had the
// target's absolute path where version 2 has the file name, and no content type.
// The request headers of versions 1 and 2 are read past and dropped. A record is
// checked field by field on reading; a record of a newer version is refused.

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
  std::string pageAddress;  // version 3: the page the address came from; empty: unknown
  int quality = -1;         // version 3: -1 unknown
  // The target's file name in its folder: recorded by version 2, taken from
  // targetPath when a version-3 record is read.
  std::string fileName;
  std::string targetPath;  // versions 1 and 3: the final file's full path
  std::string partPath;    // version 3: the full path of its ".part"
  std::string etag;
  std::string lastModified;
  // What If-Range carries: a strong ETag, else Last-Modified. Recorded by versions 1
  // and 2; made from etag and lastModified when a version-3 record is read.
  std::string validator;
  std::string contentType;  // versions 2 and 3: the media type of the first answer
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
  static constexpr std::uint16_t currentVersion = 3;

  // Writes the current version. A state that has a validator but neither ETag nor
  // Last-Modified (made by a caller that knows only the validator) records it in
  // the field its form names.
  static Bytes write(const TaskState& state);
  static StateReading read(const Bytes& bytes);
  // CRC-16/CCITT-FALSE (polynomial 0x1021, start 0xFFFF): catches every change of one byte.
  static std::uint16_t checkValue(const std::uint8_t* data, std::size_t size);
};

const char* describe(StateError error);

// The validator If-Range may carry of these two: a strong ETag, else Last-Modified.
std::string validatorOf(const std::string& etag, const std::string& lastModified);

// A name a state may record: not empty, no "/" or NUL, not "." or "..".
bool isPlainFileName(const std::string& name);

}  // namespace mvgrab::engine
