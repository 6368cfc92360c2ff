// The window's commands on a row never wait for the engine on the window's thread,
// and the run never waits for a row that is gone: 移除 and 全部移除 return while the
// engine is held in a write (the fault shim holds pwrite); 暂停 while the task ends
// by itself keeps the user's choice whatever the end; a state taken for one row is
// never another row's; a row removed while its page is resolved again leaves the run
// going on with the next.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "download/kept_states.h"
#include "download_fixture.h"
#include "support/fault_shim.h"
#include "support/test_http_server.h"
#include "text/encoding.h"

namespace mvgrab::download {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class RowCommandsTest : public testing::DownloadFixture {
 protected:
  RowCommandsTest() {
    server.setFile("/a.flv", mvgrab::testing::makeContent(4 << 20, 1));
    server.setFile("/b.flv", mvgrab::testing::makeContent(1 << 20, 2));
  }
  void TearDown() override { mvgrab_shim_hold_pwrite(0); }

  // Runs `command` as the window's thread would and tells whether it came back while
  // the engine was still held in its write (within a bound far above any answer).
  bool returnsWhileTheEngineIsHeld(const std::function<void()>& command) {
    std::atomic<bool> returned{false};
    std::thread window([&] {
      command();
      returned = true;
    });
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!returned.load() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(5ms);
    }
    const bool answered = returned.load();
    mvgrab_shim_hold_pwrite(0);  // the engine goes on, and lets go
    window.join();
    return answered;
  }

  // The row's task runs with bytes written, then a write of it is held.
  void holdTheEngineInAWrite() {
    server.setBehaviour("/a.flv", {.bytesPerSecond = 1 << 20});
    manager->addRow(text::cp936("a"), server.url("/a.flv"));
    manager->startDownloading();
    ASSERT_TRUE(tickUntil([&] { return run().doneBytes > 100000; }));
    mvgrab_shim_hold_pwrite(1);
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (mvgrab_shim_held_pwrites() == 0 && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_GT(mvgrab_shim_held_pwrites(), 0);
  }

  mvgrab::testing::TestHttpServer server;
};

TEST_F(RowCommandsTest, RemovalsReturnWhileTheEngineIsHeld) {
  struct Case {
    const char* name;
    int row;  // -1: 全部移除
  };
  for (const Case& c : {Case{"移除", 0}, Case{"全部移除", -1}}) {
    SCOPED_TRACE(c.name);
    restartManager();
    holdTheEngineInAWrite();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(returnsWhileTheEngineIsHeld([&] { manager->removeRow(c.row); }))
        << "the window waited for the engine";
    EXPECT_EQ(manager->rows().count(), 0);
    EXPECT_FALSE(manager->runActive());
  }
}

TEST_F(RowCommandsTest, APauseReturnsWhileTheEngineIsHeld) {
  holdTheEngineInAWrite();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(returnsWhileTheEngineIsHeld([&] { manager->pauseRow(0); }));
  EXPECT_TRUE(manager->rows().is(0, RowStatus::paused));
}

// 暂停 comes while the task is ending by itself (its end is on its way to the
// window's thread): the row stays paused however it ended, and 继续 takes it again.
TEST_F(RowCommandsTest, APauseWhileTheTaskEndsKeepsTheUsersChoice) {
  // "/late.flv" answers 404 once the test lets it: the task cannot end before.
  std::mutex mutex;
  std::condition_variable changed;
  bool letGo = false;
  server.handle("/late.flv", [&](const mvgrab::testing::RecordedRequest&) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 20s, [&] { return letGo; });
    return mvgrab::testing::Answer{.status = 404};
  });
  struct Case {
    const char* name;
    const char* path;
  };
  for (const Case& c : {Case{"completed", "/b.flv"}, Case{"failed", "/late.flv"}}) {
    SCOPED_TRACE(c.name);
    restartManager();
    {
      std::lock_guard lock(mutex);
      letGo = false;
    }
    // Slow enough for the task to be seen running first.
    server.setBehaviour("/b.flv", {.bytesPerSecond = 256 << 10});
    manager->addRow(text::cp936("b"), server.url(c.path));
    manager->startDownloading();
    // The task is begun, then left to end without the window's thread taking its end.
    ASSERT_TRUE(runPostedUntil([&] { return manager->taskRunning(); }));
    {
      std::lock_guard lock(mutex);
      letGo = true;
    }
    changed.notify_all();
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (downloader().holdsTask() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(downloader().holdsTask());
    manager->pauseRow(0);
    ASSERT_TRUE(manager->rows().is(0, RowStatus::paused));
    tickUntil([&] { return !manager->runActive(); });
    EXPECT_TRUE(manager->rows().is(0, RowStatus::paused)) << "the end overwrote 暂停";

    // 继续 takes it again: it ends as its file now makes it (complete there, or
    // refused again).
    server.setBehaviour("/b.flv", {});
    manager->continueRow(0);
    const RowStatus end = std::string(c.path) == "/b.flv" ? RowStatus::finished : RowStatus::failed;
    EXPECT_TRUE(tickUntil([&] { return manager->rows().is(0, end); }));
    manager->removeRow(-1);
    for (const auto& entry : fs::directory_iterator(folder() + "/mv")) fs::remove(entry.path());
  }
}

// A state the writer takes for the row that ran when the snapshot was made is that
// row's, even when the next row's task runs by the time it is taken.
TEST_F(RowCommandsTest, AStateTakenLateIsNeverTheNextRowsState) {
  server.setBehaviour("/b.flv", {.bytesPerSecond = 1 << 20});
  server.setBehaviour("/a.flv", {.bytesPerSecond = 1 << 20});
  manager->addRow(text::cp936("b"), server.url("/b.flv"));
  manager->addRow(text::cp936("a"), server.url("/a.flv"));
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return run().doneBytes > 100000; }));
  const DownloadManager::Snapshot taken = manager->snapshot();
  ASSERT_TRUE(taken.capture);
  server.setBehaviour("/b.flv", {});
  ASSERT_TRUE(tickUntil([&] { return run().currentRow == 1 && run().doneBytes > 0; }));
  const Result<Bytes> captured = taken.capture();
  if (captured) {
    const auto identity = identityOf(*captured, folder() + "/mv");
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->address, server.url("/b.flv")) << "the next row's state under b's key";
  }
}

// 移除 of a row whose page is being resolved again: the run goes on with the next
// row at once, without waiting for the page's answer.
TEST_F(RowCommandsTest, ARemovalWhileTheAddressIsRenewedLeavesTheRunGoingOn) {
  // Shared with the renewal's thread, which the removal leaves to end by itself: it
  // may wake after this test has returned.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false, letGo = false;
  };
  const auto gate = std::make_shared<Gate>();
  renewalResolve(
      [gate](const resolver::FileSource&, const std::atomic<bool>* stop) -> Result<Text> {
        std::unique_lock lock(gate->mutex);
        gate->asked = true;
        gate->changed.wait_for(lock, 30s, [&] { return gate->letGo || stop->load(); });
        return Status(Cause::cancelled);
      });
  server.setBehaviour("/a.flv", {.status = 403});
  manager->addRow(text::cp936("a"), server.url("/a.flv"), {"http://page.example/v/1", 2});
  manager->addRow(text::cp936("b"), server.url("/b.flv"));
  manager->startDownloading();
  const bool renewing = tickUntil([&] {
    std::lock_guard lock(gate->mutex);
    return gate->asked;
  });
  ASSERT_TRUE(renewing);
  manager->removeRow(0);
  const bool finished = tickUntil([&] { return manager->rows().is(0, RowStatus::finished); });
  {
    std::lock_guard lock(gate->mutex);
    gate->letGo = true;
  }
  gate->changed.notify_all();
  EXPECT_TRUE(finished) << "the run waited for the removed row's renewal";
}

}  // namespace
}  // namespace mvgrab::download
