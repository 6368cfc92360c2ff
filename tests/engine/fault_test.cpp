// Faults of the machine under the engine, made on demand by the fault shim this
// test links (see support/fault_shim.h): a disk whose sync fails, a file system
// without no-replace renames or hard links, a name lookup that never answers.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <optional>

#include "download_fixture.h"
#include "engine/file_placement.h"
#include "engine/target_file.h"
#include "support/fault_shim.h"

namespace mvgrab::engine {
namespace {

// Every case starts and ends with the calls working.
class FaultTest : public DownloadTest {
 protected:
  void TearDown() override {
    mvgrab_shim_fail_fdatasync(0);
    mvgrab_shim_fail_renameat2(0);
    mvgrab_shim_fail_link(0);
    mvgrab_shim_hang_lookups(0);
    DownloadTest::TearDown();
  }

  static std::int64_t countedBytes(const Bytes& state) {
    const StateReading reading = StateRecord::read(state);
    EXPECT_EQ(reading.error, StateError::none);
    std::int64_t done = 0;
    for (const RangeRecord& r : reading.state.ranges) done += r.done;
    return done;
  }
};

constexpr char kDiskWriteFailed[] = "disk write failed: ";

// A stop returns without syncing the file, on whichever thread it is asked: the
// sync is waited for by the first durableState(), which gives at least the state
// the stop gave.
// A task resumed from that state before then syncs the file before its first state.
TEST_F(FaultTest, AStopLeavesTheSyncToTheDurableState) {
  const FileBytes content = makeContent(4 << 20, 8);
  m_server.setFile("/stopped", content);
  m_server.setBehaviour("/stopped", {.bytesPerSecond = 1 << 20});
  const std::string target = path("stopped.flv");
  Recorder recorder;
  Download download;
  ASSERT_TRUE(download.beginTask(param(m_server.url("/stopped"), target, 1), recorder.observer()));
  ASSERT_TRUE(waitForBytes(download, 256 << 10));

  mvgrab_shim_hold_fdatasync(1);
  std::future<Result<StoppedTask>> stopping =
      std::async(std::launch::async, [&] { return download.stopTask(); });
  const bool returned = stopping.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  mvgrab_shim_hold_fdatasync(0);
  ASSERT_TRUE(returned) << "the stop waited for fdatasync";
  Result<StoppedTask> stopped = stopping.get();
  ASSERT_TRUE(stopped);
  EXPECT_GT(countedBytes(stopped->state()), 0);
  // The durable state counts what the stop's did, and what was written after it.
  EXPECT_GE(countedBytes(stopped->durableState()), countedBytes(stopped->state()));

  // Resumed from the stop's state: the first state of the new task syncs the file
  // though the task has written nothing yet.
  ASSERT_TRUE(recorder.waitEnded(1));
  Recorder resumed;
  m_server.setBehaviour("/stopped", {.stallAfter = 0, .stallMs = 5000, .stallTimes = -1});
  ASSERT_TRUE(download.resumeFromState(param(m_server.url("/stopped"), target, 1), stopped->state(),
                                       resumed.observer()));
  const std::uint64_t syncs = TargetFile::syncCalls();
  Bytes state;
  ASSERT_TRUE(into(download.captureState(), state));
  EXPECT_GT(TargetFile::syncCalls(), syncs);
  EXPECT_GE(countedBytes(state), countedBytes(stopped->state()));
  download.release();
}

// A stop used to wait for the connections (up to the stop wait) and then for every
// write in progress: a connection held in its write to the disk held the caller,
// the window's thread, as long. The stop now returns while the write is still held,
// with a state that counts only bytes in the file; that state is made durable once
// the stopped task's connections are gone. A later start of the same file waits
// until then: two tasks never write one ".part".
TEST_F(FaultTest, AStopReturnsWhileAConnectionIsHeldInItsWrite) {
  const FileBytes content = makeContent(4 << 20, 9);
  m_server.setFile("/held", content);
  m_server.setBehaviour("/held", {.bytesPerSecond = 2 << 20});
  const std::string target = path("held.flv");
  TaskDescription how = param(m_server.url("/held"), target, 2);
  how.stopWaitMs = 60000;  // far beyond the wait below: a stop that waits is seen to
  Recorder recorder;
  Download download;
  ASSERT_TRUE(download.beginTask(how, recorder.observer()));
  ASSERT_TRUE(waitForBytes(download, 256 << 10));

  const int heldBefore = mvgrab_shim_held_pwrites();
  mvgrab_shim_hold_pwrite(1);
  const auto until = Clock::now() + kTaskLimit;
  while (mvgrab_shim_held_pwrites() == heldBefore && Clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GT(mvgrab_shim_held_pwrites(), heldBefore);

  std::future<Result<StoppedTask>> stopping =
      std::async(std::launch::async, [&] { return download.stopTask(); });
  const bool returned = stopping.wait_for(20s) == std::future_status::ready;
  std::optional<StoppedTask> stopped;
  std::future<Status> resuming;
  if (returned) {
    Result<StoppedTask> result = stopping.get();
    if (result) stopped = std::move(*result);
    // Asked while the stopped task's write is still held: it waits for that task.
    if (stopped) {
      resuming = std::async(std::launch::async, [&] {
        return download.resumeFromState(how, stopped->state(), recorder.observer());
      });
    }
  }
  mvgrab_shim_hold_pwrite(0);
  if (!returned) (void)stopping.get();  // ended by the end of the hold
  ASSERT_TRUE(returned) << "the stop waited for a connection's write";
  ASSERT_TRUE(stopped.has_value());
  ASSERT_TRUE(resuming.get());
  EXPECT_GE(countedBytes(stopped->durableState()), countedBytes(stopped->state()));

  ASSERT_TRUE(recorder.waitEnded(2));
  // Every report of the resumed task comes after the stopped task's end.
  bool firstEnded = false;
  for (const Recorder::Event& e : recorder.all()) {
    if (e.task == 1 && e.code == taskEnded) firstEnded = true;
    if (e.task == 2) {
      EXPECT_TRUE(firstEnded) << "the resumed task ran beside the stopped one";
    }
  }
  EXPECT_EQ(recorder.events(taskEnded).front().extra, taskStopped);
  EXPECT_EQ(recorder.outcome(), taskCompleted) << download.failureReason();
  EXPECT_EQ(readFile(target), content);
}

// A failed fdatasync used to be ignored: the file took its final name and the row
// showed 100% though the disk may not hold it.
TEST_F(FaultTest, AFailedSyncFailsTheTaskAndNothingIsRenamed) {
  const FileBytes content = makeContent(2 << 20, 3);
  m_server.setFile("/synced", content);
  mvgrab_shim_fail_fdatasync(EIO);
  Recorder recorder;
  Download download;
  const std::string target = path("synced.flv");
  ASSERT_TRUE(download.beginTask(param(m_server.url("/synced"), target, 2), recorder.observer()));
  ASSERT_TRUE(recorder.waitEnded(1));
  EXPECT_EQ(recorder.outcome(), taskFailed);
  EXPECT_EQ(download.failureReason().rfind(kDiskWriteFailed, 0), 0u) << download.failureReason();
  EXPECT_FALSE(fs::exists(target));
  Bytes state;
  ASSERT_TRUE(into(download.takeEndedTaskState(), state));
  EXPECT_EQ(countedBytes(state), 0);
}

// A state taken while the disk fails never counts the bytes whose sync failed; the
// task fails with the disk's cause. Nor does a later sync that succeeds make them count.
TEST_F(FaultTest, AStateTakenWhenTheSyncFailsCountsNothing) {
  const FileBytes content = makeContent(4 << 20, 4);
  m_server.setFile("/captured", content);
  m_server.setBehaviour("/captured", {.bytesPerSecond = 1 << 20});
  enum class Way { capture, halt, stopThenSync };
  for (const Way way : {Way::capture, Way::halt, Way::stopThenSync}) {
    const bool halt = way != Way::capture;
    SCOPED_TRACE(static_cast<int>(way));
    Recorder recorder;
    Download download;
    const std::string target = path(halt ? "halted.flv" : "captured.flv");
    ASSERT_TRUE(
        download.beginTask(param(m_server.url("/captured"), target, 1), recorder.observer()));
    ASSERT_TRUE(waitForBytes(download, 256 << 10));
    mvgrab_shim_fail_fdatasync(EIO);
    Bytes state;
    if (way == Way::stopThenSync) {
      // The stop itself syncs nothing; the state it gives for the disk does.
      Result<StoppedTask> stopped = download.stopTask();
      ASSERT_TRUE(stopped);
      EXPECT_GT(countedBytes(stopped->state()), 0);
      state = stopped->durableState();
    } else {
      ASSERT_TRUE(into(halt ? download.haltTask() : download.captureState(), state));
    }
    EXPECT_EQ(countedBytes(state), 0);
    mvgrab_shim_fail_fdatasync(0);
    if (!halt) {
      ASSERT_TRUE(recorder.waitEnded(1));
      EXPECT_EQ(recorder.outcome(), taskFailed);
      EXPECT_EQ(download.failureReason().rfind(kDiskWriteFailed, 0), 0u);
      ASSERT_TRUE(into(download.takeEndedTaskState(), state));
      EXPECT_EQ(countedBytes(state), 0);
    }
    ASSERT_TRUE(recorder.waitEnded(1));
    EXPECT_FALSE(fs::exists(target));
  }
}

// A file system without RENAME_NOREPLACE and without hard links (FUSE daemons
// without rename2, some 9p and shared folders): the finished file used to stay a
// ".part" with "folder not writable".
TEST_F(FaultTest, WithoutNoReplaceRenamesOrLinksTheFileIsPlacedAndNeverOverAnother) {
  mvgrab_shim_fail_renameat2(EINVAL);
  mvgrab_shim_fail_link(EPERM);

  const FileBytes content = makeContent(300 << 10, 5);
  m_server.setFile("/placed", content);
  {
    Recorder recorder;
    Download download;
    ASSERT_TRUE(download.beginTask(param(m_server.url("/placed"), path("placed.flv"), 2),
                                   recorder.observer()));
    ASSERT_TRUE(recorder.waitEnded(1));
    EXPECT_EQ(recorder.outcome(), taskCompleted) << download.failureReason();
    EXPECT_EQ(readFile(path("placed.flv")), content);
    EXPECT_FALSE(fs::exists(path("placed.flv.part")));
  }
  // The clash rule stays: the file found under the name is never replaced.
  const FileBytes other = makeContent(1000, 6);
  writeFile(path("taken.flv"), other);
  {
    Recorder recorder;
    recorder.clashAnswer = pickFreeName;
    Download download;
    ASSERT_TRUE(download.beginTask(param(m_server.url("/placed"), path("taken.flv"), 1),
                                   recorder.observer()));
    ASSERT_TRUE(recorder.waitEnded(1));
    EXPECT_EQ(recorder.outcome(), taskCompleted) << download.failureReason();
    EXPECT_EQ(recorder.events(nameClash).size(), 1u);
    EXPECT_EQ(readFile(path("taken.flv")), other);
    EXPECT_EQ(readFile(path("taken (1).flv")), content);
  }
  // The call itself, as the move of a version-1 partial file uses it too.
  writeFile(path("from"), other);
  writeFile(path("there"), content);
  EXPECT_EQ(renameWithoutReplacing(path("from"), path("there")), EEXIST);
  EXPECT_EQ(readFile(path("there")), content);
  EXPECT_EQ(readFile(path("from")), other);
  EXPECT_EQ(renameWithoutReplacing(path("from"), path("free")), 0);
  EXPECT_EQ(readFile(path("free")), other);
  EXPECT_FALSE(fs::exists(path("from")));
}

// Without no-replace renames the final name is reserved by an empty placeholder
// that the ".part" is renamed over. A crash between the two steps left the
// placeholder, and the next completion took the name as taken ("<name>.flv.flv").
// The placeholder is made with no permission at all, which no other program's
// empty file has: the next completion renames over that one, and over no other.
TEST_F(FaultTest, ALeftoverPlaceholderOfOursIsRenamedOverAndNoOtherEmptyFile) {
  mvgrab_shim_fail_renameat2(EINVAL);
  mvgrab_shim_fail_link(EPERM);
  const FileBytes content = makeContent(300 << 10, 7);
  m_server.setFile("/left", content);
  auto emptyFile = [](const std::string& at, mode_t mode) {
    const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0);
    ::fchmod(fd, mode);
    ::close(fd);
  };
  const struct {
    const char* name;
    mode_t mode;
    bool ours;
  } cases[] = {{"our placeholder, left by a crash", 0, true},
               {"an empty file of another program", 0644, false},
               {"an empty file without write permission", 0444, false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = path("left" + std::to_string(++n) + ".flv");
    emptyFile(target, c.mode);
    Recorder recorder;
    Download download;
    recorder.download = &download;
    ASSERT_TRUE(download.beginTask(param(m_server.url("/left"), target, 2), recorder.observer()));
    ASSERT_TRUE(recorder.waitEnded(1));
    EXPECT_EQ(recorder.outcome(), taskCompleted) << download.failureReason();
    EXPECT_FALSE(fs::exists(target + ".part"));
    if (c.ours) {
      EXPECT_TRUE(recorder.events(nameClash).empty());
      EXPECT_EQ(readFile(target), content);
      EXPECT_FALSE(fs::exists(target + ".flv"));
    } else {
      EXPECT_EQ(recorder.events(nameClash).size(), 1u);
      EXPECT_EQ(fs::file_size(target), 0u) << "an empty file not ours was replaced";
      EXPECT_EQ(readFile(target + ".flv"), content);
    }
  }
  // The call itself.
  writeFile(path("from"), content);
  emptyFile(path("ours"), 0);
  EXPECT_EQ(renameWithoutReplacing(path("from"), path("ours")), 0);
  EXPECT_EQ(readFile(path("ours")), content);
  writeFile(path("from"), content);
  emptyFile(path("theirs"), 0600);
  EXPECT_EQ(renameWithoutReplacing(path("from"), path("theirs")), EEXIST);
  EXPECT_EQ(fs::file_size(path("theirs")), 0u);
}

// libcurl's threaded lookup is waited for when its handle goes, unless the handle
// says otherwise: release() used to wait as long as the lookup took.
TEST_F(FaultTest, ALookupThatNeverAnswersDoesNotHoldUpRelease) {
  mvgrab_shim_hang_lookups(1);
  Recorder recorder;
  auto download = std::make_shared<Download>();
  TaskDescription p = param("http://lookup-never-answers.example/film.flv", path("never.flv"), 1);
  ASSERT_TRUE(download->beginTask(p, recorder.observer()));
  const auto until = Clock::now() + kTaskLimit;
  while (mvgrab_shim_hung_lookups() == 0 && Clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_GT(mvgrab_shim_hung_lookups(), 0);

  auto released = std::async(std::launch::async, [download] { download->release(); });
  // The stop wait (1 s) and a margin for a busy machine.
  const bool inTime =
      released.wait_for(std::chrono::milliseconds(p.stopWaitMs) + 3s) == std::future_status::ready;
  mvgrab_shim_hang_lookups(0);  // lets a waiting release() end before the test does
  released.wait();
  EXPECT_TRUE(inTime);
}

}  // namespace
}  // namespace mvgrab::engine
