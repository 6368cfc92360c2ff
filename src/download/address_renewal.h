#pragma once
// A file address that expired, resolved again from its page. The site signs its
// file addresses, and a signed address stops working after a while (401, 403, 404
// or 410, or a 416 to a range the file's record holds). Such a failure is not the
// file's: the page the address came from gives a new address for the same
// quality, and the file goes on from its record with the record's validators
// (the same file behind the new address goes on; another file starts afresh).
//
// One renewal per file run and at most one per row a minute, so a page that keeps
// giving dead addresses cannot make the run ask it again and again. The renewal
// itself is FileRun's.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "resolver/video_resolution.h"
#include "text/text.h"

namespace mvgrab::download {

// True when a file request's failure (the engine's reason) says that its address
// no longer works.
bool addressExpired(const Status& reason);
// The reason of a file whose address was resolved again and failed once more:
// "address expired; resolved again: " + the second cause.
Status failedAfterRenewal(const Status& secondReason);
// The reason of a file whose page, asked again after `reason`, gave the very
// address that failed: nothing expired. A 404 or 410 then says the server does not
// have the file (Cause::fileNotOnServer); another reason stays as it is.
Status failedWithTheSameAddress(const Status& reason);

// At most one renewal per row a minute, by the clock given.
class RenewalBudget {
 public:
  static constexpr std::chrono::minutes kInterval{1};
  explicit RenewalBudget(const Clock& clock = steadyClock()) : m_clock(&clock) {}
  void setClock(const Clock& clock) { m_clock = &clock; }
  // True (and counted) when `row` had no renewal in the last minute.
  bool take(const std::string& row);

 private:
  const Clock* m_clock;
  std::map<std::string, Clock::TimePoint> m_last;  // by row
};

// Resolves a page again: the file address of the source's quality now.
using Resolve =
    std::function<Result<Text>(const resolver::FileSource&, const std::atomic<bool>* stop)>;
// resolver::resolveFileAgain.
Resolve resolverRenewal();

}  // namespace mvgrab::download
