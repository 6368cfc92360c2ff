#include "download/task_reports.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "support/fake_controls.h"

namespace mvgrab::download {
namespace {

// What reached the window's thread, in order.
class Recorder : public TaskReportReceiver {
 public:
  void sizeKnown(std::uint64_t task, std::int64_t size) override {
    seen.push_back("size " + std::to_string(task) + " " + std::to_string(size));
  }
  void bytesDone(std::uint64_t task, std::int64_t) override {
    seen.push_back("bytes " + std::to_string(task));
  }
  void fileRenamed(std::uint64_t task, const std::string& path) override {
    seen.push_back("renamed " + std::to_string(task) + " " + path);
  }
  void taskFinished(std::uint64_t task, TaskEnd end) override {
    seen.push_back("finished " + std::to_string(task) + " " +
                   std::to_string(static_cast<int>(end.outcome)) + " " +
                   std::to_string(end.bytesDone) + " " + end.reason.reason());
  }
  std::vector<std::string> seen;
};

class TaskReportsTest : public ::testing::Test {
 protected:
  mvgrab::testing::FakeControls controls;
  engine::Download download;
  Recorder recorder;
  std::shared_ptr<TaskReportReceiver*> link = std::make_shared<TaskReportReceiver*>(&recorder);
  ManualClock clock;
  // The window's hand-over: a post to its thread, run while the receiver lives.
  TaskReports::HandOver handOver = [this](std::function<void(TaskReportReceiver&)> work) {
    controls.post([receiver = std::weak_ptr<TaskReportReceiver*>(link), work = std::move(work)] {
      if (auto alive = receiver.lock()) work(**alive);
    });
  };
  std::shared_ptr<TaskReports> reports =
      std::make_shared<TaskReports>(5, download, handOver, clock);
};

// One typed report per event, in order, on the window's thread; the byte reports
// of a burst ride on one post while it waits, and a burst after the gap gets its own.
TEST_F(TaskReportsTest, ReportsArriveTypedAndBytesOnePostAtATime) {
  std::thread engineThread([&] {
    reports->sizeKnown(1000, "/mv/a.flv");
    for (int i = 0; i < 100; ++i) reports->bytesWritten(1, 10);
  });
  engineThread.join();
  EXPECT_TRUE(recorder.seen.empty()) << "nothing runs off the window's thread";
  EXPECT_EQ(controls.runPosted(), 2);
  // Within 50 ms of the last bytes post nothing new is posted, however many blocks.
  std::thread([&] {
    for (int i = 0; i < 100; ++i) reports->bytesWritten(1, 10);
  }).join();
  EXPECT_EQ(controls.runPosted(), 0);
  clock.advance(std::chrono::milliseconds(50));
  std::thread later([&] {
    reports->bytesWritten(1, 10);
    reports->bytesWritten(1, 10);
    reports->finished(engine::TaskOutcome::failed, 1000, Status(Cause::httpStatus, "404"));
  });
  later.join();
  EXPECT_EQ(controls.runPosted(), 2);
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{"size 5 1000", "bytes 5", "bytes 5",
                                                     "finished 5 1 1000 HTTP 404"}));
}

// Reports still on their way when the receiver is gone (the program's end) are
// dropped.
TEST_F(TaskReportsTest, ReportsAfterTheReceiverIsGoneAreDropped) {
  std::thread([&] {
    reports->sizeKnown(1000, "/mv/a.flv");
    reports->bytesWritten(1, 10);
  }).join();
  link.reset();
  std::thread([&] { reports->finished(engine::TaskOutcome::completed, 1000, Status()); }).join();
  EXPECT_EQ(controls.runPosted(), 3);
  EXPECT_TRUE(recorder.seen.empty());
}

}  // namespace
}  // namespace mvgrab::download
