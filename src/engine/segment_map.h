#pragma once
// The range bookkeeping of one task, under one mutex: which byte ranges of the file
// exist, who holds each, how far each is written. Connections hold only a range
// index and ask this map how many bytes they may write next.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/state_record.h"

namespace mvgrab::engine {

class SegmentMap {
 public:
  using Holder = std::uint64_t;  // a connection id; 0 is nobody

  // Where a holder goes on: bytes from `from` up to `end` (exclusive; -1 open).
  struct Slice {
    int index = -1;
    std::int64_t from = 0;
    std::int64_t end = -1;
    // The range's start while the bytes written before a resume are not yet shown
    // to be the server's; -1 once they are (or when there are none).
    std::int64_t unprovenFrom = -1;
  };

  // No ranges: nothing to do until the size is known again.
  void clear();
  // One range [0, size) held by `holder`; a size of -1 makes it open-ended.
  void reset(std::int64_t size, Holder holder);
  // The ranges of a state record, held by nobody; their written bytes count as
  // unproven until markProven().
  void load(std::int64_t size, const std::vector<RangeRecord>& ranges);

  // Cuts the holder's untouched range into up to `count` pieces of at least
  // `minPiece` bytes; the holder keeps the first, the others are free.
  void divide(int index, Holder holder, int count, std::int64_t minPiece);
  // A free unfinished range, now held by `holder`.
  std::optional<Slice> claimFree(Holder holder);
  // Takes over the upper half of the held range with most bytes left; refused when
  // fewer than 2 * minPiece bytes are left there, or (with minSecondsLeft > 0) when
  // its holder, at the pace it has kept since it took the range, will be done
  // sooner than that: the bytes it has in flight would be fetched twice for nothing.
  // A holder's pace is judged only once it has held its range for minSecondsLeft.
  std::optional<Slice> splitLargest(Holder holder, std::int64_t minPiece,
                                    double minSecondsLeft = 0);
  // True while some held range has at least 2 * minPiece bytes left.
  bool splittable(std::int64_t minPiece) const;
  std::optional<Slice> slice(int index, Holder holder) const;

  // How many of the next n bytes the holder may write (0 once the range is done or
  // no longer its own). Reserved bytes are never split off.
  std::int64_t reserve(int index, Holder holder, std::int64_t n);
  // Counts n written bytes; false when the range is no longer the holder's.
  bool commit(int index, Holder holder, std::int64_t n);
  bool holds(int index, Holder holder) const;
  void release(int index, Holder holder);
  // The written bytes of the holder's range were compared with the server's.
  void markProven(int index, Holder holder);
  // Starts the range again from its first byte (for a server that cannot resume).
  void rewind(int index, Holder holder);
  // An open-ended range ends where its bytes end: the file size becomes known.
  void closeOpenRange(int index, Holder holder);

  bool ready() const;
  bool finished(int index) const;
  bool complete() const;
  std::int64_t size() const;
  std::int64_t bytesDone() const;
  int unfinishedCount() const;
  std::vector<RangeRecord> records() const;

 private:
  struct Range {
    std::int64_t start = 0;
    std::int64_t length = 0;   // -1: open-ended
    std::int64_t done = 0;     // written and counted
    std::int64_t claimed = 0;  // reserved by the holder, done <= claimed
    Holder holder = 0;
    std::chrono::steady_clock::time_point heldSince{};
    std::int64_t claimedWhenHeld = 0;
    bool unproven = false;  // written before a resume and not yet compared
    std::int64_t left() const { return length < 0 ? -1 : length - claimed; }
    static Range make(std::int64_t start, std::int64_t length, std::int64_t done);
    void holdBy(Holder h);
  };

  Range* heldRange(int index, Holder holder);
  const Range* heldRange(int index, Holder holder) const;
  static Slice sliceOf(int index, const Range& range);

  mutable std::mutex m_mutex;
  std::vector<Range> m_ranges;  // guarded by m_mutex
  std::int64_t m_size = -1;     // guarded by m_mutex
};

}  // namespace mvgrab::engine
