// Random sequences of what a user does with the download list, through the window's
// handlers of the download subsystem (DownloadRun, with its own saves), against the
// real engine and a local file server, with the run's promises checked after every
// step. Some addresses always fail, some titles come again (their files clash), and
// rows stop wherever the run has got to. A row stopped, paused or closed part-way
// goes on from its own state: the server sends it at most what was left and a
// tenth more, whichever rows run before it. Now and then (at least once) the run
// goes on in a child process that is killed for real (SIGKILL), and the next
// start goes on from the files it left.
//
// MVGRAB_RUN_SEED=<n> replays one sequence (the seed a failure prints);
// MVGRAB_RUN_SEQUENCES and MVGRAB_RUN_STEPS change how many are tried;
// MVGRAB_RANDOM_RUN_SECONDS bounds the whole run (100) and MVGRAB_RUN_STALL_MS the
// longest the window's thread may be held by one handler (1000), so a slow build (a
// ThreadSanitizer one) can run fewer sequences with a looser stall bound.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "download/local_path.h"
#include "download_fixture.h"
#include "engine/state_record.h"
#include "support/test_http_server.h"
#include "text/encoding.h"

namespace mvgrab::download {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::DownloadFixture;
using text::cp936;

const Control kList = Control::超级列表框3;
int setting(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : fallback;
}

const auto kLongestWindowStall = std::chrono::milliseconds(setting("MVGRAB_RUN_STALL_MS", 1000));
// The close waits up to the engine's stop time (1 s) for a running task's
// connections, then writes the list: it may hold the window that much longer.
const auto kLongestClose = 1s + kLongestWindowStall;
// The end of a sequence waits while its rows move; this long without a change fails.
constexpr auto kLongestStandstill = 30s;

struct QueuedRow {
  Text title, address;
  bool operator==(const QueuedRow&) const = default;
};

class RandomRunTest : public DownloadFixture {
 protected:
  RandomRunTest() {
    // Files from 1 KB to 4 MB; the larger ones come slowly enough for a stop to
    // catch them half-way.
    const std::size_t sizes[] = {1000, 4096, 70000, 300000, 1 << 20, 4 << 20};
    std::uint32_t seed = 1;
    for (std::size_t size : sizes) {
      std::string path = "/f" + std::to_string(size) + ".flv";
      m_files[server.url(path)] = mvgrab::testing::makeContent(size, seed++);
      server.setFile(path, m_files[server.url(path)]);
      if (size >= (1 << 20)) {
        mvgrab::testing::Behaviour slow;
        slow.bytesPerSecond = 32 << 20;
        server.setBehaviour(path, slow);
      }
    }
    mvgrab::testing::Behaviour missing;
    missing.status = 404;
    server.setFile("/missing.flv", mvgrab::testing::makeContent(1000, 99));
    server.setBehaviour("/missing.flv", missing);
    m_failing = server.url("/missing.flv");
  }

  // One sequence; a failed check stops it.
  void runSequence(std::uint32_t seed, int steps) {
    std::mt19937 random(seed);
    resetFolder();
    for (int step = 0; step < steps && !HasFailure(); ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      // Half-way through the first sequence at the latest, a real kill.
      if (step == steps / 2 && m_realKills == 0) {
        killInAChildProcess(random);
      } else {
        doStep(random);
      }
      checkInvariants();
    }
    if (!HasFailure()) finishTheRun();
  }

  int realKills() const { return m_realKills; }
  int boundedRows() const { return m_boundedRows; }

 private:
  // --- the user's actions ---
  void doStep(std::mt19937& random) {
    const int runActiveBefore = manager->runActive() ? 1 : 0;
    // The row whose task a stop, a pause or a close may stop.
    const int running = manager->taskRunning() ? run().currentRow : -1;
    const Text runningAddress = running >= 0 ? manager->rows()[running].address : Text();
    const std::string runningFile = manager->fileOfRow(running);
    shortRetries();
    const int action = std::uniform_int_distribution<int>(0, 14)(random);
    if (m_trace) {
      static const char* names[] = {"queue", "queue",  "batch",      "start",    "start",
                                    "stop",  "remove", "remove all", "close",    "kill",
                                    "wait",  "wait",   "pause",      "continue", "retry"};
      std::printf("  %s (rows %d, row %d, task %d)\n", names[action], controls.itemCount(kList),
                  run().currentRow, manager->taskRunning());
    }
    switch (action) {
      case 0:
      case 1:
        queueSingle(random, runActiveBefore);
        break;
      case 2:
        queueBatchFromAnotherThread(random, runActiveBefore);
        break;
      case 3:
      case 4:
        timed([&] { downloads->startDownloading(); });
        m_runActive = controls.itemCount(kList) > 0 || m_runActive;
        break;
      case 5:
        timed([&] { downloads->stopDownloading(); });
        m_runActive = false;
        markStopped(runningAddress, runningFile);
        break;
      case 6: {
        int n = controls.itemCount(kList);
        controls.select(kList, n == 0 ? -1 : std::uniform_int_distribution<int>(0, n - 1)(random));
        timed([&] { downloads->removeRow(); });
        forgetRemovedRows();
        break;
      }
      case 7:
        timed([&] { downloads->removeAllRows(); });
        forgetRemovedRows();
        break;
      case 8:
        reopen(/*killed=*/false);
        markStopped(runningAddress, runningFile);
        break;
      case 9:
        // Mostly the restart of a program whose files stand as they were last
        // written; now and then a real kill of a child process running the rows.
        if (std::uniform_int_distribution<int>(0, 2)(random) == 0) {
          killInAChildProcess(random);
        } else {
          reopen(/*killed=*/true);
          m_marks.clear();  // a kill loses what came after the last snapshot
        }
        break;
      case 12:
        selectAny(random);
        timed([&] { downloads->pauseRow(); });
        markStopped(runningAddress, runningFile);
        break;
      case 13:
      case 14: {
        // Mostly a row the action fits: a paused row to go on with, a failed one
        // to try again.
        const RowStatus fits = action == 13 ? RowStatus::paused : RowStatus::failed;
        const int row = manager->rows().first(fits);
        if (row >= 0 && std::uniform_int_distribution<int>(0, 3)(random) > 0) {
          controls.select(kList, row);
        } else {
          selectAny(random);
        }
        timed([&] { action == 13 ? downloads->continueRow() : downloads->retryRow(); });
        // Either starts the run when no task runs.
        m_runActive = m_runActive || downloader().holdsTask() ||
                      (runActiveBefore == 0 && manager->runActive());
        break;
      }
      default:
        runWindowFor(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 150)(random)));
        break;
    }
    runWindowFor(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 12)(random)));
  }

  void selectAny(std::mt19937& random) {
    const int n = controls.itemCount(kList);
    controls.select(kList, n == 0 ? -1 : std::uniform_int_distribution<int>(0, n - 1)(random));
  }

  // Now and then a title that came before: its file name clashes.
  Text nextTitle(std::mt19937& random) {
    if (m_titles > 0 && std::uniform_int_distribution<int>(0, 5)(random) == 0) {
      return "t" + std::to_string(std::uniform_int_distribution<int>(0, m_titles - 1)(random));
    }
    return "t" + std::to_string(m_titles++);
  }
  // Now and then an address that always fails, or one queued before; otherwise
  // one of the files under a query of its own, so the bytes the server sends for
  // each row are counted apart.
  Text randomAddress(std::mt19937& random) {
    if (std::uniform_int_distribution<int>(0, 9)(random) == 0) return m_failing;
    Text address;
    if (!m_queued.empty() && std::uniform_int_distribution<int>(0, 5)(random) == 0) {
      auto it = m_queued.begin();
      std::advance(it, std::uniform_int_distribution<int>(0, m_queued.size() - 1)(random));
      address = it->first;
    } else {
      auto it = m_files.begin();
      std::advance(it, std::uniform_int_distribution<int>(0, m_files.size() - 1)(random));
      address = it->first + "?row=" + std::to_string(m_rowsQueued++);
    }
    ++m_queued[address];
    return address;
  }
  // The file an address serves: the query only tells rows apart.
  const mvgrab::testing::FileBytes& contentOf(const Text& address) {
    return m_files[address.substr(0, address.find('?'))];
  }

  void queueSingle(std::mt19937& random, int runActiveBefore) {
    results().clear(Control::超级列表框1);
    for (const char* quality : {"超清", "高清", "普清"}) {
      const Text title = nextTitle(random);
      addResult(Control::超级列表框1, cp936(quality), title, randomAddress(random));
    }
    const Control choices[] = {Control::单选框1, Control::单选框2, Control::单选框3,
                               Control::单选框4};
    const int chosen = std::uniform_int_distribution<int>(0, 3)(random);
    for (int i = 0; i < 4; ++i) controls.check(choices[i], i == chosen);
    timed([&] { downloads->queueSingleResults(); });
    if (runActiveBefore == 0) m_runActive = true;
  }

  // A list run ends with the batch-download action on its own thread; it waits for
  // the window's thread to run it.
  void queueBatchFromAnotherThread(std::mt19937& random, int runActiveBefore) {
    results().clear(Control::超级列表框2);
    const int count = std::uniform_int_distribution<int>(1, 3)(random);
    for (int i = 0; i < count; ++i) {
      const Text title = nextTitle(random);
      addResult(Control::超级列表框2, cp936("高清"), title, randomAddress(random));
    }
    std::atomic<bool> done{false};
    std::thread listRun([&] {
      controls.callOnWindowThread([&] { downloads->queueBatchResults(); });
      done = true;
    });
    const auto limit = Clock::now() + 5s;
    while (!done && Clock::now() < limit) runWindowFor(10ms);
    EXPECT_TRUE(done) << "the list run's batch action never ran";
    listRun.join();
    if (runActiveBefore == 0) m_runActive = true;
  }

  // The window closes (its destroy handling saves) or the process is killed (only
  // what was written before stays); the next start restores the unfinished rows.
  void reopen(bool killed) {
    std::vector<QueuedRow> unfinishedRows;
    std::vector<bool> pausedBefore;
    const auto rows = controls.rows(kList);
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
      if (isFinished(row)) continue;
      unfinishedRows.push_back({rows[row][0], rows[row][1]});
      pausedBefore.push_back(manager->rows().is(row, RowStatus::paused));
    }
    if (!killed) timed([&] { downloads->windowDestroyed(); }, kLongestClose);
    restartManager();
    m_runActive = false;
    shortRetries();
    timed([&] { downloads->windowCreated(); });
    std::vector<QueuedRow> restored;
    for (const auto& row : controls.rows(kList)) restored.push_back({row[0], row[1]});
    EXPECT_EQ(restored, unfinishedRows) << (killed ? "after a kill" : "after a close");
    std::vector<bool> pausedAfter;
    for (int row = 0; row < manager->rows().count(); ++row) {
      pausedAfter.push_back(manager->rows().is(row, RowStatus::paused));
    }
    EXPECT_EQ(pausedAfter, pausedBefore)
        << "paused rows " << (killed ? "after a kill" : "after a close");
  }

  // --- the window's thread ---
  void timed(const std::function<void()>& work,
             std::chrono::milliseconds longest = kLongestWindowStall) {
    auto start = Clock::now();
    work();
    auto took = Clock::now() - start;
    EXPECT_LT(took, longest) << "the window's thread was held for "
                             << std::chrono::duration<double>(took).count() << " s";
  }
  // Runs what the engine posts and the timer's tick (ten times faster than the
  // window's) for `duration`.
  void runWindowFor(std::chrono::milliseconds duration) {
    const auto end = Clock::now() + duration;
    do {
      timed([&] { controls.runPosted(); });
      if (controls.timerPeriod() > 0 && Clock::now() >= m_nextTick) {
        timed([&] { downloads->progressTick(); });
        m_nextTick = Clock::now() + 100ms;
      }
      controls.waitAndRunPosted(std::min<std::chrono::milliseconds>(
          5ms, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now())));
    } while (Clock::now() < end);
  }

  // --- the promises ---
  // At the moment the run completes, before its message box, shut-down or exit.
  void checkCompletion() {
    m_runActive = false;
    for (int row = 0; row < controls.itemCount(kList); ++row) {
      EXPECT_TRUE(isFinished(row) || isFailed(row) || manager->rows().is(row, RowStatus::paused))
          << "the run completed with row " << row << " neither finished, failed nor paused";
    }
  }

  void checkInvariants() {
    // A task that ended by itself just before a stop is no longer held by the
    // engine; only its report is still on its way to the window's thread.
    // A task that decided its end just before a stop refuses the halt and is let
    // go of a moment later.
    const auto letGo = Clock::now() + 2s;
    while (!m_runActive && downloader().holdsTask() && Clock::now() < letGo) {
      runWindowFor(5ms);
    }
    if (downloader().holdsTask()) {
      EXPECT_TRUE(m_runActive) << "a download runs that no start action began";
      EXPECT_TRUE(manager->runActive());
    }
    const auto rows = controls.rows(kList);
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
      const std::string file = manager->fileOfRow(row);
      if (isFinished(row) && !file.empty() && !m_verified.count(file)) {
        checkFile(file, rows[row][0], rows[row][1]);
      }
      if (isFinished(row)) checkServedSinceTheStop(rows[row][1], true);
    }
  }

  // --- the bytes a stopped row is sent ---
  struct StopMark {
    Clock::time_point stopped;  // the bytes of requests made since are counted
    std::int64_t left = 0;      // bytes its kept state does not count
    std::int64_t proof = 0;     // bytes fetched to prove bytes on disk the server's
  };
  std::int64_t servedSince(const Text& address, Clock::time_point since) {
    return server.bytesServedFor(address.substr(server.url().size()), since);
  }
  // After a stop, a pause or a close of the row of `address` (queued once) writing
  // `file`: from now on it is sent at most what its kept state leaves, and a tenth.
  void markStopped(const Text& address, const std::string& file) {
    if (address.empty() || m_queued[address] != 1) return;
    // Not stopped (a pause of another row): its bytes still come.
    if (manager->taskRunning() && manager->fileOfRow(run().currentRow) == file) return;
    checkServedSinceTheStop(address, false);
    auto kept = run().keptStates.find(file);
    if (kept == run().keptStates.end()) {
      m_marks.erase(address);  // ended by itself meanwhile, or before it had a state
      return;
    }
    std::int64_t counted = 0;
    // A file standing under the row's title is compared with the server's by 8
    // samples of 64 KiB (the whole file when smaller) before the row takes it.
    std::int64_t proof = 8 * (64 << 10);
    for (const auto& range : engine::StateRecord::read(kept->second.state).state.ranges) {
      counted += range.done;
      proof += 64 << 10;  // a resume proves the bytes before where each range goes on
    }
    // A state that counts nothing leaves the row to start afresh, with the first
    // answer's bytes beside the ranges: there is nothing to bound.
    if (counted == 0) {
      m_marks.erase(address);
      return;
    }
    m_marks[address] = {Clock::now(),
                        static_cast<std::int64_t>(contentOf(address).size()) - counted, proof};
  }
  void checkServedSinceTheStop(const Text& address, bool finished) {
    auto mark = m_marks.find(address);
    if (mark == m_marks.end()) return;
    const std::int64_t sent = servedSince(address, mark->second.stopped);
    EXPECT_LE(sent, mark->second.left + mark->second.left / 10 + mark->second.proof)
        << address << ": sent again after its stop, with " << mark->second.left << " bytes left";
    if (finished) {
      m_marks.erase(mark);
      ++m_boundedRows;
    }
  }
  // Rows that are gone are bounded no more.
  void forgetRemovedRows() {
    std::set<Text> listed;
    for (const auto& row : controls.rows(kList)) listed.insert(row[1]);
    std::erase_if(m_marks, [&](const auto& mark) { return !listed.count(mark.first); });
  }

  // --- a real kill ---
  // The window closes (saving), the run goes on in a child process from the files
  // on disk and is killed there with SIGKILL at a random moment, once it has begun
  // to fetch; the next start goes on from what that process left.
  void killInAChildProcess(std::mt19937& random) {
    std::vector<QueuedRow> before;
    std::vector<bool> pausedBefore;
    bool toFetch = false;  // a row the child's run will fetch
    const auto rows = controls.rows(kList);
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
      if (isFinished(row)) continue;
      before.push_back({rows[row][0], rows[row][1]});
      pausedBefore.push_back(manager->rows().is(row, RowStatus::paused));
      toFetch = toFetch || (!pausedBefore.back() && rows[row][1] != m_failing);
    }
    timed([&] { downloads->windowDestroyed(); }, kLongestClose);
    stopManager();
    m_marks.clear();
    const std::int64_t served = server.bytesServed();
    const pid_t child = ::fork();
    if (child == 0) {
      ::execl(DOWNLOAD_RUN_CHILD, DOWNLOAD_RUN_CHILD, folder().c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    const auto fetching = Clock::now() + (toFetch ? 3s : 0s);
    bool ended = false;
    while (server.bytesServed() == served && Clock::now() < fetching && !ended) {
      std::this_thread::sleep_for(5ms);
      ended = ::waitpid(child, &status, WNOHANG) == child;
    }
    if (!ended) {
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 400)(random)));
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child process ended by itself: " << status;
    ++m_realKills;
    if (m_trace) std::printf("  killed a child process\n");

    restartManager();
    m_runActive = false;
    shortRetries();
    timed([&] { downloads->windowCreated(); });
    // The rows come back in order but for those the child finished; paused rows
    // stay paused.
    std::size_t at = 0;
    for (int row = 0; row < manager->rows().count(); ++row) {
      const QueuedRow restored{manager->rows()[row].title, manager->rows()[row].address};
      while (at < before.size() && !(before[at] == restored)) ++at;
      ASSERT_LT(at, before.size()) << "row " << row << " came back from nowhere after a kill";
      EXPECT_EQ(manager->rows().is(row, RowStatus::paused), pausedBefore[at]) << "row " << row;
      ++at;
    }
  }

  void checkFile(const std::string& file, const Text& title, const Text& address) {
    m_verified.insert(file);
    std::ifstream in(file, std::ios::binary);
    mvgrab::testing::FileBytes bytes(std::istreambuf_iterator<char>(in), {});
    if (bytes == contentOf(address)) return;
    std::string files;
    for (const auto& entry : std::filesystem::directory_iterator(folder() + "/mv")) {
      files += " " + entry.path().filename().string();
    }
    ADD_FAILURE() << "the file of " << title << " differs from " << address << " (" << bytes.size()
                  << " bytes); in the download folder:" << files;
  }

  // The sequence ends with a start left to complete: every row finishes, but for
  // those whose address fails or whose file name was taken twice over.
  void finishTheRun() {
    // Paused rows go on first ("继续" starts the run when none is active).
    for (int row = manager->rows().first(RowStatus::paused); row >= 0;
         row = manager->rows().first(RowStatus::paused)) {
      controls.select(kList, row);
      timed([&] { downloads->continueRow(); });
      ASSERT_FALSE(manager->rows().is(row, RowStatus::paused));
    }
    timed([&] { downloads->startDownloading(); });
    m_runActive = true;
    auto ended = [&] {
      for (int row = 0; row < controls.itemCount(kList); ++row) {
        if (!isFinished(row) && !isFailed(row)) return false;
      }
      return true;
    };
    // Bounded by a standstill, not by a total: a busy machine is slow, not stuck.
    auto limit = Clock::now() + kLongestStandstill;
    auto seen = controls.rows(kList);
    while (Clock::now() < limit && !HasFailure()) {
      runWindowFor(20ms);
      if (ended()) break;
      if (auto now = controls.rows(kList); now != seen) {
        seen = std::move(now);
        limit = Clock::now() + kLongestStandstill;
      }
    }
    checkInvariants();
    EXPECT_TRUE(ended()) << "rows left neither finished nor failed at the end";
    for (int row = 0; row < controls.itemCount(kList); ++row) {
      if (!isFailed(row)) continue;
      const bool expected = controls.cell(kList, row, 1) == m_failing ||
                            controls.cellToolTip(kList, row, 3) == cp936("下载失败：文件名冲突");
      EXPECT_TRUE(expected) << "row " << row << " failed: "
                            << text::cp936ToUtf8(controls.cellToolTip(kList, row, 3));
    }
    // A finished row leaves no partial file behind.
    for (int row = 0; row < controls.itemCount(kList); ++row) {
      const std::string file = manager->fileOfRow(row);
      if (isFinished(row) && !file.empty()) {
        EXPECT_FALSE(std::filesystem::exists(file + ".part")) << file;
      }
    }
  }

  // The engine gives up on a failing row at once rather than after 2 minutes.
  void shortRetries() {
    taskDefaults().retryFirstPauseMs = 50;
    taskDefaults().giveUpAfterMs = 1500;
  }

  void resetFolder() {
    m_marks.clear();
    m_queued.clear();
    stopManager();
    std::filesystem::remove_all(folder() + "/mv");
    std::filesystem::remove_all(folder() + "/data");
    restartManager();
    system.whenCompleted = [this] { checkCompletion(); };
    m_runActive = false;
    m_verified.clear();
  }

  mvgrab::testing::TestHttpServer server;
  std::map<Text, mvgrab::testing::FileBytes> m_files;  // by address, without a query
  std::map<Text, int> m_queued;                        // rows queued in this sequence, by address
  int m_rowsQueued = 0;
  std::map<Text, StopMark> m_marks;  // rows stopped part-way, by address (queued once)
  int m_realKills = 0;
  int m_boundedRows = 0;             // rows finished after a stop, their bytes checked
  Text m_failing;                    // an address that answers 404
  std::set<std::string> m_verified;  // files that were compared
  int m_titles = 0;
  bool m_runActive = false;  // a start (or a queue action that starts) began the run
  Clock::time_point m_nextTick;
  const bool m_trace = std::getenv("MVGRAB_RUN_SEED") != nullptr;
};

TEST_F(RandomRunTest, EveryPromiseHoldsAfterEveryStep) {
  const int sequences = setting("MVGRAB_RUN_SEQUENCES", 200);
  const int steps = setting("MVGRAB_RUN_STEPS", 30);
  // Sequences go on until this many seconds have passed (fewer on a slow machine
  // or under a sanitizer, which sets it lower).
  const auto runFor = std::chrono::seconds(setting("MVGRAB_RANDOM_RUN_SECONDS", 100));
  const char* replay = std::getenv("MVGRAB_RUN_SEED");
  const auto start = Clock::now();
  const std::uint32_t first = std::strtoul(
      replay ? replay : std::to_string(setting("MVGRAB_RUN_FIRST_SEED", 1)).c_str(), nullptr, 10);
  for (int i = 0; i < (replay ? 1 : sequences); ++i) {
    const std::uint32_t seed = first + i;
    runSequence(seed, steps);
    if (HasFailure()) {
      std::printf("replay with MVGRAB_RUN_SEED=%u\n", seed);
      return;
    }

    if (Clock::now() - start > runFor) {
      std::printf("stopped after %d sequences\n", i + 1);
      break;
    }
  }
  EXPECT_GT(realKills(), 0) << "no child process was killed";
  std::printf("%d child processes killed; %d rows finished after a stop with their bytes checked\n",
              realKills(), boundedRows());
}

}  // namespace
}  // namespace mvgrab::download
