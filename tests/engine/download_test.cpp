/*
 * Tests Download end to end against the fixture's local HTTP server. Each case serves a file,
 * starts a task with beginTask or resumeFromState, and waits on a Recorder for the task's end. It
 * then compares the target file byte for byte and checks the events, log lines and requests seen.
 * Halts and captures yield a state blob (Bytes), which is checked against the partial file and fed
 * back to a resume. The server's Behaviour sets throttling, stalls, Range support and validators,
 * while requests and bytesServed let a case count what the task asked for.
 */
#include "engine/download.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "download_fixture.h"
#include "engine/size_probe.h"
#include "engine/state_record.h"

namespace mvgrab::engine {
namespace {

// Each case gets its own served path, target and content, so earlier cases cannot mix in. The
// opened field predicts connectionStarted events: files of 4096 bytes or more are split across the
// connections. A 4095-byte file, an empty file, or a server that ignores Range gets one
// connection.
TEST_F(DownloadTest, FetchesTheWholeFileByteForByte) {
  Behaviour ignoresRange;
  ignoresRange.honourRange = false;
  Behaviour noValidators;
  noValidators.sendValidators = false;
  const struct {
    const char* name;
    std::size_t size;
    int connections;
    Behaviour behaviour;
    int opened;  // connections the task opens
  } cases[] = {
      {"one connection", 3 << 20, 1, {}, 1},
      {"four connections", (3 << 20) + 123, 4, {}, 4},
      {"past 4096 bytes ranges are used", 4096, 4, {}, 4},
      {"under 4096 bytes one connection", 4095, 4, {}, 1},
      {"server ignores Range", 2 << 20, 4, ignoresRange, 1},
      {"no validator", 1 << 20, 4, noValidators, 4},
      {"empty file", 0, 4, {}, 1},
  };
  // n numbers the path and target and is also passed to makeContent, so each case's bytes differ
  // from the last case's.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "/file" + std::to_string(++n);
    const FileBytes content = makeContent(c.size, n);
    m_server.setFile(name, content);
    m_server.setBehaviour(name, c.behaviour);
    // Resetting the counts keeps the single-request check below to this case's requests alone.
    m_server.resetCounts();
    Recorder recorder;
    Download download;
    const std::string target = path("out" + std::to_string(n) + ".flv");
    ASSERT_TRUE(
        download.beginTask(param(m_server.url(name), target, c.connections), recorder.observer()));
    ASSERT_TRUE(recorder.waitEnded());
    EXPECT_EQ(readFile(target), content);
    // Data goes to target + ".part" while the task runs; a completed task leaves only the final
    // name.
    EXPECT_FALSE(fs::exists(target + ".part"));
    EXPECT_EQ(recorder.endedValue(), static_cast<std::int64_t>(c.size));
    EXPECT_EQ(recorder.outcome(), taskCompleted);
    EXPECT_EQ(download.failureReason(), "");
    // Exactly one sizeKnown event comes, even for the empty file, carrying the total size and the
    // final target path.
    const auto sizes = recorder.events(sizeKnown);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].value, static_cast<std::int64_t>(c.size));
    EXPECT_EQ(sizes[0].path, target);
    EXPECT_EQ(recorder.events(connectionStarted).size(), static_cast<std::size_t>(c.opened));
    // In the one-connection cases only one request reaches the server for the whole file.
    if (c.opened == 1) {
      EXPECT_EQ(m_server.requests().size(), 1u);
    }
    EXPECT_TRUE(recorder.events(connectionFailed).empty());
    EXPECT_TRUE(recorder.logged(0, "finished"));
    EXPECT_FALSE(download.holdsTask());
    // Without a refererAddress the Referer is the address up to its last "/".
    const auto requests = m_server.requests();
    // Every request from every connection carries that Referer: the server address followed by
    // "/".
    EXPECT_EQ(requestsWith(requests, "\r\nReferer: " + m_server.url("/") + "\r\n"),
              static_cast<int>(requests.size()));
  }
}

// Without authorities, the HTTPS server's certificate is not accepted and the task ends without
// completing. With the server's PEM certificate read into task.authorities, probeFileSize and the
// download both succeed.
TEST_F(DownloadTest, AnHttpsMirrorOfAPrivateAuthorityIsFetchedOnlyWhenItIsTrusted) {
  TestHttpServer secure(TestHttpServer::Scheme::Https);
  ASSERT_TRUE(secure.ready());
  const FileBytes content = makeContent(256 * 1024 + 9, 41);
  secure.setFile("/mirror.flv", content);
  {
    Recorder recorder;
    Download download;
    ASSERT_TRUE(download.beginTask(param(secure.url("/mirror.flv"), path("untrusted.flv"), 2),
                                   recorder.observer()));
    ASSERT_TRUE(recorder.waitEnded());
    EXPECT_NE(recorder.outcome(), taskCompleted);
  }
  std::ifstream pem(secure.certificateFile());
  TaskDescription task = param(secure.url("/mirror.flv"), path("trusted.flv"), 2);
  // The whole PEM file is read into a shared string; istreambuf_iterator keeps the newlines the
  // PEM format needs.
  task.authorities = std::make_shared<const std::string>(std::istreambuf_iterator<char>(pem),
                                                         std::istreambuf_iterator<char>());
  EXPECT_TRUE(probeFileSize(task));
  Recorder recorder;
  Download download;
  ASSERT_TRUE(download.beginTask(task, recorder.observer()));
  ASSERT_TRUE(recorder.waitEnded());
  EXPECT_EQ(recorder.outcome(), taskCompleted) << download.failureReason();
  EXPECT_EQ(readFile(path("trusted.flv")), content);
}

// maxBytesPerSecond caps the task as a whole: 2 MiB at 2 MiB/s takes about one second. Four
// connections each allowed the full rate would finish far sooner. The 700 ms bound leaves slack
// under that ideal second; the 3 s bound catches a limiter that holds back too hard.
TEST_F(DownloadTest, TheSpeedLimitIsSharedByTheConnections) {
  const std::int64_t size = 2 << 20;
  const FileBytes content = makeContent(size, 12);
  m_server.setFile("/limited", content);
  Recorder recorder;
  Download download;
  TaskDescription p = param(m_server.url("/limited"), path("limited.flv"), 4);
  p.maxBytesPerSecond = 2 << 20;
  const auto started = Clock::now();
  ASSERT_TRUE(download.beginTask(p, recorder.observer()));
  ASSERT_TRUE(recorder.waitEnded());
  const auto elapsed = Clock::now() - started;
  EXPECT_EQ(readFile(path("limited.flv")), content);
  EXPECT_GT(elapsed, 700ms) << "2 MiB at 2 MiB/s for the whole task";
  EXPECT_LT(elapsed, 3s);
  EXPECT_EQ(recorder.events(connectionStarted).size(), 4u);
}

// Over 4 MiB with four connections, the last range starts at 3 MiB, which is where slowOnlyAt puts
// the throttling. Finishing under 3 s therefore needs another connection to take part of that
// range. The check looks for a rangeTakenOver event whose value lies past 3 MiB and whose extra
// equals the file size.
TEST_F(DownloadTest, AFinishedConnectionTakesOverTheSlowRange) {
  const std::int64_t size = 4 << 20;
  const FileBytes content = makeContent(size, 7);
  m_server.setFile("/slow", content);
  Behaviour lastRangeSlow;
  lastRangeSlow.bytesPerSecond = 256 << 10;  // the last MiB alone would take 4 s
  lastRangeSlow.slowOnlyAt = 3 << 20;
  m_server.setBehaviour("/slow", lastRangeSlow);
  Recorder recorder;
  Download download;
  const auto started = Clock::now();
  ASSERT_TRUE(
      download.beginTask(param(m_server.url("/slow"), path("slow.flv"), 4), recorder.observer()));
  ASSERT_TRUE(recorder.waitEnded());
  EXPECT_LT(Clock::now() - started, 3s);
  EXPECT_EQ(readFile(path("slow.flv")), content);
  const auto takeovers = recorder.events(rangeTakenOver);
  EXPECT_TRUE(std::any_of(takeovers.begin(), takeovers.end(), [&](const Recorder::Event& e) {
    return e.value > (3 << 20) && e.extra == size;
  })) << "the upper part of the slow range was taken over";
}

// Two resume paths are tested: the same Download object, or a new one fed state that was written
// to a file and read back. The second shows the state's bytes alone are enough. The server runs at
// 1 MiB/s so the halt lands mid-transfer; throttling is removed for the resume.
TEST_F(DownloadTest, HaltsAndResumesByteForByte) {
  const struct {
    const char* name;
    bool newObjectThroughFile;
  } cases[] = {{"same object", false}, {"new object, state through a file", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "/halt" + std::to_string(++n);
    const std::int64_t size = 4 << 20;
    const FileBytes content = makeContent(size, 20 + n);
    m_server.setFile(name, content);
    Behaviour slow;
    slow.bytesPerSecond = 1 << 20;
    m_server.setBehaviour(name, slow);
    m_server.resetCounts();
    Recorder recorder;
    auto download = std::make_unique<Download>();
    const std::string target = path("halt" + std::to_string(n) + ".flv");
    const TaskDescription first = param(m_server.url(name), target, 4);
    ASSERT_TRUE(download->beginTask(first, recorder.observer()));
    // Halting after a quarter of the 4 MiB has arrived leaves the state with ranges that are
    // partly done.
    ASSERT_TRUE(waitForBytes(*download, size / 4));
    Bytes state;
    ASSERT_TRUE(into(download->haltTask(), state));
    EXPECT_FALSE(download->holdsTask());
    // After haltTask the object is idle: it holds no task and bytesDone is back to 0.
    EXPECT_EQ(download->bytesDone(), 0);
    // Every byte the state counts as done is in the file already.
    const std::int64_t doneAtHalt = doneBytesOnDisk(state, content, readFile(target + ".part"));
    // doneBytesOnDisk can record its own failures; stopping here keeps the checks below from
    // running on a bad count.
    ASSERT_FALSE(HasFailure());
    EXPECT_GT(doneAtHalt, 0);
    EXPECT_LT(doneAtHalt, size);
    // waitEnded(1) waits for the first task's end; a halted task ends as taskStopped and no final
    // file appears.
    ASSERT_TRUE(recorder.waitEnded(1));
    EXPECT_EQ(recorder.outcome(), taskStopped);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(download->failureReason(), "");
    Bytes none;
    EXPECT_FALSE(into(download->takeEndedTaskState(), none))
        << "only a failed task leaves its state";

    if (c.newObjectThroughFile) {
      // The old object is replaced and the state makes a round trip through a file, so the resume
      // has nothing but those bytes.
      writeFile(path("temp.dat"), FileBytes(state.begin(), state.end()));
      download = std::make_unique<Download>();
      const FileBytes stored = readFile(path("temp.dat"));
      state = Bytes(stored.begin(), stored.end());
    }
    // The resume uses 2 connections instead of 4, so the state does not tie a resume to the first
    // task's connection count.
    m_server.setBehaviour(name, {});
    // before marks where this resume's requests begin in the server's request list.
    const std::size_t before = m_server.requests().size();
    ASSERT_TRUE(download->resumeFromState(param(m_server.url(name), target, 2), state,
                                          recorder.observer()));
    ASSERT_TRUE(recorder.waitEnded(2));
    EXPECT_EQ(readFile(target), content);
    EXPECT_FALSE(fs::exists(target + ".part"));
    EXPECT_EQ(recorder.endedValue(), size);
    EXPECT_EQ(recorder.outcome(), taskCompleted);
    const auto requests = m_server.requests();
    const std::vector<testing::RecordedRequest> resumed(requests.begin() + before, requests.end());
    ASSERT_FALSE(resumed.empty());
    // Every resumed request is a ranged GET carrying If-Range with the served ETag "v1", so a
    // changed file would come back whole rather than be spliced onto old bytes.
    EXPECT_EQ(requestsWith(resumed, "If-Range: \"v1\""), static_cast<int>(resumed.size()));
    EXPECT_EQ(requestsWith(resumed, "Range: bytes="), static_cast<int>(resumed.size()));
    // Bytes fetched twice: at most what was in flight when the halt came, and the
    // bytes before each resume point that the resume compares.
    EXPECT_LT(m_server.bytesServed(), size + size / 20 + proofBytes(state));
  }
}

// The halt comes before any byte is written, so neither the target nor the ".part" exists. The
// state from that halt still resumes, starting the file from zero.
TEST_F(DownloadTest, AHaltBeforeTheFileExistsResumesAsANewTask) {
  const FileBytes content = makeContent(1 << 20, 11);
  m_server.setFile("/early", content);
  Behaviour silent;  // answers its head, then sends nothing
  silent.stallAfter = 0;
  silent.stallMs = 3000;
  silent.stallTimes = -1;
  m_server.setBehaviour("/early", silent);
  Recorder recorder;
  Download download;
  const std::string target = path("early.flv");
  ASSERT_TRUE(download.beginTask(param(m_server.url("/early"), target, 4), recorder.observer()));
  // This polls up to 5 s for the first request to reach the server, so the halt lands after the
  // connections start but before any data.
  const auto until = Clock::now() + 5s;
  while (m_server.requests().empty() && Clock::now() < until) std::this_thread::sleep_for(5ms);
  Bytes state;
  ASSERT_TRUE(into(download.haltTask(), state));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(target + ".part"));
  ASSERT_TRUE(recorder.waitEnded(1));
  m_server.setBehaviour("/early", {});
  ASSERT_TRUE(download.resumeFromState(param(m_server.url("/early"), target, 2), state,
                                       recorder.observer()));
  ASSERT_TRUE(recorder.waitEnded(2));
  EXPECT_EQ(readFile(target), content);
}

// beginTask refuses these addresses at once: no host, a scheme other than http or https, empty, or
// relative. It holds no task afterwards and creates no file.
TEST_F(DownloadTest, RefusesAddressesWithoutHostOrWithAnotherScheme) {
  for (const char* url :
       {"http:///a.flv", "ftp://127.0.0.1/a", "file:///etc/passwd", "", "a.flv"}) {
    SCOPED_TRACE(url);
    Recorder recorder;
    Download download;
    EXPECT_FALSE(download.beginTask(param(url, path("a.flv"), 1), recorder.observer()));
    EXPECT_FALSE(download.holdsTask());
  }
  EXPECT_FALSE(fs::exists(path("a.flv")));
}

// Every accessor of an idle Download gives a neutral answer. The into calls report false and leave
// the caller's {1, 2, 3} untouched.
TEST_F(DownloadTest, HaltWithoutATaskLeavesTheStateAlone) {
  Download download;
  Bytes state = {1, 2, 3};
  EXPECT_FALSE(into(download.haltTask(), state));
  EXPECT_EQ(state, (Bytes{1, 2, 3}));
  EXPECT_FALSE(into(download.captureState(), state));
  EXPECT_EQ(download.takeReceivedBytes(), 0);
  EXPECT_EQ(download.bytesDone(), 0);
  EXPECT_EQ(download.currentTargetPath(), "");
  EXPECT_FALSE(download.renameTarget("b.flv"));
  EXPECT_EQ(download.failureReason(), "");
  EXPECT_FALSE(into(download.takeEndedTaskState(), state));
}

// The first task is halted after 256 KiB, then the served content is replaced. The resume notices
// the change, by ETag when validators are sent and otherwise by the new size. It logs "starting
// the file again" and fetches the new file whole, and the last sizeKnown carries the new size.
TEST_F(DownloadTest, AFileChangedOnTheServerIsFetchedAgainFromZero) {
  const struct {
    const char* name;
    std::size_t newSize;
    bool validators;
  } cases[] = {{"same size, new ETag", 2 << 20, true},
               {"other size, new ETag", (3 << 20) + 5, true},
               {"other size, no validator", (1 << 20) + 7, false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "/changed" + std::to_string(++n);
    m_server.setFile(name, makeContent(2 << 20, 60 + n));
    Behaviour slow;
    slow.bytesPerSecond = 1 << 20;
    slow.sendValidators = c.validators;
    m_server.setBehaviour(name, slow);
    Recorder recorder;
    Download download;
    const std::string target = path("changed" + std::to_string(n) + ".flv");
    ASSERT_TRUE(download.beginTask(param(m_server.url(name), target, 2), recorder.observer()));
    ASSERT_TRUE(waitForBytes(download, 256 << 10));
    Bytes state;
    ASSERT_TRUE(into(download.haltTask(), state));
    ASSERT_TRUE(recorder.waitEnded(1));

    const FileBytes changed = makeContent(c.newSize, 90 + n);
    m_server.setFile(name, changed);
    // The validators stay as in the first task; the throttling is dropped.
    m_server.setBehaviour(name, Behaviour{.sendValidators = c.validators});
    ASSERT_TRUE(
        download.resumeFromState(param(m_server.url(name), target, 2), state, recorder.observer()));
    ASSERT_TRUE(recorder.waitEnded(2));
    EXPECT_EQ(readFile(target), changed);
    EXPECT_EQ(recorder.endedValue(), static_cast<std::int64_t>(c.newSize));
    EXPECT_TRUE(recorder.logged(0, "starting the file again"));
    EXPECT_EQ(recorder.events(sizeKnown).back().value, static_cast<std::int64_t>(c.newSize));
  }
}

// Log lines are made only for an observer that wants them; the events come all
// the same.
TEST_F(DownloadTest, AnObserverThatDoesNotListenGetsNoLogLines) {
  m_server.setFile("/quiet", makeContent(300 << 10, 8));
  for (const bool listening : {false, true}) {
    SCOPED_TRACE(listening);
    Download download;
    Recorder recorder;
    // Turning listening off stands for an observer that declines log lines; blockReceived events
    // must still arrive while lines() stays empty.
    recorder.listening = listening;
    const std::string target = path(listening ? "loud.flv" : "quiet.flv");
    ASSERT_TRUE(download.beginTask(param(m_server.url("/quiet"), target, 2), recorder.observer()));
    ASSERT_TRUE(recorder.waitEnded());
    EXPECT_EQ(recorder.outcome(), taskCompleted);
    EXPECT_FALSE(recorder.events(blockReceived).empty());
    EXPECT_EQ(recorder.lines().empty(), !listening);
    if (listening) {
      EXPECT_TRUE(recorder.logged(1, "GET "));
    }
  }
}

// All events and log lines arrive on one thread that is not the test's thread. That thread is
// taken from the last event, which must be the single taskEnded with taskCompleted. sizeKnown must
// precede any blockReceived, and blockReceived values must sum to the file size. Each connection
// object's codes start with connectionStarted then rangeStarted, and end with connectionDone.
TEST_F(DownloadTest, EventsArriveInOrderOnTheControlThread) {
  const std::int64_t size = 2 << 20;
  m_server.setFile("/order", makeContent(size, 5));
  Recorder recorder;
  Download download;
  ASSERT_TRUE(
      download.beginTask(param(m_server.url("/order"), path("order.flv"), 4), recorder.observer()));
  ASSERT_TRUE(recorder.waitEnded());
  const auto events = recorder.all();
  ASSERT_FALSE(events.empty());
  const std::thread::id control = events.back().thread;
  EXPECT_NE(control, std::this_thread::get_id());
  for (const auto& e : events) EXPECT_EQ(e.thread, control) << "event " << e.code;
  for (const auto& line : recorder.lines()) EXPECT_EQ(line.thread, control) << line.message;

  EXPECT_EQ(events.back().code, taskEnded);
  EXPECT_EQ(events.back().extra, taskCompleted);
  EXPECT_EQ(recorder.events(taskEnded).size(), 1u);
  // Both indices start at events.size(), meaning "not seen"; if sizeKnown never came, the
  // firstSize < firstBlock check fails.
  std::size_t firstSize = events.size(), firstBlock = events.size();
  std::int64_t blocks = 0;
  std::map<std::uint64_t, std::vector<int>> byConnection;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& e = events[i];
    if (e.code == sizeKnown) firstSize = std::min(firstSize, i);
    if (e.code == blockReceived) {
      firstBlock = std::min(firstBlock, i);
      blocks += e.value;
    }
    // sizeKnown and taskEnded belong to the task as a whole, so they are kept out of the
    // per-connection lists keyed by e.object.
    if (e.code != sizeKnown && e.code != taskEnded) byConnection[e.object].push_back(e.code);
    EXPECT_EQ(e.task, events.back().task);
  }
  EXPECT_LT(firstSize, firstBlock);
  EXPECT_EQ(blocks, size);
  EXPECT_EQ(byConnection.size(), 4u);
  for (const auto& [connection, codes] : byConnection) {
    SCOPED_TRACE(connection);
    EXPECT_EQ(codes.front(), connectionStarted);
    EXPECT_EQ(codes[1], rangeStarted);
    EXPECT_EQ(codes.back(), connectionDone);
  }
}

// captureState gives a state without halting: the task keeps running, and the state already counts
// at least the 300 KiB waited for. The task then runs to completion while the loop drains
// takeReceivedBytes.
TEST_F(DownloadTest, CaptureStateKeepsTheTaskRunning) {
  const std::int64_t size = 2 << 20;
  const FileBytes content = makeContent(size, 77);
  m_server.setFile("/capture", content);
  Behaviour slow;
  slow.bytesPerSecond = 1 << 20;
  m_server.setBehaviour("/capture", slow);
  Recorder recorder;
  Download download;
  const std::string target = path("capture.flv");
  ASSERT_TRUE(download.beginTask(param(m_server.url("/capture"), target, 2), recorder.observer()));
  ASSERT_TRUE(waitForBytes(download, 300 << 10));
  Bytes state;
  ASSERT_TRUE(into(download.captureState(), state));
  EXPECT_TRUE(download.holdsTask());
  const std::int64_t done = doneBytesOnDisk(state, content, readFile(target + ".part"));
  EXPECT_GE(done, 300 << 10);
  // The loop adds what each take returns every 50 ms until the task ends, and the sum is checked
  // against the size plus a tenth.
  std::int64_t received = download.takeReceivedBytes();
  EXPECT_GT(received, 0);
  while (!recorder.waitEnded(1, 50ms)) received += download.takeReceivedBytes();
  // Received counts bytes that arrive past a range cut short by a takeover too.
  EXPECT_LE(received, size + size / 10);
  EXPECT_EQ(readFile(target), content);
}

}  // namespace
}  // namespace mvgrab::engine
