#include "engine/state_record.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "state_v1_writer.h"

namespace mvgrab::engine {
namespace {

// The state the committed fixtures hold: a 3 GiB file (offsets past 32 bits) in
// three ranges, one done, one half done, one untouched. Version 1 names the
// target by its absolute path, version 2 by its file name with the content type.
TaskState fixtureStateV1() {
  TaskState s;
  s.address = "http://v.mvsite.example/video/clip.flv";
  s.targetPath = "/home/user/mv/[高清]Title.flv";
  s.validator = "\"5f3a-c0000000\"";
  s.requestHeaders = {"User-Agent: MVGrab/1.5", "Referer: http://v.mvsite.example/video/"};
  s.fileSize = 3221225472;
  s.fileCreated = true;
  s.ranges = {{0, 1073741824, 1073741824},
              {1073741824, 1073741824, 500000000},
              {2147483648, 1073741824, 0}};
  return s;
}

TaskState fixtureState() {
  TaskState s = fixtureStateV1();
  s.targetPath.clear();
  s.fileName = "[高清]Title.flv";
  s.contentType = "video/x-flv";
  return s;
}

Bytes readFixture(const char* name) {
  std::ifstream in(std::string(MVGRAB_ENGINE_FIXTURES) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Rewrites the check value so that a deliberately changed record passes it.
void reseal(Bytes& bytes) {
  const std::uint16_t check = StateRecord::checkValue(bytes.data(), bytes.size() - 2);
  bytes[bytes.size() - 2] = static_cast<std::uint8_t>(check);
  bytes[bytes.size() - 1] = static_cast<std::uint8_t>(check >> 8);
}

TEST(StateRecordTest, ReadsTheCommittedFixturesOfBothVersions) {
  const struct {
    const char* file;
    std::uint16_t version;
    TaskState state;
  } cases[] = {{"state_v1.bin", 1, fixtureStateV1()}, {"state_v2.bin", 2, fixtureState()}};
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
  ASSERT_EQ(StateRecord::currentVersion, 2);
  EXPECT_EQ(StateRecord::write(fixtureState()), readFixture("state_v2.bin"));
  // The tests' version-1 writer makes what an earlier MVGrab left behind.
  EXPECT_EQ(writeVersion1(fixtureStateV1()), readFixture("state_v1.bin"));
}

TEST(StateRecordTest, RoundTripsStates) {
  TaskState notStarted;
  notStarted.address = "https://host/a";
  notStarted.ranges = {{0, -1, 0}};
  TaskState stream = notStarted;
  stream.fileCreated = true;
  stream.fileName = "a";
  stream.contentType = "text/plain";
  stream.ranges = {{0, -1, 12345}};
  TaskState empty = stream;
  empty.fileSize = 0;
  empty.ranges = {{0, 0, 0}};
  TaskState unordered = fixtureState();
  std::swap(unordered.ranges[0], unordered.ranges[2]);
  unordered.requestHeaders.clear();
  unordered.validator.clear();
  const struct {
    const char* name;
    TaskState state;
  } cases[] = {{"fixture", fixtureState()},
               {"stopped before the file existed", notStarted},
               {"stream of unknown size", stream},
               {"empty file", empty},
               {"ranges out of order, no headers, no validator", unordered}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StateReading reading = StateRecord::read(StateRecord::write(c.state));
    EXPECT_EQ(reading.error, StateError::none);
    EXPECT_EQ(reading.state, c.state);
  }
}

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
  Bytes newerVersion = StateRecord::write(fixtureState());
  newerVersion[4] = 3;
  reseal(newerVersion);
  Bytes otherMagic = StateRecord::write(fixtureState());
  otherMagic[0] = 'X';
  reseal(otherMagic);
  Bytes trailing = StateRecord::write(fixtureState());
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
      {"line break in a header", withState([](TaskState& s) { s.requestHeaders[0] += "\r\nX: y"; }),
       StateError::badField},
      {"header without a name", withState([](TaskState& s) { s.requestHeaders[0] = "plain"; }),
       StateError::badField},
      {"file name with a folder", withState([](TaskState& s) { s.fileName = "mv/a.flv"; }),
       StateError::badField},
      {"file name ..", withState([](TaskState& s) { s.fileName = ".."; }), StateError::badField},
      {"file name .", withState([](TaskState& s) { s.fileName = "."; }), StateError::badField},
      {"no file name for a created file", withState([](TaskState& s) { s.fileName.clear(); }),
       StateError::badField},
      {"line break in the content type",
       withState([](TaskState& s) { s.contentType = "video/x-flv\r\nX: y"; }),
       StateError::badField},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StateRecord::read(c.bytes).error, c.error);
  }
}

}  // namespace
}  // namespace mvgrab::engine
