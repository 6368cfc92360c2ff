/*
 * Turns a TaskState into a binary record and back. write() lays down a magic, the current version,
 * a flag word, the file size, the quality, seven length-prefixed texts and the ranges, all
 * little-endian, then a 16-bit check value over everything before it. read() tests the check value
 * and magic first, reads versions 1 and 2 in their own layout, and rejects any field that breaks
 * its rule, so a state it returns always has sound ranges. mergedRanges() folds ranges in start
 * order, joining finished ones with their successor and absorbing short ones.
 */
#include "engine/state_record.h"

#include <algorithm>
#include <cstring>

namespace mvgrab::engine {
namespace {

constexpr char kMagic[4] = {'M', 'V', 'G', 'S'};
// Caps a single text at 65536 bytes, and likewise the header lines of old records and the ranges,
// so a damaged length cannot make read() allocate without bound.
constexpr std::size_t kMaxText = 1 << 16;
constexpr std::size_t kMaxHeaders = 64;
constexpr std::size_t kMaxRanges = 1 << 16;
// The only bit of the flag word; read() refuses any other set bit.
constexpr std::uint16_t kFileCreated = 1;

class Writer {
 public:
  explicit Writer(Bytes& out) : m_out(out) {}
  void raw(const void* data, std::size_t size) {
    if (size == 0) return;
    const std::size_t at = m_out.size();
    m_out.resize(at + size);
    std::memcpy(m_out.data() + at, data, size);
  }
  // Little-endian: 0x0102 with width 2 writes 02 then 01, and bytes above width are dropped.
  void number(std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) m_out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  void text(const std::string& value) {
    number(value.size(), 4);
    raw(value.data(), value.size());
  }

 private:
  Bytes& m_out;
};

class Reader {
 public:
  Reader(const Bytes& in, std::size_t start, std::size_t end)
      : m_in(in), m_end(end), m_pos(start) {}
  bool number(std::uint64_t& value, int width) {
    // Compared as a difference so it cannot wrap, since m_pos never passes m_end.
    if (m_end - m_pos < static_cast<std::size_t>(width)) return false;
    value = 0;
    for (int i = 0; i < width; ++i) value |= std::uint64_t{m_in[m_pos + i]} << (8 * i);
    m_pos += width;
    return true;
  }
  bool signedNumber(std::int64_t& value) {
    std::uint64_t raw = 0;
    if (!number(raw, 8)) return false;
    // Two's complement round trip: -1 written as eight 0xFF bytes reads back as -1.
    value = static_cast<std::int64_t>(raw);
    return true;
  }
  bool text(std::string& value) {
    std::uint64_t size = 0;
    // The length is checked against kMaxText and against the bytes left before anything is copied.
    if (!number(size, 4) || size > kMaxText || m_end - m_pos < size) return false;
    value.assign(reinterpret_cast<const char*>(m_in.data() + m_pos), size);
    m_pos += size;
    return true;
  }
  bool atEnd() const { return m_pos == m_end; }

 private:
  const Bytes& m_in;
  std::size_t m_end;
  std::size_t m_pos;
};

bool hasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != text.npos; }

// Ranges must cover the file exactly once: sorted by start they follow each other
// from 0 to the file size, and no range claims more written bytes than it holds.
bool rangesAreSound(const TaskState& state) {
  // An unknown size allows only a single open range from 0.
  if (state.fileSize < 0) {
    return state.ranges.size() == 1 && state.ranges[0].start == 0 && state.ranges[0].length == -1 &&
           state.ranges[0].done >= 0;
  }
  std::vector<RangeRecord> sorted = state.ranges;
  std::sort(sorted.begin(), sorted.end(),
            [](const RangeRecord& a, const RangeRecord& b) { return a.start < b.start; });
  std::int64_t next = 0;
  for (const RangeRecord& r : sorted) {
    if (r.start != next || r.length < 0 || r.done < 0 || r.done > r.length) return false;
    // Checked before adding, so next cannot overflow; size 100 with [50, +50) and [0, +50) sorts
    // to 0, 50, 100 and passes.
    if (r.length > state.fileSize - next) return false;
    next += r.length;
  }
  return next == state.fileSize;
}

}  // namespace

std::vector<RangeRecord> mergedRanges(std::vector<RangeRecord> ranges, std::int64_t smallestKept) {
  std::sort(ranges.begin(), ranges.end(),
            [](const RangeRecord& a, const RangeRecord& b) { return a.start < b.start; });
  std::vector<RangeRecord> merged;
  for (const RangeRecord& r : ranges) {
    // Open ranges are never joined. Example: [0, 4000) fully written, then [4000, 6000) with 500
    // written, becomes [0, 6000) with 4500 written.
    if (!merged.empty() && r.length >= 0 && merged.back().length >= 0) {
      RangeRecord& last = merged.back();
      if (last.done == last.length) {
        // Written bytes are counted from a range's start: a finished range extends
        // into the next one with its written part.
        last.length += r.length;
        last.done += r.done;
        continue;
      }
      // Example with smallestKept 1000: [0, 5000) with 3000 written, then [5000, 5500) with 200
      // written, becomes [0, 5500) with 3000 written.
      if (r.length < smallestKept) {
        last.length += r.length;  // what `r` holds is fetched again: less than smallestKept
        continue;
      }
    }
    merged.push_back(r);
  }
  return merged;
}

std::uint16_t StateRecord::checkValue(const std::uint8_t* data, std::size_t size) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    // MSB-first CRC-16 with polynomial 0x1021, start value 0xFFFF and no final inversion.
    crc ^= static_cast<std::uint16_t>(data[i]) << 8;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<std::uint16_t>(crc << 1);
    }
  }
  return crc;
}

std::string validatorOf(const std::string& etag, const std::string& lastModified) {
  // A weak ETag never matches in If-Range.
  if (!etag.empty() && etag.rfind("W/", 0) != 0) return etag;
  return lastModified;
}

Bytes StateRecord::write(const TaskState& state) {
  std::string etag = state.etag;
  std::string lastModified = state.lastModified;
  // A state that holds only a validator is split by its form, a quoted value being an ETag, so the
  // record always stores both fields.
  if (etag.empty() && lastModified.empty() && !state.validator.empty()) {
    (state.validator.front() == '"' ? etag : lastModified) = state.validator;
  }
  Bytes out;
  Writer w(out);
  w.raw(kMagic, sizeof kMagic);
  w.number(currentVersion, 2);
  w.number(state.fileCreated ? kFileCreated : 0, 2);
  w.number(static_cast<std::uint64_t>(state.fileSize), 8);
  // Cast through int32, so a quality of -1 is written as four 0xFF bytes and reads back as -1.
  w.number(static_cast<std::uint32_t>(static_cast<std::int32_t>(state.quality)), 4);
  w.text(state.address);
  w.text(state.pageAddress);
  w.text(state.targetPath);
  w.text(state.partPath);
  w.text(etag);
  w.text(lastModified);
  w.text(state.contentType);
  // The field order here must match what read() and readVersion3() expect.
  w.number(state.ranges.size(), 4);
  for (const RangeRecord& r : state.ranges) {
    w.number(static_cast<std::uint64_t>(r.start), 8);
    w.number(static_cast<std::uint64_t>(r.length), 8);
    w.number(static_cast<std::uint64_t>(r.done), 8);
  }
  // Stored little-endian after the body, matching how read() takes the last two bytes.
  w.number(checkValue(out.data(), out.size()), 2);
  return out;
}

namespace {

// The texts of version 3, after the file size.
StateError readVersion3(Reader& r, TaskState& s) {
  std::uint64_t quality = 0;
  if (!r.number(quality, 4)) return StateError::truncated;
  s.quality = static_cast<std::int32_t>(static_cast<std::uint32_t>(quality));
  // -1 is the lowest quality a record may hold.
  if (s.quality < -1) return StateError::badField;
  if (!r.text(s.address) || !r.text(s.pageAddress) || !r.text(s.targetPath) ||
      !r.text(s.partPath) || !r.text(s.etag) || !r.text(s.lastModified) || !r.text(s.contentType)) {
    return StateError::truncated;
  }
  for (const std::string* text :
       {&s.pageAddress, &s.targetPath, &s.partPath, &s.etag, &s.lastModified, &s.contentType}) {
    // The address is checked later in read(), for every version.
    if (hasLineBreak(*text) || text->find('\0') != std::string::npos) return StateError::badField;
  }
  // The paths are whole paths, and the ".part" is the target's own.
  if (s.fileCreated && (s.targetPath.empty() || s.partPath.empty())) return StateError::badField;
  // Example: "/dl/clip.flv" passes and gives fileName "clip.flv"; "dl/clip.flv" and "/dl/" are
  // refused.
  if (!s.targetPath.empty() && (s.targetPath.front() != '/' || s.targetPath.back() == '/')) {
    return StateError::badField;
  }
  if (!s.partPath.empty() && s.partPath != s.targetPath + ".part") return StateError::badField;
  if (!s.targetPath.empty()) s.fileName = s.targetPath.substr(s.targetPath.rfind('/') + 1);
  if (!s.fileName.empty() && !isPlainFileName(s.fileName)) return StateError::badField;
  s.validator = validatorOf(s.etag, s.lastModified);
  return StateError::none;
}

// The texts and request headers of versions 1 and 2, after the file size; the
// headers are checked and dropped.
StateError readVersion1Or2(Reader& r, std::uint64_t version, TaskState& s) {
  // Version 1 kept a whole target path in this slot, version 2 only a file name.
  std::string& where = version == 1 ? s.targetPath : s.fileName;
  if (!r.text(s.address) || !r.text(where) || !r.text(s.validator) ||
      (version >= 2 && !r.text(s.contentType))) {
    return StateError::truncated;
  }
  if (hasLineBreak(where) || hasLineBreak(s.validator) || hasLineBreak(s.contentType) ||
      (s.fileCreated && where.empty())) {
    return StateError::badField;
  }
  // A name must stay inside the folder it is resolved in.
  if (version >= 2 && !s.fileName.empty() && !isPlainFileName(s.fileName)) {
    return StateError::badField;
  }
  // Same split as in write(): a quoted validator is an ETag, any other a Last-Modified date.
  if (!s.validator.empty()) (s.validator.front() == '"' ? s.etag : s.lastModified) = s.validator;
  std::uint64_t count = 0;
  if (!r.number(count, 2)) return StateError::truncated;
  if (count > kMaxHeaders) return StateError::badField;
  // Each header is read only to step past it and check its form; none is kept.
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string header;
    if (!r.text(header)) return StateError::truncated;
    if (hasLineBreak(header) || header.find(':') == std::string::npos) return StateError::badField;
  }
  return StateError::none;
}

}  // namespace

StateReading StateRecord::read(const Bytes& bytes) {
  StateReading result;
  // Every failure returns an empty state with its error; version keeps whatever was read before
  // the failure.
  auto fail = [&result](StateError error) {
    result.error = error;
    result.state = {};
    return result;
  };
  if (bytes.empty()) return fail(StateError::empty);
  // 16 bytes is the fixed head (4 magic, 2 version, 2 flags, 8 size), so the unchecked reads of
  // version and flags below cannot run short.
  if (bytes.size() < 16 + 2) return fail(StateError::truncated);
  const std::size_t body = bytes.size() - 2;
  const std::uint16_t stored = static_cast<std::uint16_t>(bytes[body] | (bytes[body + 1] << 8));
  // The check value is tested before the magic, so a damaged record reports badCheck even when its
  // magic is also wrong.
  if (stored != checkValue(bytes.data(), body)) return fail(StateError::badCheck);
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return fail(StateError::badMagic);

  Reader r(bytes, sizeof kMagic, body);
  std::uint64_t version = 0, flags = 0, count = 0;
  r.number(version, 2);
  if (version < 1 || version > currentVersion) return fail(StateError::unknownVersion);
  result.version = static_cast<std::uint16_t>(version);
  TaskState& s = result.state;
  r.number(flags, 2);
  // Any set flag bit other than kFileCreated makes the record badField.
  if ((flags & ~std::uint64_t{kFileCreated}) != 0) return fail(StateError::badField);
  s.fileCreated = (flags & kFileCreated) != 0;
  if (!r.signedNumber(s.fileSize) || s.fileSize < -1) return fail(StateError::badField);
  const StateError texts = version == 3 ? readVersion3(r, s) : readVersion1Or2(r, version, s);
  if (texts != StateError::none) return fail(texts);
  if (s.address.empty() || hasLineBreak(s.address)) return fail(StateError::badField);
  if (!r.number(count, 4)) return fail(StateError::truncated);
  if (count == 0 || count > kMaxRanges) return fail(StateError::badField);
  s.ranges.resize(count);
  for (RangeRecord& range : s.ranges) {
    if (!r.signedNumber(range.start) || !r.signedNumber(range.length) ||
        !r.signedNumber(range.done)) {
      return fail(StateError::truncated);
    }
  }
  // Extra bytes before the check value also make the record unsound.
  if (!r.atEnd()) return fail(StateError::badField);
  if (!rangesAreSound(s)) return fail(StateError::badField);
  return result;
}

bool isPlainFileName(const std::string& name) {
  // ".", ".." and any name with "/" or NUL are refused, so the name stays a single entry inside
  // its folder.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

const char* describe(StateError error) {
  switch (error) {
    case StateError::none:
      return "state is sound";
    case StateError::empty:
      return "state is empty";
    case StateError::truncated:
      return "state is truncated";
    case StateError::badCheck:
      return "state check value does not match";
    case StateError::badMagic:
      return "bytes are not a task state";
    case StateError::unknownVersion:
      return "state version is unknown";
    case StateError::badField:
      return "state holds an impossible value";
  }
  // Reached only for a value outside the enumerators.
  return "state error";
}

}  // namespace mvgrab::engine
