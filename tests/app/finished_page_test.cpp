// The page "已完成": its rows from the archive, the filter, opening a file, 重新下载,
// 从记录中删除 and the rows whose file is gone.

#include "app/finished_page.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTest>
#include <fstream>
#include <functional>
#include <memory>

#include "app/finished_model.h"
#include "temporary_folders.h"
#include "url_recorder.h"

namespace mvgrab::testing {
namespace {

using app::FinishedColumn;
using app::FinishedModel;

// Lets window events run until `done`, for at most 30 s.
bool waitFor(const std::function<bool()>& done) {
  // Runs events in slices of at most 50 ms until `done` holds or 30000 ms pass. `done` is asked
  // once more after the loop, so a condition met during the last slice still counts. A timeout
  // returns false, which the callers turn into a failed ASSERT.
  QDeadlineTimer deadline(30000);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return done();
}

class FinishedPageTest : public ::testing::Test {
 protected:
  FinishedPageTest()
      : archive(std::make_shared<archive::DownloadArchive>(tree.path("archive.sqlite3"))) {
    // The page is shown at a fixed size so the list has a visible area to click in and to scroll.
    page.resize(512, 340);
    page.show();
  }

  // A finished file: on disk (when `there`) and in the archive.
  void finish(const std::string& title, const std::string& quality, bool there = true) {
    // The file's content is its own title, so its size is the title's UTF-8 byte count: "海阔天空" is
    // 4 characters of 3 bytes each, so 12, the "12 bytes" that the size column must show.
    const std::string path = tree.folder("mv") + "/" + title + ".flv";
    std::ofstream(path) << title;
    archive::FinishedFile file;
    file.videoId = title;
    file.quality = quality;
    file.qualityNumber = 1;
    // Titles are stored as "[quality]title", e.g. "[超清]海阔天空", which is the form the tests compare
    // rows against.
    file.title = "[" + quality + "]" + title;
    file.path = path;
    file.size = static_cast<std::int64_t>(title.size());
    file.page = "http://v.mvsite.example/video/" + title;
    file.address = "http://files.mvsite.example/" + title + ".flv";
    ASSERT_TRUE(archive->recordFinished(file));
    // The record is written first and the file removed after, so the archive keeps a row whose
    // file is gone.
    if (!there) std::remove(path.c_str());
  }
  void show() {
    page.setArchive(archive);
    // Rows are read only after the model reports presenceAsked() as 0, so each row's gone state is
    // settled before the tests look at it.
    ASSERT_TRUE(waitFor([&] { return model().presenceAsked() == 0; }));
  }
  FinishedModel& model() const { return *page.model(); }
  QString cell(int row, FinishedColumn column) const {
    // Reads the cell's display text at the given row and the column's numeric value.
    return model().index(row, static_cast<int>(column)).data().toString();
  }
  QStringList titles() const {
    QStringList shown;
    // Collects the title column of every row, in the model's order.
    for (int row = 0; row < model().rowCount(); ++row) shown << cell(row, FinishedColumn::title);
    return shown;
  }
  // Selection is set through the current index on column 0 of the row.
  void select(int row) { page.list()->setCurrentIndex(model().index(row, 0)); }
  QAction* item(const char* caption) const {
    // findChild matches by object name, so each menu action must carry its caption as its object
    // name. Otherwise this returns nullptr and the trigger() calls that follow would dereference
    // it.
    return page.menu()->findChild<QAction*>(QString::fromUtf8(caption));
  }

  // The order of these declarations matters: members are built in this order, so tree exists
  // before archive's initializer calls tree.path, and page comes last.
  TemporaryTree tree;
  std::shared_ptr<archive::DownloadArchive> archive;
  app::FinishedPage page{nullptr};
};

// 光辉岁月 is recorded after 海阔天空 and is listed first, so row 0 is the newest record and also the one
// whose file was removed.
TEST_F(FinishedPageTest, ShowsTheFilesNewestFirstAndGreysThoseGone) {
  finish("海阔天空", "超清");
  finish("光辉岁月", "高清", false);
  show();
  ASSERT_EQ(model().rowCount(), 2);
  EXPECT_EQ(titles(), QStringList({"[高清]光辉岁月", "[超清]海阔天空"}));
  EXPECT_EQ(cell(1, FinishedColumn::quality), QStringLiteral("超清"));
  EXPECT_EQ(cell(1, FinishedColumn::size), QStringLiteral("12 bytes"));
  EXPECT_FALSE(cell(1, FinishedColumn::finishedAt).isEmpty());
  EXPECT_TRUE(cell(1, FinishedColumn::location).endsWith(QStringLiteral("/mv/海阔天空.flv")));
  // The gone file's row: grey, and says so.
  EXPECT_TRUE(model().index(0, 0).data(FinishedModel::kGoneRole).toBool());
  EXPECT_FALSE(model().index(1, 0).data(FinishedModel::kGoneRole).toBool());
  EXPECT_TRUE(cell(0, FinishedColumn::location).startsWith(QStringLiteral("文件已不在")));
  EXPECT_EQ(model().index(0, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("文件已不在"));
  EXPECT_TRUE(model().index(0, 0).data(Qt::ForegroundRole).isValid());
  EXPECT_FALSE(model().index(1, 0).data(Qt::ForegroundRole).isValid());
}

TEST_F(FinishedPageTest, TheFilterMatchesTitleOrAddressAsTyped) {
  finish("海阔天空", "超清");
  finish("光辉岁月", "高清");
  finish("真的爱你", "超清");
  show();
  struct Case {
    QString typed;
    QStringList shown;
  };
  // "超清" matches two rows through their "[超清]" titles. The address case matches only the file
  // address that finish() built. An empty filter brings back all three rows, newest first.
  const Case cases[] = {
      {QStringLiteral("超清"), {"[超清]真的爱你", "[超清]海阔天空"}},
      {QStringLiteral("光辉"), {"[高清]光辉岁月"}},
      {QStringLiteral("files.mvsite.example/真的"), {"[超清]真的爱你"}},  // the file's address
      {QStringLiteral("没有这首"), {}},
      {QString(), {"[超清]真的爱你", "[高清]光辉岁月", "[超清]海阔天空"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    // Each case starts from an empty box, so the text typed in one case never carries over to the
    // next.
    page.filterBox()->clear();
    // Typed a character at a time: the rows follow every keystroke.
    for (const QChar character : c.typed) page.filterBox()->insert(QString(character));
    EXPECT_EQ(titles(), c.shown);
  }
}

TEST_F(FinishedPageTest, EnterDoubleClickAndTheMenuOpenTheFileOrItsFolder) {
  finish("海阔天空", "超清");
  show();
  UrlRecorder urls;
  const QUrl file = QUrl::fromLocalFile(QString::fromStdString(tree.path("mv/海阔天空.flv")));
  const QUrl folder = QUrl::fromLocalFile(QString::fromStdString(tree.path("mv")));
  select(0);
  QTest::keyClick(page.list(), Qt::Key_Return);
  // Enter on the selected row opens the file once.
  EXPECT_EQ(urls.opened().size(), 1);
  const QRect cell = page.list()->visualRect(model().index(0, 0));
  // A double click as the system delivers it: a click, then the second press.
  QTest::mouseClick(page.list()->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(page.list()->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_EQ(urls.opened().size(), 2);
  item("打开文件")->trigger();
  item("浏览文件夹")->trigger();
  // Enter, the double click and 打开文件 each open the file, and 浏览文件夹 opens its folder, giving file,
  // file, file, folder in that order.
  EXPECT_EQ(urls.opened(), QList<QUrl>({file, file, file, folder}));
}

TEST_F(FinishedPageTest, DownloadAgainHandsOverTheWholeRow) {
  finish("海阔天空", "超清");
  finish("光辉岁月", "高清", false);
  show();
  std::vector<archive::ArchivedFile> queued;
  page.setDownloadAgain([&](const archive::ArchivedFile& file) { queued.push_back(file); });
  // With no current row, the menu item passes nothing to the callback.
  item("重新下载")->trigger();  // no row selected: nothing
  EXPECT_TRUE(queued.empty());
  // Row 0 is the newest record, 光辉岁月, whose file is gone. The whole archived record is still
  // passed on, with the address, page and quality number that finish() stored.
  select(0);
  item("重新下载")->trigger();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].file.title, "[高清]光辉岁月");
  EXPECT_EQ(queued[0].file.address, "http://files.mvsite.example/光辉岁月.flv");
  EXPECT_EQ(queued[0].file.page, "http://v.mvsite.example/video/光辉岁月");
  EXPECT_EQ(queued[0].file.qualityNumber, 1);
}

TEST_F(FinishedPageTest, RemovingFromTheRecordDeletesTheFileOnlyWhenAskedToo) {
  struct Case {
    const char* name;
    std::vector<bool> answers;  // to "从下载记录中删除…？", then "同时删除文件…吗？"
    bool rowStays;
    bool fileStays;
  };
  const Case cases[] = {
      {"no", {false}, true, true},
      {"the record only", {true, false}, false, true},
      {"the record and the file", {true, true}, false, false},
  };
  // Each case gets a fresh archive in its own folder, so no record from an earlier case remains.
  // The file itself goes into the fixture's tree and is removed at the end of each case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryTree own;
    archive = std::make_shared<archive::DownloadArchive>(own.path("archive.sqlite3"));
    finish("海阔天空", "超清");
    show();
    std::size_t asked = 0;
    QStringList questions;
    page.setQuestion([&](const QString& text) {
      questions << text;
      // Answers are used in order. Once the list runs out, every further question gets false.
      // `asked` counts only the answers used, so the check below shows that exactly as many
      // questions were put as answers were listed; for "no", the second question is never asked.
      return asked < c.answers.size() && c.answers[asked++];
    });
    bool removed = false;
    page.setRemovalListener([&] { removed = true; });
    select(0);
    item("从记录中删除")->trigger();
    EXPECT_EQ(asked, c.answers.size());
    if (!c.rowStays) {
      // The row and record counts are read only after the removal listener has fired, and only
      // when a removal is expected.
      ASSERT_TRUE(waitFor([&] { return removed; }));
    }
    EXPECT_EQ(model().rowCount(), c.rowStays ? 1 : 0);
    EXPECT_EQ(archive->count(), c.rowStays ? 1 : 0);
    // The file stays unless the second question was answered yes.
    EXPECT_EQ(QFile::exists(QString::fromStdString(tree.path("mv/海阔天空.flv"))), c.fileStays);
    std::remove(tree.path("mv/海阔天空.flv").c_str());
  }
}

// 450 records whose paths are under /nowhere, so every one of them is a gone file.
TEST_F(FinishedPageTest, RowsAreFetchedAsTheListScrolls) {
  for (int n = 0; n < 450; ++n) {
    archive::FinishedFile file;
    file.videoId = std::to_string(n);
    file.quality = "超清";
    file.title = "mv " + std::to_string(n);
    file.path = "/nowhere/" + file.videoId + ".flv";
    file.digest = "0123456789abcdef0123456789abcdef";
    ASSERT_TRUE(archive->recordFinished(file));
  }
  show();
  // The model first holds only kPageRows rows. More are fetched on demand: scrolling starts that,
  // and the loop below keeps fetching until canFetchMore is false.
  EXPECT_EQ(model().rowCount(), FinishedModel::kPageRows);
  page.list()->scrollToBottom();
  QCoreApplication::processEvents();
  while (model().canFetchMore({})) model().fetchMore({});
  EXPECT_EQ(model().rowCount(), 450);
  // Rows are newest first, so the first record, "mv 0", ends up as the last row, 449.
  EXPECT_EQ(cell(449, FinishedColumn::title), QStringLiteral("mv 0"));
}

}  // namespace
}  // namespace mvgrab::testing
