// The window on a desktop: where it opens, how it grows, what assistive technology
// hears of its address boxes and lists, "?" reached by keyboard, and Qt's own texts
// in Chinese.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include "app/guide_window.h"
#include "app/qt_translations.h"
#include "app/report_list.h"
#include "app/window_placement.h"
#include "qt_printers.h"
#include "text/encoding.h"
#include "url_recorder.h"
#include "window_fixture.h"

namespace mvgrab::testing {
namespace {

TEST(WindowPlacement, StaysInsideTheAvailableArea) {
  struct Case {
    const char* name;
    QSize frame;
    QRect available;
    QPoint expected;
  };
  const Case cases[] = {
      {"centred on a large screen", {533, 429}, {0, 0, 1920, 1080}, {693, 325}},
      {"centred below a top panel", {533, 429}, {0, 32, 1280, 768}, {373, 201}},
      {"on a second screen to the right", {533, 429}, {1920, 0, 1280, 800}, {2293, 185}},
      {"exactly as large as the area", {533, 429}, {0, 0, 533, 429}, {0, 0}},
      // 1280 x 800 at scale 2: 640 x 400 device-independent pixels, lower than the window.
      {"taller than the area at scale 2", {533, 429}, {0, 0, 640, 400}, {53, 0}},
      {"taller than an area below a panel", {533, 429}, {0, 27, 640, 373}, {53, 27}},
      {"larger than the area both ways", {533, 429}, {100, 50, 500, 400}, {100, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::placeInside(c.frame, c.available), c.expected);
  }
}

class DesktopWindowTest : public WindowTest {
 protected:
  QWidget* find(const char* name) const {
    return window->findChild<QWidget*>(QString::fromUtf8(name));
  }
  // Where a control lies: in its group box, or on the tab control for a control on
  // a page (as the form describes them).
  QRect placeOf(QWidget* widget) const {
    if (qobject_cast<QGroupBox*>(widget->parentWidget())) return widget->geometry();
    return {widget->mapTo(form().选择夹1, QPoint(0, 0)), widget->size()};
  }
  void resizeWindow(QSize size) {
    window->resize(size);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->size() == size; }));
  }
};

// The window's top-left corner lies on the screen's available area, and all of it
// where it fits. ctest runs this once more on a 640 x 400 screen (small_screen.json),
// as a 1280 x 800 screen looks at scale 2.
TEST_F(DesktopWindowTest, OpensInsideTheScreensAvailableArea) {
  const QRect available = window->screen()->availableGeometry();
  const QRect frame = window->frameGeometry();
  SCOPED_TRACE(QStringLiteral("window %1,%2 %3x%4 on %5x%6")
                   .arg(frame.x())
                   .arg(frame.y())
                   .arg(frame.width())
                   .arg(frame.height())
                   .arg(available.width())
                   .arg(available.height())
                   .toStdString());
  EXPECT_TRUE(available.contains(frame.topLeft()));
  if (frame.width() <= available.width() && frame.height() <= available.height()) {
    EXPECT_TRUE(available.contains(frame));
  } else {
    EXPECT_EQ(frame.top(), available.top());
  }
}

// 200 pixels wider and 100 higher: the lists and their group boxes take the room,
// what sits to their right or below moves with that edge, the rest stays.
TEST_F(DesktopWindowTest, GrowingWindowStretchesTheLists) {
  const QSize smallest = window->minimumSize();
  ASSERT_EQ(window->size(), smallest);
  ASSERT_EQ(window->frameGeometry().size(), QSize(533, 429));
  resizeWindow(smallest + QSize(200, 100));

  struct Case {
    const char* name;
    QRect place;
  };
  // clang-format off
  const Case cases[] = {
      {"编辑框1", {24, 64, 576, 24}}, {"按钮1", {648, 64, 56, 24}},
      {"分组框4", {8, 120, 704, 276}}, {"超级列表框1", {16, 24, 672, 236}},
      {"分组框5", {8, 404, 384, 48}}, {"单选框1", {32, 420, 80, 24}},
      {"单选框4", {296, 16, 72, 24}}, {"按钮3", {624, 412, 72, 32}},
      {"编辑框2", {24, 64, 528, 24}}, {"分组框7", {584, 48, 96, 48}},
      {"组合框1", {600, 64, 64, 20}}, {"选择框3", {568, 104, 136, 16}},
      {"分组框3", {8, 120, 704, 276}}, {"超级列表框2", {16, 24, 672, 236}},
      {"标签1", {16, 404, 304, 48}}, {"按钮2", {528, 412, 72, 32}}, {"按钮4", {624, 412, 72, 32}},
      {"分组框6", {8, 48, 704, 356}}, {"超级列表框3", {16, 24, 672, 308}},
      {"标签7", {536, 24, 56, 24}}, {"标签8", {600, 24, 80, 24}}, {"标签6", {24, 412, 264, 16}},
      {"选择框2", {24, 428, 120, 32}}, {"选择框1", {168, 428, 120, 32}},
      {"按钮5", {512, 420, 72, 32}}, {"按钮6", {616, 420, 72, 32}},
      {"分组框8", {156, 106, 416, 256}}, {"标签5", {264, 104, 16, 16}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget* widget = find(c.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(placeOf(widget), c.place);
  }
  EXPECT_EQ(QRect(form().选择夹1->mapTo(window, QPoint(0, 0)), form().选择夹1->size()),
            QRect(0, 8, 728, 476));
  EXPECT_EQ(form().statusPart->width(), 727);

  // The title column takes all the extra width; the others keep theirs.
  struct Columns {
    app::ReportList* list;
    QList<int> widths;
  };
  const Columns lists[] = {{form().超级列表框1, {68, 350, 250}},
                           {form().超级列表框2, {68, 350, 250}},
                           {form().超级列表框3, {300, 200, 80, 75}}};
  for (const Columns& c : lists) {
    SCOPED_TRACE(c.list->objectName().toStdString());
    QList<int> widths;
    for (int column = 0; column < c.list->columnCount(); ++column)
      widths << c.list->columnWidth(column);
    EXPECT_EQ(widths, c.widths);
  }

  // Back at the smallest size, every control is where it was.
  resizeWindow(smallest);
  const Case formPlaces[] = {{"超级列表框1", {16, 24, 472, 136}},
                             {"按钮3", {424, 312, 72, 32}},
                             {"分组框6", {8, 48, 504, 256}},
                             {"按钮6", {416, 320, 72, 32}},
                             {"分组框8", {56, 56, 416, 256}}};
  for (const Case& c : formPlaces) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(placeOf(find(c.name)), c.place);
  }
  EXPECT_EQ(form().超级列表框3->columnWidth(0), 100);
  EXPECT_EQ(form().statusPart->width(), 527);
}

// A title column the user dragged wider keeps that width on top of what growth adds.
TEST_F(DesktopWindowTest, GrowthKeepsADraggedTitleColumnWidth) {
  form().超级列表框3->setColumnWidth(0, 130);
  resizeWindow(window->minimumSize() + QSize(50, 0));
  EXPECT_EQ(form().超级列表框3->columnWidth(0), 180);
  resizeWindow(window->minimumSize());
  EXPECT_EQ(form().超级列表框3->columnWidth(0), 130);
}

TEST_F(DesktopWindowTest, NeverSmallerThanTheDescribedSize) {
  window->resize(400, 300);
  QCoreApplication::processEvents();
  EXPECT_EQ(window->frameGeometry().size(), QSize(533, 429));
}

TEST_F(DesktopWindowTest, AddressBoxesAndListsHaveAccessibleNames) {
  struct Case {
    QWidget* widget;
    const char* name;
  };
  const Case cases[] = {
      {form().编辑框1, "单页地址：一个 MV 页面的网址"},
      {form().编辑框2, "批量地址：一个悦单页面或艺人全部 MV 页面的网址"},
      {form().超级列表框1, "单页解析结果：清晰度、MV 标题与下载链接"},
      {form().超级列表框2, "批量解析结果：清晰度、MV 标题与下载链接"},
      {form().超级列表框3, "下载列表：MV 标题、下载链接、大小与进度"},
      {form().标签5, "联系我"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.widget->objectName().toStdString());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(c.widget);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromUtf8(c.name));
  }
}

// On the about page, Tab goes from the tab strip to "?", and Space there runs the
// contact action as a click does.
TEST_F(DesktopWindowTest, QuestionMarkIsReachedByTabAndRunsTheContactAction) {
  UrlRecorder urls;
  form().选择夹1->setCurrentIndex(3);
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  form().选择夹1->tabBar()->setFocus(Qt::TabFocusReason);
  for (int step = 0; step < 8 && QApplication::focusWidget() != form().标签5; ++step) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  ASSERT_EQ(QApplication::focusWidget(), form().标签5);

  QTest::keyClick(form().标签5, Qt::Key_Space);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, QStringLiteral("联系我"));
  // The guide comes up in the program's own window; nothing is handed to another program.
  EXPECT_TRUE(urls.opened().isEmpty());
  app::GuideWindow* guide = app::userGuideOf(window.data());
  ASSERT_NE(guide, nullptr);
  EXPECT_TRUE(guide->isVisible());
}

// The window opens as the user left it: size, place and column widths come back
// from the settings file's [window] section; a place on no screen any more gives
// way to one on the screen.
TEST_F(DesktopWindowTest, SizePlaceAndColumnWidthsComeBackFromTheSettingsFile) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  WindowActions extra;
  extra.settingsFile = (folder.path() + QStringLiteral("/mvgrab.conf")).toStdString();
  delete window.data();
  openWindow(extra);
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  const QSize size(window->width() + 37, window->height() + 21);
  const QPoint place(available.x() + 5, available.y() + 3);
  resizeWindow(size);
  window->move(place);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->pos() == place; }));
  form().超级列表框3->setColumnWidth(1, 123);
  form().超级列表框1->setColumnWidth(2, 111);
  delete window.data();

  openWindow(extra);
  EXPECT_EQ(window->size(), size);
  EXPECT_EQ(window->pos(), place);
  EXPECT_EQ(form().超级列表框3->columnWidth(1), 123);
  EXPECT_EQ(form().超级列表框1->columnWidth(2), 111);
  delete window.data();

  // The screen the window was on is gone: it opens on this one.
  {
    QSettings file(QString::fromStdString(extra.settingsFile), QSettings::IniFormat);
    file.setValue(QStringLiteral("window/x"), available.right() + 5000);
    file.setValue(QStringLiteral("window/y"), available.bottom() + 5000);
  }
  openWindow(extra);
  EXPECT_TRUE(available.contains(window->pos())) << window->pos().x() << "," << window->pos().y();
  EXPECT_EQ(window->size(), size);
}

// Tab leaves each list for the next control, instead of walking its cells.
TEST_F(DesktopWindowTest, TabLeavesAListForTheNextControl) {
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  struct Case {
    int page;
    Control list;
    app::ReportList* widget;
  };
  const Case cases[] = {{0, Control::超级列表框1, form().超级列表框1},
                        {1, Control::超级列表框2, form().超级列表框2},
                        {2, Control::超级列表框3, form().超级列表框3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.widget->objectName().toStdString());
    form().选择夹1->setCurrentIndex(c.page);
    for (int i = 0; i < 2; ++i) controls->appendRow(c.list, text::cp936("row"));
    c.widget->setFocus(Qt::TabFocusReason);
    c.widget->setCurrentCell(0, 0);
    ASSERT_EQ(QApplication::focusWidget(), c.widget);
    QTest::keyClick(c.widget, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), c.widget);
  }
}

// The result lists' menus open from the keyboard too (the menu key, Shift+F10), as
// the download list's does.
TEST_F(DesktopWindowTest, ResultListMenusOpenFromTheKeyboard) {
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  const std::pair<app::ReportList*, QMenu*> lists[] = {{form().超级列表框1, form().结果菜单1},
                                                       {form().超级列表框2, form().结果菜单2}};
  int page = 0;
  for (const auto& [list, menu] : lists) {
    SCOPED_TRACE(list->objectName().toStdString());
    form().选择夹1->setCurrentIndex(page++);
    list->setFocus(Qt::TabFocusReason);
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(0, 0),
                            list->mapToGlobal(QPoint(0, 0)));
    QApplication::sendEvent(list, &event);
    EXPECT_TRUE(menu->isVisible());
    menu->hide();
  }
}

// Qt's standard buttons speak the window's language once its translations are in.
TEST(QtTranslations, MessageBoxButtonsReadChinese) {
  QTranslator* translator = app::installQtTranslations(*QCoreApplication::instance());
  ASSERT_NE(translator, nullptr) << "qt6-translations-l10n is not installed";
  QMessageBox box(QMessageBox::Question, QStringLiteral("联系我"), QStringLiteral("?"),
                  QMessageBox::Ok | QMessageBox::Cancel);
  const QString ok = box.button(QMessageBox::Ok)->text();
  const QString cancel = box.button(QMessageBox::Cancel)->text();
  QCoreApplication::removeTranslator(translator);
  delete translator;
  EXPECT_EQ(ok, QStringLiteral("确定"));
  EXPECT_EQ(cancel, QStringLiteral("取消"));
}

}  // namespace
}  // namespace mvgrab::testing
