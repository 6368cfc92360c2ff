// The result lists in the window: drawn from the records the resolver hands over,
// queued into the download list from those records, emptied through their owner.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/finished_model.h"
#include "app/finished_page.h"
#include "app/form_widgets.h"
#include "app/main_window.h"
#include "app/qt_text.h"
#include "app/report_list.h"
#include "app/window_controls.h"
#include "download/download_run.h"
#include "resolver/result_lists.h"
#include "resolver/site_address.h"
#include "text/encoding.h"

namespace mvgrab::testing {
namespace {

using text::cp936;

class NoSystemActions : public download::SystemActions {
 public:
  download::PowerOffAnswer shutDown(const Text&) override {
    return download::PowerOffAnswer::cancelled;
  }
  void endProgram() override {}
};

// The window wired to a download run as the program wires the result lists and
// the queue action of 按钮3.
class ResultListsWindowTest : public ::testing::Test {
 protected:
  ResultListsWindowTest()
      : downloads(controls, system, download::ProgramPaths::beside(folder.path().toStdString())) {
    WindowActions actions;
    actions.queueSingleResults = [this] { downloads.queueSingleResults(); };
    actions.queueBatchResults = [this] { downloads.queueBatchResults(); };
    actions.clearResultList = [this](Control list) { downloads.results().clear(list); };
    // As the program wires them: 重新下载 of a result list and of the page 已完成.
    actions.downloadResultAgain = [this](Control list) {
      const resolver::ResultList& rows = downloads.results().of(list);
      const int row = controls.currentRow(list);
      if (row >= 0 && row < rows.count()) downloads.queueAgain({rows[row]});
    };
    actions.archive = archive;
    actions.downloadAgain = [this](const archive::ArchivedFile& file) {
      downloads.queueAgain({app::downloadRecordOf(file)});
    };
    window = std::make_unique<app::MainWindow>(actions);
    window->setMessageBoxPresenter([](const QString&, const QString&, MessageIcon) {});
    controls.attach(*window);
    window->show();
    downloads.windowCreated();
    // Queued rows wait for 开始下载: nothing is fetched.
    downloads.stopDownloading();
  }
  ~ResultListsWindowTest() override {
    window.reset();
    downloads.cleanup();
  }

  // Runs the window's events until `done` holds; false after five seconds.
  static bool eventsUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(5000);
    while (!done()) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
  }
  // The text the view shows in a cell.
  static Text shown(const app::ReportList* list, int row, int column) {
    const QAbstractItemModel* model = list->model();
    return app::fromQString(model->data(model->index(row, column)).toString());
  }
  const app::MainWindowForm& form() const { return window->form(); }

  QTemporaryDir folder;
  std::shared_ptr<archive::DownloadArchive> archive =
      std::make_shared<archive::DownloadArchive>(folder.filePath("archive.sqlite3").toStdString());
  NoSystemActions system;
  app::WindowControls controls;
  download::DownloadRun downloads;
  std::unique_ptr<app::MainWindow> window;
};

// An MV page's qualities arrive from a resolution thread; 按钮3 with 高清 chosen queues
// that record's title and address, and the page and quality it came from.
TEST_F(ResultListsWindowTest, TheChosenQualityIsQueuedFromItsRecord) {
  const Text page = "http://v.test/video/77";
  const Text title = cp936("晴天");
  std::thread run([&] {
    std::vector<resolver::ResultRecord> rows;
    rows.push_back(resolver::resultRecordOf({"hc", "普清", "http://f.test/hc.flv"}, title, page));
    rows.push_back(resolver::resultRecordOf({"hd", "高清", "http://f.test/hd.flv"}, title, page));
    rows.push_back(resolver::resultRecordOf({"he", "超清", "http://f.test/he.flv"}, title, page));
    downloads.results().postAppend(Control::超级列表框1, std::move(rows));
  });
  run.join();
  ASSERT_TRUE(eventsUntil([&] { return form().超级列表框1->model()->rowCount() == 3; }));
  EXPECT_EQ(shown(form().超级列表框1, 1, 0), cp936("高清"));
  EXPECT_EQ(shown(form().超级列表框1, 1, 1), cp936("[高清]晴天"));
  EXPECT_EQ(shown(form().超级列表框1, 1, 2), "http://f.test/hd.flv");

  form().单选框2->setChecked(true);
  form().按钮3->click();

  const app::ReportList* list = form().超级列表框3;
  ASSERT_EQ(list->model()->rowCount(), 1);
  EXPECT_EQ(shown(list, 0, 0), cp936("[高清]晴天"));
  EXPECT_EQ(shown(list, 0, 1), "http://f.test/hd.flv");
  const download::DownloadRow& queued = downloads.manager().rows()[0];
  EXPECT_EQ(queued.pageAddress, page);
  EXPECT_EQ(queued.quality, resolver::qualityNumberOf("hd"));
  EXPECT_EQ(form().选择夹1->currentIndex(), 2);
  EXPECT_EQ(window->statusBar()->findChild<QLabel*>()->text(), QStringLiteral("下载项目已添加！"));
}

// "清空列表" empties the records its list draws, and only those.
TEST_F(ResultListsWindowTest, ClearListEmptiesTheRecordsOfItsList) {
  const resolver::ResultRecord row{cp936("高清"), cp936("[高清]a"), "http://f.test/a.flv", {}};
  for (Control list : {Control::超级列表框1, Control::超级列表框2}) {
    downloads.results().append(list, {row, row});
  }
  form().清空列表2->trigger();
  EXPECT_EQ(downloads.results().of(Control::超级列表框2).count(), 0);
  EXPECT_EQ(form().超级列表框2->model()->rowCount(), 0);
  EXPECT_EQ(downloads.results().of(Control::超级列表框1).count(), 2);
  EXPECT_EQ(form().超级列表框1->model()->rowCount(), 2);

  form().清空列表1->trigger();
  EXPECT_EQ(downloads.results().of(Control::超级列表框1).count(), 0);
  EXPECT_EQ(form().超级列表框1->model()->rowCount(), 0);
}

// A resolved video fetched before is marked and passed over by 按钮4; "重新下载" on
// the result list queues it all the same, and so does the page 已完成, with the MV
// page and quality that renew its address.
TEST_F(ResultListsWindowTest, WhatWasFetchedBeforeIsQueuedOnlyWhenAskedAgain) {
  archive::FinishedFile fetched;
  fetched.videoId = "77";
  fetched.quality = "高清";
  fetched.qualityNumber = resolver::qualityNumberOf("hd");
  fetched.title = "[高清]晴天";
  fetched.path = folder.filePath("mv/[高清]晴天.flv").toStdString();
  fetched.page = "http://v.test/video/77";
  fetched.address = "http://f.test/old-hd.flv";
  fetched.digest = "0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(archive->recordFinished(fetched));
  downloads.results().setFetchedBefore([this](const resolver::ResultRecord& record) {
    return archive->holds(text::cp936ToUtf8(resolver::videoIdOf(record.source.pageAddress)),
                          text::cp936ToUtf8(record.quality));
  });
  const Text page = "http://v.test/video/";
  std::thread run([&] {
    downloads.results().postAppend(Control::超级列表框2,
                                   {resolver::resultRecordOf({"hd", "高清", "http://f.test/hd.flv"},
                                                             cp936("晴天"), page + "77"),
                                    resolver::resultRecordOf({"hd", "高清", "http://f.test/78.flv"},
                                                             cp936("红豆"), page + "78")});
  });
  run.join();
  ASSERT_TRUE(eventsUntil([&] { return form().超级列表框2->model()->rowCount() == 2; }));
  EXPECT_EQ(shown(form().超级列表框2, 0, 1), cp936("[高清]晴天（已下载过）"));
  EXPECT_EQ(shown(form().超级列表框2, 1, 1), cp936("[高清]红豆"));

  form().按钮4->click();
  const app::ReportList* list = form().超级列表框3;
  ASSERT_EQ(list->model()->rowCount(), 1);
  EXPECT_EQ(shown(list, 0, 1), "http://f.test/78.flv");
  EXPECT_EQ(window->statusBar()->findChild<QLabel*>()->text(),
            QStringLiteral("下载项目已添加！1 个已下载过，已跳过"));

  form().超级列表框2->setCurrentCell(0, 0);
  form().重新下载2->trigger();
  ASSERT_EQ(list->model()->rowCount(), 2);
  EXPECT_EQ(shown(list, 1, 1), "http://f.test/hd.flv");

  // The page 已完成 shows the archived file; 重新下载 there queues it in 下载项目,
  // unless the list holds that file already (queued just above).
  form().选择夹1->setCurrentIndex(3);
  app::FinishedPage& finished = *form().已完成页;
  ASSERT_EQ(finished.model()->rowCount(), 1);
  finished.list()->setCurrentIndex(finished.model()->index(0, 0));
  QAction* again1 = finished.menu()->findChild<QAction*>(QStringLiteral("重新下载"));
  again1->trigger();
  ASSERT_EQ(list->model()->rowCount(), 2);
  downloads.manager().removeRow(1);
  ASSERT_EQ(list->model()->rowCount(), 1);
  form().选择夹1->setCurrentIndex(3);
  finished.list()->setCurrentIndex(finished.model()->index(0, 0));
  again1->trigger();
  ASSERT_EQ(list->model()->rowCount(), 2);
  EXPECT_EQ(shown(list, 1, 0), cp936("[高清]晴天"));
  EXPECT_EQ(shown(list, 1, 1), "http://f.test/old-hd.flv");
  const download::DownloadRow& again = downloads.manager().rows()[1];
  EXPECT_EQ(again.pageAddress, page + "77");
  EXPECT_EQ(again.quality, resolver::qualityNumberOf("hd"));
  EXPECT_EQ(form().选择夹1->currentIndex(), 2);
}

}  // namespace
}  // namespace mvgrab::testing
