#include "download/address_renewal.h"

namespace mvgrab::download {

bool addressExpired(const Status& reason) {
  if (reason.cause() == Cause::httpStatus) {
    for (const char* status : {"401", "403", "404", "410"}) {
      if (reason.detail() == status) return true;
    }
  }
  // A 416 to a range the record holds that does not name the file's size (the
  // engine fails the task at once with its status line), or one that refused the
  // first byte too.
  return reason.cause() == Cause::unexpectedAnswer &&
         reason.detail().find(" 416") != std::string::npos;
}

Status failedAfterRenewal(const Status& secondReason) {
  return Status::because(Cause::addressExpired, secondReason);
}

Status failedWithTheSameAddress(const Status& reason) {
  if (reason.cause() == Cause::httpStatus &&
      (reason.detail() == "404" || reason.detail() == "410")) {
    return Status::failure(Cause::fileNotOnServer, reason.detail());
  }
  return reason;
}

bool RenewalBudget::take(const std::string& row) {
  const Clock::TimePoint now = m_clock->now();
  const auto last = m_last.find(row);
  if (last != m_last.end() && now - last->second < kInterval) return false;
  m_last[row] = now;
  return true;
}

Resolve resolverRenewal() {
  return [](const resolver::FileSource& source, const std::atomic<bool>* stop) {
    return resolver::resolveFileAgain(source, stop);
  };
}

AddressRenewals::AddressRenewals(Resolve resolve) : m_resolve(std::move(resolve)) {}

AddressRenewals::~AddressRenewals() {
  m_stop = true;
  for (Run& run : m_runs) run.thread.join();
}

void AddressRenewals::joinEnded() {
  std::erase_if(m_runs, [](Run& run) {
    if (!run.ended->load()) return false;
    run.thread.join();
    return true;
  });
}

void AddressRenewals::start(resolver::FileSource source,
                            std::function<void(Result<Text>)> answered) {
  joinEnded();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([this, resolve = m_resolve, source = std::move(source),
                      answered = std::move(answered), ended] {
    Result<Text> renewed = resolve(source, &m_stop);
    if (!m_stop.load()) answered(std::move(renewed));
    ended->store(true);
  });
  m_runs.push_back({std::move(thread), std::move(ended)});
}

bool RowRenewal::start(const resolver::FileSource& source, const Status& reason,
                       std::function<void(Result<Text>)> answered) {
  if (!addressExpired(reason) || !source.known()) return false;
  if (!m_budget.take(source.pageAddress + "#" + std::to_string(source.quality))) return false;
  m_runs.start(source, std::move(answered));
  return true;
}

void RowRenewal::renewed(const Text& address, const Status& reason) { m_renewed[address] = reason; }

Status RowRenewal::causeOf(const Text& address, const Status& reason) const {
  return m_renewed.count(address) ? failedAfterRenewal(reason) : reason;
}

}  // namespace mvgrab::download
