// The run of one file that both front ends use (runFile; mvgrab-cli runs each file
// through it): a server that only drips ends the run with the lowest speed's cause.
// The engine's time is a clock the test steps; the run's own wait is bounded.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/clock.h"
#include "base/result.h"
#include "download/file_job.h"
#include "support/test_http_server.h"

namespace mvgrab::download {
namespace {

using namespace std::chrono_literals;

class QuietView : public FileRunView {
 public:
  void started(bool, std::int64_t) override {}
  void recordRefused(const std::string&) override {}
  void recordNotKept(const std::string&) override {}
  void progress(std::int64_t, std::int64_t, std::int64_t) override {}
};

TEST(FileRunTest, ADrippingServerEndsTheRunWithSpeedTooLow) {
  char pattern[] = "/tmp/mvgrab-file-run-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  mvgrab::testing::TestHttpServer server;
  server.setFile("/drip.flv", mvgrab::testing::makeContent(64 << 10, 1));
  server.setBehaviour("/drip.flv", {.bytesPerSecond = 1});

  ManualClock clock;
  engine::TaskDescription how;
  how.address = server.url("/drip.flv");
  how.targetPath = folder + "/drip.flv";
  how.connections = 1;
  how.lowestBytesPerSecond = 1024;
  how.lowestSpeedSeconds = 60;
  how.receiveTimeoutMs = 3600 * 1000;  // the lowest speed ends the tries, not silence
  how.clock = &clock;
  std::atomic<bool> ended{false};
  std::atomic<bool> interruption{false};
  std::thread stepper([&] {
    // A second of the task's time every few milliseconds, for at most an hour of it;
    // a run still going then is interrupted.
    for (int step = 0; step < 3600 && !ended.load(); ++step) {
      clock.advance(1s);
      std::this_thread::sleep_for(5ms);
    }
    interruption = true;
  });
  QuietView view;
  const FileOutcome outcome = runFile(how, view, interruption);
  ended = true;
  stepper.join();
  EXPECT_EQ(outcome.end, FileEnd::failed);
  EXPECT_EQ(outcome.cause.cause(), Cause::speedTooLow);
  EXPECT_EQ(outcome.cause.words(Language::chinese), "速度过低");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace mvgrab::download
