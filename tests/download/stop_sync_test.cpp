// A stop never waits on the disk: the partial file's sync is left to the thread
// that writes the state down, and the state on disk never counts a byte before
// that sync has returned. The fault shim this test links holds fdatasync back.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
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
  static std::int64_t countedBytes(const Bytes& state) {
    const engine::StateReading reading = engine::StateRecord::read(state);
    std::int64_t done = 0;
    for (const engine::RangeRecord& r : reading.state.ranges) done += r.done;
    return done;
  }

  mvgrab::testing::TestHttpServer server;
};

TEST_F(StopSyncTest, AStopReturnsWhileTheSyncIsHeldAndTheStateWaitsForIt) {
  server.setFile("/big.flv", mvgrab::testing::makeContent(4 << 20, 3));
  server.setBehaviour("/big.flv", {.bytesPerSecond = 1 << 20});
  addRow(text::cp936("big"), server.url("/big.flv"));
  downloads->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return run().doneBytes > 200000; }));

  mvgrab_shim_hold_fdatasync(1);
  // The window's stop, on a thread of its own so that a stop that waits for the
  // disk shows as a time-out rather than a test that never ends.
  std::future<void> stop = std::async(std::launch::async, [&] { downloads->stopDownloading(); });
  const bool returned = stop.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the stop waited for the held fdatasync";
  if (!returned) {
    mvgrab_shim_hold_fdatasync(0);
    stop.wait();
    return;
  }
  const Bytes stopped = run().savedTaskState;
  ASSERT_GT(countedBytes(stopped), 0);

  // Nothing is written down before the file is synced: the writer is still
  // waiting while the sync is held.
  for (int i = 0; i < 500 && mvgrab_shim_held_fdatasyncs() == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(mvgrab_shim_held_fdatasyncs(), 1);
  std::future<void> flushed = std::async(std::launch::async, [&] { unfinished->flush(); });
  EXPECT_EQ(flushed.wait_for(300ms), std::future_status::timeout);
  EXPECT_NE(stateOnDisk(), stopped);

  mvgrab_shim_hold_fdatasync(0);
  ASSERT_EQ(flushed.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(stateOnDisk(), stopped);
}

}  // namespace
}  // namespace mvgrab::download
