// How a task ends: completed, failed (at once, or after its retries gave up) or
// stopped, with the reason of a failure; and the retry pauses.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <optional>

#include "base/clock.h"
#include "download_fixture.h"
#include "engine/state_record.h"
#include "support/file_answer.h"

namespace mvgrab::engine {
namespace {

TEST_F(DownloadTest, FaultsEndInRecoveryOrAFailedTaskWithItsReason) {
  const std::int64_t size = 1 << 20;
  auto status = [](int code) {
    Behaviour b;
    b.status = code;
    return b;
  };
  Behaviour cutOnce;
  cutOnce.cutAfter = 100 << 10;
  cutOnce.cutTimes = 1;
  Behaviour cutAlways;
  cutAlways.cutAfter = 0;
  cutAlways.cutTimes = -1;
  Behaviour stallOnce;
  stallOnce.stallAfter = 64 << 10;
  stallOnce.stallMs = 4000;
  stallOnce.stallTimes = 1;
  Behaviour stallAlways = stallOnce;
  stallAlways.stallAfter = 0;
  stallAlways.stallTimes = -1;
  const struct {
    const char* name;
    Behaviour behaviour;
    int connections;
    const char* reason;  // empty: completes
    bool atOnce;         // fails on the first answer, without retries
    std::string folder;  // of the target, under the test folder
  } cases[] = {
      {"404 fails at once", status(404), 4, "HTTP 404", true, ""},
      {"403 fails at once", status(403), 1, "HTTP 403", true, ""},
      {"500 is retried until the task gives up", status(500), 1, "HTTP 500", false, ""},
      {"429 is retried", status(429), 1, "HTTP 429", false, ""},
      {"408 is retried", status(408), 1, "HTTP 408", false, ""},
      {"cut once, goes on where it stopped", cutOnce, 1, "", false, ""},
      {"cut before any byte, every time", cutAlways, 1, "the answer ended early", false, ""},
      {"stalls once, reconnects", stallOnce, 4, "", false, ""},
      {"stalls every time", stallAlways, 1, "timed out", false, ""},
      {"target folder missing", {}, 1, "folder not found", true, "missing/"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "/fault" + std::to_string(++n);
    const FileBytes content = makeContent(size, 40 + n);
    m_server.setFile(name, content);
    m_server.setBehaviour(name, c.behaviour);
    m_server.resetCounts();
    Recorder recorder;
    Download download;
    TaskDescription p =
        param(m_server.url(name), path(c.folder + "f" + std::to_string(n)), c.connections);
    p.receiveTimeoutMs = 300;
    p.giveUpAfterMs = 800;
    const auto started = Clock::now();
    ASSERT_TRUE(download.beginTask(p, recorder.observer()));
    ASSERT_TRUE(recorder.waitEnded());
    const auto elapsed = Clock::now() - started;
    const std::size_t requests = m_server.requests().size();
    if (std::string(c.reason).empty()) {
      EXPECT_EQ(recorder.outcome(), taskCompleted);
      EXPECT_EQ(readFile(p.targetPath), content);
      EXPECT_EQ(recorder.endedValue(), size);
      EXPECT_EQ(download.failureReason(), "");
      continue;
    }
    EXPECT_EQ(recorder.outcome(), taskFailed);
    EXPECT_EQ(download.failureReason(), c.reason);
    EXPECT_LT(recorder.endedValue(), size);
    EXPECT_FALSE(fs::exists(p.targetPath));
    EXPECT_FALSE(recorder.events(connectionFailed).empty());
    EXPECT_TRUE(recorder.logged(3, std::string("task failed: ") + c.reason));
    if (c.atOnce) {
      // One answer, and no retry was even planned.
      EXPECT_LE(requests, 1u);
      EXPECT_FALSE(recorder.logged(static_cast<int>(LogLevel::info), "try"));
    } else {
      // Tried again until nothing had been written for 800 ms (a stalled answer
      // takes 300 ms of it, so a busy machine may get only two tries in).
      EXPECT_GE(requests, 2u);
      EXPECT_LE(requests, 12u);
      EXPECT_GE(elapsed, 800ms);
      EXPECT_LT(elapsed, 3s);
    }
  }
}

// The retry rule in real time (its table against a stepped clock is in
// retry_rule_test): the give-up time lies well after the fifth try, so a busy
// machine that delays each try a little still makes exactly six.
TEST_F(DownloadTest, RetryPausesDoubleUntilTheTaskGivesUp) {
  m_server.setFile("/busy", makeContent(64 << 10, 1));
  m_server.setBehaviour("/busy", Behaviour{.status = 503});
  Recorder recorder;
  Download download;
  TaskDescription p = param(m_server.url("/busy"), path("busy.flv"), 1);
  p.retryFirstPauseMs = 100;
  p.giveUpAfterMs = 2400;
  const auto started = Clock::now();
  ASSERT_TRUE(download.beginTask(p, recorder.observer()));
  ASSERT_TRUE(recorder.waitEnded());
  const auto ended = Clock::now();
  EXPECT_EQ(recorder.outcome(), taskFailed);
  EXPECT_EQ(download.failureReason(), "HTTP 503");
  // Tries at about 0, 100, 300, 700 and 1500 ms; the next would start at 3100 ms,
  // past the give-up time, so one last try stands at 2400 ms.
  std::vector<Clock::time_point> times;
  for (const auto& request : m_server.requests()) times.push_back(request.received);
  ASSERT_EQ(times.size(), 6u);
  const std::chrono::milliseconds pauses[] = {100ms, 200ms, 400ms, 800ms};
  for (std::size_t i = 0; i < std::size(pauses); ++i) {
    SCOPED_TRACE(i);
    const auto gap = times[i + 1] - times[i];
    EXPECT_GE(gap, pauses[i] - 2ms) << "a pause ended early";
    EXPECT_LT(gap, pauses[i] + 800ms);
  }
  EXPECT_GE(times[5] - started, 2400ms) << "the last try came before the give-up time";
  EXPECT_LT(times[5] - times[4], 1600ms) << "the last pause ends at the give-up time";
  EXPECT_LT(ended - times[5], 1s) << "the last try's failure ends the task at once";
}

// A range that keeps failing while the other connections progress: its tries were
// counted afresh on every byte of theirs, so it was tried again every first pause
// (each second) for as long as they went on. Its pauses double now, on a clock the
// test steps: it steps exactly the pause each failed try announces, once the other
// connection has written more, for 30 s of the task's time.
TEST_F(DownloadTest, ARangeThatKeepsFailingBesideProgressKeepsItsDoublingPause) {
  const std::int64_t size = 4 << 20;
  const FileBytes content = makeContent(size, 6);
  const std::string body(content.begin(), content.end());
  std::atomic<int> failing{0};
  m_server.handle("/half", [&body, &failing, size](const testing::RecordedRequest& request) {
    std::int64_t from = 0;
    const std::string range = request.headerValue("Range");
    if (range.rfind("bytes=", 0) == 0) from = std::stoll(range.substr(6));
    if (from >= size / 2) {
      ++failing;
      return testing::Answer{.status = 503, .body = "busy"};
    }
    testing::Answer answer = testing::fileAnswer(request, body, testing::FileServing{});
    answer.bytesPerSecond = 256 << 10;  // the first half goes on past the test's end
    return answer;
  });
  ManualClock clock;
  Recorder recorder;
  Download download;
  TaskDescription p = param(m_server.url("/half"), path("half.flv"), 2);
  p.retryFirstPauseMs = 1000;
  p.giveUpAfterMs = 120000;
  p.receiveTimeoutMs = 3600000;  // the test's steps are no silence of the server
  p.clock = &clock;
  ASSERT_TRUE(download.beginTask(p, recorder.observer()));

  // The pause of each failed try of the second half, as its log line announces it.
  std::size_t seen = 0;
  auto nextPause = [&]() -> std::optional<std::chrono::milliseconds> {
    const auto until = Clock::now() + kTaskLimit;
    while (Clock::now() < until) {
      const auto lines = recorder.lines();
      for (; seen < lines.size(); ++seen) {
        const std::string& m = lines[seen].message;
        const auto in = m.find(" in ");
        if (m.rfind("try ", 0) == 0 && in != std::string::npos &&
            m.find("HTTP 503") != std::string::npos) {
          ++seen;
          return std::chrono::milliseconds(std::stoll(m.substr(in + 4)));
        }
      }
      std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
  };
  auto othersWrite = [&](std::int64_t before) {
    const auto until = Clock::now() + kTaskLimit;
    while (download.bytesDone() <= before && Clock::now() < until) {
      clock.advance(250ms);  // a block is written once it is 200 ms old
      std::this_thread::sleep_for(5ms);
    }
    return download.bytesDone() > before;
  };
  auto stepped = 0ms;
  int steps = 0;
  while (stepped < 30s && steps < 40) {
    const auto pause = nextPause();
    ASSERT_TRUE(pause) << "no failed try of the second half was logged";
    const std::int64_t before = download.bytesDone();
    const auto startedStep = clock.now();
    ASSERT_TRUE(othersWrite(before)) << "the first half made no progress";
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - startedStep);
    if (*pause > spent) clock.advance(*pause - spent);
    stepped += std::max(*pause, spent);
    ++steps;
  }
  const int tries = failing.load();
  download.release();
  EXPECT_TRUE(download.bytesDone() == 0 || download.bytesDone() < size);
  // Tries at 0, 1, 3, 7, 15 and 31 s of the task's time: six, give or take the
  // steps of 250 ms that let the first half write; every second would be thirty.
  EXPECT_LE(tries, 8) << "the failing range was tried again on the others' progress";
  EXPECT_GE(tries, 4);
}

// The engine reads time through the clock it is given: a server that never sends a
// byte times out after the real 20-s receive time and gives up after the real two
// minutes, on a clock the test steps by seconds.
TEST_F(DownloadTest, AStalledServerTimesOutAndTheTaskGivesUpOnAClockTheTestSteps) {
  m_server.setFile("/silent", makeContent(256 << 10, 4));
  m_server.setBehaviour("/silent", Behaviour{.stallAfter = 0, .stallMs = 60000, .stallTimes = -1});
  ManualClock clock;
  const auto fakeStart = clock.now();
  Recorder recorder;
  Download download;
  TaskDescription p = param(m_server.url("/silent"), path("silent.flv"), 1);
  p.receiveTimeoutMs = 20000;
  p.giveUpAfterMs = 120000;
  p.clock = &clock;
  ASSERT_TRUE(download.beginTask(p, recorder.observer()));
  for (int i = 0; i < 2000 && m_server.requests().empty(); ++i) std::this_thread::sleep_for(5ms);
  // One second of the task's time for every few milliseconds of ours.
  for (int step = 0; step < 2000 && !recorder.waitEnded(1, 5ms); ++step) clock.advance(1s);
  ASSERT_TRUE(recorder.waitEnded(1, 0ms));
  EXPECT_EQ(recorder.outcome(), taskFailed);
  EXPECT_EQ(download.failureReason(), "timed out");
  EXPECT_GE(clock.now() - fakeStart, 140s) << "the last try comes at 120 s and waits 20 s";
  // Tries whose pauses double from 1 s (each after 20 s of silence), and the last one.
  EXPECT_GE(m_server.requests().size(), 4u);
  EXPECT_LE(m_server.requests().size(), 7u);
}

// A server without ranges that always breaks off at the same point: every try
// starts again at byte 0 and writes bytes, but none past the furthest point the
// task reached, so the task gives up after its give-up time instead of fetching
// the same first megabyte for ever.
TEST_F(DownloadTest, AServerThatAlwaysBreaksOffAtTheSamePointFailsInBoundedTime) {
  Behaviour shortAnswers;
  shortAnswers.honourRange = false;
  shortAnswers.cutAfter = 1 << 20;
  shortAnswers.cutTimes = -1;
  m_server.setFile("/short", makeContent(4 << 20, 6));
  m_server.setBehaviour("/short", shortAnswers);
  Recorder recorder;
  Download download;
  TaskDescription p = param(m_server.url("/short"), path("short.flv"), 1);
  p.retryFirstPauseMs = 100;
  p.giveUpAfterMs = 1000;
  ASSERT_TRUE(download.beginTask(p, recorder.observer()));
  ASSERT_TRUE(recorder.waitEnded())
      << "still fetching after " << m_server.requests().size() << " requests";
  EXPECT_EQ(recorder.outcome(), taskFailed);
  EXPECT_EQ(download.failureReason(), "the answer ended early");
  // Tries at about 0, 100, 300 and 700 ms, and a last one at 1000 ms.
  EXPECT_LE(m_server.requests().size(), 6u);
}

TEST_F(DownloadTest, AServerThatGoesAwayIsRetriedThenTheTaskFails) {
  auto server = std::make_unique<TestHttpServer>();
  const std::int64_t size = 2 << 20;
  const FileBytes content = makeContent(size, 8);
  server->setFile("/gone", content);
  Behaviour slow;
  slow.bytesPerSecond = 1 << 20;
  server->setBehaviour("/gone", slow);
  Recorder recorder;
  Download download;
  const std::string target = path("gone.flv");
  TaskDescription p = param(server->url("/gone"), target, 2);
  p.giveUpAfterMs = 700;
  ASSERT_TRUE(download.beginTask(p, recorder.observer()));
  ASSERT_TRUE(waitForBytes(download, 256 << 10));
  server.reset();  // every connection is cut, and every new one refused
  const auto gone = Clock::now();
  ASSERT_TRUE(recorder.waitEnded());
  const auto waited = Clock::now() - gone;
  EXPECT_GE(waited, 400ms) << "tried again before giving up";
  EXPECT_LT(waited, 3s);
  EXPECT_EQ(recorder.outcome(), taskFailed);
  EXPECT_EQ(download.failureReason(), "connection refused");
  EXPECT_TRUE(recorder.logged(0, "connection refused"));
  EXPECT_FALSE(fs::exists(target));
  // What was written stays in the ".part" for a resume.
  Bytes state;
  ASSERT_TRUE(into(download.takeEndedTaskState(), state));
  const FileBytes part = readFile(target + ".part");
  ASSERT_EQ(part.size(), content.size());
  const std::int64_t done = doneBytesOnDisk(state, content, part);
  EXPECT_GE(done, 256 << 10);
  EXPECT_EQ(done, recorder.endedValue());
}

TEST_F(DownloadTest, AReleasedTaskEndsAsStopped) {
  m_server.setFile("/released", makeContent(1 << 20, 2));
  m_server.setBehaviour("/released", Behaviour{.bytesPerSecond = 256 << 10});
  Recorder recorder;
  Download download;
  ASSERT_TRUE(download.beginTask(param(m_server.url("/released"), path("released.flv"), 1),
                                 recorder.observer()));
  ASSERT_TRUE(waitForBytes(download, 1));
  download.release();
  ASSERT_EQ(recorder.events(taskEnded).size(), 1u) << "delivered before release returns";
  EXPECT_EQ(recorder.outcome(), taskStopped);
  EXPECT_EQ(download.failureReason(), "");
  EXPECT_FALSE(fs::exists(path("released.flv")));
}

// Each case runs in a child process: the file-size limit (which makes a write
// fail with EFBIG, as on a full disk) and a change of user hold for a whole process.
TEST_F(DownloadTest, LocalFileFailuresFailTheTaskAtOnce) {
#if defined(__SANITIZE_THREAD__)
  // The limits are set in a forked child, whose threads ThreadSanitizer cannot follow.
  GTEST_SKIP() << "a forked child of a threaded process starts no threads under the sanitizer";
#endif
  const FileBytes content = makeContent(4 << 20, 5);
  m_server.setFile("/local", content);
  fs::create_directory(path("locked"));
  fs::permissions(m_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(path("locked"), fs::perms::owner_read | fs::perms::owner_exec |
                                      fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  const struct {
    const char* name;
    std::string target;
    std::function<bool()> limit;  // in the child, before the task starts
    const char* reason;
  } cases[] = {
      {"disk full", path("full.flv"),
       [] {
         ::signal(SIGXFSZ, SIG_IGN);
         rlimit limit{};
         ::getrlimit(RLIMIT_FSIZE, &limit);
         limit.rlim_cur = 1 << 20;
         return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
       },
       "disk full"},
      {"folder not writable", path("locked/a.flv"),
       // The folder is read-only; root passes over that, so root becomes nobody.
       [] { return ::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0); },
       "folder not writable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int code = runInChild([&] {
      if (!c.limit()) return 10;
      Recorder recorder;
      Download download;
      TaskDescription p = param(m_server.url("/local"), c.target, 2);
      p.giveUpAfterMs = 5000;  // "at once" must not be this
      const auto started = Clock::now();
      if (!download.beginTask(p, recorder.observer())) return 11;
      if (!recorder.waitEnded(1, 4s)) return 12;
      if (recorder.outcome() != taskFailed) return 13;
      if (download.failureReason() != c.reason) {
        std::fprintf(stderr, "reason: %s\n", download.failureReason().c_str());
        return 14;
      }
      if (Clock::now() - started > 2s) return 15;
      if (fs::exists(c.target)) return 16;
      return 0;
    });
    EXPECT_EQ(code, 0);
  }
}

}  // namespace
}  // namespace mvgrab::engine
