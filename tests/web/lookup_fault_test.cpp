// A name lookup that never answers (the fault shim this test links hangs
// getaddrinfo): a cancelled request must still end at once. libcurl's threaded
// lookup is otherwise waited for when the request's handle goes.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "support/fault_shim.h"
#include "web/web_request.h"

namespace mvgrab::web {
namespace {

using namespace std::chrono_literals;

TEST(LookupFaultTest, ACancelledRequestEndsWhileItsLookupHangs) {
  initWebAccess();
  mvgrab_shim_hang_lookups(1);
  const int hungBefore = mvgrab_shim_hung_lookups();
  std::atomic<bool> cancel{false};
  auto request = std::async(std::launch::async, [&cancel] {
    return fetchText("http://lookup-never-answers.example/page", &cancel);
  });
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (mvgrab_shim_hung_lookups() == hungBefore && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GT(mvgrab_shim_hung_lookups(), hungBefore);
  cancel = true;
  // A cancel is noticed within about a second; the margin is for a busy machine.
  const bool inTime = request.wait_for(4s) == std::future_status::ready;
  mvgrab_shim_hang_lookups(0);  // lets a request still waiting end before the test does
  EXPECT_TRUE(inTime);
  EXPECT_EQ(request.get(), "");
}

}  // namespace
}  // namespace mvgrab::web
