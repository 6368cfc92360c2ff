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

}  // namespace mvgrab::download
