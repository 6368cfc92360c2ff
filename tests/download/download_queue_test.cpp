#include "download/download_queue.h"

#include <gtest/gtest.h>

#include "download/local_path.h"
#include "download_fixture.h"
#include "text/encoding.h"

namespace mvgrab::download {
namespace {

using testing::DownloadFixture;
using text::cp936;

class DownloadQueueTest : public DownloadFixture {
 protected:
  void addResult(Control list, const char* quality, const char* title, const Text& address,
                 const resolver::FileSource& source = {}) {
    DownloadFixture::addResult(list, cp936(quality), cp936(title), address, source);
  }
  std::vector<Text> queuedAddresses() {
    std::vector<Text> out;
    for (const auto& row : controls.rows(Control::超级列表框3)) out.push_back(row[1]);
    return out;
  }
};

TEST_F(DownloadQueueTest, ChosenQualitiesAreQueued) {
  struct Case {
    const char* name;
    bool super, high, standard, all;
    std::vector<Text> expected;
  } cases[] = {
      {"超清", true, false, false, false, {"u-he"}},
      {"高清", false, true, false, false, {"u-hd"}},
      {"普清 takes both standard rows", false, false, true, false, {"u-hc", "u-flv"}},
      {"选择全部 takes every row", true, false, false, true, {"u-hc", "u-hd", "u-he", "u-flv"}},
      {"nothing checked copies nothing", false, false, false, false, {}},
  };
  // The run was stopped: the queue action starts none, and only its own texts show.
  manager->stopDownloading();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    results().clear(Control::超级列表框1);
    manager->removeRow(-1);
    addResult(Control::超级列表框1, "普清", "[普清]t", "u-hc");
    addResult(Control::超级列表框1, "高清", "[高清]t", "u-hd");
    addResult(Control::超级列表框1, "超清", "[超清]t", "u-he");
    addResult(Control::超级列表框1, "普清", "[普清]t", "u-flv");
    controls.check(Control::单选框1, c.super);
    controls.check(Control::单选框2, c.high);
    controls.check(Control::单选框3, c.standard);
    controls.check(Control::单选框4, c.all);
    controls.setCurrentPage(0);
    queue->queueSingleResults();
    EXPECT_EQ(queuedAddresses(), c.expected);
    // Only rows added take the user to the download list and say so.
    EXPECT_EQ(controls.page(), c.expected.empty() ? 0 : 2);
    EXPECT_EQ(controls.status(),
              cp936(c.expected.empty() ? "没有所选清晰度的下载项目！" : "下载项目已添加！"));
  }
}

// No result row of the chosen quality: nothing is added, so no run starts either.
TEST_F(DownloadQueueTest, NoRowOfTheChosenQualityStartsNothing) {
  addResult(Control::超级列表框1, "普清", "[普清]t", "http://127.0.0.1:1/a");
  controls.check(Control::单选框1, true);
  queue->queueSingleResults();
  EXPECT_EQ(controls.itemCount(Control::超级列表框3), 0);
  EXPECT_FALSE(manager->runActive());
  EXPECT_EQ(controls.status(), cp936("没有所选清晰度的下载项目！"));
}

TEST_F(DownloadQueueTest, EmptySourceListDoesNothing) {
  queue->queueSingleResults();
  queue->queueBatchResults();
  EXPECT_TRUE(controls.statusHistory().empty());
  EXPECT_EQ(controls.page(), 0);
  EXPECT_FALSE(manager->runActive());
}

TEST_F(DownloadQueueTest, BatchCopiesEveryRowAndStartsARunWhenIdle) {
  addResult(Control::超级列表框2, "高清", "[高清]a", "http://127.0.0.1:1/a");
  addResult(Control::超级列表框2, "普清", "[普清]b", "http://127.0.0.1:1/b");
  queue->queueBatchResults();
  auto rows = controls.rows(Control::超级列表框3);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][0], cp936("[普清]b"));
  EXPECT_EQ(rows[1][1], "http://127.0.0.1:1/b");
  EXPECT_TRUE(manager->runActive());
  EXPECT_EQ(controls.timerPeriod(), 1000);
  EXPECT_EQ(run().currentRow, 0);
  // The folder is made off the window's thread, as the row's start looks up its file.
  EXPECT_TRUE(runPostedUntil([&] { return std::filesystem::is_directory(folder() + "/mv"); }));
}

// A queued row takes its record's page and quality along, so that its address can
// be resolved again; a record without them leaves them unknown.
TEST_F(DownloadQueueTest, QueuedRowsKeepThePageAndQualityOfTheirRecords) {
  const resolver::FileSource known{"http://v.test/video/9", 2};
  struct Case {
    const char* name;
    Control list;
    resolver::FileSource source;
  };
  const Case cases[] = {{"single, known", Control::超级列表框1, known},
                        {"single, unknown", Control::超级列表框1, {}},
                        {"batch, known", Control::超级列表框2, known},
                        {"batch, unknown", Control::超级列表框2, {}}};
  manager->stopDownloading();
  controls.check(Control::单选框4, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    results().clear(c.list);
    manager->removeRow(-1);
    addResult(c.list, "高清", "[高清]t", "http://127.0.0.1:1/t", c.source);
    if (c.list == Control::超级列表框1) {
      queue->queueSingleResults();
    } else {
      queue->queueBatchResults();
    }
    ASSERT_EQ(manager->rows().count(), 1);
    EXPECT_EQ(manager->rows()[0].title, cp936("[高清]t"));
    EXPECT_EQ(manager->rows()[0].address, "http://127.0.0.1:1/t");
    EXPECT_EQ(manager->rows()[0].pageAddress, c.source.pageAddress);
    EXPECT_EQ(manager->rows()[0].quality, c.source.quality);
  }
}

// A file the download list holds already is not queued again: not by the same
// address, nor by the same title from the same page and quality (its address
// signed anew); the status says how many were in the list. Rows of one title in
// two qualities are two files.
TEST_F(DownloadQueueTest, AFileIsNeverQueuedTwice) {
  const resolver::FileSource page9hc{"http://v.test/video/9", 1};
  const resolver::FileSource page9flv{"http://v.test/video/9", 0};
  manager->stopDownloading();
  controls.check(Control::单选框3, true);
  // Four pastes of one page: four identical result rows, one queued row.
  for (int paste = 0; paste < 4; ++paste) {
    addResult(Control::超级列表框1, "普清", "[普清]t", "u-hc", page9hc);
  }
  queue->queueSingleResults();
  EXPECT_EQ(queuedAddresses(), std::vector<Text>{"u-hc"});
  EXPECT_EQ(controls.status(), cp936("下载项目已添加！另有3个已在下载列表中，未重复添加"));

  // Again: nothing new, and the status says why.
  queue->queueSingleResults();
  EXPECT_EQ(queuedAddresses(), std::vector<Text>{"u-hc"});
  EXPECT_EQ(controls.status(), cp936("4个下载项目已在下载列表中，未重复添加"));

  struct Case {
    const char* name;
    const char* title;
    Text address;
    resolver::FileSource source;
    bool queued;
  };
  const Case cases[] = {
      {"same address, other title", "[普清]x", "u-hc", {}, false},
      {"same title, page and quality, address signed anew", "[普清]t", "u-hc-2", page9hc, false},
      {"same title and page, the fallback quality", "[普清]t", "u-flv", page9flv, true},
      {"same title, another page", "[普清]t", "u-other", {"http://v.test/video/10", 1}, true},
      {"same title, page unknown", "[普清]t", "u-unknown", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    results().clear(Control::超级列表框2);
    const std::size_t before = queuedAddresses().size();
    addResult(Control::超级列表框2, "普清", c.title, c.address, c.source);
    queue->queueBatchResults();
    EXPECT_EQ(queuedAddresses().size(), before + (c.queued ? 1 : 0));
    EXPECT_EQ(controls.status(),
              cp936(c.queued ? "下载项目已添加！" : "1个下载项目已在下载列表中，未重复添加"));
  }

  // A removed row's file may be queued again.
  manager->removeRow(0);
  results().clear(Control::超级列表框2);
  addResult(Control::超级列表框2, "普清", "[普清]t", "u-hc", page9hc);
  queue->queueBatchResults();
  EXPECT_EQ(queuedAddresses().back(), "u-hc");
}

TEST_F(DownloadQueueTest, CopyActions) {
  queue->copyAddress();  // no row selected: empty text, success message all the same
  EXPECT_EQ(controls.clipboard(), "");
  EXPECT_EQ(controls.status(), cp936("地址已复制！"));

  addRow("a", "u1");
  addRow("b", "u2");
  addRow("c", "u3");
  controls.select(Control::超级列表框3, 1);
  queue->copyAddress();
  EXPECT_EQ(controls.clipboard(), "u2");
  queue->copyAllAddresses();
  EXPECT_EQ(controls.clipboard(), "u1\r\nu2\r\nu3\r\n");
  EXPECT_EQ(controls.status(), cp936("全部地址已复制！"));
}

TEST_F(DownloadQueueTest, RemovingAFinishedRowAboveKeepsProgressOnTheRunningRow) {
  addRow("a", "u1", "100%");
  addRow("b", "u2", "100%");
  addRow("c", "u3", "40%");
  // The run is on the third row: its start looks up its file.
  manager->startDownloading();
  ASSERT_EQ(run().currentRow, 2);
  controls.select(Control::超级列表框3, 0);
  queue->removeRow();
  EXPECT_EQ(controls.itemCount(Control::超级列表框3), 2);
  EXPECT_EQ(run().currentRow, 1);
}

TEST_F(DownloadQueueTest, OpenActionsUseTheSafeLocalName) {
  addRow(cp936("[高清]a/b"), "u", "100%");
  addRow("x", "u", "50%");
  std::filesystem::create_directories(folder() + "/mv");
  controls.select(Control::超级列表框3, 0);
  queue->openFile();
  controls.select(Control::超级列表框3, 1);
  queue->openFile();  // unfinished: nothing
  queue->browseFolder();
  auto opened = controls.openedAddresses();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], fileAddress(folder() + "/mv/[高清]a_b.flv"));
  EXPECT_EQ(opened[1], fileAddress(folder() + "/mv/"));
}

TEST_F(DownloadQueueTest, BrowseFolderBeforeItExistsDoesNothing) {
  queue->browseFolder();
  EXPECT_TRUE(controls.openedAddresses().empty());
}

}  // namespace
}  // namespace mvgrab::download

namespace mvgrab::download {
namespace {

// Result rows of videos the archive holds are marked as they are handed over, and a
// queue action passes over them, saying how many; 重新下载 queues them all the same.
TEST_F(DownloadQueueTest, RowsFetchedBeforeArePassedOverUnlessQueuedAgain) {
  manager->stopDownloading();
  // The archive holds the video "2" in 超清 only.
  results().setFetchedBefore([](const resolver::ResultRecord& record) {
    return record.source.pageAddress == "http://v/video/2" && record.quality == cp936("超清");
  });
  auto hand = [&](Control list, const char* quality, const char* id) {
    const Text page = Text("http://v/video/") + id;
    results().postAppend(
        list,
        {{cp936(quality), cp936("[") + cp936(quality) + "]" + id, Text("u-") + id, {page, 1}}});
    controls.runPosted();
  };
  hand(Control::超级列表框2, "超清", "1");
  hand(Control::超级列表框2, "超清", "2");
  hand(Control::超级列表框2, "高清", "2");
  hand(Control::超级列表框2, "超清", "3");
  // The marked row says so in its title cell.
  EXPECT_EQ(controls.cell(Control::超级列表框2, 1, 1), cp936("[超清]2（已下载过）"));
  EXPECT_EQ(controls.cell(Control::超级列表框2, 2, 1), cp936("[高清]2"));

  queue->queueBatchResults();
  EXPECT_EQ(queuedAddresses(), (std::vector<Text>{"u-1", "u-2", "u-3"}));
  EXPECT_EQ(controls.status(), cp936("下载项目已添加！1 个已下载过，已跳过"));

  // Every row fetched before: nothing is queued and the page stays.
  manager->removeRow(-1);
  results().clear(Control::超级列表框1);
  hand(Control::超级列表框1, "超清", "2");
  controls.check(Control::单选框1, true);
  controls.setCurrentPage(0);
  queue->queueSingleResults();
  EXPECT_TRUE(queuedAddresses().empty());
  EXPECT_EQ(controls.page(), 0);
  EXPECT_EQ(controls.status(), cp936("1 个项目已下载过，已跳过（右键“重新下载”可再下载）"));

  // 重新下载 takes it anyway.
  queue->queueAgain({results().of(Control::超级列表框1)[0]});
  EXPECT_EQ(queuedAddresses(), (std::vector<Text>{"u-2"}));
  EXPECT_EQ(controls.page(), 2);
}

}  // namespace
}  // namespace mvgrab::download
