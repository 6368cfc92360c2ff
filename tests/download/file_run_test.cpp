// The run of one file that both front ends use (FileRun): mvgrab-cli drives it
// with runFile, the window with its queue. One table of what stands on disk, what
// the record beside it says and what the server answers, each row run through both
// drivers, which must end alike: the same outcome, the same bytes in the file and
// nothing of ours left beside it. And a server that only drips ends the run with the
// lowest speed's cause.

#include "download/file_run.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "base/clock.h"
#include "base/result.h"
#include "download/download_fixture.h"
#include "download/file_job.h"
#include "download/local_path.h"
#include "support/test_http_server.h"
#include "text/encoding.h"

namespace mvgrab::download {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using mvgrab::testing::FileBytes;
using mvgrab::testing::makeContent;

// Every report from the run is dropped, so these tests judge only the outcome that runFile returns
// and what stands on disk.
class QuietView : public FileRunView {
 public:
  void started(bool, std::int64_t) override {}
  void recordRefused(const std::string&) override {}
  void recordNotKept(const std::string&) override {}
  void progress(std::int64_t, std::int64_t, std::int64_t) override {}
};

// The server sends one byte a second against a lowest speed of 1024 bytes over 60 seconds. The
// stepper moves the manual clock one second every 5 ms, so the 60 seconds of task time pass in
// about 300 ms of real time. The hour-long receive timeout keeps silence from ending the tries
// first.
TEST(FileRunTest, ADrippingServerEndsTheRunWithSpeedTooLow) {
  // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the name of the folder it
  // made.
  char pattern[] = "/tmp/mvgrab-file-run-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  mvgrab::testing::TestHttpServer server;
  server.setFile("/drip.flv", mvgrab::testing::makeContent(64 << 10, 1));
  server.setBehaviour("/drip.flv", {.bytesPerSecond = 1});

  ManualClock clock;
  engine::TaskDescription how;
  how.address = server.url("/drip.flv");
  how.targetPath = folder + "/drip.flv";
  how.connections = 1;
  how.lowestBytesPerSecond = 1024;
  how.lowestSpeedSeconds = 60;
  how.receiveTimeoutMs = 3600 * 1000;  // the lowest speed ends the tries, not silence
  how.clock = &clock;
  std::atomic<bool> ended{false};
  std::atomic<bool> interruption{false};
  // The stepper takes at most 3600 steps of 5 ms, about 18 s of real time, before it interrupts a
  // run that has not ended.
  std::thread stepper([&] {
    // A second of the task's time every few milliseconds, for at most an hour of it;
    // a run still going then is interrupted.
    for (int step = 0; step < 3600 && !ended.load(); ++step) {
      clock.advance(1s);
      std::this_thread::sleep_for(5ms);
    }
    interruption = true;
  });
  QuietView view;
  const FileOutcome outcome = runFile(how, view, interruption);
  // This is set before the join so that the stepper's loop stops at its next check. Without it the
  // join would wait out every remaining step.
  ended = true;
  stepper.join();
  EXPECT_EQ(outcome.end, FileEnd::failed);
  EXPECT_EQ(outcome.cause.cause(), Cause::speedTooLow);
  // The Chinese wording of the cause is checked as well as the cause code.
  EXPECT_EQ(outcome.cause.words(Language::chinese), "速度过低");
  std::filesystem::remove_all(folder);
}

// --- one file through both front ends ---

constexpr std::size_t kSize = 3 << 20;
constexpr const char* kPage = "http://page.example/video/77";
constexpr int kQuality = 2;

enum class OnDisk { nothing, sameFile, otherFile };
enum class Record { none, cliStopped, windowStopped, earlierAddress, anotherFile };
enum class Answer { sameBytes, expiredThenRenewed, nameTakenAtTheEnd };

// One row of the table: what prepare builds (the standing file, the record, the server's answer)
// and what check then expects of both drivers.
struct Case {
  const char* name;
  OnDisk disk;
  Record record;
  Answer answer;
  FileEnd end;
  bool inClashName;     // the file ends as "<title>.flv.flv" (the clash name)
  bool resumed;         // fewer bytes than the file's were served for it
  bool leaveTemporary;  // a killed write of the record left a temporary beside it
};

// Both drivers' results.
struct Ended {
  FileEnd end = FileEnd::failed;
  std::string path;
  std::string cause;
};

class OneFileBothFrontEndsTest : public testing::DownloadFixture {
 protected:
  // Both contents are kSize bytes made from different seeds, so a standing file of the wrong bytes
  // has the right length and only its content tells it apart. /renewed.flv and /earlier.flv serve
  // the same bytes as /file.flv, and /expired.flv answers 403 to every request.
  OneFileBothFrontEndsTest() {
    m_content = makeContent(kSize, 31);
    m_other = makeContent(kSize, 32);
    server.setFile("/file.flv", m_content);
    server.setFile("/renewed.flv", m_content);
    server.setFile("/earlier.flv", m_content);
    server.setFile("/other.flv", m_other);
    server.setFile("/expired.flv", m_content);
    server.setBehaviour("/expired.flv", {.status = 403});
    m_mv = folder() + "/mv";
    fs::create_directories(m_mv);
    m_title = fullPathOf(localPathOfTitle(m_mv, text::cp936("一个文件")));
  }

  // Each case targets the same title path with two connections. The page and quality match the
  // {kPage, kQuality} the window's rows are given, so both drivers describe the same file.
  engine::TaskDescription how(const std::string& path) const {
    engine::TaskDescription how;
    how.address = server.url(path);
    how.targetPath = m_title;
    how.connections = 2;
    how.pageAddress = kPage;
    how.quality = kQuality;
    return how;
  }
  // Whatever source is asked about, the renewal names /renewed.flv, which serves the expected
  // bytes.
  Resolve renewal() {
    return [this](const resolver::FileSource&, const std::atomic<bool>*) -> Result<Text> {
      return Text(server.url("/renewed.flv"));
    };
  }

  // The mv folder is emptied before each driver's run, so each run starts only from what prepare
  // builds.
  void clearFolder() {
    for (const auto& entry : fs::directory_iterator(m_mv)) fs::remove_all(entry.path());
  }
  static void write(const std::string& path, const FileBytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  static FileBytes read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return FileBytes(std::istreambuf_iterator<char>(in), {});
  }
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_mv)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // mvgrab-cli's run of `path` stopped once its record counts some bytes.
  void stopCliRunOf(const std::string& path) {
    // At 1 MiB a second the 3 MiB file takes about three seconds, so the stop lands before the
    // end. The wait ends once the record exists and the .part holds bytes, or after 30 s.
    server.setBehaviour(path, {.bytesPerSecond = 1 << 20});
    std::atomic<bool> interruption{false};
    QuietView view;
    FileOutcome outcome;
    std::thread run([&] { outcome = runFile(how(path), view, interruption, renewal()); });
    const std::string record = recordPathOf(m_title);
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < limit &&
           (!fs::exists(record) || fs::file_size(partPathOf(m_title)) == 0)) {
      std::this_thread::sleep_for(10ms);
    }
    interruption = true;
    run.join();
    // The throttle is lifted so that the later run under test is served at full speed.
    server.setBehaviour(path, {});
    ASSERT_EQ(outcome.end, FileEnd::stopped);
    ASSERT_TRUE(fs::exists(record));
  }
  // The window's run of `path` stopped by 停止下载 with some bytes done.
  void stopWindowRunOf(const std::string& path) {
    server.setBehaviour(path, {.bytesPerSecond = 1 << 20});
    manager->addRow(text::cp936("一个文件"), server.url(path), {kPage, kQuality});
    manager->startDownloading();
    // More than 200000 bytes done makes sure the stopped row's record counts some bytes.
    ASSERT_TRUE(tickUntil([&] { return run().doneBytes > 200000; }));
    manager->stopDownloading();
    restartManager();
    waitForStopOf(m_title);  // the stopped task's state is in its record
    server.setBehaviour(path, {});
    ASSERT_TRUE(fs::exists(recordPathOf(m_title)));
  }

  // Each record case runs a real download and stops it, so the record on disk is one the download
  // code itself wrote. The served-byte counts are reset last, so check sees only the bytes of the
  // driver's own run.
  void prepare(const Case& c) {
    clearFolder();
    restartManager();
    switch (c.disk) {
      case OnDisk::nothing:
        break;
      case OnDisk::sameFile:
        write(m_title, m_content);
        break;
      case OnDisk::otherFile:
        write(m_title, m_other);
        break;
    }
    switch (c.record) {
      case Record::none:
        break;
      case Record::cliStopped:
        stopCliRunOf("/file.flv");
        break;
      case Record::windowStopped:
        stopWindowRunOf("/file.flv");
        break;
      case Record::earlierAddress:
        stopCliRunOf("/earlier.flv");
        break;
      case Record::anotherFile: {
        // Another file's record under the same name: same page, another address and
        // other bytes behind it.
        engine::TaskDescription other = how("/other.flv");
        other.pageAddress = "http://page.example/video/78";
        server.setBehaviour("/other.flv", {.bytesPerSecond = 1 << 20});
        std::atomic<bool> interruption{false};
        QuietView view;
        std::thread run([&] { (void)runFile(other, view, interruption, renewal()); });
        const auto limit = std::chrono::steady_clock::now() + 30s;
        // Only the record's appearance is awaited here; the other file's bytes in the .part need
        // not have arrived.
        while (std::chrono::steady_clock::now() < limit && !fs::exists(recordPathOf(m_title))) {
          std::this_thread::sleep_for(10ms);
        }
        interruption = true;
        run.join();
        server.setBehaviour("/other.flv", {});
        break;
      }
    }
    // The stray temporary is named like one a record is written through. Check later requires the
    // folder to hold nothing but the file, so the run has to clear it away.
    if (c.leaveTemporary) write(recordPathOf(m_title) + ".Ab12Cd", {1, 2, 3});
    server.resetCounts();
  }

  // The expired case starts at /expired.flv, whose 403 can be got past only through the renewal to
  // /renewed.flv.
  std::string addressOf(const Case& c) const {
    return c.answer == Answer::expiredThenRenewed ? "/expired.flv" : "/file.flv";
  }

  // Watches for the ".part" and puts a file under the title meanwhile.
  std::thread takeTheNameWhenThePartAppears(std::atomic<bool>& done) {
    server.setBehaviour("/file.flv", {.bytesPerSecond = 1 << 20});
    return std::thread([this, &done] {
      while (!done.load() && !fs::exists(partPathOf(m_title))) std::this_thread::sleep_for(2ms);
      if (!done.load()) write(m_title, m_other);
      server.setBehaviour("/file.flv", {});
    });
  }

  Ended throughCli(const Case& c) {
    std::atomic<bool> interruption{false};
    std::atomic<bool> done{false};
    std::thread taker;
    if (c.answer == Answer::nameTakenAtTheEnd) taker = takeTheNameWhenThePartAppears(done);
    QuietView view;
    // runFile runs on this thread; done is set only after it returns, so the taker stops waiting
    // for a .part that will not come.
    const FileOutcome outcome = runFile(how(addressOf(c)), view, interruption, renewal());
    done = true;
    if (taker.joinable()) taker.join();
    return {outcome.end, outcome.path, outcome.cause.reason()};
  }

  Ended throughWindow(const Case& c) {
    renewalResolve(renewal());
    std::atomic<bool> done{false};
    std::thread taker;
    if (c.answer == Answer::nameTakenAtTheEnd) taker = takeTheNameWhenThePartAppears(done);
    manager->addRow(text::cp936("一个文件"), server.url(addressOf(c)), {kPage, kQuality});
    manager->startDownloading();
    // The row is watched until it finishes or fails; a row left in any other state makes ended
    // false and fails the expectation below.
    const bool ended = tickUntil([&] {
      return manager->rows().is(0, RowStatus::finished) || manager->rows().is(0, RowStatus::failed);
    });
    done = true;
    if (taker.joinable()) taker.join();
    EXPECT_TRUE(ended);
    Ended out;
    const DownloadRow& row = manager->rows()[0];
    // The row's status has no value of its own for a file already there. A finished row with
    // alreadyThere set maps to FileEnd::alreadyThere; any other row that did not fail maps to
    // finished.
    out.end = row.status == RowStatus::failed ? FileEnd::failed
              : row.alreadyThere              ? FileEnd::alreadyThere
                                              : FileEnd::finished;
    out.path = row.file;
    out.cause = row.cause.reason();
    restartManager();  // the window's disk work is done
    return out;
  }

  void check(const Case& c, const Ended& ended, const char* frontEnd) {
    SCOPED_TRACE(frontEnd);
    ASSERT_EQ(ended.end, c.end) << ended.cause;
    // A clash leaves the file under the title with ".flv" added again. For example, "一个文件.flv"
    // ends as "一个文件.flv.flv".
    const std::string expected = c.inClashName ? m_title + ".flv" : m_title;
    EXPECT_EQ(ended.path, expected);
    EXPECT_TRUE(read(expected) == m_content) << "not the server's bytes";
    // When other bytes stood under the title, or were put there mid-run, they must be the same
    // bytes afterwards.
    if (c.disk == OnDisk::otherFile || c.answer == Answer::nameTakenAtTheEnd) {
      EXPECT_TRUE(read(m_title) == m_other) << "the standing file was touched";
    }
    std::set<std::string> left = entries();
    left.erase(fileNameOf(m_title));
    left.erase(fileNameOf(expected));
    // The message is streamed only when the expectation fails, so left.begin() is dereferenced
    // only when left holds a name.
    EXPECT_TRUE(left.empty()) << "left beside it: " << *left.begin();
    const std::int64_t served = server.bytesServed();
    // An existing file is proved with fewer than a quarter of the file's 3 MiB, that is under
    // 786432 bytes. A resume must fetch under 97 %, that is under 3051356 bytes. Any other case
    // fetches at least the whole file.
    if (c.end == FileEnd::alreadyThere) {
      EXPECT_LT(served, static_cast<std::int64_t>(kSize) / 4);
    } else if (c.resumed) {
      EXPECT_LT(served, static_cast<std::int64_t>(kSize) * 97 / 100) << "fetched again";
    } else {
      EXPECT_GE(served, static_cast<std::int64_t>(kSize));
    }
  }

  mvgrab::testing::TestHttpServer server;
  FileBytes m_content, m_other;
  std::string m_mv, m_title;
};

// Each case is prepared afresh for each driver, because a run changes the folder.
TEST_F(OneFileBothFrontEndsTest, EachCaseEndsAlikeInBothFrontEnds) {
  const Case cases[] = {
      {"nothing there", OnDisk::nothing, Record::none, Answer::sameBytes, FileEnd::finished, false,
       false, true},
      {"the same file stands", OnDisk::sameFile, Record::none, Answer::sameBytes,
       FileEnd::alreadyThere, false, false, true},
      {"another file stands", OnDisk::otherFile, Record::none, Answer::sameBytes, FileEnd::finished,
       true, false, false},
      {"mvgrab-cli's record", OnDisk::nothing, Record::cliStopped, Answer::sameBytes,
       FileEnd::finished, false, true, false},
      {"the window's record", OnDisk::nothing, Record::windowStopped, Answer::sameBytes,
       FileEnd::finished, false, true, true},
      {"an earlier address's record", OnDisk::nothing, Record::earlierAddress, Answer::sameBytes,
       FileEnd::finished, false, true, false},
      {"another file's record", OnDisk::nothing, Record::anotherFile, Answer::sameBytes,
       FileEnd::finished, false, false, false},
      {"403, then renewed", OnDisk::nothing, Record::none, Answer::expiredThenRenewed,
       FileEnd::finished, false, false, false},
      {"a record, 403, then renewed", OnDisk::nothing, Record::cliStopped,
       Answer::expiredThenRenewed, FileEnd::finished, false, true, false},
      {"name taken at the end", OnDisk::nothing, Record::none, Answer::nameTakenAtTheEnd,
       FileEnd::finished, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(c);
    // An ASSERT inside a helper returns only from that helper, so a fatal failure in prepare is
    // caught here and the test returns before a driver runs on a broken setup.
    if (::testing::Test::HasFatalFailure()) return;
    check(c, throughCli(c), "mvgrab-cli");
    prepare(c);
    if (::testing::Test::HasFatalFailure()) return;
    check(c, throughWindow(c), "window");
  }
}

}  // namespace
}  // namespace mvgrab::download
