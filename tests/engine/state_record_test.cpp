/*
 * These tests check StateRecord, which turns a TaskState into bytes and back. The committed
 * fixtures of versions 1 to 3 must read to known states. The current writer, and the tests'
 * writers of versions 1 and 2, must reproduce those fixtures byte for byte, and any state written
 * now must read back as a version-3 reader sees it. Any changed byte, any truncation, and sealed
 * records whose fields break a rule are each refused with their StateError.
 */
#include "engine/state_record.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "state_v1_writer.h"

namespace mvgrab::engine {
namespace {

// The state the committed fixtures hold: a 3 GiB file (offsets past 32 bits) in
// three ranges, one done, one half done, one untouched. Version 1 names the
// target by its absolute path, version 2 by its file name with the content type,
// version 3 by the full paths of the file and its ".part", with the page address,
// the quality and both validators.
TaskState fixtureStateV1() {
  // 3221225472 bytes is 3 GiB, cut into three 1 GiB ranges; the last one starts at 2147483648, one
  // past the largest signed 32-bit value.
  TaskState s;
  s.address = "http://v.mvsite.example/video/clip.flv";
  s.targetPath = "/home/user/mv/[高清]Title.flv";
  s.validator = "\"5f3a-c0000000\"";
  // A quoted validator is read back under etag, as AValidatorAloneIsRecordedUnderItsForm shows.
  s.etag = s.validator;  // a reader files the validator under its form
  s.fileSize = 3221225472;
  s.fileCreated = true;
  s.ranges = {{0, 1073741824, 1073741824},
              {1073741824, 1073741824, 500000000},
              {2147483648, 1073741824, 0}};
  return s;
}

TaskState fixtureStateV2() {
  TaskState s = fixtureStateV1();
  // A version 2 state holds no target path, only the file name and the content type.
  s.targetPath.clear();
  s.fileName = "[高清]Title.flv";
  s.contentType = "video/x-flv";
  return s;
}

TaskState fixtureState() {
  TaskState s = fixtureStateV2();
  // Version 3 adds the paths, the page address, the quality and Last-Modified next to the ETag.
  s.targetPath = "/home/user/mv/[高清]Title.flv";
  s.partPath = s.targetPath + ".part";
  s.pageAddress = "http://www.mvsite.example/mv/12345.html";
  s.quality = 2;
  s.lastModified = "Tue, 01 Dec 2026 10:00:00 GMT";
  return s;
}

// What a version-3 reader makes of a state: the file name from the target path,
// the validator from the two it records.
TaskState asRead(TaskState s) {
  // The name is the text after the last '/', so the fixture path gives "[高清]Title.flv"; a path
  // with no '/' has rfind give npos, and npos + 1 wraps to 0, so the whole path is used.
  s.fileName =
      s.targetPath.empty() ? std::string() : s.targetPath.substr(s.targetPath.rfind('/') + 1);
  // The validator is derived from the two stored ones; a weak ETag gives Last-Modified, as
  // RoundTripsStates checks.
  s.validator = validatorOf(s.etag, s.lastModified);
  return s;
}

Bytes readFixture(const char* name) {
  // A missing fixture reads as no bytes, which the empty check in the reading test catches.
  std::ifstream in(std::string(MVGRAB_ENGINE_FIXTURES) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Rewrites the check value so that a deliberately changed record passes it.
void reseal(Bytes& bytes) {
  // The same resealing as in the resume tests: the check value covers every byte but the last two.
  const std::uint16_t check = StateRecord::checkValue(bytes.data(), bytes.size() - 2);
  bytes[bytes.size() - 2] = static_cast<std::uint8_t>(check);
  bytes[bytes.size() - 1] = static_cast<std::uint8_t>(check >> 8);
}

TEST(StateRecordTest, ReadsTheCommittedFixturesOfEveryVersion) {
  const struct {
    const char* file;
    std::uint16_t version;
    TaskState state;
  } cases[] = {{"state_v1.bin", 1, fixtureStateV1()},
               {"state_v2.bin", 2, fixtureStateV2()},
               {"state_v3.bin", 3, fixtureState()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes fixture = readFixture(c.file);
    ASSERT_FALSE(fixture.empty());
    const StateReading reading = StateRecord::read(fixture);
    ASSERT_EQ(reading.error, StateError::none);
    EXPECT_EQ(reading.version, c.version);
    EXPECT_EQ(reading.state, c.state);
  }
}

TEST(StateRecordTest, WritersProduceTheFixtureBytes) {
  // Pinning the version makes a version change fail here, since state_v3.bin must stay the current
  // writer's output.
  ASSERT_EQ(StateRecord::currentVersion, 3);
  EXPECT_EQ(StateRecord::write(fixtureState()), readFixture("state_v3.bin"));
  // The tests' writers of versions 1 and 2 make what an earlier MVGrab left behind.
  EXPECT_EQ(writeVersion2(fixtureStateV2()), readFixture("state_v2.bin"));
  EXPECT_EQ(writeVersion1(fixtureStateV1()), readFixture("state_v1.bin"));
}

TEST(StateRecordTest, RoundTripsStates) {
  // A length of -1 is a range with no known end, as in a stream of unknown size.
  TaskState notStarted;
  notStarted.address = "https://host/a";
  notStarted.ranges = {{0, -1, 0}};
  TaskState stream = notStarted;
  stream.fileCreated = true;
  stream.targetPath = "/d/a";
  stream.partPath = "/d/a.part";
  stream.contentType = "text/plain";
  stream.ranges = {{0, -1, 12345}};
  TaskState empty = stream;
  empty.fileSize = 0;
  empty.ranges = {{0, 0, 0}};
  // Ranges are read back in the order they were written, since asRead keeps the swap.
  TaskState unordered = fixtureState();
  std::swap(unordered.ranges[0], unordered.ranges[2]);
  unordered.etag.clear();
  unordered.lastModified.clear();
  unordered.validator.clear();
  unordered.pageAddress.clear();
  unordered.quality = -1;
  // A weak ETag ("W/" prefix) is kept, but the validator becomes Last-Modified, as the last check
  // of this test shows.
  TaskState weak = fixtureState();
  weak.etag = "W/\"5f3a\"";
  TaskState onlyLastModified = fixtureState();
  onlyLastModified.etag.clear();
  const struct {
    const char* name;
    TaskState state;
  } cases[] = {{"fixture", fixtureState()},
               {"stopped before the file existed", notStarted},
               {"stream of unknown size", stream},
               {"empty file", empty},
               {"ranges out of order, no validators, no page, no quality", unordered},
               {"weak ETag: If-Range carries Last-Modified", weak},
               {"Last-Modified alone", onlyLastModified}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StateReading reading = StateRecord::read(StateRecord::write(c.state));
    EXPECT_EQ(reading.error, StateError::none);
    EXPECT_EQ(reading.version, 3);
    // asRead is compared rather than the state itself, because the reader derives the file name
    // and the validator.
    EXPECT_EQ(reading.state, asRead(c.state));
  }
  EXPECT_EQ(StateRecord::read(StateRecord::write(weak)).state.validator, weak.lastModified);
}

// A caller that knows only the validator (as versions 1 and 2 kept it) gets it
// back, filed under the validator's form.
TEST(StateRecordTest, AValidatorAloneIsRecordedUnderItsForm) {
  // A quoted validator is filed as the ETag, and a date is filed as Last-Modified.
  const struct {
    const char* validator;
    const char* etag;
    const char* lastModified;
  } cases[] = {{"\"abc\"", "\"abc\"", ""},
               {"Tue, 01 Dec 2026 10:00:00 GMT", "", "Tue, 01 Dec 2026 10:00:00 GMT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.validator);
    TaskState s = fixtureState();
    s.etag.clear();
    s.lastModified.clear();
    s.validator = c.validator;
    const TaskState read = StateRecord::read(StateRecord::write(s)).state;
    EXPECT_EQ(read.validator, c.validator);
    EXPECT_EQ(read.etag, c.etag);
    EXPECT_EQ(read.lastModified, c.lastModified);
  }
}

// Records of versions 1 and 2 carried request headers: they are read past, so
// nothing a record holds can reach a request.
TEST(StateRecordTest, OldRecordsAreReadWithoutTheirRequestHeaders) {
  // Header lines of the kinds that set the host, cookies and credentials: reading must yield
  // exactly the fixture state, with no trace of them.
  const std::vector<std::string> crafted = {"Host: evil.example", "Cookie: session=x",
                                            "Authorization: Basic eDp5"};
  const struct {
    const char* name;
    Bytes bytes;
    TaskState state;
  } cases[] = {
      {"version 1", writeVersion1(fixtureStateV1(), crafted), fixtureStateV1()},
      {"version 2", writeVersion2(fixtureStateV2(), crafted), fixtureStateV2()},
      {"version 2 without headers", writeVersion2(fixtureStateV2(), {}), fixtureStateV2()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StateReading reading = StateRecord::read(c.bytes);
    ASSERT_EQ(reading.error, StateError::none);
    EXPECT_EQ(reading.state, c.state);
  }
}

// Flipping the lowest bit, the highest bit or all eight bits of any byte must be refused, and so
// must every shorter prefix, down to no bytes at all.
TEST(StateRecordTest, RefusesEveryChangedByteAndEveryTruncation) {
  const Bytes good = StateRecord::write(fixtureState());
  for (std::size_t i = 0; i < good.size(); ++i) {
    for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      Bytes bad = good;
      bad[i] ^= flip;
      SCOPED_TRACE("byte " + std::to_string(i) + " xor " + std::to_string(flip));
      EXPECT_NE(StateRecord::read(bad).error, StateError::none);
    }
  }
  for (std::size_t length = 0; length < good.size(); ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    EXPECT_NE(StateRecord::read(Bytes(good.begin(), good.begin() + length)).error,
              StateError::none);
  }
}

// Records that pass the check value but say something impossible.
TEST(StateRecordTest, RefusesSealedRecordsWithBadFields) {
  auto withState = [](auto change) {
    TaskState s = fixtureState();
    change(s);
    return StateRecord::write(s);
  };
  auto oldWithState = [](auto change) {
    TaskState s = fixtureStateV2();
    change(s);
    return writeVersion2(s);
  };
  Bytes newerVersion = StateRecord::write(fixtureState());
  // Byte 4 holds the version; 4 is past currentVersion 3.
  newerVersion[4] = 4;
  reseal(newerVersion);
  Bytes otherMagic = StateRecord::write(fixtureState());
  // Byte 0 is changed, so the record no longer starts like a state record.
  otherMagic[0] = 'X';
  reseal(otherMagic);
  Bytes trailing = StateRecord::write(fixtureState());
  // The extra zero goes just before the check value, so after resealing the only fault is a byte
  // after the ranges.
  trailing.insert(trailing.end() - 2, 0);
  reseal(trailing);
  const struct {
    const char* name;
    Bytes bytes;
    StateError error;
  } cases[] = {
      {"empty", {}, StateError::empty},
      {"newer version", newerVersion, StateError::unknownVersion},
      {"not a state", otherMagic, StateError::badMagic},
      {"bytes after the ranges", trailing, StateError::badField},
      {"gap between ranges", withState([](TaskState& s) { s.ranges[1].start += 1; }),
       StateError::badField},
      {"overlapping ranges", withState([](TaskState& s) { s.ranges[1].start -= 1; }),
       StateError::badField},
      {"more done than the range holds",
       withState([](TaskState& s) { s.ranges[2].done = s.ranges[2].length + 1; }),
       StateError::badField},
      {"ranges beyond the size", withState([](TaskState& s) { s.fileSize -= 1; }),
       StateError::badField},
      {"no ranges", withState([](TaskState& s) { s.ranges.clear(); }), StateError::badField},
      {"no address", withState([](TaskState& s) { s.address.clear(); }), StateError::badField},
      {"version 2: line break in a header",
       writeVersion2(fixtureStateV2(), {"User-Agent: a\r\nX: y"}), StateError::badField},
      {"version 2: header without a name", writeVersion2(fixtureStateV2(), {"plain"}),
       StateError::badField},
      {"version 2: file name with a folder",
       oldWithState([](TaskState& s) { s.fileName = "mv/a.flv"; }), StateError::badField},
      {"version 2: file name ..", oldWithState([](TaskState& s) { s.fileName = ".."; }),
       StateError::badField},
      {"version 2: file name .", oldWithState([](TaskState& s) { s.fileName = "."; }),
       StateError::badField},
      {"version 2: no file name for a created file",
       oldWithState([](TaskState& s) { s.fileName.clear(); }), StateError::badField},
      {"version 2: line break in the content type",
       oldWithState([](TaskState& s) { s.contentType = "video/x-flv\r\nX: y"; }),
       StateError::badField},
      {"line break in the content type",
       withState([](TaskState& s) { s.contentType = "video/x-flv\r\nX: y"; }),
       StateError::badField},
      {"line break in the ETag", withState([](TaskState& s) { s.etag += "\r\nX: y"; }),
       StateError::badField},
      {"line break in Last-Modified", withState([](TaskState& s) { s.lastModified += "\nX: y"; }),
       StateError::badField},
      {"line break in the page address", withState([](TaskState& s) { s.pageAddress += "\r\n"; }),
       StateError::badField},
      {"no target path for a created file", withState([](TaskState& s) { s.targetPath.clear(); }),
       StateError::badField},
      {"no part path for a created file", withState([](TaskState& s) { s.partPath.clear(); }),
       StateError::badField},
      {"relative target path", withState([](TaskState& s) {
         // A relative path is refused even with a matching .part path.
         s.targetPath = "mv/a.flv";
         s.partPath = "mv/a.flv.part";
       }),
       StateError::badField},
      {"target path names a folder", withState([](TaskState& s) {
         // A path ending in '/' names a folder, not a file.
         s.targetPath = "/home/user/mv/";
         s.partPath = "/home/user/mv/.part";
       }),
       StateError::badField},
      {"target path ends in ..", withState([](TaskState& s) {
         s.targetPath = "/home/user/mv/..";
         // The .part path matches the ".." target, so the ".." name alone makes the record bad.
         s.partPath = "/home/user/mv/...part";
       }),
       StateError::badField},
      {"part path of another file",
       withState([](TaskState& s) { s.partPath = "/home/user/other.flv.part"; }),
       StateError::badField},
      {"NUL in the target path", withState([](TaskState& s) {
         // The explicit length 9 keeps the NUL inside the string.
         s.targetPath = std::string("/home/a\0b", 9);
         s.partPath = s.targetPath + ".part";
       }),
       StateError::badField},
      {"quality below -1", withState([](TaskState& s) { s.quality = -2; }), StateError::badField},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each sealed record must be refused with exactly its own error, not just some error.
    EXPECT_EQ(StateRecord::read(c.bytes).error, c.error);
  }
}

}  // namespace
}  // namespace mvgrab::engine
