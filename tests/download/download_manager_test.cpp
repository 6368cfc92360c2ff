#include "download/download_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include "download/file_job.h"
#include "download/local_path.h"
#include "download/unfinished_downloads.h"
#include "download_fixture.h"
#include "engine/download.h"
#include "log/program_log.h"
#include "support/file_answer.h"
#include "support/test_http_server.h"
#include "text/encoding.h"

namespace mvgrab::download {
namespace {

using namespace std::chrono_literals;
using testing::DownloadFixture;
using text::cp936;

const Control kList = Control::超级列表框3;

class DownloadManagerTest : public DownloadFixture {
 protected:
  // Serves a file of `size` bytes at /<name>.
  mvgrab::testing::FileBytes serve(const std::string& name, std::size_t size,
                                   std::uint32_t seed = 1) {
    auto content = mvgrab::testing::makeContent(size, seed);
    server.setFile("/" + name, content);
    return content;
  }
  void throttle(const std::string& name, std::int64_t bytesPerSecond) {
    mvgrab::testing::Behaviour b;
    b.bytesPerSecond = bytesPerSecond;
    server.setBehaviour("/" + name, b);
  }
  void enqueue(const char* title, const std::string& name) {
    addRow(cp936(title), server.url("/" + name));
  }
  mvgrab::testing::FileBytes fileOf(const char* title) {
    std::ifstream in(manager->localPathOf(cp936(title)), std::ios::binary);
    return mvgrab::testing::FileBytes(std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>());
  }
  // Runs the window's thread: the engine's reports as they come, and the timer's
  // tick (faster than once a second) while it runs, until `done` holds; false on
  // time-out.
  bool tickUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    auto nextTick = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
      controls.runPosted();
      if (done()) return true;
      if (controls.timerPeriod() > 0 && std::chrono::steady_clock::now() >= nextTick) {
        manager->progressTick();
        nextTick = std::chrono::steady_clock::now() + 100ms;
      }
      controls.waitAndRunPosted(20ms);
    }
    return done();
  }
  // The engine gives up on a row after 1.5 s without a byte instead of 2 minutes.
  void shortRetries() {
    taskDefaults().retryFirstPauseMs = 50;
    taskDefaults().giveUpAfterMs = 1500;
  }
  // The run ended: every row finished, or some failed and the status says how many.
  bool runCompleted() {
    return text::contains(controls.status(), cp936("下载项目已完成！")) ||
           text::contains(controls.status(), cp936("下载结束，"));
  }
  Text progress(int row) { return controls.cell(kList, row, 3); }

  mvgrab::testing::TestHttpServer server;
};

// The engine makes its log lines (a time and a text for every request) only for
// a listener: the task has one only while the program log is on.
TEST_F(DownloadManagerTest, TheEngineIsGivenALogListenerOnlyWhileTheProgramLogIsOn) {
  serve("a.flv", 300000, 1);
  serve("b.flv", 300000, 2);
  const std::string logFile = folder() + "/log.txt";
  for (const bool logging : {false, true}) {
    SCOPED_TRACE(logging);
    log::useFileForTesting(logging ? logFile : "");
    enqueue(logging ? "b" : "a", logging ? "b.flv" : "a.flv");
    manager->startDownloading();
    const int row = logging ? 1 : 0;
    EXPECT_TRUE(tickUntil([&] { return progress(row) == "100%"; }));
  }
  log::useFileForTesting("");
  EXPECT_TRUE(text::contains(text::fromBytes(readWholeFile(logFile)), "engine: task"));
}

TEST_F(DownloadManagerTest, DownloadsEveryRowInTurnAndCompletes) {
  auto a = serve("a.flv", 300000, 1);
  auto b = serve("b.flv", 1234567, 2);
  enqueue("[高清]甲", "a.flv");
  enqueue("[超清]乙/丙", "b.flv");  // a title that is no valid file name as it stands
  manager->startDownloading();
  EXPECT_TRUE(manager->runActive());
  EXPECT_EQ(controls.timerPeriod(), 1000);
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
  EXPECT_EQ(fileOf("[高清]甲"), a);
  EXPECT_EQ(fileOf("[超清]乙/丙"), b);
  EXPECT_TRUE(std::filesystem::exists(folder() + "/mv/[超清]乙_丙.flv"));
  EXPECT_EQ(progress(0), "100%");
  EXPECT_EQ(progress(1), "100%");
  EXPECT_EQ(controls.cell(kList, 1, 2), "1.18MB");
  ASSERT_EQ(controls.messageBoxes().size(), 1u);
  EXPECT_EQ(controls.messageBoxes()[0].text, cp936("下载完成"));
  EXPECT_EQ(controls.messageBoxes()[0].title, "ok");
  EXPECT_EQ(controls.timerPeriod(), 0);
  // The run is over: the next queue action starts one of its own.
  EXPECT_FALSE(manager->runActive());
  EXPECT_EQ(run().currentRow, 2);
}

// Rows queued after a completed run (or after every row was removed) start a run
// of their own; rows queued after 停止下载 wait for 开始下载.
TEST_F(DownloadManagerTest, ACompletedRunIsOverAndAStoppedRunStaysStopped) {
  serve("a.flv", 40000, 1);
  serve("b.flv", 50000, 2);
  serve("slow.flv", 4 << 20, 3);
  throttle("slow.flv", 200000);
  // A batch queue action of one result row.
  auto queueOne = [this](const char* title, const std::string& name) {
    results().clear(Control::超级列表框2);
    addResult(Control::超级列表框2, cp936("高清"), cp936(title), server.url("/" + name));
    queue->queueBatchResults();
  };
  enqueue("a", "a.flv");
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));

  controls.setStatusText({});
  queueOne("b", "b.flv");
  EXPECT_TRUE(manager->runActive());
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
  EXPECT_EQ(progress(1), "100%");

  queue->removeAllRows();
  queueOne("slow", "slow.flv");
  ASSERT_TRUE(tickUntil([&] { return run().doneBytes > 0; }));
  manager->stopDownloading();
  queueOne("a again", "a.flv");
  tickUntil([] { return false; }, 300ms);
  EXPECT_FALSE(downloader().holdsTask());
  EXPECT_FALSE(manager->runActive());
  EXPECT_EQ(controls.status(), cp936("下载项目已添加！"));

  server.setBehaviour("/slow.flv", {});
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
  EXPECT_EQ(progress(0), "100%");
  EXPECT_EQ(progress(1), "100%");
}

// The system hears when a run begins downloading and when it is over however it
// ends (completed, stopped, its last row paused), so the computer stays awake for
// exactly that long.
TEST_F(DownloadManagerTest, TheSystemHearsWhenARunDownloadsAndWhenItIsOver) {
  serve("a.flv", 300000, 1);
  serve("slow.flv", 300000, 2);
  mvgrab::testing::Behaviour slow;
  slow.bytesPerSecond = 20000;
  server.setBehaviour("/slow.flv", slow);
  const struct {
    const char* name;
    const char* file;
    std::function<void()> end;  // after the first bytes came; nothing: the run completes
  } cases[] = {
      {"completed", "a.flv", {}},
      {"stopped", "slow.flv", [this] { manager->stopDownloading(); }},
      {"its last row paused", "slow.flv", [this] { manager->pauseRow(0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restartManager();
    system = {};
    enqueue("t", c.file);
    manager->startDownloading();
    EXPECT_EQ(system.downloadingSaid, std::vector<bool>{true});
    if (c.end) {
      ASSERT_TRUE(tickUntil([&] { return run().doneBytes > 0; }));
      c.end();
    } else {
      ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
    }
    ASSERT_FALSE(system.downloadingSaid.empty());
    EXPECT_FALSE(system.downloadingSaid.back());
    EXPECT_FALSE(manager->runActive());
  }
}

// With [download] actWhenFailed off, a run that ends with failed rows neither exits
// nor powers off: its box stays for the user and says why. A run without failures
// still does what was ticked.
TEST_F(DownloadManagerTest, FailedRowsHoldBackExitAndPowerOffWhenTheSettingIsOff) {
  const struct {
    const char* name;
    bool bad, shutDown, exit;
    int shutDowns, programEnds;
    const char* heldBack;  // the box's last line; null: no box
  } cases[] = {
      {"exit held back", true, false, true, 0, 0, "因有项目下载失败，程序未退出。"},
      {"power-off held back", true, true, false, 0, 0, "因有项目下载失败，未关机。"},
      {"both held back", true, true, true, 0, 0, "因有项目下载失败，未关机，程序也未退出。"},
      {"no failure: the exit goes on", false, false, true, 0, 1, nullptr},
  };
  serve("good.flv", 1000);
  mvgrab::testing::Behaviour missing;
  missing.status = 404;
  serve("bad.flv", 1000);
  server.setBehaviour("/bad.flv", missing);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restartManager();
    std::filesystem::remove_all(folder() + "/mv");
    shortRetries();
    DownloadSettings settings;
    settings.actWhenFailed = false;
    manager->applySettings(settings);
    system = {};
    const auto boxesBefore = controls.messageBoxes().size();
    if (c.bad) enqueue("bad", "bad.flv");
    enqueue("good", "good.flv");
    controls.check(Control::选择框1, c.shutDown);
    controls.check(Control::选择框2, c.exit);
    manager->startDownloading();
    ASSERT_TRUE(tickUntil([&] { return system.notifications > 0; }));
    EXPECT_EQ(system.shutDowns, c.shutDowns);
    EXPECT_EQ(system.programEnds, c.programEnds);
    ASSERT_EQ(controls.messageBoxes().size() - boxesBefore, c.heldBack ? 1u : 0u);
    if (c.heldBack) {
      const Text box = controls.messageBoxes().back().text;
      EXPECT_TRUE(box.ends_with("\n" + cp936(c.heldBack))) << text::cp936ToUtf8(box);
      EXPECT_TRUE(box.starts_with(cp936("下载结束，1个项目下载失败"))) << text::cp936ToUtf8(box);
    }
  }
}

TEST_F(DownloadManagerTest, CompletionChoices) {
  struct Case {
    const char* name;
    bool shutDown, exit, cancel;
    int shutDowns, programEnds, messageBoxes;
  } cases[] = {
      {"neither: message box", false, false, false, 0, 0, 1},
      {"exit only", false, true, false, 0, 1, 0},
      {"shut down only", true, false, false, 1, 1, 0},
      {"both", true, true, false, 1, 1, 0},
      {"shut down cancelled: the program runs on", true, false, true, 1, 0, 0},
  };
  serve("s.flv", 1000);
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restartManager();
    system = {};
    system.cancelShutDown = c.cancel;
    controls.setStatusText("");
    auto boxesBefore = controls.messageBoxes().size();
    std::filesystem::create_directories(folder() + "/data");
    std::ofstream(folder() + "/data/download.dat") << "filename=x&fileurl=y\r\n";
    addRow("t" + std::to_string(index++), server.url("/s.flv"));
    controls.check(Control::选择框1, c.shutDown);
    controls.check(Control::选择框2, c.exit);
    manager->startDownloading();
    ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
    EXPECT_EQ(system.shutDowns, c.shutDowns);
    EXPECT_EQ(system.programEnds, c.programEnds);
    EXPECT_EQ(system.notifications, 1);
    EXPECT_EQ(controls.messageBoxes().size() - boxesBefore,
              static_cast<std::size_t>(c.messageBoxes));
    // A cancelled power-off is said where the run's end is.
    EXPECT_EQ(controls.status(),
              cp936(c.cancel ? "下载项目已完成！已取消关机" : "下载项目已完成！"));
    unfinished->flush();
    EXPECT_FALSE(std::filesystem::exists(folder() + "/data/download.dat"));
  }
}

// A run with failed rows says so at its end, in the status bar, the box and the
// notification; the choices to power off or exit still hold (the failed rows stay
// in the list for the next start), and a cancelled countdown still exits when
// 下载完成后退出 is ticked.
TEST_F(DownloadManagerTest, EndOfARunWithFailedRowsNamesThem) {
  struct Case {
    const char* name;
    int goodRows;
    bool shutDown, exit, cancel;
    int shutDowns, programEnds;
    bool box;
  } cases[] = {
      {"every row failed: message box", 0, false, false, false, 0, 0, true},
      {"one of two failed: message box", 1, false, false, false, 0, 0, true},
      {"exit", 1, false, true, false, 0, 1, false},
      {"power-off", 1, true, false, false, 1, 1, false},
      {"power-off cancelled, exit ticked", 1, true, true, true, 1, 1, false},
      {"power-off cancelled", 1, true, false, true, 1, 0, false},
  };
  serve("good.flv", 1000);
  mvgrab::testing::Behaviour missing;
  missing.status = 404;
  serve("bad.flv", 1000);
  server.setBehaviour("/bad.flv", missing);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restartManager();
    std::filesystem::remove_all(folder() + "/mv");
    shortRetries();
    system = {};
    system.cancelShutDown = c.cancel;
    auto boxesBefore = controls.messageBoxes().size();
    enqueue("bad", "bad.flv");
    for (int i = 0; i < c.goodRows; ++i) enqueue(("good" + std::to_string(i)).c_str(), "good.flv");
    controls.check(Control::选择框1, c.shutDown);
    controls.check(Control::选择框2, c.exit);
    manager->startDownloading();
    const Text ended = cp936("下载结束，1个项目下载失败");
    ASSERT_TRUE(tickUntil([&] { return system.notifications > 0; }));
    // A cancelled power-off is said beside the run's end.
    EXPECT_EQ(controls.status(), c.cancel ? ended + cp936("，已取消关机") : ended);
    EXPECT_EQ(system.notified, ended);
    EXPECT_EQ(system.shutDowns, c.shutDowns);
    if (c.shutDown) {
      EXPECT_EQ(system.countdownNote, ended);
    }
    EXPECT_EQ(system.programEnds, c.programEnds);
    ASSERT_EQ(controls.messageBoxes().size() - boxesBefore, c.box ? 1u : 0u);
    if (c.box) {
      // A warning, with the first failed row's title and cause.
      EXPECT_EQ(controls.messageBoxes().back().text,
                ended + cp936("\n第一个失败的项目：bad\n原因：HTTP 404"));
      EXPECT_EQ(controls.messageBoxes().back().icon, MessageIcon::Exclamation);
    }
    // The failed row is kept for the next start.
    unfinished->flush();
    EXPECT_NE(text::fromBytes(readWholeFile(unfinished->listFile())).find("bad.flv"),
              std::string::npos);
  }
}

// The notification at the end of a run names the files it got: the first three,
// then how many there were.
// Files that were there already (已存在) were not downloaded: the notification
// leaves them out.
TEST_F(DownloadManagerTest, TheNotificationNamesTheFilesOfTheRun) {
  struct Case {
    const char* name;
    int rows;
    int alreadyThere;  // the first rows' files stand complete before the run
    const char* body;
  } cases[] = {
      {"one file", 1, 0, "下载项目已完成！\n已下载：f0.flv"},
      {"three files", 3, 0, "下载项目已完成！\n已下载：f0.flv、f1.flv、f2.flv"},
      {"five files", 5, 0, "下载项目已完成！\n已下载：f0.flv、f1.flv、f2.flv等5个文件"},
      {"five rows, two files there already", 5, 2,
       "下载项目已完成！\n已下载：f2.flv、f3.flv、f4.flv"},
      {"six rows, one file there already", 6, 1,
       "下载项目已完成！\n已下载：f1.flv、f2.flv、f3.flv等5个文件"},
      {"every file there already", 2, 2, "下载项目已完成！"},
  };
  const auto served = serve("n.flv", 3000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restartManager();
    std::filesystem::remove_all(folder() + "/mv");
    std::filesystem::create_directories(folder() + "/mv");
    for (int i = 0; i < c.alreadyThere; ++i) {
      std::ofstream(folder() + "/mv/f" + std::to_string(i) + ".flv", std::ios::binary)
          .write(reinterpret_cast<const char*>(served.data()),
                 static_cast<std::streamsize>(served.size()));
    }
    system = {};
    for (int i = 0; i < c.rows; ++i) enqueue(("f" + std::to_string(i)).c_str(), "n.flv");
    manager->startDownloading();
    ASSERT_TRUE(tickUntil([&] { return system.notifications > 0; }));
    EXPECT_EQ(system.notified, cp936("下载完成"));
    EXPECT_EQ(system.notifiedBody, cp936(c.body));
    ASSERT_FALSE(controls.messageBoxes().empty());
    EXPECT_EQ(controls.messageBoxes().back().icon, MessageIcon::Information);
  }
}

// A power-off the system refuses keeps the program running and says so.
TEST_F(DownloadManagerTest, AFailedPowerOffIsReportedAndTheProgramRunsOn) {
  serve("good.flv", 1000);
  system.powerOffFails = true;
  enqueue("good", "good.flv");
  controls.check(Control::选择框1, true);
  controls.check(Control::选择框2, true);
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
  EXPECT_EQ(system.shutDowns, 1);
  EXPECT_EQ(system.programEnds, 0);
  ASSERT_EQ(controls.messageBoxes().size(), 1u);
  EXPECT_EQ(controls.messageBoxes()[0].text, cp936("无法关机"));
}

TEST_F(DownloadManagerTest, StopKeepsTheStateAndStartResumesIt) {
  const std::size_t size = 4 << 20;
  auto content = serve("big.flv", size);
  throttle("big.flv", 4 << 20);
  enqueue("big", "big.flv");
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return run().doneBytes > 200000; }));
  manager->stopDownloading();
  EXPECT_EQ(controls.status(), cp936("下载已停止"));
  EXPECT_EQ(controls.text(Control::标签8), cp936("暂停"));
  EXPECT_EQ(controls.timerPeriod(), 0);
  EXPECT_FALSE(manager->runActive());
  EXPECT_EQ(manager->machine().task().hold, TaskSlot::Hold::stopped);
  EXPECT_FALSE(run().savedTaskState.empty());
  EXPECT_FALSE(downloader().holdsTask());
  std::int64_t servedBeforeResume = server.bytesServed();

  server.setBehaviour("/big.flv", {});
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
  EXPECT_EQ(fileOf("big"), content);
  // The resume fetched only what was missing (a little slack for bytes in flight),
  // and the 64 KiB before each of its two resume points that prove the bytes there.
  EXPECT_LT(server.bytesServed(),
            static_cast<std::int64_t>(size) + servedBeforeResume / 10 + 3 * 65536);
}

TEST_F(DownloadManagerTest, UnfinishedDownloadSurvivesARestart) {
  const std::size_t size = 3 << 20;
  auto content = serve("r.flv", size);
  throttle("r.flv", 3 << 20);
  addRow("done", server.url("/r.flv"), "100%");
  enqueue("r", "r.flv");
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return run().doneBytes > 300000; }));
  unfinished->saveOnExit();  // the window closes
  server.resetCounts();
  server.setBehaviour("/r.flv", {});

  restartManager();  // the next start of the program
  unfinished->restore();
  ASSERT_EQ(controls.itemCount(kList), 1);
  EXPECT_EQ(controls.status(), cp936("存在未完成的下载项目！"));
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
  EXPECT_EQ(fileOf("r"), content);
  EXPECT_LT(server.bytesServed(), static_cast<std::int64_t>(size) - 200000);
}

// A task that completes by itself just before the window closes: its end, posted to
// the window's thread, is never run there, and the close's stop is refused. The row
// is saved as finished all the same (its file is whole under its name, its record
// gone), the run does not go on with the next row, and the next start of the
// program fetches nothing of it again.
TEST_F(DownloadManagerTest, ATaskThatCompletesAsTheWindowClosesIsNotFetchedAgain) {
  const std::size_t size = 1 << 20;
  auto content = serve("c.flv", size, 5);
  throttle("c.flv", 1 << 20);  // a second of it left to run without the window's thread
  serve("w.flv", 1000, 6);
  enqueue("c", "c.flv");
  enqueue("w", "w.flv");
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return run().doneBytes > 100000; }));
  ASSERT_TRUE(manager->taskRunning());
  // The list and the running task's state as a tick saves them.
  unfinished->saveSnapshot();
  unfinished->flush();
  // The task ends by itself while the window's thread runs nothing.
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (downloader().holdsTask() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(downloader().holdsTask());
  const std::string file = manager->localPathOf(cp936("c"));
  ASSERT_TRUE(std::filesystem::exists(file));
  ASSERT_FALSE(std::filesystem::exists(file + ".part"));

  unfinished->saveOnExit();                // the window closes before the task's end is run
  EXPECT_FALSE(downloader().holdsTask());  // the next row did not start
  EXPECT_EQ(server.requestCount("/w.flv"), 0);
  server.resetCounts();

  restartManager();
  EXPECT_FALSE(std::filesystem::exists(recordPathOf(file)));
  unfinished->restore();
  ASSERT_EQ(controls.itemCount(kList), 1);  // only the row that never ran
  EXPECT_EQ(controls.cell(kList, 0, 0), cp936("w"));
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
  EXPECT_EQ(server.requestCount("/c.flv"), 0);
  EXPECT_EQ(server.bytesServed(), 1000);
  EXPECT_EQ(fileOf("c"), content);
}

// A refused resume (here: a damaged state) starts the row afresh instead of leaving
// it without progress forever.
TEST_F(DownloadManagerTest, RefusedResumeStartsTheRowAfresh) {
  auto content = serve("f.flv", 200000);
  std::filesystem::create_directories(folder() + "/data");
  std::ofstream(unfinished->listFile()) << "filename=f&fileurl=" << server.url("/f.flv") << "\r\n";
  std::ofstream(unfinished->stateFile()) << "\x01\x02\x03\x04";
  unfinished->restore();
  ASSERT_EQ(run().savedTaskState, (Bytes{1, 2, 3, 4}));
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
  EXPECT_EQ(fileOf("f"), content);
}

// A row whose task fails for good shows 失败 (so it stays unfinished and is saved),
// the status bar names it, and the run goes on with the next row and completes.
TEST_F(DownloadManagerTest, RowThatFailsForGoodIsMarkedAndTheRunMovesOn) {
  struct Case {
    const char* name;
    std::function<std::string()> address;  // of the row that fails
    const char* why;                       // the row's tool tip
  } cases[] = {
      {"HTTP 404",
       [&] {
         mvgrab::testing::Behaviour b;
         b.status = 404;
         serve("missing.flv", 1000);
         server.setBehaviour("/missing.flv", b);
         return server.url("/missing.flv");
       },
       "下载失败：HTTP 404"},
      {"nobody listening", [] { return std::string("http://127.0.0.1:1/none.flv"); },
       "下载失败：连接被拒绝"},
      {"name taken even after the rename",
       [&] {
         serve("taken.flv", 1000);
         std::filesystem::create_directories(folder() + "/mv");
         std::ofstream(folder() + "/mv/bad.flv") << "mine";
         std::ofstream(folder() + "/mv/bad.flv.flv") << "mine too";
         return server.url("/taken.flv");
       },
       "下载失败：文件名冲突"},
      // The engine's own reason for refusing the address, not a word for every refusal.
      {"an address the engine refuses", [] { return std::string("ftp://127.0.0.1/refused.flv"); },
       "下载失败：不是带主机名的 http 或 https 地址"},
  };
  auto next = serve("next.flv", 100000, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restartManager();
    std::filesystem::remove_all(folder() + "/mv");
    shortRetries();
    auto boxesBefore = controls.messageBoxes().size();
    addRow("bad", c.address());
    enqueue("next", "next.flv");
    manager->startDownloading();
    ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
    EXPECT_EQ(progress(0), cp936("失败"));
    EXPECT_EQ(controls.cellToolTip(kList, 0, 3), cp936(c.why));
    EXPECT_EQ(controls.statusToolTip(), cp936(c.why));
    EXPECT_EQ(progress(1), "100%");
    EXPECT_EQ(fileOf("next"), next);
    auto history = controls.statusHistory();
    EXPECT_NE(std::find(history.begin(), history.end(), cp936("第1个项目下载失败")), history.end());
    EXPECT_EQ(controls.messageBoxes().size(), boxesBefore + 1);
    // The failed row is kept for a later start.
    unfinished->flush();
    EXPECT_NE(text::fromBytes(readWholeFile(unfinished->listFile())).find("fileurl=" + c.address()),
              std::string::npos);
  }
}

// A row whose task failed keeps its state, across a restart too: started again it
// goes on where it stopped instead of fetching the whole file again.
TEST_F(DownloadManagerTest, FailedRowGoesOnWhereItStoppedWhenStartedAgain) {
  const std::size_t size = 3 << 20;
  auto content = serve("flaky.flv", size, 9);
  // The first answer breaks off after 700000 bytes; by then the server only answers 503.
  mvgrab::testing::Behaviour breaking;
  breaking.bytesPerSecond = 2 << 20;
  breaking.stallAfter = 700000;
  breaking.stallMs = 100;
  breaking.stallTimes = 1;
  server.setBehaviour("/flaky.flv", breaking);
  enqueue("flaky", "flaky.flv");
  shortRetries();
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return run().doneBytes > 600000; }));
  mvgrab::testing::Behaviour gone;
  gone.status = 503;
  server.setBehaviour("/flaky.flv", gone);
  ASSERT_TRUE(tickUntil([&] { return progress(0) == cp936("失败"); }));
  unfinished->saveOnExit();  // the window closes...
  restartManager();          // ...and the program starts again
  unfinished->restore();
  server.setBehaviour("/flaky.flv", {});
  server.resetCounts();
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
  EXPECT_EQ(fileOf("flaky"), content);
  EXPECT_LT(server.bytesServed(), static_cast<std::int64_t>(size) - 500000);
}

// A row reached after a failing one goes on from its own state, whichever way the
// run reaches it: here the next row after a restart, behind a row that fails again.
TEST_F(DownloadManagerTest, RowBehindAFailingOneResumesAfterARestart) {
  const std::size_t size = 3 << 20;
  auto content = serve("b.flv", size, 4);
  throttle("b.flv", 3 << 20);
  mvgrab::testing::Behaviour missing;
  missing.status = 404;
  serve("a.flv", 1000);
  server.setBehaviour("/a.flv", missing);
  enqueue("a", "a.flv");
  enqueue("b", "b.flv");
  shortRetries();
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return progress(0) == cp936("失败") && run().doneBytes > 600000; }));
  unfinished->saveOnExit();  // the window closes with b's state
  restartManager();
  unfinished->restore();
  shortRetries();
  server.setBehaviour("/b.flv", {});
  server.resetCounts();
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return progress(1) == "100%"; }));
  EXPECT_EQ(fileOf("b"), content);
  EXPECT_LT(server.bytesServed(), static_cast<std::int64_t>(size) - 500000);
}

// Every row keeps its own state from the moment it stops until it finishes or is
// removed, whichever way the run reaches it again: another row run or finished
// first, a restart between. Its bytes are then fetched once: what the server sends
// for it after the stop is at most what was left, and a tenth more.
TEST_F(DownloadManagerTest, AStoppedRowGoesOnFromItsOwnStateWhicheverRowRunsFirst) {
  const std::size_t size = 3 << 20;
  struct Case {
    const char* name;
    bool frontFails;             // row 0 fails before the stopped row runs
    std::function<void()> stop;  // stops row 1 part-way
    std::function<void()> goOn;  // what follows, until the run takes row 1 again
  } cases[] = {
      {"the row in front recovers after a restart", true, [&] { unfinished->saveOnExit(); },
       [&] {
         restartManager();
         unfinished->restore();
         shortRetries();
         server.setBehaviour("/front.flv", {});
         manager->startDownloading();
       }},
      {"重试 runs another row first", true, [&] { downloads->stopDownloading(); },
       [&] {
         server.setBehaviour("/front.flv", {});
         controls.select(kList, 0);
         downloads->retryRow();
       }},
      {"paused, then another row finishes", false,
       [&] {
         controls.select(kList, 1);
         downloads->pauseRow();
       },
       [&] {
         ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
         controls.select(kList, 1);
         downloads->continueRow();
       }},
      {"stopped, then 移除 of another row", false, [&] { downloads->stopDownloading(); },
       [&] {
         controls.select(kList, 2);
         downloads->removeRow();
         manager->startDownloading();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restartManager();
    std::filesystem::remove_all(folder() + "/mv");
    std::filesystem::remove_all(folder() + "/data");
    server.resetCounts();
    shortRetries();
    auto front = serve("front.flv", 20000, 71);
    auto big = serve("big.flv", size, 72);
    serve("after.flv", 20000, 73);
    throttle("big.flv", 2 << 20);
    if (c.frontFails) {
      mvgrab::testing::Behaviour gone;
      gone.status = 503;
      server.setBehaviour("/front.flv", gone);
    }
    enqueue("front", "front.flv");
    enqueue("big", "big.flv");
    enqueue("after", "after.flv");
    downloads->startDownloading();
    ASSERT_TRUE(tickUntil([&] { return run().currentRow == 1 && run().doneBytes > 600000; }));
    c.stop();
    const std::int64_t servedBefore = server.bytesServedFor("/big.flv");
    const std::int64_t left = static_cast<std::int64_t>(size) - servedBefore;
    const auto stopped = std::chrono::steady_clock::now();
    server.setBehaviour("/big.flv", {});
    c.goOn();
    ASSERT_TRUE(tickUntil([&] { return isFinished(1); }));
    EXPECT_EQ(fileOf("big"), big);
    EXPECT_LE(server.bytesServedFor("/big.flv", stopped), left + left / 10)
        << "stopped with " << servedBefore << " of " << size << " bytes served";
    ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
    EXPECT_EQ(fileOf("front"), front);
  }
}

// A second click on 开始下载 while a file downloads leaves its task alone: the row
// still reaches 100% and the run goes on.
TEST_F(DownloadManagerTest, StartWhileDownloadingLeavesTheTaskAlone) {
  auto slow = serve("slow.flv", 1 << 20, 4);
  auto next = serve("next.flv", 50000, 5);
  throttle("slow.flv", 2 << 20);
  enqueue("slow", "slow.flv");
  enqueue("next", "next.flv");
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return run().doneBytes > 0; }));
  manager->startDownloading();
  EXPECT_GT(run().doneBytes, 0);  // the running row's figures are kept
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
  EXPECT_EQ(progress(0), "100%");
  EXPECT_EQ(progress(1), "100%");
  EXPECT_EQ(fileOf("slow"), slow);
  EXPECT_EQ(fileOf("next"), next);
}

// The same small file queued twice: the second row finds it already there and is
// finished without a second copy, both rows finish and the rows after them start.
TEST_F(DownloadManagerTest, SameFileQueuedTwiceFinishesBothAndGoesOn) {
  auto small = serve("small.flv", 4096, 6);
  auto after = serve("after.flv", 4096, 7);
  enqueue("dup", "small.flv");
  enqueue("dup", "small.flv");
  enqueue("after", "after.flv");
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
  // The second row found the first one's file: finished, and says so.
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(progress(row), row == 1 ? cp936("已存在") : Text("100%")) << row;
  }
  EXPECT_EQ(fileOf("dup"), small);
  EXPECT_EQ(controls.cellToolTip(kList, 1, 3), cp936("已存在"));
  EXPECT_FALSE(std::filesystem::exists(folder() + "/mv/dup.flv.flv"));
  EXPECT_FALSE(std::filesystem::exists(folder() + "/mv/dup.flv.flv.part"));
  EXPECT_EQ(fileOf("after"), after);
}

// A finished row whose file the user deleted holds that name no more: the same
// title queued again is fetched under its own name, not the clash name.
TEST_F(DownloadManagerTest, AFinishedRowsDeletedFileIsFetchedAgainUnderItsName) {
  auto small = serve("small.flv", 4096, 6);
  enqueue("dup", "small.flv");
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
  std::filesystem::remove(folder() + "/mv/dup.flv");
  enqueue("dup", "small.flv");
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return progress(1) == "100%"; }));
  EXPECT_EQ(fileOf("dup"), small);
  EXPECT_FALSE(std::filesystem::exists(folder() + "/mv/dup.flv.flv"));
}

// After a completed run nothing starts until 开始下载: removing rows queued since
// neither starts one of them nor runs the completion (and its shut-down) again.
TEST_F(DownloadManagerTest, CompletedRunStaysCompletedWhenLaterRowsAreRemoved) {
  struct Case {
    const char* name;
    int rowsAdded;
    std::function<void()> remove;
  } cases[] = {
      {"the only row added", 1,
       [this] {
         controls.select(kList, 1);
         queue->removeRow();
       }},
      {"one of two rows added", 2,
       [this] {
         controls.select(kList, 1);
         queue->removeRow();
       }},
      {"every row", 2, [this] { queue->removeAllRows(); }},
  };
  serve("one.flv", 5000);
  serve("later.flv", 5000, 2);
  controls.check(Control::选择框1, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restartManager();
    std::filesystem::remove_all(folder() + "/mv");
    system = {};
    enqueue("one", "one.flv");
    manager->startDownloading();
    ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
    ASSERT_EQ(system.shutDowns, 1);
    for (int i = 0; i < c.rowsAdded; ++i) {
      enqueue(("later" + std::to_string(i)).c_str(), "later.flv");
      queue->queueBatchResults();  // nothing to copy: only a queue action's check
    }
    c.remove();
    tickUntil([] { return false; }, 300ms);
    EXPECT_FALSE(downloader().holdsTask());
    EXPECT_FALSE(manager->taskRunning());
    EXPECT_EQ(system.shutDowns, 1);
    EXPECT_EQ(system.programEnds, 1);
    EXPECT_FALSE(std::filesystem::exists(folder() + "/mv/later0.flv"));
  }
}

// The next row starts as soon as the engine reports the file complete, without
// waiting for a tick or pausing the window's thread.
TEST_F(DownloadManagerTest, QueueOfSixtySmallFilesCompletesQuickly) {
  serve("small.flv", 64 << 10, 8);
  for (int i = 0; i < 60; ++i) enqueue(("f" + std::to_string(i)).c_str(), "small.flv");
  auto start = std::chrono::steady_clock::now();
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }, 60s));
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("60 files of 64 KiB: %.2f s\n", seconds);
  EXPECT_LE(seconds, 30.0);
  for (int row = 0; row < 60; ++row) EXPECT_EQ(progress(row), "100%") << row;
}

// Removing the row being downloaded stops its task; the run goes on with the first
// unfinished row left, which gets its own file.
TEST_F(DownloadManagerTest, RemovingTheRunningRowMovesOnWithoutCreditingAnotherRow) {
  serve("stuck.flv", 2 << 20);
  throttle("stuck.flv", 100000);
  auto next = serve("next.flv", 100000, 7);
  enqueue("stuck", "stuck.flv");
  enqueue("next", "next.flv");
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return run().doneBytes > 0; }));
  controls.select(kList, 0);
  queue->removeRow();
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
  ASSERT_EQ(controls.itemCount(kList), 1);
  EXPECT_EQ(progress(0), "100%");
  EXPECT_EQ(fileOf("next"), next);
}

TEST_F(DownloadManagerTest, RemovingAllRowsStopsTheInvisibleDownload) {
  serve("stuck.flv", 2 << 20);
  throttle("stuck.flv", 100000);
  enqueue("stuck", "stuck.flv");
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return downloader().holdsTask(); }));
  queue->removeAllRows();
  EXPECT_FALSE(downloader().holdsTask());
  manager->progressTick();
  EXPECT_EQ(controls.status(), cp936("下载项目不存在！"));
  EXPECT_EQ(controls.timerPeriod(), 0);
}

// After the rows were removed, a start downloads the rows queued since, never the
// removed row's file.
TEST_F(DownloadManagerTest, StartAfterRemovingEveryRowDownloadsTheNewRows) {
  serve("gone.flv", 2 << 20);
  throttle("gone.flv", 100000);
  auto fresh = serve("fresh.flv", 100000, 9);
  enqueue("gone", "gone.flv");
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return downloader().holdsTask(); }));
  queue->removeAllRows();
  manager->progressTick();
  enqueue("fresh", "fresh.flv");
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
  EXPECT_EQ(fileOf("fresh"), fresh);
  EXPECT_EQ(progress(0), "100%");
}

// A stop right after a start stops the task that start made, even when the
// add-task thread had not reached the engine yet.
TEST_F(DownloadManagerTest, StopRightAfterStartLeavesNoTaskRunning) {
  serve("s.flv", 2 << 20);
  throttle("s.flv", 100000);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    restartManager();
    enqueue("s", "s.flv");
    manager->startDownloading();
    manager->stopDownloading();
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(downloader().holdsTask());
    manager->cleanup();
  }
}

// --- a row's files on disk ---

// Killed right after the file took its final name, before the list was saved
// again: the next start finds the ".part" gone and the final file complete, and,
// once its bytes are proven the server's (samples, not the whole file), counts the
// row finished instead of fetching it again into "….flv.flv".
TEST_F(DownloadManagerTest, AFileCompleteOnDiskIsNotFetchedAgain) {
  const std::size_t size = 2 << 20;
  auto content = serve("k.flv", size);
  throttle("k.flv", 4 << 20);
  enqueue("k", "k.flv");
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return run().doneBytes > 300000; }));
  unfinished->saveSnapshot();
  unfinished->flush();
  const auto list = readWholeFile(unfinished->listFile());
  const auto state = readWholeFile(unfinished->stateFile());
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
  unfinished->flush();
  // The kill: what was on disk before the completion was saved.
  ASSERT_TRUE(writeFileAtomically(unfinished->listFile(), list));
  ASSERT_TRUE(writeFileAtomically(unfinished->stateFile(), state));
  restartManager();
  unfinished->restore();
  server.resetCounts();
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
  // Its saved state counts only part of the file: the file is taken only once its
  // bytes are shown to be the server's, as a file already there.
  EXPECT_EQ(progress(0), cp936("已存在"));
  // The samples (8 of 64 KiB) and what the row's task got while they came.
  EXPECT_LT(server.bytesServed(), static_cast<std::int64_t>(size) * 3 / 4);
  // What the row's task began is deleted off the window's thread.
  unfinished->flush();
  EXPECT_TRUE(runPostedUntil([&] {
    return !std::filesystem::exists(folder() + "/mv/k.flv.flv") &&
           !std::filesystem::exists(folder() + "/mv/k.flv.part");
  }));
  EXPECT_EQ(fileOf("k"), content);
}

// Two rows with the same title write two partial files; each failed row goes on
// from its own state onto its own bytes, and both files come out whole.
TEST_F(DownloadManagerTest, RowsWithTheSameTitleKeepTheirOwnPartialFiles) {
  const std::size_t size = 2 << 20;
  auto first = serve("one.flv", size, 21);
  auto second = serve("two.flv", size, 22);
  mvgrab::testing::Behaviour breaking;
  breaking.bytesPerSecond = 2 << 20;
  // Silent long enough for the test to see the bytes and turn the address away.
  breaking.stallAfter = 500000;
  breaking.stallMs = 2000;
  breaking.stallTimes = 1;
  mvgrab::testing::Behaviour gone;
  gone.status = 503;
  server.setBehaviour("/one.flv", breaking);
  server.setBehaviour("/two.flv", breaking);
  enqueue("same", "one.flv");
  enqueue("same", "two.flv");
  shortRetries();
  manager->startDownloading();
  // Each row gets part-way, then its address answers only 503 and it fails.
  for (const char* name : {"/one.flv", "/two.flv"}) {
    const int row = name == std::string("/one.flv") ? 0 : 1;
    ASSERT_TRUE(tickUntil([&] { return run().currentRow == row && run().doneBytes > 400000; }));
    server.setBehaviour(name, gone);
    ASSERT_TRUE(tickUntil([&] { return progress(row) == cp936("失败"); }));
  }
  unfinished->saveOnExit();
  restartManager();
  unfinished->restore();
  shortRetries();
  server.setBehaviour("/one.flv", {});
  server.setBehaviour("/two.flv", {});
  server.resetCounts();
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
  EXPECT_EQ(progress(0), "100%");
  EXPECT_EQ(progress(1), "100%");
  EXPECT_EQ(fileOf("same"), first);
  std::ifstream in(folder() + "/mv/same.flv.flv", std::ios::binary);
  EXPECT_EQ(mvgrab::testing::FileBytes(std::istreambuf_iterator<char>(in), {}), second);
  EXPECT_LT(server.bytesServed(), static_cast<std::int64_t>(2 * size) - 600000);
}

// A complete file of 0 bytes is a finished row, fetched once.
TEST_F(DownloadManagerTest, AnEmptyFileIsFinishedOnce) {
  serve("empty.flv", 0);
  enqueue("empty", "empty.flv");
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
  EXPECT_EQ(progress(0), "100%");
  EXPECT_EQ(controls.status(), cp936("下载项目已完成！"));
  EXPECT_EQ(server.requestCount("/empty.flv"), 1);
  EXPECT_TRUE(std::filesystem::exists(folder() + "/mv/empty.flv"));
  EXPECT_FALSE(std::filesystem::exists(folder() + "/mv/empty.flv.flv"));
}

// Removing a row takes its partial file and kept state with it: the running row,
// a row that failed part-way, and all rows at once. The file goes on the writer's
// thread, in order with the saves.
TEST_F(DownloadManagerTest, RemovingARowDeletesItsPartialFile) {
  serve("slow.flv", 2 << 20);
  throttle("slow.flv", 200000);
  struct Case {
    const char* name;
    bool failFirst;
    std::function<void()> remove;
  } cases[] = {
      {"the running row", false,
       [this] {
         controls.select(kList, 0);
         queue->removeRow();
       }},
      {"a failed row", true,
       [this] {
         controls.select(kList, 0);
         queue->removeRow();
       }},
      {"every row", false, [this] { queue->removeAllRows(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restartManager();
    std::filesystem::remove_all(folder() + "/mv");
    shortRetries();
    enqueue("p", "slow.flv");
    manager->startDownloading();
    ASSERT_TRUE(tickUntil([&] { return run().doneBytes > 50000; }));
    if (c.failFirst) {
      mvgrab::testing::Behaviour gone;
      gone.status = 503;
      server.setBehaviour("/slow.flv", gone);
      manager->stopDownloading();
      manager->startDownloading();
      ASSERT_TRUE(tickUntil([&] { return progress(0) == cp936("失败"); }));
      server.setBehaviour("/slow.flv", {});
      throttle("slow.flv", 200000);
    }
    ASSERT_TRUE(std::filesystem::exists(folder() + "/mv/p.flv.part"));
    c.remove();
    flushDisk();  // the file is deleted on the disk worker
    EXPECT_FALSE(std::filesystem::exists(folder() + "/mv/p.flv.part"));
    EXPECT_TRUE(run().keptStates.empty());
  }
}

// Removing rows while keeping their downloaded bytes: the running task stops, its
// ".part" and record stay, and the same file queued again (in this run, or after a
// restart) goes on from them instead of starting over.
TEST_F(DownloadManagerTest, RemovingRowsKeepingTheirBytesResumesTheFileQueuedAgain) {
  const std::size_t size = 3 << 20;
  auto content = serve("kept.flv", size, 51);
  struct Case {
    const char* name;
    bool all;
    bool restart;
  };
  const Case cases[] = {{"the running row, queued again in the same run", false, false},
                        {"every row, queued again after a restart", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restartManager();
    std::filesystem::remove_all(folder() + "/mv");
    throttle("kept.flv", 2 << 20);
    enqueue("k", "kept.flv");
    manager->startDownloading();
    ASSERT_TRUE(tickUntil([&] { return run().doneBytes > 300000; }));
    controls.select(kList, 0);
    if (c.all) {
      queue->removeAllRows(PartialFile::keep);
    } else {
      queue->removeRow(PartialFile::keep);
    }
    unfinished->saveSnapshot();
    unfinished->flush();
    EXPECT_EQ(controls.itemCount(kList), 0);
    EXPECT_FALSE(downloader().holdsTask());
    // The task is let go off the window's thread: its record is written there.
    EXPECT_TRUE(tickUntil(
        [&] { return std::filesystem::exists(recordPathOf(manager->localPathOf(cp936("k")))); }));
    EXPECT_TRUE(std::filesystem::exists(folder() + "/mv/k.flv.part"));
    if (c.restart) {
      unfinished->saveOnExit();
      restartManager();
      unfinished->restore();
    }
    server.setBehaviour("/kept.flv", {});
    server.resetCounts();
    enqueue("k", "kept.flv");
    manager->startDownloading();
    ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
    EXPECT_EQ(fileOf("k"), content);
    EXPECT_LT(server.bytesServed(), static_cast<std::int64_t>(size) - 200000);
  }
}

// Removing rows deleting their bytes: nothing of the file is left, and the same
// file queued again is fetched whole.
TEST_F(DownloadManagerTest, RemovingRowsDeletingTheirBytesFetchesTheFileQueuedAgainWhole) {
  const std::size_t size = 3 << 20;
  auto content = serve("gone.flv", size, 52);
  throttle("gone.flv", 2 << 20);
  enqueue("g", "gone.flv");
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return run().doneBytes > 300000; }));
  controls.select(kList, 0);
  queue->removeRow(PartialFile::drop);
  unfinished->saveSnapshot();
  unfinished->flush();
  // The files go on the disk worker, once the engine has let go of them.
  EXPECT_TRUE(tickUntil([&] { return !std::filesystem::exists(folder() + "/mv/g.flv.part"); }));
  EXPECT_FALSE(std::filesystem::exists(recordPathOf(manager->localPathOf(cp936("g")))));
  EXPECT_TRUE(run().keptStates.empty());
  server.setBehaviour("/gone.flv", {});
  server.resetCounts();
  enqueue("g", "gone.flv");
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
  EXPECT_EQ(fileOf("g"), content);
  EXPECT_GE(server.bytesServed(), static_cast<std::int64_t>(size));
}

TEST_F(DownloadManagerTest, ExistingFileGetsTheFlvNameAppended) {
  auto content = serve("c.flv", 10000);
  std::filesystem::create_directories(folder() + "/mv");
  std::ofstream(folder() + "/mv/c.flv") << "keep me";
  enqueue("c", "c.flv");
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
  std::ifstream kept(folder() + "/mv/c.flv");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
  std::ifstream in(folder() + "/mv/c.flv.flv", std::ios::binary);
  EXPECT_EQ(mvgrab::testing::FileBytes(std::istreambuf_iterator<char>(in), {}), content);
}

// A title whose file is already there with the size the server reports is
// finished at once ("已存在") instead of fetched again into "….flv"; the clash name
// is used only for a file of another size.
TEST_F(DownloadManagerTest, AFileAlreadyThereWithTheServersSizeIsNotFetchedAgain) {
  struct Case {
    const char* name;
    std::size_t size;
    std::int64_t throttle;  // 0: full speed
    bool sameSize;
  } cases[] = {
      {"a large file: let go as soon as its size is known", 3 << 20, 1 << 20, true},
      {"a small file, perhaps complete before the size is seen", 20000, 0, true},
      {"another size: the clash name", 20000, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restartManager();
    std::filesystem::remove_all(folder() + "/mv");
    auto content = serve("d.flv", c.size, 31);
    if (c.throttle > 0)
      throttle("d.flv", c.throttle);
    else
      server.setBehaviour("/d.flv", {});
    std::filesystem::create_directories(folder() + "/mv");
    const auto there = c.sameSize ? content : mvgrab::testing::makeContent(c.size - 1, 32);
    std::ofstream(folder() + "/mv/d.flv", std::ios::binary)
        .write(reinterpret_cast<const char*>(there.data()), there.size());
    enqueue("d", "d.flv");
    manager->startDownloading();
    ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
    EXPECT_EQ(progress(0), c.sameSize ? cp936("已存在") : Text("100%"));
    EXPECT_EQ(controls.cellToolTip(kList, 0, 3), c.sameSize ? cp936("已存在") : Text());
    EXPECT_EQ(controls.status(), cp936("下载项目已完成！"));
    EXPECT_EQ(fileOf("d"), there);
    // A copy the task began goes off the window's thread.
    unfinished->flush();
    EXPECT_TRUE(runPostedUntil([&] {
      return !std::filesystem::exists(folder() + "/mv/d.flv.flv.part") &&
             std::filesystem::exists(folder() + "/mv/d.flv.flv") == !c.sameSize;
    }));
    if (c.throttle > 0) {
      EXPECT_LT(server.bytesServed(), static_cast<std::int64_t>(c.size) / 2);
    }
  }
}

// A stop (or a pause, a removal) while the file standing under the title is being
// compared with the server's ends the comparison too: no sample of it is asked
// for after the task is gone, and its answer is never applied.
TEST_F(DownloadManagerTest, AStopEndsTheComparisonOfAFileStandingUnderTheTitle) {
  const std::size_t size = 2 << 20;
  const auto content = mvgrab::testing::makeContent(size, 33);
  const std::string body(content.begin(), content.end());
  // The comparison's first sample (the file's first 64 KiB) is held back until the
  // test lets it go; the task's own answers come slowly.
  std::mutex mutex;
  std::condition_variable changed;
  bool sampleAsked = false, letGo = false;
  server.handle("/e.flv", [&](const mvgrab::testing::RecordedRequest& request) {
    if (request.headerValue("Range") == "bytes=0-65535") {
      std::unique_lock lock(mutex);
      sampleAsked = true;
      changed.notify_all();
      changed.wait_for(lock, 20s, [&] { return letGo; });
    }
    mvgrab::testing::Answer answer = mvgrab::testing::fileAnswer(request, body, {});
    answer.bytesPerSecond = 256 << 10;
    return answer;
  });
  auto release = [&] {
    std::lock_guard lock(mutex);
    letGo = true;
    changed.notify_all();
  };
  std::filesystem::create_directories(folder() + "/mv");
  std::ofstream(folder() + "/mv/e.flv", std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), content.size());
  enqueue("e", "e.flv");
  manager->startDownloading();
  const bool asked = runPostedUntil([&] {
    std::lock_guard lock(mutex);
    return sampleAsked;
  });
  if (!asked) release();
  ASSERT_TRUE(asked) << "the standing file was never compared";
  manager->stopDownloading();
  release();
  EXPECT_TRUE(runPostedUntil([&] { return proofsRunning() == 0; }));
  int samples = 0;
  for (const auto& request : server.requests()) {
    const std::string range = request.headerValue("Range");
    const auto dash = range.find('-');
    if (range.rfind("bytes=", 0) != 0 || dash == std::string::npos || dash + 1 == range.size()) {
      continue;
    }
    const long long from = std::stoll(range.substr(6, dash - 6));
    const long long to = std::stoll(range.substr(dash + 1));
    samples += to - from + 1 == 64 << 10 ? 1 : 0;
  }
  EXPECT_EQ(samples, 1) << "the comparison went on after the stop";
  controls.runPosted();
  EXPECT_TRUE(manager->rows().is(0, RowStatus::waiting));
  EXPECT_NE(progress(0), cp936("已存在")) << "the comparison's answer was applied";
}

// "暂停", "继续" and "重试" on the selected row.
class RowControlTest : public DownloadManagerTest {
 protected:
  void select(int row) { controls.select(kList, row); }
};

// Pausing the running row halts its task with its state kept for that row; the
// run goes on with the next row, skips the paused one at its end, and "继续" later
// resumes it from where it stopped.
TEST_F(RowControlTest, PausedRowIsSkippedAndContinuesWhereItStopped) {
  const std::size_t size = 3 << 20;
  auto big = serve("big.flv", size, 41);
  auto small = serve("small.flv", 30000, 42);
  throttle("big.flv", 2 << 20);
  enqueue("big", "big.flv");
  enqueue("small", "small.flv");
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return run().doneBytes > 300000; }));
  select(0);
  downloads->pauseRow();
  EXPECT_EQ(manager->rows().status(0), RowStatus::paused);
  EXPECT_EQ(controls.cellToolTip(kList, 0, 3), cp936("已暂停"));
  EXPECT_TRUE(text::contains(progress(0), "%"));
  // The run moves on, completes the other row and says nothing failed.
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
  EXPECT_EQ(progress(1), "100%");
  EXPECT_EQ(manager->rows().status(0), RowStatus::paused);
  EXPECT_FALSE(downloader().holdsTask());
  const std::int64_t servedWhilePaused = server.bytesServed();
  // "继续" starts the run again, and the row goes on from its own state.
  server.setBehaviour("/big.flv", {});
  server.resetCounts();
  select(0);
  downloads->continueRow();
  ASSERT_TRUE(tickUntil([&] { return isFinished(0); }));
  EXPECT_EQ(fileOf("big"), big);
  EXPECT_LT(server.bytesServed(), static_cast<std::int64_t>(size) - 200000)
      << "fetched before the pause: " << servedWhilePaused;
}

// A paused row stays paused, with its state, across a restart; it is not started
// until "继续".
TEST_F(RowControlTest, PausedRowIsKeptAcrossARestart) {
  const std::size_t size = 3 << 20;
  auto big = serve("big.flv", size, 43);
  serve("other.flv", 1 << 20, 44);
  throttle("big.flv", 2 << 20);
  throttle("other.flv", 256 << 10);  // still running when the window closes
  enqueue("big", "big.flv");
  enqueue("other", "other.flv");
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return run().doneBytes > 300000; }));
  select(0);
  downloads->pauseRow();
  // The other row is under way, with a size its state can record.
  ASSERT_TRUE(tickUntil(
      [&] { return run().currentRow == 1 && run().totalBytes > 0 && run().doneBytes > 100000; }));
  unfinished->saveOnExit();
  restartManager();
  unfinished->restore();
  ASSERT_EQ(controls.itemCount(kList), 2);
  EXPECT_EQ(manager->rows().status(0), RowStatus::paused);
  // The restored rows show what their kept states record: the size, and how far
  // each got (the paused row's own state, the running row's the stop kept).
  EXPECT_EQ(controls.cell(kList, 0, 2), "3MB");
  EXPECT_EQ(controls.cell(kList, 1, 2), "1MB");
  EXPECT_TRUE(progress(0).starts_with(cp936("已暂停 "))) << progress(0);
  EXPECT_TRUE(progress(1).starts_with(cp936("等待 "))) << progress(1);
  EXPECT_GT(controls.cellValue(kList, 0, 3), 0);
  EXPECT_GT(controls.cellValue(kList, 1, 3), 0);
  server.setBehaviour("/big.flv", {});
  server.setBehaviour("/other.flv", {});
  server.resetCounts();
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
  EXPECT_TRUE(isFinished(1));
  EXPECT_EQ(manager->rows().status(0), RowStatus::paused);
  EXPECT_EQ(server.requestCount("/big.flv"), 0);
  server.resetCounts();
  select(0);
  downloads->continueRow();
  ASSERT_TRUE(tickUntil([&] { return isFinished(0); }));
  EXPECT_EQ(fileOf("big"), big);
  EXPECT_LT(server.bytesServed(), static_cast<std::int64_t>(size) - 200000);
}

// Pausing the row the run had left stops the run: no completion box, exit or
// power-off follows from a pause, and "继续" starts it again.
TEST_F(RowControlTest, PausingTheLastRowStopsTheRunWithoutItsCompletion) {
  auto content = serve("only.flv", 3 << 20, 52);
  throttle("only.flv", 2 << 20);
  serve("done.flv", 1000, 53);
  controls.check(Control::选择框1, true);  // 下载完成后关机
  controls.check(Control::选择框2, true);  // 下载完成后退出
  enqueue("done", "done.flv");
  enqueue("only", "only.flv");
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return run().currentRow == 1 && run().doneBytes > 100000; }));
  select(1);
  downloads->pauseRow();
  EXPECT_EQ(system.shutDowns, 0);
  EXPECT_EQ(system.programEnds, 0);
  EXPECT_EQ(system.notifications, 0);
  EXPECT_TRUE(controls.messageBoxes().empty());
  EXPECT_EQ(controls.status(), cp936("下载已停止"));
  EXPECT_EQ(controls.timerPeriod(), 0);
  EXPECT_EQ(controls.text(Control::标签8), "");
  server.setBehaviour("/only.flv", {});
  downloads->continueRow();
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
  EXPECT_EQ(fileOf("only"), content);
  EXPECT_EQ(system.programEnds, 1);  // a run that ends by its rows completes as ticked
}

// The actions act only where they mean something: pausing a finished row, going
// on with a row that is not paused or trying again a row that did not fail
// changes nothing, and no selection does nothing.
TEST_F(RowControlTest, ActionsOnRowsTheyDoNotFitChangeNothing) {
  addRow("done", "http://127.0.0.1:1/a.flv", "100%");
  addRow("waiting", "http://127.0.0.1:1/b.flv");
  // No run is active: an action that started one would be seen.
  const struct {
    const char* name;
    int row;
    std::function<void()> act;
  } cases[] = {
      {"pause a finished row", 0, [this] { downloads->pauseRow(); }},
      {"continue a finished row", 0, [this] { downloads->continueRow(); }},
      {"retry a finished row", 0, [this] { downloads->retryRow(); }},
      {"continue a waiting row", 1, [this] { downloads->continueRow(); }},
      {"retry a waiting row", 1, [this] { downloads->retryRow(); }},
      {"pause without a selection", -1, [this] { downloads->pauseRow(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    select(c.row);
    c.act();
    EXPECT_TRUE(isFinished(0));
    EXPECT_EQ(manager->rows().status(1), RowStatus::waiting);
    EXPECT_FALSE(downloader().holdsTask());
  }
}

// "重试" on a failed row runs it next: before the rows waiting ahead of it when a
// task is running, and at once when none is.
TEST_F(RowControlTest, RetriedRowRunsNext) {
  auto fixed = serve("flaky.flv", 20000, 45);
  mvgrab::testing::Behaviour gone;
  gone.status = 404;
  server.setBehaviour("/flaky.flv", gone);
  enqueue("flaky", "flaky.flv");
  serve("a.flv", 20000, 46);
  shortRetries();
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return isFailed(0); }));
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
  // No run is active: the retried row starts at once.
  server.setBehaviour("/flaky.flv", {});
  select(0);
  downloads->retryRow();
  // Its start looks up its file off the window's thread, then its task runs.
  EXPECT_TRUE(manager->runActive());
  EXPECT_EQ(run().currentRow, 0);
  ASSERT_TRUE(tickUntil([&] { return isFinished(0); }));
  EXPECT_EQ(fileOf("flaky"), fixed);

  // While a task runs: the failed row goes before the waiting rows behind it.
  auto slow = serve("slow.flv", 2 << 20, 47);
  throttle("slow.flv", 1 << 20);
  serve("flaky2.flv", 20000, 48);
  server.setBehaviour("/flaky2.flv", gone);
  enqueue("flaky2", "flaky2.flv");  // row 1
  enqueue("slow", "slow.flv");      // row 2
  serve("later.flv", 2 << 20, 49);
  throttle("later.flv", 1 << 20);
  enqueue("later", "later.flv");  // row 3
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return isFailed(1) && run().currentRow == 2; }));
  server.setBehaviour("/flaky2.flv", {});
  select(1);
  downloads->retryRow();
  EXPECT_EQ(manager->rows().status(1), RowStatus::waiting);
  ASSERT_TRUE(tickUntil([&] { return isFinished(1); }));
  EXPECT_NE(manager->rows().status(3), RowStatus::finished) << "the retried row ran after row 3";
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
  EXPECT_EQ(fileOf("slow"), slow);
}

// The running row's 进度 tool tip shows its speed and time left, updated by the
// tick; the speed label is cleared when a run ends, whichever way it ends.
TEST_F(DownloadManagerTest, SpeedInTheToolTipAndTheLabelClearedAtTheEnd) {
  serve("s.flv", 3 << 20, 51);
  throttle("s.flv", 1 << 20);
  enqueue("s", "s.flv");
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] {
    return text::contains(controls.cellToolTip(kList, 0, 3), cp936("剩余：")) &&
           !text::contains(controls.cellToolTip(kList, 0, 3), "--");
  }));
  EXPECT_TRUE(text::contains(controls.cellToolTip(kList, 0, 3), cp936("速度：")));
  const struct {
    const char* name;
    std::function<void()> end;
  } endings[] = {
      {"all done", [] {}},
      {"failures", [this] { enqueue("gone", "gone.flv"); }},
      {"list emptied", [this] { queue->removeAllRows(); }},
  };
  mvgrab::testing::Behaviour gone;
  gone.status = 404;
  server.setFile("/gone.flv", mvgrab::testing::makeContent(10, 1));
  server.setBehaviour("/gone.flv", gone);
  shortRetries();
  server.setBehaviour("/s.flv", {});
  for (const auto& e : endings) {
    SCOPED_TRACE(e.name);
    if (controls.itemCount(kList) == 0 || isFinished(0)) {
      restartManager();
      shortRetries();
      enqueue("s", "s.flv");
      manager->startDownloading();
    }
    e.end();
    ASSERT_TRUE(
        tickUntil([&] { return controls.timerPeriod() == 0 && !downloader().holdsTask(); }));
    EXPECT_EQ(controls.text(Control::标签8), "") << text::cp936ToUtf8(controls.status());
  }
}

// Killed twice right after the partial file appears, the third start finishes the
// row with nothing left beside the finished file.
TEST_F(DownloadManagerTest, TwoKillsRightAfterTheFileAppearsLeaveNoPartialFile) {
  const std::size_t size = 2 << 20;
  auto content = serve("k.flv", size, 61);
  throttle("k.flv", 4 << 20);
  const Text title = cp936("[超清]晴天 官方版");
  addResult(Control::超级列表框2, cp936("超清"), title, server.url("/k.flv"));
  downloads->queueBatchResults();  // saves the list and starts the run
  const std::string file = manager->localPathOf(title);
  for (int kill = 0; kill < 2; ++kill) {
    SCOPED_TRACE(kill);
    ASSERT_TRUE(tickUntil(
        [&] { return downloader().holdsTask() && std::filesystem::exists(file + ".part"); }));
    restartManager();  // killed: only what was written stays
    downloads->windowCreated();
    ASSERT_EQ(controls.itemCount(kList), 1);
    downloads->startDownloading();
  }
  server.setBehaviour("/k.flv", {});
  ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));
  EXPECT_TRUE(isFinished(0));
  EXPECT_EQ(fileOf("[超清]晴天 官方版"), content);
  EXPECT_FALSE(std::filesystem::exists(file + ".part"));
  EXPECT_FALSE(std::filesystem::exists(file + ".flv"));
  EXPECT_FALSE(std::filesystem::exists(file + ".flv.part"));
}

TEST_F(DownloadManagerTest, TickShowsPositionAndEmptyList) {
  manager->progressTick();
  EXPECT_EQ(controls.statusHistory().front(), cp936("正在下载第1个项目,共0个项目"));
  EXPECT_EQ(controls.status(), cp936("下载项目不存在！"));
  // The run ends with the list: no speed is left beside "下载速度：".
  EXPECT_EQ(controls.text(Control::标签8), "");
}

TEST_F(DownloadManagerTest, StartWithAnEmptyListOnlyMakesTheFolder) {
  manager->startDownloading();
  EXPECT_TRUE(runPostedUntil([&] { return std::filesystem::is_directory(folder() + "/mv"); }));
  EXPECT_FALSE(manager->runActive());
  EXPECT_EQ(controls.timerPeriod(), 0);
}

}  // namespace
}  // namespace mvgrab::download
