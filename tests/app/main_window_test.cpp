// MainWindow: every control as the form has it, the event routing, Esc, the popup
// menu and the contact action.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

#include "app/control_names.h"
#include "app/guide_window.h"
#include "app/program_folder.h"
#include "app/report_list.h"
#include "download/download_run.h"
#include "text/encoding.h"
#include "url_recorder.h"
#include "window_fixture.h"

namespace mvgrab::testing {
namespace {

using text::cp936;

// None marks a control that must not be checkable; Unchecked and Checked also give the expected
// checked state.
enum class Check { None, Unchecked, Checked };
// A and B are 微软雅黑 at 14 px and 21 px with normal weight. Default means the widget must have no
// font of its own set (WA_SetFont is false).
enum class Font { Default, A, B };

struct ControlCase {
  const char* name;
  const char* kind;    // the class Qt reports
  // For "page N", the control must sit on page N with no group box as its parent. Otherwise the
  // parent's object name must equal this text.
  const char* parent;  // a group box, or "page N" for a control on a page
  // For page controls, the position is taken relative to the tab widget rather than to the page.
  // For controls in a group box, it is the widget's own geometry.
  QRect place;         // relative to the tab control (on a page) or to the group box
  const char* text;
  QColor colour;  // of its text or caption; invalid: the default
  Font font;
  Check check;
  // Compared with whether the focus policy includes Qt::TabFocus.
  bool tabFocus;
};

const QColor kIndigo(88, 48, 224), kViolet(144, 0, 255), kBlue(0, 0, 255);
// kDefault is a default-constructed QColor, which is invalid; controls with it have no colour
// check.
const QColor kEditBlue(0, 136, 255), kDefault;

// One control per line, as in the form's tables.
// clang-format off
const std::vector<ControlCase> kControls = {
    {"分组框1", "QGroupBox", "page 0", {8, 48, 408, 48}, "地址", kIndigo, Font::Default, Check::None, false},
    {"编辑框1", "QLineEdit", "page 0", {24, 64, 376, 24}, "", kEditBlue, Font::Default, Check::None, true},
    {"按钮1", "QPushButton", "page 0", {448, 64, 56, 24}, "单页解析", kDefault, Font::Default, Check::None, true},
    {"分组框4", "QGroupBox", "page 0", {8, 120, 504, 176}, "解析结果", kViolet, Font::Default, Check::None, false},
    {"超级列表框1", "QTableView", "分组框4", {16, 24, 472, 136}, "", kIndigo, Font::Default, Check::None, true},
    {"单选框1", "QRadioButton", "page 0", {32, 320, 80, 24}, "选择超清", kDefault, Font::Default, Check::Checked, true},
    {"单选框2", "QRadioButton", "page 0", {128, 320, 80, 24}, "选择高清", kDefault, Font::Default, Check::Unchecked, true},
    {"单选框3", "QRadioButton", "page 0", {216, 320, 80, 24}, "选择普清", kDefault, Font::Default, Check::Unchecked, true},
    {"分组框5", "QGroupBox", "page 0", {8, 304, 384, 48}, "下载类型选择", kBlue, Font::Default, Check::None, false},
    {"单选框4", "QRadioButton", "分组框5", {296, 16, 72, 24}, "选择全部", kDefault, Font::Default, Check::Unchecked, true},
    {"按钮3", "QPushButton", "page 0", {424, 312, 72, 32}, "下载", kDefault, Font::A, Check::None, true},

    {"分组框2", "QGroupBox", "page 1", {8, 48, 360, 48}, "地址", kIndigo, Font::Default, Check::None, false},
    {"编辑框2", "QLineEdit", "page 1", {24, 64, 328, 24}, "", kEditBlue, Font::Default, Check::None, true},
    {"分组框7", "QGroupBox", "page 1", {384, 48, 96, 48}, "清晰度选择", kIndigo, Font::Default, Check::None, false},
    {"组合框1", "QComboBox", "page 1", {400, 64, 64, 20}, "超清", QColor(255, 0, 255), Font::Default, Check::None, true},
    {"选择框3", "QCheckBox", "page 1", {368, 104, 136, 16}, "解析完成后自动下载", kIndigo, Font::Default, Check::Unchecked, true},
    {"分组框3", "QGroupBox", "page 1", {8, 120, 504, 176}, "解析结果", kViolet, Font::Default, Check::None, false},
    {"超级列表框2", "QTableView", "分组框3", {16, 24, 472, 136}, "", kIndigo, Font::Default, Check::None, true},
    {"标签1", "QLabel", "page 1", {16, 304, 304, 48},
     "\n注：支持悦单页面 或 某饭团艺人全部mv 批量解析\n    若超清不存在 解析时 则自动匹配 最高清晰度",
     kViolet, Font::Default, Check::None, false},
    {"按钮2", "QPushButton", "page 1", {328, 312, 72, 32}, "批量解析", kDefault, Font::A, Check::None, true},
    {"按钮4", "QPushButton", "page 1", {424, 312, 72, 32}, "批量下载", kDefault, Font::A, Check::None, true},

    {"分组框6", "QGroupBox", "page 2", {8, 48, 504, 256}, "下载列表", kViolet, Font::Default, Check::None, false},
    {"超级列表框3", "QTableView", "分组框6", {16, 24, 472, 208}, "", kIndigo, Font::Default, Check::None, true},
    {"标签7", "QLabel", "page 2", {336, 24, 56, 24}, "下载速度：", kViolet, Font::Default, Check::None, false},
    {"标签8", "QLabel", "page 2", {400, 24, 80, 24}, "", kIndigo, Font::Default, Check::None, false},
    {"标签6", "QLabel", "page 2", {24, 312, 264, 16}, "注：对列表项目操作，请于“mv标题”处点击右键", kBlue, Font::Default, Check::None, false},
    {"选择框2", "QCheckBox", "page 2", {24, 328, 120, 32}, "下载完成后退出", kViolet, Font::Default, Check::Unchecked, true},
    {"选择框1", "QCheckBox", "page 2", {168, 328, 120, 32}, "下载完成后关机", kViolet, Font::Default, Check::Unchecked, true},
    {"按钮5", "QPushButton", "page 2", {312, 320, 72, 32}, "开始下载", kDefault, Font::A, Check::None, true},
    {"按钮6", "QPushButton", "page 2", {416, 320, 72, 32}, "停止下载", kDefault, Font::A, Check::None, true},

    {"分组框8", "QGroupBox", "page 3", {56, 56, 416, 256}, "", kDefault, Font::Default, Check::None, false},
    {"标签2", "QLabel", "分组框8", {58, 32, 300, 64}, "MVGrab V1.5", kViolet, Font::B, Check::None, false},
    {"标签3", "QLabel", "分组框8", {132, 96, 136, 32}, "MVGrab 开源项目", QColor(255, 0, 0), Font::A, Check::None, false},
    {"标签4", "QLabel", "分组框8", {136, 160, 144, 32}, "仅供测试 你可以自由使用！", kBlue, Font::Default, Check::None, false},
    {"标签5", "QPushButton", "分组框8", {264, 104, 16, 16}, "?", kBlue, Font::Default, Check::None, true},
};
// clang-format on

QString shownText(QWidget* widget) {
  // QGroupBox is tried first and gives its title. Labels give their text, all QAbstractButton
  // kinds (push, radio, check) their text, line edits their content and combo boxes their current
  // text. Any other kind, such as the table views, gives an empty string, which matches the "" in
  // kControls.
  if (auto* box = qobject_cast<QGroupBox*>(widget)) return box->title();
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
  if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText();
  return {};
}

// Some pixel of the control's image has the colour, give or take the smoothing of
// glyph edges (the form's colours lie much further apart than that).
bool showsColour(QWidget* widget, QColor colour) {
  // Tolerance per channel. For example, kIndigo (88, 48, 224) is matched by a pixel at (96, 40,
  // 230), since each difference is at most 12.
  constexpr int kSmoothing = 12;
  // The grab also renders the widget's children, so the check covers everything drawn inside the
  // widget's rectangle.
  const QImage image = widget->grab().toImage();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      QColor pixel = image.pixelColor(x, y);
      if (std::abs(pixel.red() - colour.red()) <= kSmoothing &&
          std::abs(pixel.green() - colour.green()) <= kSmoothing &&
          std::abs(pixel.blue() - colour.blue()) <= kSmoothing) {
        // Stops at the first matching pixel; only a miss scans the whole image.
        return true;
      }
    }
  }
  return false;
}

class MainWindowTest : public WindowTest {
 protected:
  QWidget* find(const char* name) const {
    return window->findChild<QWidget*>(QString::fromUtf8(name));
  }
  QTabWidget* tabs() const { return form().选择夹1; }
  // Returns the page whose widget contains this widget, or -1 when no page does.
  int pageOf(QWidget* widget) const {
    for (int page = 0; page < tabs()->count(); ++page) {
      if (tabs()->widget(page)->isAncestorOf(widget)) return page;
    }
    return -1;
  }
  void click(QWidget* widget) {
    // A widget on no page has pageOf -1, which max turns into page 0.
    tabs()->setCurrentIndex(std::max(pageOf(widget), 0));
    QTest::mouseClick(widget, Qt::LeftButton);
  }
  // The point of a list cell in the window's own coordinates.
  QPoint cellPoint(app::ReportList* list, int row, int column) const {
    // visualRect is in viewport coordinates, so the centre is mapped from the viewport into the
    // window.
    QRect cell = list->visualRect(list->model()->index(row, column));
    return list->viewport()->mapTo(window, cell.center());
  }
  void clickWindow(QPoint point, Qt::MouseButton button) {
    // The click goes to the window handle at that point, so it reaches whatever widget lies there
    // (a cell, empty space or a header), just as a real click would.
    QTest::mouseClick(window->windowHandle(), button, {}, point);
  }
};

TEST_F(MainWindowTest, EveryControlAsOnTheForm) {
  for (const ControlCase& c : kControls) {
    SCOPED_TRACE(c.name);
    QWidget* widget = find(c.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_STREQ(widget->metaObject()->className(), c.kind);

    QString parent = QString::fromUtf8(c.parent);
    if (parent.startsWith(QStringLiteral("page "))) {
      // mid(5) drops "page " (5 characters), so "page 2" gives page 2.
      EXPECT_EQ(pageOf(widget), parent.mid(5).toInt());
      // A page control may lie over a group box without being its child. 单选框1 at (32, 320) falls
      // inside 分组框5's (8, 304, 384 x 48) yet belongs to page 0. 单选框4 is 分组框5's child at (296, 16).
      EXPECT_EQ(qobject_cast<QGroupBox*>(widget->parentWidget()), nullptr);
      EXPECT_EQ(QRect(widget->mapTo(tabs(), QPoint(0, 0)), widget->size()), c.place);
    } else {
      EXPECT_EQ(widget->parentWidget()->objectName(), parent);
      EXPECT_EQ(widget->geometry(), c.place);
    }

    EXPECT_EQ(shownText(widget), QString::fromUtf8(c.text));
    switch (c.font) {
      case Font::Default:
        EXPECT_FALSE(widget->testAttribute(Qt::WA_SetFont));
        break;
      case Font::A:
      case Font::B:
        EXPECT_EQ(widget->font().family(), QStringLiteral("微软雅黑"));
        EXPECT_EQ(widget->font().pixelSize(), c.font == Font::A ? 14 : 21);
        EXPECT_EQ(widget->font().weight(), QFont::Normal);
        break;
    }
    auto* button = qobject_cast<QAbstractButton*>(widget);
    // Only buttons may be checkable, and only when the table gives a Check other than None.
    EXPECT_EQ(button && button->isCheckable(), c.check != Check::None);
    if (button) {
      EXPECT_EQ(button->isChecked(), c.check == Check::Checked);
    }
    EXPECT_EQ((widget->focusPolicy() & Qt::TabFocus) != 0, c.tabFocus);
    EXPECT_TRUE(widget->isEnabled());
    EXPECT_FALSE(widget->isHidden());
  }
}

// Colours are checked on the screen image: each control, given a text where it
// starts empty, shows pixels of its colour, and a group box's caption colour does
// not spill onto the controls inside it.
TEST_F(MainWindowTest, ColoursAsShown) {
  // Empty controls get some text so they draw glyph pixels in their colour. The labels and the
  // lists get text or a row for the same reason.
  controls->setText(Control::编辑框1, cp936("地址"));
  controls->setText(Control::编辑框2, cp936("地址"));
  controls->setCaption(Control::标签8, cp936("暂停"));
  for (Control list : {Control::超级列表框1, Control::超级列表框2, Control::超级列表框3}) {
    controls->appendRow(list, cp936("超清标题"));
  }
  for (const ControlCase& c : kControls) {
    SCOPED_TRACE(c.name);
    QWidget* widget = find(c.name);
    // The control's page is made current before its image is taken.
    tabs()->setCurrentIndex(pageOf(widget));
    if (c.colour.isValid()) {
      EXPECT_TRUE(showsColour(widget, c.colour));
    }
    // Only group boxes with a caption colour go on to check their direct children.
    if (!qobject_cast<QGroupBox*>(widget) || !c.colour.isValid()) continue;
    for (QWidget* inside : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      SCOPED_TRACE(inside->objectName().toStdString());
      EXPECT_FALSE(showsColour(inside, c.colour));
    }
  }
}

TEST_F(MainWindowTest, WindowFrameAndTopLevelControls) {
  EXPECT_EQ(window->windowTitle(), QStringLiteral("MVGrab V1.5"));
  EXPECT_EQ(window->objectName(), QStringLiteral("MainWindow"));
  // 533 x 429 is the form's outer size, frame included.
  EXPECT_EQ(window->frameGeometry().size(), QSize(533, 429));
  // The form's own size is the smallest; the window may grow.
  const QSize frame = window->frameGeometry().size() - window->size();
  EXPECT_EQ(window->minimumSize() + frame, QSize(533, 429));
  EXPECT_GT(window->maximumWidth(), 533);
  EXPECT_GT(window->maximumHeight(), 429);
  Qt::WindowFlags flags = window->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  // The window is centred on its screen. On 1920 x 1080, for example, the top left is at (693,
  // 325), since integer division truncates 1387/2 and 651/2.
  QRect screen = window->screen()->geometry();
  EXPECT_EQ(window->frameGeometry().topLeft(),
            screen.topLeft() + QPoint((screen.width() - 533) / 2, (screen.height() - 429) / 2));

  EXPECT_EQ(tabs()->objectName(), QStringLiteral("选择夹1"));
  EXPECT_EQ(QRect(tabs()->mapTo(window, QPoint(0, 0)), tabs()->size()), QRect(0, 8, 528, 376));
  EXPECT_EQ(tabs()->tabPosition(), QTabWidget::North);
  QStringList titles;
  for (int page = 0; page < tabs()->count(); ++page) titles << tabs()->tabText(page);
  // The form's four pages in their order, then the settings.
  EXPECT_EQ(titles, QStringList({"单页解析", "批量解析", "下载项目", "关于", "设置"}));
  EXPECT_EQ(tabs()->currentIndex(), 0);

  QStatusBar* status = window->statusBar();
  EXPECT_EQ(status->objectName(), QStringLiteral("状态条1"));
  const QList<QLabel*> parts = status->findChildren<QLabel*>();
  // The status bar holds exactly one label, 527 pixels wide.
  ASSERT_EQ(parts.size(), 1);
  EXPECT_EQ(parts[0]->text(), QStringLiteral("就绪！"));
  EXPECT_EQ(parts[0]->width(), 527);
  // The status bar reaches the window's last pixel row.
  EXPECT_EQ(status->geometry().bottom(), window->height() - 1);

  auto* timer = window->findChild<QTimer*>(QStringLiteral("时钟1"));
  ASSERT_NE(timer, nullptr);
  // The timer is a child of 分组框6, and it is not running until something starts it.
  EXPECT_EQ(timer->parent()->objectName(), QStringLiteral("分组框6"));
  EXPECT_FALSE(timer->isActive());

  auto* menu = window->findChild<QMenu*>(QStringLiteral("右键"));
  ASSERT_NE(menu, nullptr);
  QStringList items;
  for (QAction* action : menu->actions()) items << action->text();
  // The form's items in their order, then the row actions.
  EXPECT_EQ(items, QStringList({"浏览文件夹", "打开文件", "移除", "全部移除", "复制地址",
                                "全部复制", "", "暂停", "继续", "重试"}));
  EXPECT_FALSE(menu->isVisible());
  // The window has no menu bar.
  EXPECT_EQ(window->menuWidget(), nullptr);
}

// The control operations find each control by its form name.
TEST_F(MainWindowTest, EveryOperatedControlCarriesItsName) {
  // Every Control value from 0 through 超级列表框3 must map to a name that some object in the window
  // carries.
  for (int i = 0; i <= static_cast<int>(Control::超级列表框3); ++i) {
    const char* name = controlName(static_cast<Control>(i));
    SCOPED_TRACE(name);
    EXPECT_NE(window->findChild<QObject*>(QString::fromUtf8(name)), nullptr);
  }
}

TEST_F(MainWindowTest, CreatedHandlingAttachesTheBalloonTipOnce) {
  EXPECT_TRUE(form().标签5->toolTip().isEmpty());
  // Running the created handling twice must set the tooltip, but the windowCreated action runs
  // only once.
  window->handleCreated();
  window->handleCreated();
  EXPECT_EQ(form().标签5->toolTip(), QStringLiteral("联系我！"));
  EXPECT_EQ(ranActions(), (std::map<std::string, int>{{"windowCreated", 1}}));
}

TEST_F(MainWindowTest, ReportLists) {
  struct ListCase {
    app::ReportList* list;
    QStringList titles;
    std::vector<int> widths;
    bool movable;
  };
  const QStringList result = {"清晰度", "mv标题", "下载链接"};
  // Both result lists have the same three columns with movable headers; the download list has four
  // columns whose headers cannot be moved.
  const std::vector<ListCase> cases = {
      {form().超级列表框1, result, {68, 150, 250}, true},
      {form().超级列表框2, result, {68, 150, 250}, true},
      {form().超级列表框3, {"mv标题", "下载链接", "大小", "进度"}, {100, 200, 80, 75}, false},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.list->objectName().toStdString());
    ASSERT_EQ(c.list->columnCount(), c.titles.size());
    for (int column = 0; column < c.list->columnCount(); ++column) {
      EXPECT_EQ(c.list->model()->headerData(column, Qt::Horizontal).toString(), c.titles[column]);
      EXPECT_EQ(c.list->columnWidth(column), c.widths[column]);
    }
    QHeaderView* header = c.list->horizontalHeader();
    EXPECT_TRUE(header->isVisibleTo(c.list));
    EXPECT_TRUE(header->sectionsClickable());
    EXPECT_EQ(header->sectionsMovable(), c.movable);
    EXPECT_FALSE(c.list->isSortingEnabled());
    EXPECT_FALSE(c.list->verticalHeader()->isVisibleTo(c.list));
    EXPECT_TRUE(c.list->showGrid());
    EXPECT_EQ(c.list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(c.list->rowCount(), 0);
  }
}

// A row is selected by clicking its first column; the other columns select nothing.
TEST_F(MainWindowTest, RowsAreSelectedByTheirFirstColumn) {
  app::ReportList* list = form().超级列表框3;
  tabs()->setCurrentIndex(2);
  for (const char* title : {"甲", "乙", "丙"})
    controls->appendRow(Control::超级列表框3, cp936(title));
  struct Step {
    const char* what;
    int row, column, current;
  };
  // Clicking a column other than the first leaves no row current (-1), even right after row 1 was
  // selected.
  for (const Step& s : {Step{"title of row 1", 1, 0, 1}, Step{"address of row 2", 2, 1, -1},
                        Step{"title of row 2", 2, 0, 2}, Step{"size of row 0", 0, 2, -1}}) {
    SCOPED_TRACE(s.what);
    clickWindow(cellPoint(list, s.row, s.column), Qt::LeftButton);
    EXPECT_EQ(controls->currentRow(Control::超级列表框3), s.current);
  }
}

// Dragging a result list's headers changes the order on screen, not the columns' numbers.
TEST_F(MainWindowTest, ColumnNumbersFollowTheDefinitionsWhateverTheOrderShown) {
  int row = controls->appendRow(Control::超级列表框1, cp936("超清"));
  controls->setCell(Control::超级列表框1, row, 2, cp936("http://v/1.flv"));
  // Moves logical column 2 to visual position 0; the cell accessors still use the logical numbers.
  form().超级列表框1->horizontalHeader()->moveSection(2, 0);
  EXPECT_EQ(form().超级列表框1->horizontalHeader()->visualIndex(2), 0);
  EXPECT_EQ(controls->cell(Control::超级列表框1, row, 0), cp936("超清"));
  EXPECT_EQ(controls->cell(Control::超级列表框1, row, 2), cp936("http://v/1.flv"));
}

// The four download types are one exclusive group: choosing one leaves only it chosen.
TEST_F(MainWindowTest, RadioGroups) {
  struct Step {
    const char* click;
    int expected[4];  // 单选框1..4
  };
  // 单选框4 is in 分组框5 while the other three are on the page itself, yet each click leaves only the
  // clicked one checked.
  const Step steps[] = {
      {"单选框2", {0, 1, 0, 0}}, {"单选框4", {0, 0, 0, 1}}, {"单选框3", {0, 0, 1, 0}},
      {"单选框4", {0, 0, 0, 1}}, {"单选框1", {1, 0, 0, 0}}, {"单选框4", {0, 0, 0, 1}},
  };
  const Control radios[] = {Control::单选框1, Control::单选框2, Control::单选框3, Control::单选框4};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.click);
    click(find(step.click));
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(controlName(radios[i]));
      EXPECT_EQ(controls->isChecked(radios[i]), step.expected[i]);
    }
  }
}

TEST_F(MainWindowTest, ComboBoxTakesFreeText) {
  QComboBox* combo = form().组合框1;
  tabs()->setCurrentIndex(1);
  struct Case {
    const char* what;
    std::function<void()> act;
    const char* expected;
  };
  // Selects all of the text, then commits the new text as an input-method event, so it replaces
  // the whole content in one step.
  auto type = [combo](const QString& typed) {
    combo->lineEdit()->selectAll();
    QInputMethodEvent event;
    event.setCommitString(typed);
    QApplication::sendEvent(combo->lineEdit(), &event);
  };
  // The cases run in order on the same combo box. The count stays 3 throughout, so neither typing
  // nor Enter adds an item. "高" stays "高" rather than being completed to an item.
  const std::vector<Case> cases = {
      {"initial", [] {}, "超清"},
      {"an item picked", [combo] { combo->setCurrentIndex(2); }, "普清"},
      {"a prefix of an item is not completed", [&] { type(QStringLiteral("高")); }, "高"},
      {"a text that is no item", [&] { type(QStringLiteral("蓝光")); }, "蓝光"},
      {"Enter adds no item",
       [&] {
         combo->lineEdit()->clear();
         QTest::keyClicks(combo->lineEdit(), QStringLiteral("1080p"));
         QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
       },
       "1080p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.act();
    // controls->text returns the text as cp936, so the expected value is converted the same way.
    EXPECT_EQ(controls->text(Control::组合框1), cp936(c.expected));
    EXPECT_EQ(combo->count(), 3);
  }
}

TEST_F(MainWindowTest, EventsReachTheirActions) {
  // Returns a step that first shows the edit's page, then presses the key in it.
  auto key = [this](QLineEdit* edit, Qt::Key k) {
    return [this, edit, k] {
      tabs()->setCurrentIndex(pageOf(edit));
      QTest::keyClick(edit, k);
    };
  };
  auto press = [this](QWidget* widget) { return [this, widget] { click(widget); }; };
  auto choose = [](QAction* item) { return [item] { item->trigger(); }; };
  struct Case {
    const char* event;
    std::function<void()> raise;
    const char* action;  // "" when none runs
  };
  const std::vector<Case> cases = {
      {"按钮1 clicked", press(form().按钮1), "singlePageRequest"},
      {"Enter in 编辑框1", key(form().编辑框1, Qt::Key_Return), "singlePageRequest"},
      {"keypad Enter in 编辑框1", key(form().编辑框1, Qt::Key_Enter), "singlePageRequest"},
      {"another key in 编辑框1", key(form().编辑框1, Qt::Key_A), ""},
      {"按钮2 clicked", press(form().按钮2), "batchRequest"},
      {"Enter in 编辑框2", key(form().编辑框2, Qt::Key_Return), "batchRequest"},
      {"按钮3 clicked", press(form().按钮3), "queueSingleResults"},
      {"按钮4 clicked", press(form().按钮4), "queueBatchResults"},
      {"按钮5 clicked", press(form().按钮5), "startDownloading"},
      {"按钮6 clicked", press(form().按钮6), "stopDownloading"},
      {"浏览文件夹 chosen", choose(form().浏览文件夹), "browseFolder"},
      {"打开文件 chosen", choose(form().打开文件), "openFile"},
      {"移除 chosen", choose(form().移除), "removeRow"},
      {"全部移除 chosen", choose(form().全部移除), "removeAllRows"},
      {"复制地址 chosen", choose(form().复制地址), "copyAddress"},
      {"全部复制 chosen", choose(form().全部复制), "copyAllAddresses"},
      {"暂停 chosen", choose(form().暂停), "pauseRow"},
      {"继续 chosen", choose(form().继续), "continueRow"},
      {"重试 chosen", choose(form().重试), "retryRow"},
      {"清空列表 of 超级列表框1 chosen", choose(form().清空列表1), ""},
      {"清空列表 of 超级列表框2 chosen", choose(form().清空列表2), ""},
      {"时钟1 ticks",
       [this] {
         // Sets a 5 ms period and waits up to 2 s for a progressTick, then sets the period back to
         // 0.
         controls->setTimerPeriod(5);
         EXPECT_TRUE(QTest::qWaitFor([this] { return counts["progressTick"] > 0; }, 2000));
         controls->setTimerPeriod(0);
       },
       "progressTick"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    // Counts are cleared so each case sees only the actions its own event ran.
    counts.clear();
    c.raise();
    std::map<std::string, int> expected;
    // An empty action name expects no action to run at all.
    if (*c.action) expected[c.action] = 1;
    EXPECT_EQ(ranActions(), expected);
  }
}

// The popup menu's items and the download subsystem's row actions are the same set,
// by name: an item without a handler would do nothing, a handler without an item
// would never run.
TEST_F(MainWindowTest, EveryRowActionHasItsMenuItem) {
  std::vector<std::string> items, handled;
  for (QAction* item : form().右键->actions()) {
    // Separators are left out. Sorting both lists makes order irrelevant, while a missing or
    // doubled name still shows up as a difference.
    if (!item->isSeparator()) items.push_back(item->objectName().toStdString());
  }
  for (const auto& action : download::DownloadRun::rowActions()) handled.push_back(action.name);
  std::sort(items.begin(), items.end());
  std::sort(handled.begin(), handled.end());
  EXPECT_EQ(items, handled);
}

// Each result list has a menu of its own, shown by a right click anywhere in it;
// its "清空列表" empties that list and nothing else.
TEST_F(MainWindowTest, ClearListEmptiesOnlyItsOwnResultList) {
  struct Case {
    app::ReportList* list;
    QMenu* menu;
    QAction* clear;
    Control control;
  };
  const Case cases[] = {
      {form().超级列表框1, form().结果菜单1, form().清空列表1, Control::超级列表框1},
      {form().超级列表框2, form().结果菜单2, form().清空列表2, Control::超级列表框2},
  };
  const Control all[] = {Control::超级列表框1, Control::超级列表框2, Control::超级列表框3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list->objectName().toStdString());
    // Every list, including the one not being cleared, gets two rows, so any spill onto another
    // list would show.
    for (Control list : all) {
      controls->deleteAllRows(list);
      for (const char* title : {"甲", "乙"}) controls->appendRow(list, cp936(title));
    }
    controls->setText(Control::编辑框1, cp936("http://v/video/1"));
    controls->setText(Control::编辑框2, cp936("http://v/playlist/2"));
    tabs()->setCurrentIndex(pageOf(c.list));
    // Each result list's menu holds a single item.
    ASSERT_EQ(c.menu->actions().size(), 1);
    EXPECT_EQ(c.clear->text(), QStringLiteral("清空列表"));
    clickWindow(c.list->viewport()->mapTo(window, QPoint(40, 100)), Qt::RightButton);
    EXPECT_TRUE(c.menu->isVisible());
    // The download list's menu must stay hidden.
    EXPECT_FALSE(form().右键->isVisible());
    c.menu->hide();

    c.clear->trigger();
    for (Control list : all) {
      EXPECT_EQ(controls->itemCount(list), list == c.control ? 0 : 2);
    }
    // Clearing a list must leave the address boxes, the current page and the status text as they
    // were, and must run no window action.
    EXPECT_EQ(controls->text(Control::编辑框1), cp936("http://v/video/1"));
    EXPECT_EQ(controls->text(Control::编辑框2), cp936("http://v/playlist/2"));
    EXPECT_EQ(tabs()->currentIndex(), pageOf(c.list));
    EXPECT_EQ(window->statusBar()->findChild<QLabel*>()->text(), QStringLiteral("就绪！"));
  }
  EXPECT_EQ(ranActions(), (std::map<std::string, int>{}));
}

// A queue action lets window events run while it reads its result list: a
// "清空列表" chosen meanwhile empties the list once the action is done, so the
// action never reads rows that vanished under it.
TEST_F(MainWindowTest, ClearListWaitsForTheQueueActionReadingTheList) {
  struct Case {
    const char* name;
    // Pointers to members let one loop cover both button and 清空列表 pairs.
    QPushButton* app::MainWindowForm::*button;
    QAction* app::MainWindowForm::*clear;
    ActionMember action;
    Control list;
  };
  const Case cases[] = {
      {"按钮3", &app::MainWindowForm::按钮3, &app::MainWindowForm::清空列表1,
       &WindowActions::queueSingleResults, Control::超级列表框1},
      {"按钮4", &app::MainWindowForm::按钮4, &app::MainWindowForm::清空列表2,
       &WindowActions::queueBatchResults, Control::超级列表框2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int rowsAfterEvents = -1;
    WindowActions extra;
    // The queue action schedules 清空列表 and runs events itself. The list must still hold 3 rows when
    // the action reads it, and 0 once the action has returned.
    extra.*c.action = [&] {
      QTimer::singleShot(0, form().*c.clear, &QAction::trigger);
      QCoreApplication::processEvents();
      rowsAfterEvents = controls->itemCount(c.list);
    };
    // The window is rebuilt with the extra actions, since they are given when the window is
    // opened.
    delete window.data();
    openWindow(extra);
    for (const char* title : {"甲", "乙", "丙"}) controls->appendRow(c.list, cp936(title));
    click(form().*c.button);
    EXPECT_EQ(rowsAfterEvents, 3);
    EXPECT_EQ(controls->itemCount(c.list), 0);
  }
}

// The same for the batch download that a list run hands to the window's thread.
TEST_F(MainWindowTest, ClearListWaitsForTheListRunsBatchDownload) {
  for (const char* title : {"甲", "乙", "丙"})
    controls->appendRow(Control::超级列表框2, cp936(title));
  int rowsAfterEvents = -1;
  // Runs on the worker, which hands the closure to the window's thread; the expectations are the
  // same as for the queue buttons.
  onWorker([&] {
    controls->callOnWindowThread([&] {
      QTimer::singleShot(0, form().清空列表2, &QAction::trigger);
      QCoreApplication::processEvents();
      rowsAfterEvents = controls->itemCount(Control::超级列表框2);
    });
  });
  EXPECT_EQ(rowsAfterEvents, 3);
  EXPECT_EQ(controls->itemCount(Control::超级列表框2), 0);
}

// The request runs inside the key handling; the box still handles Enter itself.
TEST_F(MainWindowTest, EnterStillReachesTheAddressBox) {
  for (QLineEdit* edit : {form().编辑框1, form().编辑框2}) {
    SCOPED_TRACE(edit->objectName().toStdString());
    tabs()->setCurrentIndex(pageOf(edit));
    int finished = 0;
    // Enter must still end editing exactly once and leave the typed address in place.
    QObject::connect(edit, &QLineEdit::editingFinished, [&finished] { ++finished; });
    QTest::keyClicks(edit, QStringLiteral("http://v/video/1"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(edit->text(), QStringLiteral("http://v/video/1"));
  }
}

TEST_F(MainWindowTest, EscClosesFromEveryControlThatLeavesItAlone) {
  // The controls span three pages and include edits, buttons, radio and check boxes, lists and the
  // combo box.
  const char* focused[] = {"编辑框1", "按钮1",   "单选框2",     "超级列表框1",
                           "组合框1", "选择框3", "超级列表框3", "按钮5"};
  for (const char* name : focused) {
    SCOPED_TRACE(name);
    counts.clear();
    QWidget* widget = find(name);
    tabs()->setCurrentIndex(pageOf(widget));
    widget->setFocus();
    QTest::keyClick(widget, Qt::Key_Escape);
    // Esc hides the window and runs windowDestroyed already. Deleting the window afterwards must
    // not run it again, so the count stays 1. A fresh window is opened for the next control.
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(ranActions(), (std::map<std::string, int>{{"windowDestroyed", 1}}));
    delete window.data();
    EXPECT_EQ(counts["windowDestroyed"], 1);
    openWindow();
  }
}

// Close box, Esc, a close that comes twice, or plain destruction: the destroy
// handling runs once, while the controls still hold their contents.
TEST_F(MainWindowTest, DestroyHandlingRunsOnceOnEveryRoad) {
  struct Road {
    const char* name;
    std::function<void(app::MainWindow&)> close;
  };
  const std::vector<Road> roads = {
      {"close box", [](app::MainWindow& w) { w.close(); }},
      {"Esc", [](app::MainWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); }},
      {"closed twice",
       [](app::MainWindow& w) {
         w.close();
         w.close();
       }},
      {"destroyed without closing", [](app::MainWindow&) {}},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    delete window.data();
    Text seenTitle;
    WindowActions extra;
    // The handler reads row 0 of the download list; getting "标题" shows the rows were still there
    // when it ran.
    extra.windowDestroyed = [&] { seenTitle = controls->cell(Control::超级列表框3, 0, 0); };
    openWindow(extra);
    controls->appendRow(Control::超级列表框3, cp936("标题"));
    counts.clear();
    road.close(*window);
    // For "destroyed without closing", this delete is the only thing that ends the window.
    delete window.data();
    EXPECT_EQ(ranActions(), (std::map<std::string, int>{{"windowDestroyed", 1}}));
    EXPECT_EQ(seenTitle, cp936("标题"));
  }
}

// "?" shows the contact text, then the user guide rendered in a window of the
// program's own: it is built in, so a copy with nothing beside it (as the demo's, or
// one copied alone) shows it too, and no other program is started.
TEST_F(MainWindowTest, ContactButtonShowsTheContactTextThenTheBuiltInGuide) {
  QTemporaryDir bare;
  ASSERT_TRUE(bare.isValid());
  const std::string before = programFolder();
  // The program folder points to an empty directory with no user_guide.md. It is restored before
  // the checks, so a failed ASSERT cannot leave it changed.
  setProgramFolder(bare.path().toStdString());
  ASSERT_FALSE(QFileInfo::exists(bare.filePath(QStringLiteral("user_guide.md"))));
  bool guideShownBeforeTheMessage = false;
  UrlRecorder urls;
  window->setMessageBoxPresenter([&](const QString& text, const QString& title, MessageIcon icon) {
    // Records whether the guide already existed when the message was shown; the expectation of
    // false means the message comes first.
    guideShownBeforeTheMessage = app::userGuideOf(window.data()) != nullptr;
    messages.push_back({text, title, icon, std::this_thread::get_id()});
  });
  tabs()->setCurrentIndex(3);
  // A right click shows nothing.
  QTest::mouseClick(form().标签5, Qt::RightButton);
  EXPECT_TRUE(messages.empty());
  QTest::mousePress(form().标签5, Qt::LeftButton);
  QTest::mouseRelease(form().标签5, Qt::LeftButton);
  setProgramFolder(before);

  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, QStringLiteral("联系我"));
  EXPECT_EQ(messages[0].icon, MessageIcon::Information);
  EXPECT_TRUE(messages[0].text.contains(QStringLiteral("MVGrab")));
  // The contact text must contain no carriage returns.
  EXPECT_FALSE(messages[0].text.contains(QLatin1Char('\r')));
  EXPECT_FALSE(guideShownBeforeTheMessage);
  // Nothing is handed to the system to open, before or after the second click.
  EXPECT_TRUE(urls.opened().isEmpty());

  app::GuideWindow* guide = app::userGuideOf(window.data());
  ASSERT_NE(guide, nullptr);
  EXPECT_TRUE(guide->isVisible());
  EXPECT_TRUE(guide->isWindow());
  EXPECT_EQ(guide->windowTitle(), QStringLiteral("MVGrab 使用说明"));
  // The guide's own text, rendered: headings and tables are no longer Markdown.
  const QString shown = guide->browser()->toPlainText();
  for (const char* part :
       {"MVGrab 使用说明", "单页解析", "代理", "CA 文件", "最低速度", "mvgrab-cli get"}) {
    SCOPED_TRACE(part);
    EXPECT_TRUE(shown.contains(QString::fromUtf8(part)));
  }
  // No heading markers or table rules remain, so the Markdown was rendered.
  EXPECT_FALSE(shown.contains(QStringLiteral("## ")));
  EXPECT_FALSE(shown.contains(QStringLiteral("|---|")));
  // Readable and scrollable: the guide is longer than its window.
  EXPECT_GE(guide->width(), 600);
  EXPECT_GE(guide->height(), 400);
  EXPECT_GT(guide->browser()->verticalScrollBar()->maximum(), 0);

  // A second "?" brings the same window forward.
  QTest::mousePress(form().标签5, Qt::LeftButton);
  QTest::mouseRelease(form().标签5, Qt::LeftButton);
  EXPECT_EQ(window->findChildren<QDialog*>(QStringLiteral("使用说明窗口")).size(), 1);
  EXPECT_TRUE(urls.opened().isEmpty());
}

// With nothing on the system to open a file or folder, the status bar says so.
TEST_F(MainWindowTest, AnAddressNothingCanOpenIsNamedInTheStatusBar) {
  QTemporaryDir empty;
  ASSERT_TRUE(empty.isValid());
  const QByteArray path = qgetenv("PATH");
  const QByteArray browser = qgetenv("BROWSER");
  // PATH points to an empty directory and BROWSER is unset, so no program is found to open the
  // address. Both are restored right after the call, BROWSER only if it had a value.
  qputenv("PATH", empty.path().toLocal8Bit());
  qunsetenv("BROWSER");
  controls->openAddress("file:///nowhere/mv/a.flv");
  qputenv("PATH", path);
  if (!browser.isEmpty()) qputenv("BROWSER", browser);
  EXPECT_EQ(form().statusPart->text(),
            QStringLiteral("无法打开“/nowhere/mv/a.flv”：系统中没有可以打开它的程序"));
}

// A right click anywhere in the download list shows "右键" where the mouse is.
TEST_F(MainWindowTest, RightClickInTheDownloadListShowsThePopupMenu) {
  app::ReportList* list = form().超级列表框3;
  QMenu* menu = form().右键;
  tabs()->setCurrentIndex(2);
  controls->appendRow(Control::超级列表框3, cp936("标题"));
  struct Case {
    const char* where;
    QPoint point;  // in the window
  };
  QHeaderView* header = list->horizontalHeader();
  // The points cover a title cell, a size cell, empty space below the last row and a header. Each
  // click must open the menu with its corner at that point in global coordinates.
  const std::vector<Case> cases = {
      {"on a row's title", cellPoint(list, 0, 0)},
      {"on a row's size", cellPoint(list, 0, 2)},
      {"below the last row", list->viewport()->mapTo(window, QPoint(40, 150))},
      {"on a header", header->mapTo(window, QPoint(30, header->height() / 2))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    menu->hide();
    clickWindow(c.point, Qt::RightButton);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(menu->pos(), window->mapToGlobal(c.point));
  }

  // The result lists show their own menus, not this one.
  menu->hide();
  tabs()->setCurrentIndex(0);
  // A right click in a result list opens that list's own menu, not 右键, and runs no action.
  clickWindow(form().超级列表框1->viewport()->mapTo(window, QPoint(40, 60)), Qt::RightButton);
  EXPECT_FALSE(menu->isVisible());
  EXPECT_TRUE(form().结果菜单1->isVisible());
  form().结果菜单1->hide();
  menu->hide();
  EXPECT_EQ(ranActions(), (std::map<std::string, int>{}));
}

// As "右键" opens, the row items that do not fit the selected row are greyed; the
// others stay as they are.
TEST_F(MainWindowTest, PopupItemsThatDoNotFitTheRowAreGreyed) {
  download::RowChoices fits;
  WindowActions extra;
  // The lambda captures `fits` by reference, so each case's value is what the menu sees as it
  // opens.
  extra.rowChoices = [&fits] { return fits; };
  delete window.data();
  openWindow(extra);
  struct Case {
    const char* name;
    download::RowChoices fits;
  };
  const Case cases[] = {
      {"a finished row", {false, false, false}},
      {"a running row", {true, false, false}},
      {"a paused row", {false, true, false}},
      {"a failed row", {true, false, true}},
  };
  QMenu* menu = form().右键;
  tabs()->setCurrentIndex(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fits = c.fits;
    menu->hide();
    // The menu is opened directly; the greying is applied as it opens.
    window->showPopupMenuAt(window->mapToGlobal(QPoint(100, 100)));
    ASSERT_TRUE(menu->isVisible());
    EXPECT_EQ(form().暂停->isEnabled(), c.fits.pause);
    EXPECT_EQ(form().继续->isEnabled(), c.fits.resume);
    EXPECT_EQ(form().重试->isEnabled(), c.fits.retry);
    // These six items are enabled whatever the row.
    for (QAction* always : {form().浏览文件夹, form().打开文件, form().移除, form().全部移除,
                            form().复制地址, form().全部复制}) {
      EXPECT_TRUE(always->isEnabled()) << always->text().toStdString();
    }
  }
  menu->hide();
}

}  // namespace
}  // namespace mvgrab::testing
