// The lowest speed: a transfer that stays under it for its time is a failed try, its
// range is asked for again, and a server that only ever drips makes the task fail
// with "speed too low" at its give-up time. Time is a clock the test steps; the
// server drips in real time, so a step of the clock sees at most a few bytes.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "download_fixture.h"
#include "engine/failure.h"

namespace mvgrab::engine {
namespace {

class LowestSpeedTest : public DownloadTest {
 protected:
  // The lowest speed on its defaults (1 KiB/s over 60 s), the retry rule on its
  // own (pauses from 1 s, giving up after 120 s), and a receive time that never
  // ends a dripping transfer first.
  TaskDescription slowRule(const std::string& url, const std::string& target, int connections) {
    TaskDescription p = param(url, target, connections);
    p.lowestBytesPerSecond = 1024;
    p.lowestSpeedSeconds = 60;
    p.retryFirstPauseMs = 1000;
    p.giveUpAfterMs = 120000;
    p.receiveTimeoutMs = 3600 * 1000;
    p.clock = &m_clock;
    return p;
  }

  // Steps the task's clock a second at a time until the task ends or `seconds` have
  // passed on it; true when it ended.
  bool stepUntilEnded(Recorder& recorder, int seconds, int n = 1) {
    for (int step = 0; step < seconds; ++step) {
      if (recorder.waitEnded(n, 5ms)) return true;
      m_clock.advance(1s);
    }
    return recorder.waitEnded(n, 0ms);
  }

  static bool droppedForSlowness(const Recorder& recorder) {
    return recorder.logged(static_cast<int>(LogLevel::info), "under the lowest speed");
  }

  ManualClock m_clock;
};

// A server that sends one byte a second (of its own time) whatever is asked: each
// try is dropped after 60 s, and the task fails at its give-up time with the cause.
TEST_F(LowestSpeedTest, ADrippingServerFailsTheTaskWithSpeedTooLow) {
  m_server.setFile("/drip", makeContent(64 << 10, 1));
  m_server.setBehaviour("/drip", {.bytesPerSecond = 1});
  const auto fakeStart = m_clock.now();
  Recorder recorder;
  Download download;
  ASSERT_TRUE(download.beginTask(slowRule(m_server.url("/drip"), path("drip.flv"), 1),
                                 recorder.observer()));
  ASSERT_TRUE(stepUntilEnded(recorder, 2000));
  EXPECT_EQ(recorder.outcome(), taskFailed);
  EXPECT_EQ(download.failureCause().cause(), Cause::speedTooLow);
  EXPECT_EQ(download.failureReason(), "speed too low");
  EXPECT_TRUE(droppedForSlowness(recorder));
  // The dripped bytes do not move the give-up time on: the last try starts at
  // 120 s and is dropped 60 s later.
  EXPECT_GE(m_clock.now() - fakeStart, 180s);
  EXPECT_LE(m_clock.now() - fakeStart, 300s);
  // Tries whose pauses double from 1 s, each after 60 s under the lowest speed.
  EXPECT_GE(m_server.requests().size(), 2u);
  EXPECT_LE(m_server.requests().size(), 4u);
}

// A server that prepares the file before it answers: its first byte comes after 25 s
// (of the task's clock), past the 20 s receive time. The wait for an answer's first
// byte follows the lowest speed's time (60 s), so the one request is answered and the
// file delivered; it used to be cut at 20 s and asked again, each try cut the same way.
TEST_F(LowestSpeedTest, AFirstByteAfterTheReceiveTimeIsWaitedForUpToTheLowestSpeedsTime) {
  const FileBytes content = makeContent(200 << 10, 3);
  const std::string body(content.begin(), content.end());
  std::atomic<bool> release{false};
  m_server.handle("/prepared", [&](const testing::RecordedRequest& request) {
    for (int i = 0; i < 2000 && !release.load(); ++i) std::this_thread::sleep_for(5ms);
    return testing::fileAnswer(request, body, {});
  });
  Recorder recorder;
  Download download;
  TaskDescription p = slowRule(m_server.url("/prepared"), path("prepared.flv"), 1);
  p.receiveTimeoutMs = 20000;
  ASSERT_TRUE(download.beginTask(p, recorder.observer()));
  const auto until = Clock::now() + 10s;
  while (m_server.requestCount() == 0 && Clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(m_server.requestCount(), 1u);
  for (int second = 0; second < 25; ++second) {
    m_clock.advance(1s);
    std::this_thread::sleep_for(5ms);
  }
  // Time for the connection to look at the clock again (its loop wakes every 100 ms):
  // a cut try would show as a failed connection.
  for (int i = 0; i < 60 && recorder.events(connectionFailed).empty(); ++i) {
    std::this_thread::sleep_for(5ms);
  }
  release = true;
  ASSERT_TRUE(recorder.waitEnded(1));
  EXPECT_EQ(recorder.outcome(), taskCompleted) << download.failureReason();
  EXPECT_TRUE(readFile(path("prepared.flv")) == content);
  EXPECT_TRUE(recorder.events(connectionFailed).empty());
  EXPECT_FALSE(recorder.logged(static_cast<int>(LogLevel::error), "timed out"));
  EXPECT_EQ(m_server.requestCount(), 1u);
}

// Only the first answer drips: the dropped connection asks for its range again from
// where it got, and that answer comes at full speed.
TEST_F(LowestSpeedTest, AConnectionDroppedForSlownessAsksForItsRangeAgain) {
  const FileBytes content = makeContent(256 << 10, 2);
  m_server.setFile("/first-drips", content);
  m_server.setBehaviour("/first-drips", {.bytesPerSecond = 1, .slowOnlyAt = 0});
  Recorder recorder;
  Download download;
  ASSERT_TRUE(download.beginTask(slowRule(m_server.url("/first-drips"), path("again.flv"), 1),
                                 recorder.observer()));
  ASSERT_TRUE(stepUntilEnded(recorder, 2000));
  EXPECT_EQ(recorder.outcome(), taskCompleted) << download.failureReason();
  EXPECT_EQ(readFile(path("again.flv")), content);
  EXPECT_TRUE(droppedForSlowness(recorder));
  const auto requests = m_server.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requestsWith(requests, "Range: bytes=0-"), 1) << "the range goes on where it got";
  EXPECT_EQ(requestsWith(requests, "Range: bytes="), static_cast<int>(requests.size()));
}

// The rule leaves alone a task that is fast, whatever its connections, and a task
// whose speed limit is under the lowest speed (the user asked for that slowness).
TEST_F(LowestSpeedTest, AFastTaskAndATaskLimitedUnderTheLowestSpeedAreLeftAlone) {
  const FileBytes content = makeContent(4 << 20, 3);
  m_server.setFile("/fast", content);
  for (const int connections : {1, 4}) {
    SCOPED_TRACE(connections);
    m_server.resetCounts();
    Recorder recorder;
    Download download;
    const std::string target = path("fast" + std::to_string(connections) + ".flv");
    ASSERT_TRUE(download.beginTask(slowRule(m_server.url("/fast"), target, connections),
                                   recorder.observer()));
    // A second of the task's time for every block written: a fast transfer keeps
    // far above the lowest speed on that clock.
    std::int64_t seen = 0;
    for (int i = 0; i < 20000 && !recorder.waitEnded(1, 1ms); ++i) {
      const std::int64_t done = download.bytesDone();
      if (done > seen) m_clock.advance(1s);
      seen = std::max(seen, done);
    }
    ASSERT_TRUE(recorder.waitEnded(1, 0ms));
    EXPECT_EQ(recorder.outcome(), taskCompleted) << download.failureReason();
    EXPECT_EQ(readFile(target), content);
    EXPECT_FALSE(droppedForSlowness(recorder));
  }

  m_server.setFile("/limited", content);
  m_server.setBehaviour("/limited", {.bytesPerSecond = 1});
  Recorder recorder;
  Download download;
  TaskDescription limited = slowRule(m_server.url("/limited"), path("limited.flv"), 1);
  limited.maxBytesPerSecond = 512;
  ASSERT_TRUE(download.beginTask(limited, recorder.observer()));
  EXPECT_FALSE(stepUntilEnded(recorder, 400)) << download.failureReason();
  EXPECT_FALSE(droppedForSlowness(recorder));
  EXPECT_EQ(requestsWith(m_server.requests(), "GET /limited"), 1);
  download.release();
}

}  // namespace
}  // namespace mvgrab::engine
