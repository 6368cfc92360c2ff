// The result lists in the window: drawn from the records the resolver hands over,
// queued into the download list from those records, emptied through their owner.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/form_widgets.h"
#include "app/main_window.h"
#include "app/qt_text.h"
#include "app/report_list.h"
#include "app/window_controls.h"
#include "download/download_run.h"
#include "resolver/result_lists.h"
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

}  // namespace
}  // namespace mvgrab::testing
