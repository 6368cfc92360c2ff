// What the window does around its form: the progress bar behind "进度", tool tips
// on cut-off cells, the download list's keys, links dropped on the address pages,
// the window brought forward, and the README of an installed copy.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolTip>

#include "app/control_names.h"
#include "app/guide_window.h"
#include "app/item_delegates.h"
#include "app/program.h"
#include "app/program_folder.h"
#include "app/qt_text.h"
#include "app/report_list.h"
#include "qt_printers.h"
#include "temporary_folders.h"
#include "text/encoding.h"
#include "url_recorder.h"
#include "window_fixture.h"

namespace mvgrab::testing {
namespace {

using text::cp936;

class DesktopHabitsTest : public WindowTest {
 protected:
  void showPage(int page) { form().选择夹1->setCurrentIndex(page); }
  int addDownloadRow(const char* title, const char* progress) {
    int row = controls->appendRow(Control::超级列表框3, cp936(title));
    controls->setCell(Control::超级列表框3, row, 1, cp936("http://v/1.flv"));
    controls->setCell(Control::超级列表框3, row, 3, cp936(progress));
    return row;
  }
};

// Pixels of the bar's colour along the top line inside a cell of the download list.
int barPixels(QTableView* list, int row, int column) {
  const QImage image = list->viewport()->grab().toImage();
  const QRect cell = list->visualRect(list->model()->index(row, column));
  const QColor bar = app::progressBarColour();
  int count = 0;
  for (int x = cell.left(); x <= cell.right(); ++x) {
    if (image.pixelColor(x, cell.top() + 1) == bar) ++count;
  }
  return count;
}

// The bar is drawn from the number the row's drawing gives the cell, never from
// its text: a percent in the words of a state, or no number at all.
TEST_F(DesktopHabitsTest, ProgressCellsDrawABarBehindTheirText) {
  app::ReportList* list = form().超级列表框3;
  showPage(2);
  struct Case {
    const char* progress;
    int value;    // the number given to the cell (-1: none)
    int percent;  // of the cell's inner width that the bar fills
  };
  const std::vector<Case> cases = {
      {"下载中 0%", 0, 0},    {"下载中 1%", 1, 1},
      {"已暂停 50%", 50, 50}, {"等待 99%", 99, 99},
      {"100%", 100, 100},     {"过量", 1000, 100},
      {"负数", -7, 0},        {"", -1, 0},
      {"失败", -1, 0},        {"60% in the text only", -1, 0},
  };
  for (const Case& c : cases) {
    const int row = addDownloadRow("标题", c.progress);
    controls->setCellValue(Control::超级列表框3, row, 3, c.value);
  }
  const int inner = list->visualRect(list->model()->index(0, 3)).width() - 2;
  for (int row = 0; row < static_cast<int>(cases.size()); ++row) {
    const Case& c = cases[row];
    SCOPED_TRACE(c.progress);
    EXPECT_NEAR(barPixels(list, row, 3), inner * c.percent / 100, 1);
    EXPECT_EQ(barPixels(list, row, 2), 0);  // the size column has none
    EXPECT_EQ(controls->cell(Control::超级列表框3, row, 3), cp936(c.progress));
  }
}

// The tool tip a pause of the mouse over a cell shows; empty when none.
QString toolTipOver(QTableView* list, int row, int column) {
  QToolTip::hideText();  // a shown tip goes after a short delay
  EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000));
  QWidget* viewport = list->viewport();
  const QPoint point = list->visualRect(list->model()->index(row, column)).center();
  QHelpEvent event(QEvent::ToolTip, point, viewport->mapToGlobal(point));
  QApplication::sendEvent(viewport, &event);
  return QToolTip::isVisible() ? QToolTip::text() : QString();
}

TEST_F(DesktopHabitsTest, CutOffCellsShowTheirWholeText) {
  const QString longAddress =
      QStringLiteral("http://v.mvsite.example/video/") + QString(60, QLatin1Char('7')) + ".flv";
  struct Case {
    Control list;
    int page, column;
  };
  const std::vector<Case> cases = {
      {Control::超级列表框1, 0, 2}, {Control::超级列表框2, 1, 2}, {Control::超级列表框3, 2, 1}};
  for (const Case& c : cases) {
    auto* list = window->findChild<QTableView*>(QString::fromUtf8(controlName(c.list)));
    SCOPED_TRACE(list->objectName().toStdString());
    showPage(c.page);
    int row = controls->appendRow(c.list, cp936("短"));
    controls->setCell(c.list, row, c.column, app::fromQString(longAddress));
    EXPECT_EQ(toolTipOver(list, row, c.column), longAddress);
    EXPECT_EQ(toolTipOver(list, row, 0), QString());  // "短" fits
  }
  QToolTip::hideText();
}

TEST_F(DesktopHabitsTest, DownloadListKeys) {
  app::ReportList* list = form().超级列表框3;
  QMenu* menu = form().右键;
  showPage(2);
  for (const char* title : {"甲", "乙"}) addDownloadRow(title, "0%");
  list->setCurrentCell(1, 0);
  const QPoint belowRow1 =
      list->viewport()->mapToGlobal(list->visualRect(list->model()->index(1, 0)).bottomLeft());
  struct Case {
    const char* what;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* action;  // "" when none runs
    bool menuShown;
  };
  const std::vector<Case> cases = {
      {"Delete", Qt::Key_Delete, Qt::NoModifier, "removeRow", false},
      {"Ctrl+C", Qt::Key_C, Qt::ControlModifier, "copyAddress", false},
      {"Menu", Qt::Key_Menu, Qt::NoModifier, "", true},
      {"Shift+F10", Qt::Key_F10, Qt::ShiftModifier, "", true},
      {"F10", Qt::Key_F10, Qt::NoModifier, "", false},
      {"Shift+Delete", Qt::Key_Delete, Qt::ShiftModifier, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    counts.clear();
    menu->hide();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClick(list, c.key, c.modifiers);
    std::map<std::string, int> expected;
    if (*c.action) expected[c.action] = 1;
    EXPECT_EQ(ranActions(), expected);
    EXPECT_EQ(menu->isVisible(), c.menuShown);
    if (c.menuShown) {
      EXPECT_EQ(menu->pos(), belowRow1);
    }
    // The list's own copy of the cell text does not happen.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
  }

  // With no row selected the menu opens at the list's top-left corner.
  menu->hide();
  list->clearSelection();
  QTest::keyClick(list, Qt::Key_Menu);
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(menu->pos(), list->viewport()->mapToGlobal(QPoint(0, 0)));
  menu->hide();
}

// The widget that takes a drop at `widget`: Qt hands drops to the nearest widget,
// from the one under the mouse outwards, that accepts drops.
QWidget* dropTarget(QWidget* widget) {
  while (widget && !widget->acceptDrops())
    widget = widget->isWindow() ? nullptr : widget->parentWidget();
  return widget;
}

// Drags `data` over `widget` and drops it there; true when the drop was taken.
bool dropOn(QWidget* widget, const QMimeData& data) {
  QWidget* target = dropTarget(widget);
  if (target == nullptr) return false;
  const QPoint point = target->rect().center();
  QDragEnterEvent enter(point, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(point, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

std::unique_ptr<QMimeData> links(const QList<QUrl>& urls) {
  auto data = std::make_unique<QMimeData>();
  data->setUrls(urls);
  return data;
}

std::unique_ptr<QMimeData> plainText(const QString& text) {
  auto data = std::make_unique<QMimeData>();
  data->setText(text);
  return data;
}

TEST_F(DesktopHabitsTest, DroppedLinksFillThePagesAddressBox) {
  const QString link = QStringLiteral("http://v.mvsite.example/video/1001");
  const QString playlist = QStringLiteral("http://www.mvsite.example/playlist/7");
  QLineEdit* single = form().编辑框1;
  QLineEdit* batch = form().编辑框2;
  struct Case {
    const char* what;
    QWidget* on;
    std::unique_ptr<QMimeData> data;
    QLineEdit* filled;  // nullptr: the drop is refused
    QString expected;
  };
  std::vector<Case> cases;
  auto add = [&cases](const char* what, QWidget* on, std::unique_ptr<QMimeData> data,
                      QLineEdit* filled, const QString& expected) {
    cases.push_back(Case{what, on, std::move(data), filled, expected});
  };
  add("a link on page 0's result list", form().超级列表框1->viewport(), links({QUrl(link)}), single,
      link);
  add("a link on 编辑框1 replaces its text", single, links({QUrl(link)}), single, link);
  add("plain text on page 1's quality box", form().组合框1->lineEdit(),
      plainText("  " + playlist + "  \nsecond line"), batch, playlist);
  add("plain text on 编辑框2", batch, plainText(playlist), batch, playlist);
  add("the first of several links on page 1's button", form().按钮2,
      links({QUrl(playlist), QUrl(link)}), batch, playlist);
  add("blank text", form().超级列表框1, plainText("  \n "), nullptr, {});
  add("a link on the download page", form().超级列表框3->viewport(), links({QUrl(link)}), nullptr,
      {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    single->setText(QStringLiteral("old"));
    batch->setText(QStringLiteral("old"));
    form().组合框1->setEditText(QStringLiteral("超清"));
    EXPECT_EQ(dropOn(c.on, *c.data), c.filled != nullptr);
    EXPECT_EQ(single->text(), c.filled == single ? c.expected : QStringLiteral("old"));
    EXPECT_EQ(batch->text(), c.filled == batch ? c.expected : QStringLiteral("old"));
    EXPECT_EQ(form().组合框1->currentText(), QStringLiteral("超清"));
  }
  EXPECT_EQ(ranActions(), (std::map<std::string, int>{}));  // a drop starts no request
}

TEST_F(DesktopHabitsTest, RaisingBringsAMinimisedWindowBack) {
  window->showMinimized();
  ASSERT_TRUE(window->isMinimized());
  app::raiseProgramWindow();
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isMinimized());
}

// An installed copy shows the guide built into it, never the Markdown file in
// share/doc through whatever program the desktop would pick for it.
TEST_F(DesktopHabitsTest, AnInstalledCopyShowsItsBuiltInGuide) {
  TemporaryTree tree;
  const std::string bin = tree.folder("usr/bin");
  tree.file("usr/share/doc/mvgrab/README.md", "# MVGrab\n");
  tree.file("usr/share/doc/mvgrab/user_guide.md", "# MVGrab 使用说明\n");
  const std::string before = programFolder();
  setProgramFolder(bin);
  UrlRecorder urls;
  showPage(3);
  QTest::mousePress(form().标签5, Qt::LeftButton);
  QTest::mouseRelease(form().标签5, Qt::LeftButton);
  setProgramFolder(before);
  EXPECT_TRUE(urls.opened().isEmpty());
  app::GuideWindow* guide = app::userGuideOf(window.data());
  ASSERT_NE(guide, nullptr);
  EXPECT_TRUE(guide->isVisible());
  QTextDocument builtIn;
  builtIn.setMarkdown(app::userGuideText());
  EXPECT_FALSE(builtIn.isEmpty());
  EXPECT_EQ(guide->browser()->toPlainText(), builtIn.toPlainText());
}

}  // namespace
}  // namespace mvgrab::testing
