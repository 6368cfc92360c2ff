// When a connection tries again and when it gives up, stepped on a clock of the
// test's own: every try fails after a set time, and the tries' start times are
// compared with the schedule.

#include "engine/retry_rule.h"

#include <gtest/gtest.h>

#include <vector>

namespace mvgrab::engine {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

struct Schedule {
  std::vector<Ms> tries;  // start of each try, from the task's start
  bool gaveUp = false;
};

// Runs tries that all fail `tryLength` after they start, beginning at the task's
// start; `early` starts every try that long before its time (a pause that ends a
// little early must still not add tries); `progressAt` moves the give-up time as a
// try of this connection that ends then would (it went further into the file);
// `othersProgressAt` moves it as other connections' bytes would.
Schedule simulate(Ms firstPause, Ms giveUpAfter, Ms tryLength, Ms early = 0ms,
                  std::vector<Ms> progressAt = {}, std::vector<Ms> othersProgressAt = {}) {
  const Clock::TimePoint start(1h);
  Clock::TimePoint lastProgress = start;
  RetryRule rule(firstPause);
  Schedule schedule;
  Clock::TimePoint tryStart = start;
  for (int i = 0; i < 100; ++i) {
    schedule.tries.push_back(std::chrono::duration_cast<Ms>(tryStart - start));
    const Clock::TimePoint failedAt = tryStart + tryLength;
    for (Ms at : progressAt) {
      if (start + at >= tryStart && start + at <= failedAt) {
        lastProgress = start + at;
        rule.progressed();
      }
    }
    for (Ms at : othersProgressAt) {
      if (start + at <= failedAt) lastProgress = std::max(lastProgress, start + at);
    }
    const RetryRule::Next next = rule.afterFailure(failedAt, lastProgress + giveUpAfter);
    if (next.giveUp) {
      schedule.gaveUp = true;
      break;
    }
    tryStart = std::max(next.at - early, failedAt);
  }
  return schedule;
}

TEST(RetryRuleTest, PausesDoubleAndOneLastTryStandsAtTheGiveUpTime) {
  const struct {
    const char* name;
    Ms firstPause, giveUpAfter, tryLength, early;
    std::vector<Ms> progressAt;
    std::vector<Ms> tries;
    std::vector<Ms> othersProgressAt = {};
  } cases[] = {
      {"the program's pauses: 1 s doubling to 30 s, giving up after 120 s",
       1s,
       120s,
       0ms,
       0ms,
       {},
       {0s, 1s, 3s, 7s, 15s, 31s, 61s, 91s, 120s}},
      {"short pauses", 100ms, 1600ms, 0ms, 0ms, {}, {0ms, 100ms, 300ms, 700ms, 1500ms, 1600ms}},
      {"pauses that end 1 ms early add no try",
       100ms,
       1600ms,
       0ms,
       1ms,
       {},
       {0ms, 99ms, 298ms, 697ms, 1496ms, 1599ms}},
      {"a next try exactly at the give-up time is the last",
       100ms,
       300ms,
       0ms,
       0ms,
       {},
       {0ms, 100ms, 300ms}},
      {"tries that take time", 100ms, 800ms, 300ms, 0ms, {}, {0ms, 400ms, 800ms}},
      {"a try that ends past the give-up time gets exactly one more",
       1s,
       1s,
       2s,
       0ms,
       {},
       {0s, 2s}},
      {"progress moves the give-up time and starts the count afresh",
       100ms,
       500ms,
       0ms,
       0ms,
       {300ms},
       {0ms, 100ms, 300ms, 400ms, 600ms, 800ms}},
      // Others' bytes every 100 ms until 2 s: the give-up time moves on and a last
      // try is last no more, but this connection's pauses go on doubling (cut to
      // the give-up time), never back to the first pause.
      {"others' progress moves the give-up time but not the count",
       100ms,
       500ms,
       0ms,
       0ms,
       {},
       {0ms, 100ms, 300ms, 700ms, 1200ms, 1700ms, 2200ms, 2500ms},
       {0ms,    100ms,  200ms,  300ms,  400ms,  500ms,  600ms,  700ms,  800ms,  900ms, 1000ms,
        1100ms, 1200ms, 1300ms, 1400ms, 1500ms, 1600ms, 1700ms, 1800ms, 1900ms, 2000ms}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Schedule schedule = simulate(c.firstPause, c.giveUpAfter, c.tryLength, c.early,
                                       c.progressAt, c.othersProgressAt);
    EXPECT_TRUE(schedule.gaveUp);
    EXPECT_EQ(schedule.tries, c.tries);
  }
}

TEST(RetryRuleTest, TheLastTrysFailureGivesUpWhateverTheClockSays) {
  RetryRule rule(100ms);
  const Clock::TimePoint start(1h);
  const Clock::TimePoint giveUpAt = start + 150ms;
  RetryRule::Next next = rule.afterFailure(start, giveUpAt);
  EXPECT_FALSE(next.giveUp);
  EXPECT_FALSE(next.last);
  next = rule.afterFailure(start + 100ms, giveUpAt);
  EXPECT_TRUE(next.last);
  EXPECT_EQ(next.at, giveUpAt);
  // The last try failed before the give-up time by the clock (it started early):
  // it is still the last.
  next = rule.afterFailure(giveUpAt - 1ms, giveUpAt);
  EXPECT_TRUE(next.giveUp);
}

}  // namespace
}  // namespace mvgrab::engine
