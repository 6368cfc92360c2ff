#pragma once
// A file address that expired, resolved again from its page. The site signs its
// file addresses, and a signed address stops working after a while (401, 403, 404
// or 410, or a 416 to a range the file's record holds). Such a failure is not the
// file's: the page the address came from gives a new address for the same
// quality, and the file goes on from its record with the record's validators
// (the same file behind the new address goes on; another file starts afresh).
//
// One renewal per failure and at most one per row a minute, so a page that keeps
// giving dead addresses cannot make the run ask it again and again.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// Renewals run off the caller's thread (the window's never waits for a page).
class AddressRenewals {
 public:
  explicit AddressRenewals(Resolve resolve = resolverRenewal());
  // Cancels the renewals under way and waits for them (a cancelled request ends
  // within about a second); their answers are dropped.
  ~AddressRenewals();
  AddressRenewals(const AddressRenewals&) = delete;
  AddressRenewals& operator=(const AddressRenewals&) = delete;

  // Resolves `source` again on a thread of its own and gives the answer to
  // `answered` there (not when cancelled).
  void start(resolver::FileSource source, std::function<void(Result<Text>)> answered);
  // Resolves with `resolve` from the next renewal on (tests hold a renewal with it).
  void setResolve(Resolve resolve) { m_resolve = std::move(resolve); }

 private:
  void joinEnded();

  Resolve m_resolve;
  std::atomic<bool> m_stop{false};
  struct Run {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::vector<Run> m_runs;  // the caller's thread only
};

// The window's rows: which renewals it may start, and which addresses a renewal
// gave (a failure of theirs names both causes). The window's thread only.
class RowRenewal {
 public:
  explicit RowRenewal(Resolve resolve = resolverRenewal()) : m_runs(std::move(resolve)) {}
  void setClock(const Clock& clock) { m_budget.setClock(clock); }
  void setResolve(Resolve resolve) { m_runs.setResolve(std::move(resolve)); }

  // When `reason` says the address expired, the row's page and quality are known
  // and the row had no renewal in the last minute: resolves the page again off
  // this thread and gives the answer to `answered` there; true then.
  bool start(const resolver::FileSource& source, const Status& reason,
             std::function<void(Result<Text>)> answered);
  // A renewal for the failure `reason` gave `address`.
  void renewed(const Text& address, const Status& reason);
  // A row's failure: both causes when its address was one a renewal gave.
  Status causeOf(const Text& address, const Status& reason) const;

 private:
  RenewalBudget m_budget;
  std::map<Text, Status> m_renewed;  // address a renewal gave → the first failure
  AddressRenewals m_runs;            // last: its threads end before the rest goes
};

}  // namespace mvgrab::download
