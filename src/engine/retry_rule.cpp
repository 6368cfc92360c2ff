#include "engine/retry_rule.h"

#include <algorithm>

namespace mvgrab::engine {

RetryRule::RetryRule(std::chrono::milliseconds firstPause, std::chrono::milliseconds longestPause)
    : m_firstPause(std::max(firstPause, std::chrono::milliseconds(0))),
      m_longestPause(std::max(longestPause, m_firstPause)) {}

RetryRule::Next RetryRule::afterFailure(TimePoint now, TimePoint giveUpAt) {
  if (giveUpAt != m_giveUpAt) {
    // The task made progress since the last try was set: it is last no more. The
    // count stays: the progress was not this connection's.
    m_giveUpAt = giveUpAt;
    m_lastTry = false;
  }
  if (m_lastTry) return Next{.giveUp = true, .at = now, .tryNumber = m_failures + 1};
  ++m_failures;
  Next next{.at = now + pauseAfter(m_failures), .tryNumber = m_failures + 1};
  if (next.at >= giveUpAt) {
    next.at = giveUpAt;
    next.last = m_lastTry = true;
  }
  return next;
}

void RetryRule::progressed() {
  m_failures = 0;
  m_lastTry = false;
}

std::chrono::milliseconds RetryRule::pauseAfter(int failures) const {
  auto pause = m_firstPause;
  for (int i = 1; i < failures && pause < m_longestPause; ++i) pause *= 2;
  return std::min(pause, m_longestPause);
}

}  // namespace mvgrab::engine
