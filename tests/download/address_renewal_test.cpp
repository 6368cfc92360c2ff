// An expired file address resolved again from its page: which failures say so, the
// bound of one renewal per row a minute, and the file going on (or starting afresh
// when the file behind the new address is another) in the run both front ends
// share (runFile) and in the window's run, against the fake site whose file
// addresses expire on demand.

#include "download/address_renewal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "download/download_queue.h"
#include "download/failure_texts.h"
#include "download/file_job.h"
#include "download/file_run.h"
#include "download_fixture.h"
#include "engine/state_record.h"
#include "resolver/video_resolution.h"
#include "support/fake_site.h"
#include "support/file_answer.h"
#include "text/encoding.h"

namespace mvgrab::download {
namespace {

using namespace std::chrono_literals;
using mvgrab::testing::FakeSite;
using text::cp936;
namespace fs = std::filesystem;

std::string contentOf(std::size_t size, std::uint32_t seed) {
  const mvgrab::testing::FileBytes bytes = mvgrab::testing::makeContent(size, seed);
  return {bytes.begin(), bytes.end()};
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(AddressRenewalTest, OnlyTheAnswersOfAnAddressThatNoLongerWorksCallForARenewal) {
  struct Case {
    Status reason;
    bool expired;
  };
  const Case cases[] = {
      {{Cause::httpStatus, "401"}, true},
      {{Cause::httpStatus, "403"}, true},
      {{Cause::httpStatus, "404"}, true},
      {{Cause::httpStatus, "410"}, true},
      {{Cause::unexpectedAnswer, "HTTP/1.1 416 Range Not Satisfiable"}, true},
      {{Cause::httpStatus, "400"}, false},
      {{Cause::httpStatus, "500"}, false},
      {{Cause::httpStatus, "4030"}, false},
      {{Cause::timedOut}, false},
      {{Cause::diskFull}, false},
      {{Cause::keepsChanging}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason.reason());
    EXPECT_EQ(addressExpired(c.reason), c.expired);
  }
}

TEST(AddressRenewalTest, BothCausesOfASecondFailureInOneTextEntry) {
  EXPECT_EQ(failureText(failedAfterRenewal({Cause::httpStatus, "404"})),
            cp936("地址已失效，重新解析后：HTTP 404"));
  EXPECT_EQ(failureText(failedAfterRenewal(Cause::timedOut)),
            cp936("地址已失效，重新解析后：超时"));
  EXPECT_EQ(failureText(failedAfterRenewal(Cause::qualityGone)),
            cp936("地址已失效，重新解析后：页面上已没有这个清晰度"));
  EXPECT_EQ(failedAfterRenewal({Cause::httpStatus, "404"}).reason(),
            "address expired; resolved again: HTTP 404");
}

TEST(AddressRenewalTest, AtMostOneRenewalPerRowAMinuteOnTheClockGiven) {
  ManualClock clock;
  RenewalBudget budget(clock);
  EXPECT_TRUE(budget.take("a"));
  EXPECT_FALSE(budget.take("a"));
  EXPECT_TRUE(budget.take("b")) << "each row has its own minute";
  clock.advance(59s);
  EXPECT_FALSE(budget.take("a"));
  clock.advance(1s);
  EXPECT_TRUE(budget.take("a"));
  EXPECT_FALSE(budget.take("a"));
}

// The records of the site's video 4001 (one quality, "he"), in a folder of the test's.
class RenewalSite : public ::testing::Test {
 protected:
  static constexpr std::size_t kSize = 4 << 20;
  static constexpr const char* kId = "4001";

  RenewalSite() {
    std::string pattern = (fs::temp_directory_path() / "mvgrab-renew-XXXXXX").string();
    m_folder = ::mkdtemp(pattern.data());
    site.useForResolver();
    site.addVideo(kId, "续传", {{"he", m_first}});
  }
  ~RenewalSite() override { fs::remove_all(m_folder); }

  const std::string& folder() const { return m_folder; }
  resolver::FileSource source() const {
    return {resolver::videoPageOf(kId), resolver::qualityNumberOf("he")};
  }

  FakeSite site;
  const std::string m_first = contentOf(kSize, 41);
  const std::string m_second = contentOf(kSize, 42);  // the file replaced, same size

 private:
  std::string m_folder;
};

// What runFile tells its front end.
class RecordingView : public FileRunView {
 public:
  void started(bool resumed, std::int64_t done) override {
    this->resumed = resumed;
    startedAt = done;
  }
  void recordRefused(const std::string& why) override { refused = why; }
  void recordNotKept(const std::string&) override {}
  void progress(std::int64_t, std::int64_t, std::int64_t) override {}
  void addressRenewed(const std::string& address) override { renewedTo = address; }

  bool resumed = false;
  std::int64_t startedAt = -1;
  std::string refused;
  std::string renewedTo;
};

class RunFileRenewalTest : public RenewalSite {
 protected:
  engine::TaskDescription how(const std::string& address) const {
    engine::TaskDescription how;
    how.address = address;
    how.targetPath = folder() + "/[超清]续传.flv";
    how.pageAddress = source().pageAddress;
    how.quality = source().quality;
    return how;
  }
  // Runs the file from the current address until 40% of it has come, then
  // interrupts it, as mvgrab-cli's interruption does; the bytes served until then.
  std::int64_t stopAtFortyPercent() {
    site.setFileRate(1 << 20);
    std::atomic<bool> interruption{false};
    RecordingView view;
    FileOutcome outcome;
    std::thread run([&] { outcome = runFile(how(site.fileUrl(kId, "he")), view, interruption); });
    const bool reached = waitFor(
        [&] { return site.bytesServed() >= static_cast<std::int64_t>(kSize * 4 / 10); }, 30s);
    interruption = true;
    run.join();
    EXPECT_TRUE(reached);
    EXPECT_EQ(outcome.end, FileEnd::stopped);
    site.setFileRate(0);
    return site.bytesServed();
  }
  const std::atomic<bool> m_noInterruption{false};
};

TEST_F(RunFileRenewalTest, AnExpiredAddressIsResolvedAgainOnceAndTheFileGoesOnFromItsRecord) {
  const std::string expired = site.fileUrl(kId, "he");
  const std::int64_t servedBefore = stopAtFortyPercent();
  site.expireFileAddresses(kId);
  site.clearRequests();
  RecordingView view;
  const FileOutcome outcome = runFile(how(expired), view, m_noInterruption);
  ASSERT_EQ(outcome.end, FileEnd::finished) << outcome.cause.reason();
  EXPECT_EQ(readFile(outcome.path), m_first);
  EXPECT_EQ(view.renewedTo, site.fileUrl(kId, "he"));
  EXPECT_NE(view.renewedTo, expired);
  EXPECT_TRUE(view.resumed);
  EXPECT_EQ(site.requestCount("/insite/get-video-info"), 1);
  const double again =
      static_cast<double>(servedBefore + site.bytesServed() - static_cast<std::int64_t>(kSize)) /
      kSize;
  std::printf("runFile: fetched again after the renewal: %.2f%% of the file\n", again * 100);
  RecordProperty("fetchedAgainPercent", std::to_string(again * 100));
  EXPECT_LE(again, 0.10);
}

// Each answer of an address that no longer works to a file stopped part way: the
// page is asked once more and the file ends whole.
TEST_F(RunFileRenewalTest, EveryAnswerOfAnExpiredAddressEndsInARenewal) {
  for (const int status : {401, 404, 410}) {
    SCOPED_TRACE(status);
    site.clearRequests();
    const std::string expired = site.fileUrl(kId, "he");
    stopAtFortyPercent();
    site.expireFileAddresses(kId, status);
    site.clearRequests();
    RecordingView view;
    const FileOutcome outcome = runFile(how(expired), view, m_noInterruption);
    ASSERT_EQ(outcome.end, FileEnd::finished) << outcome.cause.reason();
    EXPECT_EQ(readFile(outcome.path), m_first);
    EXPECT_EQ(view.renewedTo, site.fileUrl(kId, "he"));
    EXPECT_EQ(site.requestCount("/insite/get-video-info"), 1);
    fs::remove(outcome.path);
  }
}

// An expired address that answers the record's range with 416 and a page (as a
// CDN's error page does) is resolved again at once, not once the tries that may
// pass are given up: the expired address is asked once, and the file goes on
// from its record.
TEST_F(RunFileRenewalTest, A416ToTheRecordsRangeIsResolvedAgainAtOnce) {
  const std::string expired = site.fileUrl(kId, "he");
  const std::int64_t servedBefore = stopAtFortyPercent();
  site.expireFileAddresses(kId, 416);
  site.clearRequests();
  engine::TaskDescription renewing = how(expired);
  // Tries made again fail within a few seconds.
  renewing.retryFirstPauseMs = 100;
  renewing.giveUpAfterMs = 2000;
  RecordingView view;
  const FileOutcome outcome = runFile(renewing, view, m_noInterruption);
  ASSERT_EQ(outcome.end, FileEnd::finished) << outcome.cause.reason();
  EXPECT_EQ(readFile(outcome.path), m_first);
  EXPECT_EQ(view.renewedTo, site.fileUrl(kId, "he"));
  EXPECT_EQ(site.requestCount("/insite/get-video-info"), 1);
  const std::string expiredTarget =
      expired.substr(expired.find('/', std::string("http://").size()));
  int askedExpired = 0;
  for (const FakeSite::Request& request : site.requests()) {
    askedExpired += request.target == expiredTarget ? 1 : 0;
  }
  EXPECT_EQ(askedExpired, 1) << "the 416 was tried again";
  const double again =
      static_cast<double>(servedBefore + site.bytesServed() - static_cast<std::int64_t>(kSize)) /
      kSize;
  EXPECT_LE(again, 0.10);
}

TEST_F(RunFileRenewalTest, AnotherFileBehindTheNewAddressStartsFromZero) {
  const std::string expired = site.fileUrl(kId, "he");
  stopAtFortyPercent();
  site.expireFileAddresses(kId);
  site.replaceFile(kId, "he", m_second);
  site.clearRequests();
  RecordingView view;
  const FileOutcome outcome = runFile(how(expired), view, m_noInterruption);
  ASSERT_EQ(outcome.end, FileEnd::finished) << outcome.cause.reason();
  EXPECT_EQ(readFile(outcome.path), m_second);
  EXPECT_GE(site.bytesServed(), static_cast<std::int64_t>(kSize)) << "the new file came whole";
}

TEST_F(RunFileRenewalTest, ASecondFailureNamesBothCauses) {
  const std::string expired = site.fileUrl(kId, "he");
  stopAtFortyPercent();
  site.expireFileAddresses(kId);
  site.refuseFiles(kId, 404);
  int resolutions = 0;
  RecordingView view;
  const FileOutcome outcome =
      runFile(how(expired), view, m_noInterruption,
              [&](const resolver::FileSource& asked, const std::atomic<bool>* stop) {
                ++resolutions;
                EXPECT_EQ(asked, source());
                return resolver::resolveFileAgain(asked, stop);
              });
  EXPECT_EQ(outcome.end, FileEnd::failed);
  EXPECT_EQ(outcome.cause.reason(), "address expired; resolved again: HTTP 404");
  EXPECT_EQ(resolutions, 1);
  // The partial file and its record stay for a later run.
  EXPECT_TRUE(fs::exists(partPathOf(how(expired).targetPath)));
  EXPECT_TRUE(fs::exists(recordPathOf(how(expired).targetPath)));
}

TEST_F(RunFileRenewalTest, AFileWithoutItsPageIsNotResolvedAgain) {
  engine::TaskDescription plain = how(site.fileUrl(kId, "he"));
  plain.pageAddress.clear();
  site.expireFileAddresses(kId);
  int resolutions = 0;
  RecordingView view;
  const FileOutcome outcome =
      runFile(plain, view, m_noInterruption, [&](const resolver::FileSource&, const auto*) {
        ++resolutions;
        return Result<Text>(Status::failure(Cause::inItsOwnWords, "asked"));
      });
  EXPECT_EQ(outcome.end, FileEnd::failed);
  EXPECT_EQ(outcome.cause.reason(), "HTTP 403");
  EXPECT_EQ(resolutions, 0);
}

// The window's run: rows queued from the resolver's result list, stopped by 停止下载
// at 40%, their addresses expired, then 开始下载.
class WindowRenewalTest : public testing::DownloadFixture {
 protected:
  static constexpr std::size_t kSize = 4 << 20;
  static constexpr const char* kId = "4101";

  WindowRenewalTest() {
    site.useForResolver();
    site.addVideo(kId, "窗口续传", {{"he", m_first}});
    renewalClock(clock);
  }

  // The MV page resolved into 超级列表框1 and its row queued by 按钮3, as the
  // window does: the run starts.
  void queueFromThePage() {
    resolver::resolveVideo(
        resolver::ResolutionContext(controls, {}, nullptr, nullptr, nullptr, nullptr, &results()),
        kId, 1);
    ASSERT_EQ(controls.itemCount(Control::超级列表框1), 1);
    controls.check(Control::单选框4, true);
    queue->queueSingleResults();
    ASSERT_EQ(manager->rows().count(), 1);
  }
  std::int64_t stopAtFortyPercent() {
    site.setFileRate(1 << 20);
    queueFromThePage();
    EXPECT_TRUE(
        tickUntil([&] { return run().doneBytes >= static_cast<std::int64_t>(kSize * 4 / 10); }));
    manager->stopDownloading();
    unfinished->flush();
    site.setFileRate(0);
    return site.bytesServed();
  }
  Text progress() { return controls.cell(Control::超级列表框3, 0, 3); }
  std::string fileOfRow() { return readFile(manager->fileOfRow(0)); }

  FakeSite site;
  ManualClock clock;
  const std::string m_first = contentOf(kSize, 51);
};

TEST_F(WindowRenewalTest, AStoppedRowWhoseAddressExpiredGoesOnWithItsPagesNewAddress) {
  const std::int64_t servedBefore = stopAtFortyPercent();
  const Text expired = manager->rows()[0].address;
  site.expireFileAddresses(kId);
  site.clearRequests();
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return isFinished(0) || isFailed(0); })) << progress();
  ASSERT_TRUE(isFinished(0)) << manager->rows()[0].cause.reason();
  EXPECT_EQ(fileOfRow(), m_first);
  const Text renewed = site.fileUrl(kId, "he");
  EXPECT_NE(renewed, expired);
  EXPECT_EQ(manager->rows()[0].address, renewed);
  EXPECT_EQ(controls.cell(Control::超级列表框3, 0, 1), renewed) << "the row shows the new address";
  EXPECT_EQ(site.requestCount("/insite/get-video-info"), 1);
  const double again =
      static_cast<double>(servedBefore + site.bytesServed() - static_cast<std::int64_t>(kSize)) /
      kSize;
  std::printf("window: fetched again after the renewal: %.2f%% of the file\n", again * 100);
  RecordProperty("fetchedAgainPercent", std::to_string(again * 100));
  EXPECT_LE(again, 0.10);
}

// The same in the window's run: a row stopped part-way whose address now answers
// 416 with a page goes on with its page's new address at once.
TEST_F(WindowRenewalTest, A416ToTheRecordsRangeIsResolvedAgainAtOnce) {
  const std::int64_t servedBefore = stopAtFortyPercent();
  site.expireFileAddresses(kId, 416);
  site.clearRequests();
  // Tries made again would outlast the wait below.
  taskDefaults().giveUpAfterMs = 60000;
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return isFinished(0) || isFailed(0); })) << progress();
  ASSERT_TRUE(isFinished(0)) << manager->rows()[0].cause.reason();
  EXPECT_EQ(fileOfRow(), m_first);
  EXPECT_EQ(manager->rows()[0].address, site.fileUrl(kId, "he"));
  EXPECT_EQ(site.requestCount("/insite/get-video-info"), 1);
  const double again =
      static_cast<double>(servedBefore + site.bytesServed() - static_cast<std::int64_t>(kSize)) /
      kSize;
  EXPECT_LE(again, 0.10);
}

// 开始下载 while its only row's page is being resolved again, the run waiting for
// it (or stopped by 停止 meanwhile): the run waits for the renewal, and the row goes
// on with the new address and finishes.
class StartWhileRenewingTest : public WindowRenewalTest {
 protected:
  void startWhileRenewing(bool stopFirst) {
    // The renewal is held until the test lets it go.
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false, letGo = false;
    renewalResolve([&](const resolver::FileSource& source, const std::atomic<bool>* stop) {
      {
        std::unique_lock lock(mutex);
        asked = true;
        changed.wait_for(lock, 20s, [&] { return letGo || stop->load(); });
      }
      return resolver::resolveFileAgain(source, stop);
    });
    auto release = [&] {
      std::lock_guard lock(mutex);
      letGo = true;
      changed.notify_all();
    };
    stopAtFortyPercent();
    site.expireFileAddresses(kId);
    site.clearRequests();
    manager->startDownloading();
    const bool renewing = tickUntil([&] {
      std::lock_guard lock(mutex);
      return asked;
    });
    if (!renewing) release();
    ASSERT_TRUE(renewing) << progress();
    EXPECT_EQ(manager->machine().phase(), RunPhase::starting);

    if (stopFirst) manager->stopDownloading();
    manager->startDownloading();
    EXPECT_TRUE(manager->runActive()) << "the start left the run at rest";
    release();
    ASSERT_TRUE(tickUntil([&] { return isFinished(0) || isFailed(0) || !manager->runActive(); }))
        << progress();
    ASSERT_TRUE(isFinished(0)) << progress();
    EXPECT_EQ(fileOfRow(), m_first);
    EXPECT_EQ(manager->rows()[0].address, site.fileUrl(kId, "he"));
    EXPECT_EQ(controls.status(), cp936("下载项目已完成！"));
    EXPECT_EQ(site.requestCount("/insite/get-video-info"), 1);
  }
};

TEST_F(StartWhileRenewingTest, AStartWhileTheRunWaitsForTheRenewal) { startWhileRenewing(false); }

TEST_F(StartWhileRenewingTest, AStartAfterAStopWhileTheRenewalRuns) { startWhileRenewing(true); }

TEST_F(WindowRenewalTest, AnotherFileBehindTheNewAddressStartsFromZero) {
  stopAtFortyPercent();
  const std::string second = contentOf(kSize, 52);
  site.expireFileAddresses(kId);
  site.replaceFile(kId, "he", second);
  site.clearRequests();
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return isFinished(0) || isFailed(0); })) << progress();
  ASSERT_TRUE(isFinished(0)) << manager->rows()[0].cause.reason();
  EXPECT_EQ(fileOfRow(), second);
  EXPECT_GE(site.bytesServed(), static_cast<std::int64_t>(kSize)) << "the new file came whole";
}

TEST_F(WindowRenewalTest, ASecondFailureNamesBothCausesAndARowIsRenewedAtMostOnceAMinute) {
  stopAtFortyPercent();
  // Every address fails: the renewal's too.
  site.expireFileAddresses(kId);
  site.refuseFiles(kId, 404);
  site.clearRequests();
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return isFailed(0); })) << progress();
  EXPECT_EQ(manager->rows()[0].cause.reason(), "address expired; resolved again: HTTP 404");
  EXPECT_EQ(controls.cellToolTip(Control::超级列表框3, 0, 3),
            cp936("下载失败：地址已失效，重新解析后：HTTP 404"));
  EXPECT_EQ(site.requestCount("/insite/get-video-info"), 1);

  // Within the minute the row's page is not asked again.
  site.refuseFiles(kId, 0);
  site.expireFileAddresses(kId);
  clock.advance(59s);
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return isFailed(0); })) << progress();
  EXPECT_EQ(site.requestCount("/insite/get-video-info"), 1);
  EXPECT_EQ(manager->rows()[0].cause.reason(), "address expired; resolved again: HTTP 403");

  // A minute after the renewal it may be resolved again, and the file goes on.
  clock.advance(1s);
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return isFinished(0) || isFailed(0); })) << progress();
  ASSERT_TRUE(isFinished(0)) << manager->rows()[0].cause.reason();
  EXPECT_EQ(site.requestCount("/insite/get-video-info"), 2);
  EXPECT_EQ(fileOfRow(), m_first);
}

// A 404 whose page, asked again, gives the very address that failed: nothing
// expired, the server does not have the file, and the row says so.
TEST_F(WindowRenewalTest, A404ThePageStillGivesIsAFileTheServerDoesNotHave) {
  stopAtFortyPercent();
  site.refuseFiles(kId, 404);
  site.clearRequests();
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return isFailed(0); })) << progress();
  EXPECT_EQ(manager->rows()[0].cause.reason(), "the server does not have the file (HTTP 404)");
  EXPECT_EQ(controls.cellToolTip(Control::超级列表框3, 0, 3),
            cp936("下载失败：服务器上没有这个文件（HTTP 404）"));
  EXPECT_EQ(site.requestCount("/insite/get-video-info"), 1);
}

TEST_F(WindowRenewalTest, TheRowsPageAndQualityLastInTheListFileAndTheFilesRecord) {
  site.setFileRate(1 << 20);
  queueFromThePage();
  ASSERT_TRUE(tickUntil([&] { return run().doneBytes > 0; }));
  manager->stopDownloading();
  unfinished->saveOnExit();
  const std::vector<ListEntry> saved = listEntriesOf(readWholeFile(unfinished->listFile()));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].pageAddress, resolver::videoPageOf(kId));
  EXPECT_EQ(saved[0].quality, resolver::qualityNumberOf("he"));
  const engine::TaskState record =
      engine::StateRecord::read(readWholeFile(recordPathOf(manager->fileOfRow(0)))).state;
  EXPECT_EQ(record.pageAddress, resolver::videoPageOf(kId));
  EXPECT_EQ(record.quality, resolver::qualityNumberOf("he"));

  // After a restart the restored row has them still: its expired address is renewed.
  restartManager();
  renewalClock(clock);
  unfinished->restore();
  ASSERT_EQ(manager->rows().count(), 1);
  EXPECT_EQ(manager->rows()[0].pageAddress, resolver::videoPageOf(kId));
  site.setFileRate(0);
  site.expireFileAddresses(kId);
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return isFinished(0) || isFailed(0); })) << progress();
  ASSERT_TRUE(isFinished(0)) << manager->rows()[0].cause.reason();
  EXPECT_EQ(fileOfRow(), m_first);
}

}  // namespace
}  // namespace mvgrab::download
