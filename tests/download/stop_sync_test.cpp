// A stop never waits on the disk: the partial file's sync is left to the thread
// that writes the state down, and the state on disk never counts a byte before
// that sync has returned. The fault shim this test links holds fdatasync back.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <thread>

#include "download/data_files.h"
#include "download/state_file.h"
#include "download_fixture.h"
#include "engine/state_record.h"
#include "support/fault_shim.h"
#include "support/test_http_server.h"
#include "text/encoding.h"

namespace mvgrab::download {
namespace {

using namespace std::chrono_literals;
using testing::DownloadFixture;

class StopSyncTest : public DownloadFixture {
 protected:
  void TearDown() override { mvgrab_shim_hold_fdatasync(0); }

  // Runs the window's side (posted reports, ticks) until `done`; false on time-out.
  bool tickUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      controls.runPosted();
      if (done()) return true;
      manager->progressTick();
      controls.waitAndRunPosted(20ms);
    }
    return done();
  }
  Bytes stateOnDisk() {
    return decodeStateFile(readDataFile(unfinished->stateFile()).valueOr({})).savedTaskState;
  }
  // Every state the state file holds: the stopped task's and the rows' own.
  std::vector<Bytes> statesOnDisk() {
    StateFileContent content = decodeStateFile(readDataFile(unfinished->stateFile()).valueOr({}));
    takePausedRows(content.keptStates);
    std::vector<Bytes> states{content.savedTaskState};
    for (const auto& [key, state] : content.keptStates) states.push_back(state);
    return states;
  }
  Bytes mostCountedOnDisk() {
    Bytes most;
    for (const Bytes& state : statesOnDisk()) {
      if (countedBytes(state) > countedBytes(most)) most = state;
    }
    return most;
  }
  static std::int64_t countedBytes(const Bytes& state) {
    const engine::StateReading reading = engine::StateRecord::read(state);
    std::int64_t done = 0;
    for (const engine::RangeRecord& r : reading.state.ranges) done += r.done;
    return done;
  }

  mvgrab::testing::TestHttpServer server;
};

// 停止 and 暂停 alike: the click returns while the sync is held, and no state on
// disk counts the stopped task's bytes before that sync has returned.
TEST_F(StopSyncTest, AStopReturnsWhileTheSyncIsHeldAndTheStateWaitsForIt) {
  const struct {
    const char* name;
    std::function<void()> stop;
    bool slot;  // kept as the stopped task's state (the entry an earlier version reads)
  } cases[] = {
      {"停止", [&] { downloads->stopDownloading(); }, true},
      {"暂停",
       [&] {
         controls.select(Control::超级列表框3, 0);
         downloads->pauseRow();
       },
       false},
  };
  server.setFile("/big.flv", mvgrab::testing::makeContent(4 << 20, 3));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restartManager();
    std::filesystem::remove_all(folder() + "/mv");
    std::filesystem::remove_all(folder() + "/data");
    server.setBehaviour("/big.flv", {.bytesPerSecond = 1 << 20});
    addRow(text::cp936("big"), server.url("/big.flv"));
    downloads->startDownloading();
    ASSERT_TRUE(tickUntil([&] { return run().doneBytes > 200000; }));
    const int heldBefore = mvgrab_shim_held_fdatasyncs();

    mvgrab_shim_hold_fdatasync(1);
    // The window's click, on a thread of its own so that a click that waits for
    // the disk shows as a time-out rather than a test that never ends.
    std::future<void> stop = std::async(std::launch::async, c.stop);
    const bool returned = stop.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the click waited for the held fdatasync";
    if (!returned) {
      mvgrab_shim_hold_fdatasync(0);
      stop.wait();
      return;
    }

    // Nothing is written down before the file is synced: the writer is still
    // waiting while the sync is held.
    for (int i = 0; i < 500 && mvgrab_shim_held_fdatasyncs() == heldBefore; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_GT(mvgrab_shim_held_fdatasyncs(), heldBefore);
    std::future<void> flushed = std::async(std::launch::async, [&] { unfinished->flush(); });
    EXPECT_EQ(flushed.wait_for(300ms), std::future_status::timeout);
    const std::vector<Bytes> whileHeld = statesOnDisk();

    mvgrab_shim_hold_fdatasync(0);
    ASSERT_EQ(flushed.wait_for(10s), std::future_status::ready);
    const Bytes stopped = mostCountedOnDisk();
    ASSERT_GT(countedBytes(stopped), 0);
    EXPECT_EQ(std::count(whileHeld.begin(), whileHeld.end(), stopped), 0)
        << "written before its bytes were synced";
    if (c.slot) {
      EXPECT_EQ(run().savedTaskState, stopped);
      EXPECT_EQ(stateOnDisk(), stopped);
    }
  }
}

// A snapshot whose running task ended just before the capture (refused) writes
// no state that is not yet known durable in its place: here the state of a row
// stopped before, whose sync is held.
TEST_F(StopSyncTest, ARefusedCaptureFallsBackOnlyToADurableState) {
  server.setFile("/big.flv", mvgrab::testing::makeContent(4 << 20, 3));
  server.setBehaviour("/big.flv", {.bytesPerSecond = 1 << 20});
  server.setFile("/gone.flv", mvgrab::testing::makeContent(1000, 4));
  server.setBehaviour("/gone.flv", {.status = 404});
  taskDefaults().retryFirstPauseMs = 50;
  taskDefaults().giveUpAfterMs = 1500;
  addRow(text::cp936("gone"), server.url("/gone.flv"));
  addRow(text::cp936("big"), server.url("/big.flv"));
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return run().currentRow == 1 && run().doneBytes > 200000; }));

  mvgrab_shim_hold_fdatasync(1);
  manager->stopDownloading();  // nothing is written down yet
  const Bytes stopped = run().savedTaskState;
  ASSERT_GT(countedBytes(stopped), 0);
  // "重试" runs the failed row; its task fails again, and the window's thread has
  // not heard of it when the snapshot is asked for: the capture is refused.
  controls.select(Control::超级列表框3, 0);
  manager->retryRow(0);
  // Its start looks up its file off the window's thread; then its task runs.
  ASSERT_TRUE(runPostedUntil([&] { return manager->taskRunning(); }));
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (downloader().holdsTask() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(downloader().holdsTask());
  unfinished->saveSnapshot();
  std::future<void> flushed = std::async(std::launch::async, [&] { unfinished->flush(); });
  if (flushed.wait_for(300ms) == std::future_status::ready) {
    const std::vector<Bytes> onDisk = statesOnDisk();
    EXPECT_EQ(std::count(onDisk.begin(), onDisk.end(), stopped), 0)
        << "a state was written before its bytes were synced";
  }
  mvgrab_shim_hold_fdatasync(0);
  ASSERT_EQ(flushed.wait_for(10s), std::future_status::ready);
}

// "移除" leaves the partial file to the writer's thread, in order with the
// snapshots; the same file started again meanwhile waits for that delete, so the
// delete never takes the new download's file.
TEST_F(StopSyncTest, ARemovedRowsFileGoesOnTheWritersThreadBeforeTheSameFileStartsAgain) {
  const auto content = mvgrab::testing::makeContent(2 << 20, 5);
  server.setFile("/big.flv", content);
  server.setBehaviour("/big.flv", {.bytesPerSecond = 1 << 20});
  addRow(text::cp936("big"), server.url("/big.flv"));
  downloads->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return run().doneBytes > 200000; }));
  const std::string part = folder() + "/mv/big.flv.part";
  ASSERT_TRUE(std::filesystem::exists(part));

  // The stop's snapshot holds the writer in the partial file's sync.
  mvgrab_shim_hold_fdatasync(1);
  downloads->stopDownloading();
  for (int i = 0; i < 500 && mvgrab_shim_held_fdatasyncs() == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  controls.select(Control::超级列表框3, 0);
  downloads->removeRow();
  EXPECT_TRUE(std::filesystem::exists(part)) << "deleted on the window's thread";
  // The same row again, started while its file's delete waits.
  addRow(text::cp936("big"), server.url("/big.flv"));
  server.resetCounts();
  downloads->startDownloading();
  const auto until = std::chrono::steady_clock::now() + 300ms;
  while (std::chrono::steady_clock::now() < until) controls.waitAndRunPosted(20ms);
  EXPECT_FALSE(downloader().holdsTask()) << "started before its file was deleted";
  EXPECT_EQ(server.requestCount(), 0u);

  server.setBehaviour("/big.flv", {});
  mvgrab_shim_hold_fdatasync(0);
  ASSERT_TRUE(tickUntil([&] { return manager->rows().is(0, RowStatus::finished); }));
  std::ifstream in(folder() + "/mv/big.flv", std::ios::binary);
  EXPECT_TRUE(mvgrab::testing::FileBytes(std::istreambuf_iterator<char>(in), {}) == content);
  EXPECT_FALSE(std::filesystem::exists(part));
}

}  // namespace
}  // namespace mvgrab::download
