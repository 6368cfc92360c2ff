// The sleep inhibitor against a fake logind on a bus of the test's own: one Inhibit
// call per hold with the program's words, the lock let go at release and at the
// inhibitor's end, a caller that never waits for logind's answer, and a run without
// logind that goes on and says so once.

#include "inhibit/sleep_inhibitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "inhibit/fake_logind.h"

namespace mvgrab::testing {
namespace {

using namespace std::chrono_literals;

// Checks `condition` until it holds or `within` has passed.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds within) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The system bus is the private one for the test's length.
class SleepInhibitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    const char* before = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (before) m_before = before;
    m_had = before != nullptr;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  }
  void TearDown() override {
    if (m_had) {
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_before.c_str(), 1);
    } else {
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
  }

  PrivateSystemBus bus;
  std::vector<std::string> logged;
  inhibit::SleepInhibitor::Log log = [this](const std::string& line) { logged.push_back(line); };

 private:
  std::string m_before;
  bool m_had = false;
};

TEST_F(SleepInhibitorTest, HoldsLogindsLockUntilReleased) {
  FakeLogind logind(bus.address());
  ASSERT_TRUE(logind.ready());
  inhibit::SleepInhibitor inhibitor(log);

  ASSERT_TRUE(inhibitor.hold().get());  // once logind answered
  EXPECT_TRUE(inhibitor.held());
  ASSERT_EQ(logind.calls().size(), 1u);
  const FakeLogind::Call call = logind.calls()[0];
  EXPECT_EQ(call.what, "sleep");
  EXPECT_EQ(call.who, "MVGrab");
  EXPECT_EQ(call.why, "正在下载");
  EXPECT_EQ(call.mode, "block");
  // A second hold while held asks nothing more; the lock stays.
  EXPECT_TRUE(inhibitor.hold().get());
  EXPECT_EQ(logind.calls().size(), 1u);
  EXPECT_FALSE(logind.released(0, 0ms));

  inhibitor.release();
  EXPECT_TRUE(logind.released(0, 5000ms)) << "the lock's descriptor is still open";
  EXPECT_FALSE(inhibitor.held());
  inhibitor.release();  // nothing held: nothing happens

  // The next run takes a new lock; the inhibitor's end lets go of it.
  {
    inhibit::SleepInhibitor next(log);
    ASSERT_TRUE(next.hold().get());
    ASSERT_EQ(logind.calls().size(), 2u);
    EXPECT_FALSE(logind.released(1, 0ms));
  }
  EXPECT_TRUE(logind.released(1, 5000ms));
  EXPECT_TRUE(logged.empty());
}

// logind answers late (it is busy, or hangs): the caller, the window's thread,
// goes on at once, and whatever it asked last decides once the answer comes: the
// lock is kept, or let go the moment it arrives, or never had when the inhibitor
// ended first. It is asked for once however the holds and releases came.
TEST_F(SleepInhibitorTest, NobodyWaitsForLogindsAnswerAndTheLastWishDecides) {
  const struct {
    const char* name;
    std::function<void(std::unique_ptr<inhibit::SleepInhibitor>&)> meanwhile;
    bool heldAfterwards;
  } cases[] = {
      {"held", [](auto&) {}, true},
      {"released before the answer", [](auto& inhibitor) { inhibitor->release(); }, false},
      {"released and held again before the answer",
       [](auto& inhibitor) {
         inhibitor->release();
         inhibitor->hold();
       },
       true},
      {"ended before the answer", [](auto& inhibitor) { inhibitor.reset(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLogind logind(bus.address());
    ASSERT_TRUE(logind.ready());
    logind.holdAnswersBack();
    auto inhibitor = std::make_unique<inhibit::SleepInhibitor>(log);
    inhibitor->hold();  // returns with logind's answer still held back
    ASSERT_TRUE(logind.waitForCalls(1, 5000ms));
    c.meanwhile(inhibitor);
    logind.answerHeldBack();
    if (c.heldAfterwards) {
      EXPECT_TRUE(eventually([&] { return inhibitor->held(); }, 5000ms))
          << "the answer that came after the caller went on was lost";
      EXPECT_FALSE(logind.released(0, 0ms));
      inhibitor->release();
    }
    EXPECT_TRUE(logind.released(0, 5000ms)) << "the lock outlived the run";
    if (inhibitor) {
      EXPECT_FALSE(inhibitor->held());
    }
    EXPECT_EQ(logind.calls().size(), 1u);
    EXPECT_TRUE(logged.empty()) << logged.front();
  }
}

// A bus without logind (and no bus at all): no lock, the run goes on, and the one
// line about it is logged once however many runs start.
TEST_F(SleepInhibitorTest, WithoutLogindTheRunGoesOnAndItIsLoggedOnce) {
  for (const bool busThere : {true, false}) {
    SCOPED_TRACE(busThere ? "a bus without logind" : "no bus");
    if (!busThere) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    logged.clear();
    inhibit::SleepInhibitor inhibitor(log);
    EXPECT_FALSE(inhibitor.hold().get());
    EXPECT_FALSE(inhibitor.held());
    inhibitor.release();
    EXPECT_FALSE(inhibitor.hold().get());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("may sleep"), std::string::npos) << logged[0];
  }
}

}  // namespace
}  // namespace mvgrab::testing
