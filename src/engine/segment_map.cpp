/*
 * Keeps the byte ranges of one download and who holds each, and every member takes the one mutex.
 * A range becomes held through reset(), claimFree() or splitLargest(). Its holder reserves bytes
 * before writing them and commits them after, so done never passes claimed, and reserved bytes
 * stay out of reach of splitLargest(). divide() and splitLargest() only append ranges, so an index
 * keeps naming the same range until clear(), reset() or load() replaces them all.
 */
#include "engine/segment_map.h"

#include <algorithm>

namespace mvgrab::engine {

SegmentMap::Range* SegmentMap::heldRange(int index, Holder holder) {
  // Holder 0 means nobody and never matches; an out-of-bounds index or another holder's range also
  // yields null, which each caller below treats as not the holder's.
  if (holder == 0 || index < 0 || index >= static_cast<int>(m_ranges.size())) return nullptr;
  Range& range = m_ranges[index];
  return range.holder == holder ? &range : nullptr;
}

const SegmentMap::Range* SegmentMap::heldRange(int index, Holder holder) const {
  return const_cast<SegmentMap*>(this)->heldRange(index, holder);
}

SegmentMap::Range SegmentMap::Range::make(std::int64_t start, std::int64_t length,
                                          std::int64_t done) {
  Range range;
  range.start = start;
  range.length = length;
  range.done = range.claimed = done;
  return range;
}

// Taking a range drops any reservation a former holder left unwritten and starts the pace
// measurement that splitLargest() uses.
void SegmentMap::Range::holdBy(Holder h) {
  holder = h;
  claimed = done;
  heldSince = std::chrono::steady_clock::now();
  claimedWhenHeld = claimed;
}

SegmentMap::Slice SegmentMap::sliceOf(int index, const Range& range) {
  // Example: start 100, length 50, claimed 20 gives from 120 and end 150; an open range gives end
  // -1.
  return {index, range.start + range.claimed, range.length < 0 ? -1 : range.start + range.length,
          range.unproven ? range.start : -1};
}

void SegmentMap::clear() {
  std::lock_guard lock(m_mutex);
  m_ranges.clear();
  m_size = -1;
}

void SegmentMap::reset(std::int64_t size, Holder holder) {
  std::lock_guard lock(m_mutex);
  m_ranges.assign(1, Range::make(0, size < 0 ? -1 : size, 0));
  m_ranges[0].holdBy(holder);
  m_size = size < 0 ? -1 : size;
}

void SegmentMap::load(std::int64_t size, const std::vector<RangeRecord>& ranges) {
  std::lock_guard lock(m_mutex);
  m_ranges.clear();
  for (const RangeRecord& r : ranges) {
    m_ranges.push_back(Range::make(r.start, r.length, r.done));
    // Bytes written before the state was saved stay unproven until they are compared with what the
    // server sends.
    m_ranges.back().unproven = r.done > 0;
  }
  m_size = size;
}

void SegmentMap::divide(int index, Holder holder, int count, std::int64_t minPiece) {
  std::lock_guard lock(m_mutex);
  Range* range = heldRange(index, holder);
  // Only an untouched closed range is cut; once bytes are reserved, cutting is left to
  // splitLargest().
  if (range == nullptr || range->length < 0 || range->claimed != 0 || count < 2) return;
  const std::int64_t total = range->length;
  // Example: total 100, count 4, minPiece 30 gives 100/30 = 3 pieces of 33, the last taking the
  // remainder as [66, 100); a minPiece above total gives 1 piece and no cut.
  const std::int64_t pieces = std::max<std::int64_t>(
      1, std::min<std::int64_t>(count, total / std::max<std::int64_t>(1, minPiece)));
  const std::int64_t piece = total / pieces;
  const std::int64_t start = range->start;
  range->length = piece;
  for (std::int64_t i = 1; i < pieces; ++i) {
    const std::int64_t from = start + i * piece;
    const std::int64_t length = i + 1 == pieces ? start + total - from : piece;
    m_ranges.push_back(Range::make(from, length, 0));
  }
}

std::optional<SegmentMap::Slice> SegmentMap::claimFree(Holder holder) {
  std::lock_guard lock(m_mutex);
  for (std::size_t i = 0; i < m_ranges.size(); ++i) {
    Range& range = m_ranges[i];
    // Ranges are taken in index order; an open range reports left() as -1, so an unheld open range
    // is claimable too.
    if (range.holder == 0 && range.left() != 0) {
      range.holdBy(holder);
      return sliceOf(static_cast<int>(i), range);
    }
  }
  return std::nullopt;
}

std::optional<SegmentMap::Slice> SegmentMap::splitLargest(Holder holder, std::int64_t minPiece,
                                                          double minSecondsLeft) {
  std::lock_guard lock(m_mutex);
  int best = -1;
  for (std::size_t i = 0; i < m_ranges.size(); ++i) {
    const Range& range = m_ranges[i];
    // Only held, closed ranges are candidates, and left() counts from claimed, so reserved bytes
    // are never taken away.
    if (range.holder != 0 && range.length >= 0 &&
        (best < 0 || range.left() > m_ranges[best].left())) {
      best = static_cast<int>(i);
    }
  }
  if (best < 0 || m_ranges[best].left() < 2 * minPiece) return std::nullopt;
  Range& victim = m_ranges[best];
  if (minSecondsLeft > 0) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - victim.heldSince).count();
    if (seconds < minSecondsLeft) return std::nullopt;
    // Pace is bytes reserved per second since the range was taken: 50 MB in 10 s is 5 MB/s, and
    // with minSecondsLeft 5 a range with 20 MB left is refused, as its holder covers 25 MB in that
    // time.
    const double pace = static_cast<double>(victim.claimed - victim.claimedWhenHeld) / seconds;
    if (pace * minSecondsLeft > static_cast<double>(victim.left())) return std::nullopt;
  }
  const std::int64_t end = victim.start + victim.length;
  // The cut falls halfway through the unreserved part: start 0, length 100, claimed 40 gives
  // middle 70, so the holder keeps [0, 70) and the caller gets [70, 100).
  const std::int64_t middle = victim.start + victim.claimed + victim.left() / 2;
  // The victim is shortened before push_back, which may reallocate the vector and leave the
  // reference dangling.
  victim.length = middle - victim.start;
  m_ranges.push_back(Range::make(middle, end - middle, 0));
  m_ranges.back().holdBy(holder);
  return sliceOf(static_cast<int>(m_ranges.size()) - 1, m_ranges.back());
}

bool SegmentMap::splittable(std::int64_t minPiece) const {
  std::lock_guard lock(m_mutex);
  return std::any_of(m_ranges.begin(), m_ranges.end(), [minPiece](const Range& r) {
    return r.holder != 0 && r.length >= 0 && r.left() >= 2 * minPiece;
  });
}

std::optional<SegmentMap::Slice> SegmentMap::slice(int index, Holder holder) const {
  std::lock_guard lock(m_mutex);
  const Range* range = heldRange(index, holder);
  if (range == nullptr) return std::nullopt;
  return sliceOf(index, *range);
}

std::int64_t SegmentMap::reserve(int index, Holder holder, std::int64_t n) {
  std::lock_guard lock(m_mutex);
  Range* range = heldRange(index, holder);
  if (range == nullptr) return 0;
  // Open ranges have no limit; otherwise 16 bytes asked with 10 left yields 10, and 0 once the
  // range is fully reserved.
  const std::int64_t allowed = range->length < 0 ? n : std::min(n, range->left());
  range->claimed += allowed;
  return allowed;
}

bool SegmentMap::commit(int index, Holder holder, std::int64_t n) {
  std::lock_guard lock(m_mutex);
  Range* range = heldRange(index, holder);
  // Committing more than was reserved is refused, which keeps done <= claimed.
  if (range == nullptr || range->done + n > range->claimed) return false;
  range->done += n;
  return true;
}

bool SegmentMap::holds(int index, Holder holder) const {
  std::lock_guard lock(m_mutex);
  return heldRange(index, holder) != nullptr;
}

void SegmentMap::release(int index, Holder holder) {
  std::lock_guard lock(m_mutex);
  if (Range* range = heldRange(index, holder)) {
    range->holder = 0;
    // Unwritten reservations are given back, so the next holder resumes at the first unwritten
    // byte.
    range->claimed = range->done;
  }
}

void SegmentMap::rewind(int index, Holder holder) {
  std::lock_guard lock(m_mutex);
  if (Range* range = heldRange(index, holder)) {
    range->done = range->claimed = 0;
    range->unproven = false;
  }
}

void SegmentMap::markProven(int index, Holder holder) {
  std::lock_guard lock(m_mutex);
  if (Range* range = heldRange(index, holder)) range->unproven = false;
}

void SegmentMap::closeOpenRange(int index, Holder holder) {
  std::lock_guard lock(m_mutex);
  Range* range = heldRange(index, holder);
  if (range == nullptr || range->length >= 0) return;
  // Example: an open range from 0 with 5000 bytes written becomes [0, 5000), and the file size
  // becomes 5000.
  range->length = range->claimed = range->done;
  m_size = range->start + range->length;
}

bool SegmentMap::ready() const {
  std::lock_guard lock(m_mutex);
  return !m_ranges.empty();
}

bool SegmentMap::finished(int index) const {
  std::lock_guard lock(m_mutex);
  if (index < 0 || index >= static_cast<int>(m_ranges.size())) return false;
  const Range& range = m_ranges[index];
  return range.length >= 0 && range.done == range.length;
}

bool SegmentMap::complete() const {
  std::lock_guard lock(m_mutex);
  // A map without ranges is not complete, so a task whose size is not yet known is never taken as
  // done.
  if (m_ranges.empty()) return false;
  return std::all_of(m_ranges.begin(), m_ranges.end(),
                     [](const Range& r) { return r.length >= 0 && r.done == r.length; });
}

std::int64_t SegmentMap::size() const {
  std::lock_guard lock(m_mutex);
  return m_size;
}

std::int64_t SegmentMap::bytesDone() const {
  std::lock_guard lock(m_mutex);
  std::int64_t done = 0;
  for (const Range& range : m_ranges) done += range.done;
  return done;
}

int SegmentMap::unfinishedCount() const {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(std::count_if(m_ranges.begin(), m_ranges.end(), [](const Range& r) {
    return r.length < 0 || r.done < r.length;
  }));
}

std::vector<RangeRecord> SegmentMap::records() const {
  std::lock_guard lock(m_mutex);
  std::vector<RangeRecord> out;
  for (const Range& r : m_ranges) out.push_back({r.start, r.length, r.done});
  return out;
}

}  // namespace mvgrab::engine
