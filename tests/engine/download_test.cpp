#include "engine/download.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "engine/state_record.h"
#include "support/file_server.h"

namespace mvgrab::engine {
namespace {

namespace fs = std::filesystem;
using testing::Behaviour;
using testing::FileBytes;
using testing::FileServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kTaskLimit = 15s;  // no task in these tests may take longer

FileBytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return FileBytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const FileBytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Everything the engine reports, with the thread it arrived on.
class Recorder {
 public:
  struct Event {
    int code;
    std::uint64_t object;
    std::int64_t value;
    std::int64_t extra;
    std::uint64_t task;
    std::thread::id thread;
    std::string path;  // of sizeKnown
  };
  struct Line {
    std::uint64_t connection;
    std::string message;
    int level;
    std::thread::id thread;
  };

  // Answers a name clash the way the program does: renames to the name + ".flv".
  int clashAnswer = renamed;
  Download* download = nullptr;

  EventCallback events() {
    return [this](int code, std::uint64_t object, std::int64_t value, std::int64_t extra,
                  std::uint64_t task) {
      Event event{code, object, value, extra, task, std::this_thread::get_id(), {}};
      if (code == sizeKnown) event.path = reinterpret_cast<const char*>(extra);
      int answer = 0;
      if (code == nameClash) {
        answer = clashAnswer;
        if (answer == renamed && download != nullptr) {
          const std::string path = download->currentTargetPath();
          download->renameTarget(path.substr(path.rfind('/') + 1) + ".flv");
        }
      }
      std::lock_guard lock(m_mutex);
      m_events.push_back(event);
      m_changed.notify_all();
      return answer;
    };
  }
  LogCallback logs() {
    return [this](std::uint64_t connection, const std::string&, const std::string& message,
                  int level, std::uint64_t) {
      std::lock_guard lock(m_mutex);
      m_lines.push_back({connection, message, level, std::this_thread::get_id()});
      return 0;
    };
  }

  // Waits for the n-th taskEnded; false when it did not come within the limit.
  bool waitEnded(int n = 1, std::chrono::milliseconds limit = kTaskLimit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return count(taskEnded) >= n; });
  }
  std::vector<Event> events(int code) const {
    std::lock_guard lock(m_mutex);
    std::vector<Event> out;
    for (const Event& e : m_events) {
      if (code == 0 || e.code == code) out.push_back(e);
    }
    return out;
  }
  std::vector<Event> all() const { return events(0); }
  std::vector<Line> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  bool logged(int level, const std::string& part) const {
    for (const Line& line : lines()) {
      if (line.level == level && line.message.find(part) != std::string::npos) return true;
    }
    return false;
  }
  std::int64_t endedValue() const {
    const auto ended = events(taskEnded);
    return ended.empty() ? -1 : ended.back().value;
  }

 private:
  int count(int code) const {
    int n = 0;
    for (const Event& e : m_events) n += e.code == code ? 1 : 0;
    return n;
  }
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Event> m_events;
  std::vector<Line> m_lines;
};

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mvgrab-engine-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::string path(const std::string& name) const { return m_dir + "/" + name; }

  TaskParam param(const std::string& url, const std::string& target, int connections,
                  Recorder& recorder) const {
    TaskParam p;
    p.taskKind = 4096;
    p.sourceUrl = url;
    p.targetPath = target;
    p.connections = connections;
    p.connectTimeoutMs = 2000;
    p.sendTimeoutMs = 2000;
    p.receiveTimeoutMs = 2000;
    p.stopWaitMs = 1000;
    p.receiveChunk = 20480;
    p.onEvent = recorder.events();
    p.onLog = recorder.logs();
    return p;
  }

  // Waits until the task has written at least `bytes` bytes (bounded).
  static bool waitForBytes(const Download& download, std::int64_t bytes) {
    const auto until = Clock::now() + kTaskLimit;
    while (download.bytesDone() < bytes) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  static int requestsWith(const std::vector<std::string>& requests, const std::string& part) {
    int n = 0;
    for (const std::string& r : requests) n += r.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  FileServer m_server;
  std::string m_dir;
};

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
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "/file" + std::to_string(++n);
    const FileBytes content = FileServer::makeContent(c.size, n);
    m_server.setFile(name, content);
    m_server.setBehaviour(name, c.behaviour);
    m_server.resetCounts();
    Recorder recorder;
    Download download;
    const std::string target = path("out" + std::to_string(n) + ".flv");
    ASSERT_TRUE(download.beginTask(param(m_server.url(name), target, c.connections, recorder)));
    ASSERT_TRUE(recorder.waitEnded());
    EXPECT_EQ(readFile(target), content);
    EXPECT_EQ(recorder.endedValue(), static_cast<std::int64_t>(c.size));
    const auto sizes = recorder.events(sizeKnown);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].value, static_cast<std::int64_t>(c.size));
    EXPECT_EQ(sizes[0].path, target);
    EXPECT_EQ(recorder.events(connectionStarted).size(), static_cast<std::size_t>(c.opened));
    if (c.opened == 1) {
      EXPECT_EQ(m_server.requests().size(), 1u);
    }
    EXPECT_TRUE(recorder.events(connectionFailed).empty());
    EXPECT_TRUE(recorder.logged(0, "finished"));
    EXPECT_FALSE(download.holdsTask());
    // Without a refererAddress the Referer is the address up to its last "/".
    const auto requests = m_server.requests();
    EXPECT_EQ(requestsWith(requests, "\r\nReferer: " + m_server.url("/") + "\r\n"),
              static_cast<int>(requests.size()));
  }
}

TEST_F(DownloadTest, TheSpeedLimitIsSharedByTheConnections) {
  const std::int64_t size = 2 << 20;
  const FileBytes content = FileServer::makeContent(size, 12);
  m_server.setFile("/limited", content);
  Recorder recorder;
  Download download;
  TaskParam p = param(m_server.url("/limited"), path("limited.flv"), 4, recorder);
  p.maxBytesPerSecond = 2 << 20;
  const auto started = Clock::now();
  ASSERT_TRUE(download.beginTask(p));
  ASSERT_TRUE(recorder.waitEnded());
  const auto elapsed = Clock::now() - started;
  EXPECT_EQ(readFile(path("limited.flv")), content);
  EXPECT_GT(elapsed, 700ms) << "2 MiB at 2 MiB/s for the whole task";
  EXPECT_LT(elapsed, 3s);
  EXPECT_EQ(recorder.events(connectionStarted).size(), 4u);
}

TEST_F(DownloadTest, AFinishedConnectionTakesOverTheSlowRange) {
  const std::int64_t size = 4 << 20;
  const FileBytes content = FileServer::makeContent(size, 7);
  m_server.setFile("/slow", content);
  Behaviour lastRangeSlow;
  lastRangeSlow.bytesPerSecond = 256 << 10;  // the last MiB alone would take 4 s
  lastRangeSlow.slowOnlyAt = 3 << 20;
  m_server.setBehaviour("/slow", lastRangeSlow);
  Recorder recorder;
  Download download;
  const auto started = Clock::now();
  ASSERT_TRUE(download.beginTask(param(m_server.url("/slow"), path("slow.flv"), 4, recorder)));
  ASSERT_TRUE(recorder.waitEnded());
  EXPECT_LT(Clock::now() - started, 3s);
  EXPECT_EQ(readFile(path("slow.flv")), content);
  const auto takeovers = recorder.events(rangeTakenOver);
  EXPECT_TRUE(std::any_of(takeovers.begin(), takeovers.end(), [&](const Recorder::Event& e) {
    return e.value > (3 << 20) && e.extra == size;
  })) << "the upper part of the slow range was taken over";
}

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
    const FileBytes content = FileServer::makeContent(size, 20 + n);
    m_server.setFile(name, content);
    Behaviour slow;
    slow.bytesPerSecond = 1 << 20;
    m_server.setBehaviour(name, slow);
    m_server.resetCounts();
    Recorder recorder;
    auto download = std::make_unique<Download>();
    const std::string target = path("halt" + std::to_string(n) + ".flv");
    const TaskParam first = param(m_server.url(name), target, 4, recorder);
    ASSERT_TRUE(download->beginTask(first));
    ASSERT_TRUE(waitForBytes(*download, size / 4));
    Bytes state;
    ASSERT_TRUE(download->haltTask(state, 2));
    EXPECT_FALSE(download->holdsTask());
    EXPECT_EQ(download->bytesDone(), 0);
    const StateReading reading = StateRecord::read(state);
    ASSERT_EQ(reading.error, StateError::none);
    std::int64_t doneAtHalt = 0;
    for (const RangeRecord& r : reading.state.ranges) {
      doneAtHalt += r.done;
      // Every byte the state counts as done is in the file already.
      const FileBytes file = readFile(target);
      ASSERT_TRUE(std::equal(content.begin() + r.start, content.begin() + r.start + r.done,
                             file.begin() + r.start));
    }
    EXPECT_GT(doneAtHalt, 0);
    EXPECT_LT(doneAtHalt, size);
    ASSERT_TRUE(recorder.waitEnded(1));

    if (c.newObjectThroughFile) {
      writeFile(path("temp.dat"), FileBytes(state.begin(), state.end()));
      download = std::make_unique<Download>();
      const FileBytes stored = readFile(path("temp.dat"));
      state = Bytes(stored.begin(), stored.end());
    }
    m_server.setBehaviour(name, {});
    const std::size_t before = m_server.requests().size();
    ASSERT_TRUE(download->resumeFromState(param(m_server.url(name), target, 2, recorder), state));
    ASSERT_TRUE(recorder.waitEnded(2));
    EXPECT_EQ(readFile(target), content);
    EXPECT_EQ(recorder.endedValue(), size);
    const auto requests = m_server.requests();
    const std::vector<std::string> resumed(requests.begin() + before, requests.end());
    ASSERT_FALSE(resumed.empty());
    EXPECT_EQ(requestsWith(resumed, "If-Range: \"v1\""), static_cast<int>(resumed.size()));
    EXPECT_EQ(requestsWith(resumed, "Range: bytes="), static_cast<int>(resumed.size()));
    // Bytes fetched twice: at most what was in flight when the halt came.
    EXPECT_LT(m_server.bytesServed(), size + size / 20);
  }
}

TEST_F(DownloadTest, AHaltBeforeTheFileExistsResumesAsANewTask) {
  const FileBytes content = FileServer::makeContent(1 << 20, 11);
  m_server.setFile("/early", content);
  Behaviour silent;  // answers its head, then sends nothing
  silent.stallAfter = 0;
  silent.stallMs = 3000;
  silent.stallTimes = -1;
  m_server.setBehaviour("/early", silent);
  Recorder recorder;
  Download download;
  const std::string target = path("early.flv");
  ASSERT_TRUE(download.beginTask(param(m_server.url("/early"), target, 4, recorder)));
  const auto until = Clock::now() + 5s;
  while (m_server.requests().empty() && Clock::now() < until) std::this_thread::sleep_for(5ms);
  Bytes state;
  ASSERT_TRUE(download.haltTask(state, 2));
  EXPECT_FALSE(fs::exists(target));
  ASSERT_TRUE(recorder.waitEnded(1));
  m_server.setBehaviour("/early", {});
  ASSERT_TRUE(download.resumeFromState(param(m_server.url("/early"), target, 2, recorder), state));
  ASSERT_TRUE(recorder.waitEnded(2));
  EXPECT_EQ(readFile(target), content);
}

TEST_F(DownloadTest, ResumeRefusals) {
  const FileBytes content = FileServer::makeContent(1 << 20, 3);
  m_server.setFile("/r", content);
  const std::string target = path("r.flv");
  writeFile(target, FileBytes(content.size()));
  TaskState saved;
  saved.address = m_server.url("/r");
  saved.targetPath = target;
  saved.fileSize = static_cast<std::int64_t>(content.size());
  saved.fileCreated = true;
  saved.validator = "\"v1\"";
  saved.ranges = {{0, 1 << 19, 0}, {1 << 19, 1 << 19, 0}};
  const Bytes good = StateRecord::write(saved);
  Bytes flipped = good;
  flipped[20] ^= 0x10;
  Bytes newer = good;
  newer[4] = 2;
  const std::uint16_t check = StateRecord::checkValue(newer.data(), newer.size() - 2);
  newer[newer.size() - 2] = static_cast<std::uint8_t>(check);
  newer[newer.size() - 1] = static_cast<std::uint8_t>(check >> 8);
  TaskState missing = saved;
  missing.targetPath = path("missing.flv");
  TaskState wrongSize = saved;
  wrongSize.fileSize += 1;
  wrongSize.ranges[1].length += 1;
  const struct {
    const char* name;
    std::string url;
    Bytes state;
  } cases[] = {
      {"empty state", saved.address, {}},
      {"truncated", saved.address, Bytes(good.begin(), good.end() - 1)},
      {"one byte changed", saved.address, flipped},
      {"unknown version", saved.address, newer},
      {"state of another address", m_server.url("/other"), good},
      {"local file missing", saved.address, StateRecord::write(missing)},
      {"local file of another size", saved.address, StateRecord::write(wrongSize)},
      {"unknown scheme", "ftp://127.0.0.1/r", good},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    Download download;
    EXPECT_FALSE(download.resumeFromState(param(c.url, target, 2, recorder), c.state));
    EXPECT_FALSE(download.holdsTask());
  }
  EXPECT_EQ(m_server.requests().size(), 0u);

  // The sound state is taken, and refused while the object holds it.
  Behaviour slow;
  slow.bytesPerSecond = 256 << 10;
  m_server.setBehaviour("/r", slow);
  Recorder recorder;
  Download download;
  ASSERT_TRUE(download.resumeFromState(param(saved.address, target, 2, recorder), good));
  EXPECT_TRUE(download.holdsTask());
  EXPECT_FALSE(download.resumeFromState(param(saved.address, target, 2, recorder), good));
  EXPECT_FALSE(download.beginTask(param(saved.address, path("x.flv"), 1, recorder)));
  download.release();
  EXPECT_FALSE(download.holdsTask());
}

TEST_F(DownloadTest, RefusesAddressesWithoutHostOrWithAnotherScheme) {
  for (const char* url :
       {"http:///a.flv", "ftp://127.0.0.1/a", "file:///etc/passwd", "", "a.flv"}) {
    SCOPED_TRACE(url);
    Recorder recorder;
    Download download;
    EXPECT_FALSE(download.beginTask(param(url, path("a.flv"), 1, recorder)));
    EXPECT_FALSE(download.holdsTask());
  }
  EXPECT_FALSE(fs::exists(path("a.flv")));
}

TEST_F(DownloadTest, HaltWithoutATaskLeavesTheStateAlone) {
  Download download;
  Bytes state = {1, 2, 3};
  EXPECT_FALSE(download.haltTask(state, 2));
  EXPECT_EQ(state, (Bytes{1, 2, 3}));
  EXPECT_FALSE(download.captureState(state));
  EXPECT_EQ(download.takeReceivedBytes(), 0);
  EXPECT_EQ(download.bytesDone(), 0);
  EXPECT_EQ(download.currentTargetPath(), "");
  EXPECT_FALSE(download.renameTarget("b.flv"));
}

TEST_F(DownloadTest, NameClashIsAskedAndAnswered) {
  const FileBytes content = FileServer::makeContent(300 << 10, 9);
  m_server.setFile("/clash", content);
  const FileBytes existing = {'o', 'l', 'd'};
  const struct {
    const char* name;
    int answer;
    std::vector<std::string> present;  // besides a.flv
    std::string expected;              // where the file lands; empty: nowhere
  } cases[] = {
      {"callback renames", renamed, {}, "a.flv.flv"},
      {"engine picks a free name", pickFreeName, {"a(1).flv"}, "a(2).flv"},
      {"callback gives up", giveUp, {}, ""},
      {"unknown answer gives up", 7, {}, ""},
      {"renamed name exists too", renamed, {"a.flv.flv"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(m_dir);
    fs::create_directory(m_dir);
    writeFile(path("a.flv"), existing);
    for (const std::string& other : c.present) writeFile(path(other), existing);
    Recorder recorder;
    Download download;
    recorder.clashAnswer = c.answer;
    recorder.download = &download;
    ASSERT_TRUE(download.beginTask(param(m_server.url("/clash"), path("a.flv"), 4, recorder)));
    ASSERT_TRUE(recorder.waitEnded());
    const auto clashes = recorder.events(nameClash);
    ASSERT_EQ(clashes.size(), 1u);
    EXPECT_EQ(clashes[0].value, 3);
    EXPECT_NE(clashes[0].thread, std::this_thread::get_id());
    EXPECT_NE(clashes[0].thread, recorder.events(taskEnded)[0].thread)
        << "asked on the connection's thread, not the control thread";
    EXPECT_EQ(readFile(path("a.flv")), existing);
    for (const std::string& other : c.present) EXPECT_EQ(readFile(path(other)), existing);
    if (c.expected.empty()) {
      EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()),
                1 + static_cast<long>(c.present.size()));
      EXPECT_TRUE(recorder.logged(3, "failed"));
    } else {
      EXPECT_EQ(readFile(path(c.expected)), content);
      EXPECT_EQ(recorder.events(sizeKnown)[0].path, path(c.expected));
    }
  }
}

TEST_F(DownloadTest, FaultsEndInRecoveryOrAFailedTask) {
  const std::int64_t size = 1 << 20;
  Behaviour notFound;
  notFound.status = 404;
  Behaviour serverError;
  serverError.status = 500;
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
    bool completes;
    int maxRequests;
    std::string folder;  // of the target, under the test folder
  } cases[] = {
      {"404 is not retried", notFound, 4, false, 1, ""},
      {"500 is retried a bounded number of times", serverError, 1, false, 6, ""},
      {"cut once, goes on where it stopped", cutOnce, 1, true, 2, ""},
      {"cut before any byte, every time", cutAlways, 1, false, 6, ""},
      {"stalls once, reconnects", stallOnce, 4, true, 8, ""},
      {"stalls every time", stallAlways, 1, false, 6, ""},
      {"target folder missing", {}, 1, false, 1, "missing/"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "/fault" + std::to_string(++n);
    const FileBytes content = FileServer::makeContent(size, 40 + n);
    m_server.setFile(name, content);
    m_server.setBehaviour(name, c.behaviour);
    m_server.resetCounts();
    Recorder recorder;
    Download download;
    TaskParam p = param(m_server.url(name), path(c.folder + "f" + std::to_string(n)), c.connections,
                        recorder);
    p.receiveTimeoutMs = 300;
    const auto started = Clock::now();
    ASSERT_TRUE(download.beginTask(p));
    ASSERT_TRUE(recorder.waitEnded());
    EXPECT_LT(Clock::now() - started, 8s);
    EXPECT_LE(m_server.requests().size(), static_cast<std::size_t>(c.maxRequests));
    if (c.completes) {
      EXPECT_EQ(readFile(p.targetPath), content);
      EXPECT_EQ(recorder.endedValue(), size);
    } else {
      EXPECT_LT(recorder.endedValue(), size);
      EXPECT_FALSE(recorder.events(connectionFailed).empty());
      EXPECT_TRUE(recorder.logged(3, "connection failed"));
      EXPECT_TRUE(recorder.logged(3, "task failed"));
    }
  }
}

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
    m_server.setFile(name, FileServer::makeContent(2 << 20, 60 + n));
    Behaviour slow;
    slow.bytesPerSecond = 1 << 20;
    slow.sendValidators = c.validators;
    m_server.setBehaviour(name, slow);
    Recorder recorder;
    Download download;
    const std::string target = path("changed" + std::to_string(n) + ".flv");
    ASSERT_TRUE(download.beginTask(param(m_server.url(name), target, 2, recorder)));
    ASSERT_TRUE(waitForBytes(download, 256 << 10));
    Bytes state;
    ASSERT_TRUE(download.haltTask(state, 2));
    ASSERT_TRUE(recorder.waitEnded(1));

    const FileBytes changed = FileServer::makeContent(c.newSize, 90 + n);
    m_server.setFile(name, changed);
    m_server.setBehaviour(name, Behaviour{.sendValidators = c.validators});
    ASSERT_TRUE(download.resumeFromState(param(m_server.url(name), target, 2, recorder), state));
    ASSERT_TRUE(recorder.waitEnded(2));
    EXPECT_EQ(readFile(target), changed);
    EXPECT_EQ(recorder.endedValue(), static_cast<std::int64_t>(c.newSize));
    EXPECT_TRUE(recorder.logged(0, "starting the file again"));
    EXPECT_EQ(recorder.events(sizeKnown).back().value, static_cast<std::int64_t>(c.newSize));
  }
}

TEST_F(DownloadTest, EventsArriveInOrderOnTheControlThread) {
  const std::int64_t size = 2 << 20;
  m_server.setFile("/order", FileServer::makeContent(size, 5));
  Recorder recorder;
  Download download;
  ASSERT_TRUE(download.beginTask(param(m_server.url("/order"), path("order.flv"), 4, recorder)));
  ASSERT_TRUE(recorder.waitEnded());
  const auto events = recorder.all();
  ASSERT_FALSE(events.empty());
  const std::thread::id control = events.back().thread;
  EXPECT_NE(control, std::this_thread::get_id());
  for (const auto& e : events) EXPECT_EQ(e.thread, control) << "event " << e.code;
  for (const auto& line : recorder.lines()) EXPECT_EQ(line.thread, control) << line.message;

  EXPECT_EQ(events.back().code, taskEnded);
  EXPECT_EQ(recorder.events(taskEnded).size(), 1u);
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

TEST_F(DownloadTest, CaptureStateKeepsTheTaskRunning) {
  const std::int64_t size = 2 << 20;
  const FileBytes content = FileServer::makeContent(size, 77);
  m_server.setFile("/capture", content);
  Behaviour slow;
  slow.bytesPerSecond = 1 << 20;
  m_server.setBehaviour("/capture", slow);
  Recorder recorder;
  Download download;
  const std::string target = path("capture.flv");
  ASSERT_TRUE(download.beginTask(param(m_server.url("/capture"), target, 2, recorder)));
  ASSERT_TRUE(waitForBytes(download, 300 << 10));
  Bytes state;
  ASSERT_TRUE(download.captureState(state));
  EXPECT_TRUE(download.holdsTask());
  const StateReading reading = StateRecord::read(state);
  ASSERT_EQ(reading.error, StateError::none);
  const FileBytes file = readFile(target);
  std::int64_t done = 0;
  for (const RangeRecord& r : reading.state.ranges) {
    done += r.done;
    EXPECT_TRUE(std::equal(content.begin() + r.start, content.begin() + r.start + r.done,
                           file.begin() + r.start));
  }
  EXPECT_GE(done, 300 << 10);
  std::int64_t received = download.takeReceivedBytes();
  EXPECT_GT(received, 0);
  while (!recorder.waitEnded(1, 50ms)) received += download.takeReceivedBytes();
  // Received counts bytes that arrive past a range cut short by a takeover too.
  EXPECT_LE(received, size + size / 10);
  EXPECT_EQ(readFile(target), content);
}

}  // namespace
}  // namespace mvgrab::engine
