// A row's start decides its file and looks up its record off the window's thread;
// the run waits for the answer in its starting phase, and a stop, a removal or a
// pause that comes meanwhile drops that start. The disk is held by the fault shim
// (lstat waits while asked), so the lookup is in flight for as long as a case needs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "download_fixture.h"
#include "support/fault_shim.h"
#include "support/test_http_server.h"
#include "text/encoding.h"

namespace mvgrab::download {
namespace {

using namespace std::chrono_literals;
using text::cp936;

const Control kList = Control::超级列表框3;

class RowStartTest : public testing::DownloadFixture {
 protected:
  ~RowStartTest() override {
    mvgrab_shim_hold_lstat(0);
    mvgrab_shim_hold_part_opens(0);
  }

  void serve(const char* title, std::uint32_t seed) {
    server.setFile(std::string("/") + title + ".flv", mvgrab::testing::makeContent(30000, seed));
    addRow(title, server.url(std::string("/") + title + ".flv"));
  }
  // Waits (without running the window's thread) until `held` lstat calls wait.
  static bool lookupHeld(int held) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (mvgrab_shim_held_lstats() < held) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  bool runCompleted() { return controls.status() == cp936("下载项目已完成！"); }
  Text progress(int row) { return controls.cell(kList, row, 3); }
  bool fileExists(const char* title) {
    return std::filesystem::exists(folder() + "/mv/" + title + ".flv");
  }

  mvgrab::testing::TestHttpServer server;
};

// With the disk not answering, 开始下载 returns at once: the row's file is decided
// on another thread, and the row runs once the disk answers.
TEST_F(RowStartTest, AStartDoesNotWaitForTheDisk) {
  std::filesystem::create_directories(folder() + "/mv");
  serve("a", 1);
  std::atomic<bool> returned{false};
  std::atomic<bool> freedByTheWatch{false};
  mvgrab_shim_hold_lstat(1);
  // Only a start that waits on the disk is freed by this watch.
  std::thread watch([&] {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!returned && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    if (!returned) {
      freedByTheWatch = true;
      mvgrab_shim_hold_lstat(0);
    }
  });
  manager->startDownloading();
  returned = true;
  watch.join();
  EXPECT_FALSE(freedByTheWatch) << "开始下载 waited for the disk";
  EXPECT_EQ(manager->fileOfRow(0), "") << "the row's file was decided on the window's thread";
  EXPECT_EQ(manager->machine().phase(), RunPhase::starting);
  EXPECT_EQ(controls.timerPeriod(), 1000);
  ASSERT_TRUE(lookupHeld(1));
  mvgrab_shim_hold_lstat(0);
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
  EXPECT_EQ(progress(0), "100%");
  EXPECT_EQ(manager->fileOfRow(0), manager->localPathOf("a"));
}

// A row stopped part-way goes on from its ".part", which is opened before its task
// resumes: with the disk not answering that open, the window's thread still runs
// (the open is made on the lookup's thread), and the row goes on once it answers.
TEST_F(RowStartTest, AResumeDoesNotWaitForThePartFile) {
  const auto content = mvgrab::testing::makeContent(4 << 20, 4);
  server.setFile("/r.flv", content);
  mvgrab::testing::Behaviour slow;
  slow.bytesPerSecond = 1 << 20;
  server.setBehaviour("/r.flv", slow);
  addRow("r", server.url("/r.flv"));
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return run().doneBytes >= (512 << 10); }));
  downloads->stopDownloading();
  server.setBehaviour("/r.flv", {});
  server.resetCounts();

  std::atomic<bool> returned{false};
  std::atomic<bool> freedByTheWatch{false};
  mvgrab_shim_hold_part_opens(1);
  // Only a window's thread that waits on the open is freed by this watch.
  std::thread watch([&] {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!returned && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    if (!returned) {
      freedByTheWatch = true;
      mvgrab_shim_hold_part_opens(0);
    }
  });
  manager->startDownloading();
  // The window's thread runs the lookup's answer while the open is held.
  const bool held = runPostedUntil([] { return mvgrab_shim_held_part_opens() > 0; });
  controls.runPosted();
  returned = true;
  watch.join();
  EXPECT_TRUE(held);
  EXPECT_FALSE(freedByTheWatch) << "the window's thread waited for the open of the .part";
  EXPECT_FALSE(downloader().holdsTask()) << "the task resumed before its file was open";
  mvgrab_shim_hold_part_opens(0);
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
  EXPECT_EQ(progress(0), "100%");
  std::ifstream in(manager->fileOfRow(0), std::ios::binary);
  EXPECT_TRUE(mvgrab::testing::FileBytes(std::istreambuf_iterator<char>(in), {}) == content);
  EXPECT_LT(server.bytesServed(), static_cast<std::int64_t>(content.size()) - (256 << 10))
      << "the row did not go on from its .part";
}

// 停止下载, 移除 or 暂停 of the row being started drops its start: the answer that
// comes later starts no task; a removal or a pause goes on with the next row.
TEST_F(RowStartTest, AStopRemovalOrPauseWhileTheRowIsLookedUpDropsItsStart) {
  const struct {
    const char* name;
    std::function<void()> act;
    bool runGoesOn;  // with the other row; else the run rests until 开始下载
  } cases[] = {
      {"stop", [this] { downloads->stopDownloading(); }, false},
      {"remove", [this] { manager->removeRow(0); }, true},
      {"pause", [this] { manager->pauseRow(0); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restartManager();
    std::filesystem::remove_all(folder() + "/mv");
    std::filesystem::create_directories(folder() + "/mv");
    serve("a", 2);
    serve("b", 3);
    const int held = mvgrab_shim_held_lstats();
    const int requestsOfA = server.requestCount("/a.flv");
    mvgrab_shim_hold_lstat(1);
    manager->startDownloading();
    ASSERT_TRUE(lookupHeld(held + 1));  // row a's lookup waits on the disk
    ASSERT_EQ(run().currentRow, 0);
    c.act();
    if (c.runGoesOn) {
      // Row b's start is asked for at once; its lookup waits behind a's.
      EXPECT_EQ(manager->machine().phase(), RunPhase::starting);
      EXPECT_EQ(manager->rows()[run().currentRow].title, "b");
    } else {
      EXPECT_EQ(manager->machine().phase(), RunPhase::idle);
      EXPECT_EQ(controls.status(), cp936("下载已停止"));
      EXPECT_EQ(manager->rows().status(0), RowStatus::waiting);
    }
    mvgrab_shim_hold_lstat(0);
    if (!c.runGoesOn) {
      // The dropped start's answer is the only work posted: it starts nothing.
      int ran = 0;
      const auto end = std::chrono::steady_clock::now() + 20s;
      while (ran == 0 && std::chrono::steady_clock::now() < end) {
        ran = controls.waitAndRunPosted(20ms);
      }
      ASSERT_GT(ran, 0);
      EXPECT_FALSE(downloader().holdsTask());
      EXPECT_EQ(manager->machine().phase(), RunPhase::idle);
      EXPECT_EQ(manager->fileOfRow(0), "");
      manager->startDownloading();
    }
    ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
    EXPECT_TRUE(fileExists("b"));
    EXPECT_EQ(fileExists("a"), !c.runGoesOn) << "the dropped start fetched its row";
    EXPECT_EQ(server.requestCount("/a.flv") - requestsOfA, c.runGoesOn ? 0 : 1);
  }
}

}  // namespace
}  // namespace mvgrab::download
