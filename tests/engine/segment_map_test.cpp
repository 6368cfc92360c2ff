/*
 * These tests run SegmentMap through its life: reset to a size with one holder, divide the first
 * range among connections, reserve and then commit bytes in a range, take over or claim ranges,
 * release, rewind and close an open-ended range. Each range is a RangeRecord of start, length and
 * bytes done. Most calls name a range index and its holder, and a reserve on a range the holder
 * does not hold gets 0.
 */
#include "engine/segment_map.h"

#include <gtest/gtest.h>

namespace mvgrab::engine {
namespace {

// Holders are plain numbers; these three only need to differ from one another.
constexpr SegmentMap::Holder kFirst = 11, kSecond = 12, kThird = 13;

// The minimum piece is 1024 bytes. At 2500 bytes over 4 connections, pieces of 625 are too small,
// so the file is cut into two pieces of 1250. At 4000 bytes over 4, pieces of 1000 are too small,
// so it is cut into three: 1333, 1333 and 1333 + 1.
TEST(SegmentMapTest, DividesTheFirstRangeAmongConnections) {
  const struct {
    const char* name;
    std::int64_t size;
    int count;
    std::vector<RangeRecord> ranges;
  } cases[] = {
      {"even", 4096, 4, {{0, 1024, 0}, {1024, 1024, 0}, {2048, 1024, 0}, {3072, 1024, 0}}},
      {"remainder goes to the last", 4003, 2, {{0, 2001, 0}, {2001, 2002, 0}}},
      {"pieces kept at the minimum", 2500, 4, {{0, 1250, 0}, {1250, 1250, 0}}},
      {"one piece", 4000, 1, {{0, 4000, 0}}},
      {"never below the minimum piece", 4000, 4, {{0, 1333, 0}, {1333, 1333, 0}, {2666, 1334, 0}}},
      {"beyond 32 bits",
       std::int64_t{6} << 30,
       2,
       {{0, std::int64_t{3} << 30, 0}, {std::int64_t{3} << 30, std::int64_t{3} << 30, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SegmentMap map;
    map.reset(c.size, kFirst);
    map.divide(0, kFirst, c.count, 1024);
    EXPECT_EQ(map.records(), c.ranges);
    // After the divide, kFirst still holds range 0, and every piece is counted as unfinished.
    EXPECT_TRUE(map.holds(0, kFirst));
    EXPECT_EQ(map.unfinishedCount(), static_cast<int>(c.ranges.size()));
  }
}

// 1000 bytes divided in two gives range 0 500 bytes: 300 are reserved, then the remaining 200,
// then nothing.
TEST(SegmentMapTest, ReservesOnlyWhatTheRangeHolds) {
  SegmentMap map;
  map.reset(1000, kFirst);
  map.divide(0, kFirst, 2, 100);
  EXPECT_EQ(map.reserve(0, kFirst, 300), 300);
  EXPECT_EQ(map.reserve(0, kFirst, 300), 200);  // the range is 500 bytes
  EXPECT_EQ(map.reserve(0, kFirst, 1), 0);
  EXPECT_EQ(map.reserve(1, kFirst, 10), 0) << "not its range";
  EXPECT_FALSE(map.finished(0)) << "reserved is not written";
  // A commit counts as written only up to what was reserved, and only a commit finishes a range.
  EXPECT_TRUE(map.commit(0, kFirst, 500));
  EXPECT_TRUE(map.finished(0));
  EXPECT_FALSE(map.commit(0, kFirst, 1)) << "more than reserved";
  EXPECT_EQ(map.bytesDone(), 500);
  EXPECT_FALSE(map.complete());
}

// kFirst has 1 MiB left after its reserved MiB, while kSecond has its whole 2 MiB, so the split
// falls in kSecond's range at 3 MiB.
TEST(SegmentMapTest, TakeoverSplitsTheRangeWithMostLeftAfterItsReservedBytes) {
  SegmentMap map;
  map.reset(4 << 20, kFirst);
  map.divide(0, kFirst, 2, 1024);  // [0, 2 MiB) kFirst, [2 MiB, 4 MiB) free
  ASSERT_TRUE(map.claimFree(kSecond));
  map.reserve(0, kFirst, 1 << 20);  // kFirst has 1 MiB left, kSecond 2 MiB
  const auto taken = map.splitLargest(kThird, 128 << 10);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->from, 3 << 20);
  EXPECT_EQ(taken->end, 4 << 20);
  EXPECT_EQ(map.slice(1, kSecond)->end, 3 << 20) << "the victim now ends where the taker starts";
  // The reserved MiB of kFirst is never split off: only its last half MiB is.
  const auto second = map.splitLargest(kThird, 128 << 10);
  ASSERT_TRUE(second);
  EXPECT_GE(second->from, 1 << 20);
  // Reserving past the end of range 0 yields exactly the bytes between its reserved MiB and the
  // split point, so that split cut kFirst's range after its reserved bytes.
  EXPECT_EQ(map.reserve(0, kFirst, 4 << 20), second->from - (1 << 20));
}

TEST(SegmentMapTest, RefusesToSplitSmallRemainders) {
  SegmentMap map;
  map.reset(300 << 10, kFirst);
  // With a minimum piece of 256 KiB, a 300 KiB file is not split.
  EXPECT_FALSE(map.splitLargest(kSecond, 256 << 10));
  // A size of -1 makes a single range with no known end.
  map.reset(-1, kFirst);
  EXPECT_FALSE(map.splitLargest(kSecond, 1)) << "an open-ended range cannot be split";
}

TEST(SegmentMapTest, ReleasedRangesAreClaimedFromTheirWrittenEnd) {
  SegmentMap map;
  // Done counts of 600 + 100 give 700; range 1 is free and is claimed from its start 600 plus its
  // 100 done bytes.
  map.load(1000, {{0, 600, 600}, {600, 400, 100}});
  EXPECT_EQ(map.bytesDone(), 700);
  const auto claimed = map.claimFree(kFirst);
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->index, 1);
  EXPECT_EQ(claimed->from, 700);
  map.reserve(1, kFirst, 50);  // received but never written
  // The 50 reserved bytes were never committed, so after release the range is claimed again from
  // 700.
  map.release(1, kFirst);
  EXPECT_EQ(map.claimFree(kSecond)->from, 700);
  EXPECT_FALSE(map.claimFree(kThird)) << "nothing else is free";
}

TEST(SegmentMapTest, OpenRangesAndRewinds) {
  SegmentMap map;
  map.reset(-1, kFirst);
  // The open range takes any amount; a rewind drops its committed bytes back to 0.
  EXPECT_EQ(map.reserve(0, kFirst, 5000), 5000);
  map.commit(0, kFirst, 5000);
  map.rewind(0, kFirst);
  EXPECT_EQ(map.bytesDone(), 0);
  map.reserve(0, kFirst, 700);
  map.commit(0, kFirst, 700);
  // Closing the open range sets the size to the 700 bytes committed, which makes the map complete.
  map.closeOpenRange(0, kFirst);
  EXPECT_EQ(map.size(), 700);
  EXPECT_TRUE(map.complete());
  map.clear();
  EXPECT_FALSE(map.ready());
  EXPECT_FALSE(map.holds(0, kFirst));
}

}  // namespace
}  // namespace mvgrab::engine
