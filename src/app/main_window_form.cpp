/*
 * Builds the main window's fixed-pixel form: each control is made at an absolute place within its
 * parent, given its form name as object name and stored in MainWindowForm, where MainWindow and
 * the rest of the program reach it. buildForm sets the window's flags and size, adds six canvas
 * pages to the tab control and fills each through its own build function. It then gives the group
 * boxes the classic "Windows" style and adds the status bar, the download list's popup menu and
 * the two result lists' menus. The helpers share one pattern: place names and positions a widget,
 * and the others add a colour, a font or a style on top.
 */
#include "app/main_window_form.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <utility>
#include <vector>

#include "app/finished_page.h"
#include "app/form_widgets.h"
#include "app/report_list.h"
#include "app/settings_page.h"

namespace mvgrab::app {
namespace {

using Columns = std::vector<std::pair<const char*, int>>;

// Shared text colours: kIndigo is also the lists' text colour, and kViolet the caption colour of
// the result and download group boxes.
const QColor kBlue(0, 0, 255);
const QColor kIndigo(88, 48, 224);
const QColor kViolet(144, 0, 255);

// Every caption and object name in the form passes through here as UTF-8.
QString ui(const char* utf8) { return QString::fromUtf8(utf8); }

// Font A and font B: "微软雅黑" by name, 14 and 21 pixels high; fontconfig finds an
// installed Chinese face when that one is missing.
QFont formFont(int pixelSize) {
  QFont font(ui("微软雅黑"));
  font.setPixelSize(pixelSize);
  font.setWeight(QFont::Normal);
  return font;
}

// The name matters beyond display: MainWindow::widget finds a control with findChild by this
// object name, so a control named differently from its Control entry is never found and the lookup
// returns null.
template <typename Widget>
Widget* place(Widget* widget, const char* name, QRect geometry) {
  widget->setObjectName(ui(name));
  widget->setGeometry(geometry);
  return widget;
}

// Copies the widget's palette, changes one role and sets it back, so the other roles keep what the
// widget already had.
void setColour(QWidget* widget, QPalette::ColorRole role, QColor colour) {
  QPalette palette = widget->palette();
  palette.setColor(role, colour);
  widget->setPalette(palette);
}

// Group boxes lie under the controls drawn inside their frames.
CaptionGroupBox* groupBox(QWidget* parent, const char* name, const char* caption, QColor colour,
                          QRect geometry) {
  auto* box = place(new CaptionGroupBox(ui(caption), colour, parent), name, geometry);
  box->lower();
  return box;
}

QLabel* label(QWidget* parent, const char* name, const QString& text, QColor colour,
              QRect geometry) {
  auto* result = place(new QLabel(text, parent), name, geometry);
  setColour(result, QPalette::WindowText, colour);
  return result;
}

QPushButton* button(QWidget* parent, const char* name, const char* text, QRect geometry) {
  return place(new QPushButton(ui(text), parent), name, geometry);
}

// Font A, 14 pixels high, for each page's main action buttons.
QPushButton* buttonA(QWidget* parent, const char* name, const char* text, QRect geometry) {
  QPushButton* result = button(parent, name, text, geometry);
  result->setFont(formFont(14));
  return result;
}

QCheckBox* checkBox(QWidget* parent, const char* name, const char* text, QColor colour,
                    QRect geometry) {
  auto* box = place(new QCheckBox(ui(text), parent), name, geometry);
  setColour(box, QPalette::WindowText, colour);
  return box;
}

QRadioButton* radioButton(QWidget* parent, const char* name, const char* text, QRect geometry) {
  return place(new QRadioButton(ui(text), parent), name, geometry);
}

// A single-line address box with a plain one-pixel border, blue text on white.
QLineEdit* addressBox(QWidget* parent, const char* name, QRect geometry) {
  auto* box = place(new QLineEdit(parent), name, geometry);
  box->setStyleSheet(QStringLiteral(
      "QLineEdit { border: 1px solid black; color: rgb(0, 136, 255); background: white; }"));
  return box;
}

// A report-style list: clickable headers that sort nothing, grid lines, one row
// selected at a time and shown in the first column only (the other cells cannot be
// selected), indigo text on white. Column numbers are the definitions' whatever
// order the user drags the headers into.
ReportList* reportList(QWidget* parent, const char* name, QRect geometry, const Columns& columns,
                       bool movableColumns) {
  // Titles and widths are taken by position: the n-th pair is column n, so kResultColumns makes
  // column 0 "清晰度", 68 pixels wide.
  QStringList titles;
  for (const auto& column : columns) titles << ui(column.first);
  auto* list = place(new ReportList(titles, parent), name, geometry);
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    list->setColumnWidth(i, columns[i].second);
  }
  list->setShowGrid(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectItems);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setSortingEnabled(false);
  list->setWordWrap(false);
  list->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  list->verticalHeader()->hide();
  // Rows are the font's height plus 4 pixels; the header's minimum section size is dropped to 1
  // first, so this default is not raised to a larger minimum.
  list->verticalHeader()->setMinimumSectionSize(1);
  list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 4);
  QHeaderView* header = list->horizontalHeader();
  header->setSectionsClickable(true);
  header->setSectionsMovable(movableColumns);
  header->setHighlightSections(false);
  // The last column keeps its own width; what is left of the list's width stays empty.
  header->setStretchLastSection(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setColour(list, QPalette::Text, kIndigo);
  setColour(list, QPalette::Base, Qt::white);
  return list;
}

// Starting widths in pixels, which restoreLayout may replace with kept ones. The result columns
// add up to 68 + 150 + 250 = 468 and the download columns to 100 + 200 + 80 + 75 = 455, both
// within the 472-pixel lists; "进度" is column 3, kProgressColumn.
const Columns kResultColumns = {{"清晰度", 68}, {"mv标题", 150}, {"下载链接", 250}};
const Columns kDownloadColumns = {{"mv标题", 100}, {"下载链接", 200}, {"大小", 80}, {"进度", 75}};

// Places are relative to the parent: 超级列表框1 at (16, 24) lies inside 分组框4, itself at (8, 120) on
// the page.
void buildSinglePage(QWidget* page, MainWindowForm& form) {
  form.分组框1 = groupBox(page, "分组框1", "地址", kIndigo, {8, 48, 408, 48});
  form.编辑框1 = addressBox(page, "编辑框1", {24, 64, 376, 24});
  form.编辑框1->setAccessibleName(ui("单页地址：一个 MV 页面的网址"));
  form.按钮1 = button(page, "按钮1", "单页解析", {448, 64, 56, 24});
  form.分组框4 = groupBox(page, "分组框4", "解析结果", kViolet, {8, 120, 504, 176});
  form.超级列表框1 =
      reportList(form.分组框4, "超级列表框1", {16, 24, 472, 136}, kResultColumns, true);
  form.超级列表框1->setAccessibleName(ui("单页解析结果：清晰度、MV 标题与下载链接"));
  form.超级列表框1->setEmptyHint(
      ui("在上方粘贴一个 MV 页面的地址，按 Enter 或点击“单页解析”，它的各种清晰度会列在这里"));
  form.分组框5 = groupBox(page, "分组框5", "下载类型选择", kBlue, {8, 304, 384, 48});
  form.单选框1 = radioButton(page, "单选框1", "选择超清", {32, 320, 80, 24});
  form.单选框2 = radioButton(page, "单选框2", "选择高清", {128, 320, 80, 24});
  form.单选框3 = radioButton(page, "单选框3", "选择普清", {216, 320, 80, 24});
  form.单选框4 = radioButton(form.分组框5, "单选框4", "选择全部", {296, 16, 72, 24});
  // 超清 is the download type chosen at start.
  form.单选框1->setChecked(true);
  // The four download types are one choice: 单选框4 lies inside 分组框5, the others
  // on the page, so one explicit group joins them, and choosing one clears the rest.
  auto* downloadTypes = new QButtonGroup(page);
  for (QRadioButton* radio : {form.单选框1, form.单选框2, form.单选框3, form.单选框4})
    downloadTypes->addButton(radio);
  form.按钮3 = buttonA(page, "按钮3", "下载", {424, 312, 72, 32});
}

void buildBatchPage(QWidget* page, MainWindowForm& form) {
  form.分组框2 = groupBox(page, "分组框2", "地址", kIndigo, {8, 48, 360, 48});
  form.编辑框2 = addressBox(page, "编辑框2", {24, 64, 328, 24});
  form.编辑框2->setAccessibleName(ui("批量地址：一个悦单页面或艺人全部 MV 页面的网址"));
  form.分组框7 = groupBox(page, "分组框7", "清晰度选择", kIndigo, {384, 48, 96, 48});
  form.组合框1 = place(new QComboBox(page), "组合框1", {400, 64, 64, 20});
  // Editable, so a quality not in the three items can be typed.
  form.组合框1->setEditable(true);
  // Typed text stays as typed: no completion, and Enter adds no item.
  form.组合框1->setCompleter(nullptr);
  form.组合框1->setInsertPolicy(QComboBox::NoInsert);
  form.组合框1->addItems({ui("超清"), ui("高清"), ui("普清")});
  form.组合框1->setCurrentIndex(0);
  setColour(form.组合框1, QPalette::Text, QColor(255, 0, 255));
  form.选择框3 = checkBox(page, "选择框3", "解析完成后自动下载", kIndigo, {368, 104, 136, 16});
  form.分组框3 = groupBox(page, "分组框3", "解析结果", kViolet, {8, 120, 504, 176});
  form.超级列表框2 =
      reportList(form.分组框3, "超级列表框2", {16, 24, 472, 136}, kResultColumns, true);
  form.超级列表框2->setAccessibleName(ui("批量解析结果：清晰度、MV 标题与下载链接"));
  form.超级列表框2->setEmptyHint(
      ui("在上方粘贴悦单页面或艺人全部 MV 页面的地址，按 Enter "
         "或点击“批量解析”，其中每个 MV 会列在这里"));
  form.标签1 = label(page, "标签1",
                     ui("\n注：支持悦单页面 或 某饭团艺人全部mv 批量解析\n"
                        "    若超清不存在 解析时 则自动匹配 最高清晰度"),
                     kViolet, {16, 304, 304, 48});
  form.标签1->setWordWrap(true);
  form.按钮2 = buttonA(page, "按钮2", "批量解析", {328, 312, 72, 32});
  form.按钮4 = buttonA(page, "按钮4", "批量下载", {424, 312, 72, 32});
}

void buildDownloadPage(QWidget* page, MainWindowForm& form) {
  form.分组框6 = groupBox(page, "分组框6", "下载列表", kViolet, {8, 48, 504, 256});
  form.超级列表框3 =
      reportList(form.分组框6, "超级列表框3", {16, 24, 472, 208}, kDownloadColumns, false);
  form.超级列表框3->setAccessibleName(ui("下载列表：MV 标题、下载链接、大小与进度"));
  form.超级列表框3->setEmptyHint(
      ui("在“单页解析”或“批量解析”页点击“下载”或“批量下载”，"
         "要下载的文件会列在这里"));
  // Made stopped and with no interval set here; MainWindow routes its timeout to the progressTick
  // action. As a child of 分组框6 it goes with the form.
  form.时钟1 = new QTimer(form.分组框6);
  form.时钟1->setObjectName(ui("时钟1"));
  form.标签7 = label(page, "标签7", ui("下载速度："), kViolet, {336, 24, 56, 24});
  form.标签8 = label(page, "标签8", QString(), kIndigo, {400, 24, 80, 24});
  // The hint is longer than its place at the form's size: it ends in "…" there
  // and shows whole as the window grows.
  form.标签6 = place(new ElidingLabel(ui("注：对列表项目操作，请于“mv标题”处点击右键"), page),
                     "标签6", {24, 312, 264, 16});
  setColour(form.标签6, QPalette::WindowText, kBlue);
  form.选择框2 = checkBox(page, "选择框2", "下载完成后退出", kViolet, {24, 328, 120, 32});
  form.选择框1 = checkBox(page, "选择框1", "下载完成后关机", kViolet, {168, 328, 120, 32});
  form.按钮5 = buttonA(page, "按钮5", "开始下载", {312, 320, 72, 32});
  form.按钮6 = buttonA(page, "按钮6", "停止下载", {416, 320, 72, 32});
}

// The about page's controls lie in 分组框8, so their places count from the box's corner.
void buildAboutPage(QWidget* page, MainWindowForm& form) {
  form.分组框8 = place(new QGroupBox(page), "分组框8", {56, 56, 416, 256});
  QGroupBox* box = form.分组框8;
  // The same caption is the window's title in buildForm.
  form.标签2 = label(box, "标签2", ui(kProductCaption), kViolet, {58, 32, 300, 64});
  form.标签2->setFont(formFont(21));
  form.标签3 = label(box, "标签3", ui("MVGrab 开源项目"), QColor(255, 0, 0), {132, 96, 136, 32});
  form.标签3->setFont(formFont(14));
  form.标签4 = label(box, "标签4", ui("仅供测试 你可以自由使用！"), kBlue, {136, 160, 144, 32});
  form.标签4->setStyleSheet(QStringLiteral(
      "QLabel { color: rgb(0, 0, 255); background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0,"
      " stop: 0 rgb(128, 128, 128), stop: 0.5 white, stop: 1 rgb(128, 128, 128)); }"));
  // A button drawn as the form's small grey label, so Tab reaches it and Space
  // or Enter runs the contact action.
  form.标签5 = button(box, "标签5", "?", {264, 104, 16, 16});
  // StrongFocus lets Tab and a click both give it the focus; without auto-default, Enter elsewhere
  // on the page does not press it.
  form.标签5->setFocusPolicy(Qt::StrongFocus);
  form.标签5->setAutoDefault(false);
  form.标签5->setAccessibleName(ui("联系我"));
  form.标签5->setStyleSheet(QStringLiteral(
      "QPushButton { color: rgb(0, 0, 255); background: rgb(128, 128, 128); border: 1px solid "
      "black; padding: 0; }"
      "QPushButton:focus { border: 1px dotted white; }"));
}

// The finished files fill the page below the tab strip.
void buildFinishedPage(QWidget* page, MainWindowForm& form) {
  // Its place is set after construction, on the page the tab control made for it.
  form.已完成页 = new FinishedPage(page);
  form.已完成页->setGeometry(8, 32, 512, 340);
}

// The settings fill the page below the tab strip.
void buildSettingsPage(QWidget* page, MainWindowForm& form) {
  form.设置页 = new SettingsPage(page);
  form.设置页->setGeometry(8, 32, 512, 340);
}

// Each item's caption doubles as its object name, and MainWindow looks up the row action by that
// object name; a renamed caption therefore leaves its item doing nothing.
void buildMenu(QMainWindow& window, MainWindowForm& form) {
  form.右键 = new QMenu(ui("右键"), &window);
  form.右键->setObjectName(ui("右键"));
  // The form's items first, in their order; the row actions after them.
  QAction** items[] = {&form.浏览文件夹, &form.打开文件, &form.移除, &form.全部移除, &form.复制地址,
                       &form.全部复制,   &form.暂停,     &form.继续, &form.重试};
  const char* captions[] = {"浏览文件夹", "打开文件", "移除", "全部移除", "复制地址",
                            "全部复制",   "暂停",     "继续", "重试"};
  // Nine, the length of both arrays; the two must keep the same order, item for caption.
  for (int i = 0; i < 9; ++i) {
    *items[i] = form.右键->addAction(ui(captions[i]));
    (*items[i])->setObjectName(ui(captions[i]));
  }
  // The separator goes before 暂停, so the form's six items and the three row actions 暂停, 继续 and 重试
  // form two groups; the window greys those three from RowChoices as the menu opens.
  form.右键->insertSeparator(form.暂停);
}

// Both actions come back through the reference parameters; MainWindow connects 清空列表 to clearing
// this menu's own list.
QMenu* resultListMenu(QMainWindow& window, const char* name, QAction*& clear, QAction*& again) {
  auto* menu = new QMenu(ui(name), &window);
  menu->setObjectName(ui(name));
  clear = menu->addAction(ui("清空列表"));
  clear->setObjectName(ui("清空列表"));
  again = menu->addAction(ui("重新下载"));
  again->setObjectName(ui("重新下载"));
  return menu;
}

}  // namespace

// The order matters: the pages and their group boxes exist before the style pass finds them, and
// the menus before MainWindow connects their items.
void buildForm(QMainWindow& window, MainWindowForm& form) {
  window.setObjectName(QStringLiteral("MainWindow"));
  window.setWindowTitle(ui(kProductCaption));
  // The flags list the title bar's buttons one by one, maximize included, since the form may grow.
  window.setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                        Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                        Qt::WindowCloseButtonHint);
  // The form's own size is the smallest; the window may grow (FormStretch).
  window.setMinimumSize(kOuterWidth, kOuterHeight);
  // The outer size is set as the window's own size here; MainWindow's fitFrame takes the frame off
  // once the window is shown and its frame is known.
  window.resize(kOuterWidth, kOuterHeight);

  auto* central = new QWidget(&window);
  window.setCentralWidget(central);
  // The tab control starts 8 pixels below the window's top and is 528 x 376 at the form's size.
  form.选择夹1 = place(new TabControl(central), "选择夹1", {0, 8, 528, 376});
  buildSinglePage(form.选择夹1->addCanvasPage(ui("单页解析")), form);
  buildBatchPage(form.选择夹1->addCanvasPage(ui("批量解析")), form);
  buildDownloadPage(form.选择夹1->addCanvasPage(ui("下载项目")), form);
  buildFinishedPage(form.选择夹1->addCanvasPage(ui("已完成")), form);
  buildAboutPage(form.选择夹1->addCanvasPage(ui("关于")), form);
  buildSettingsPage(form.选择夹1->addCanvasPage(ui("设置")), form);
  // The single-page parse page is the one shown at start.
  form.选择夹1->setCurrentIndex(0);

  // Group boxes in the classic look: the caption sits on the frame's top line.
  QStyle* classic = QStyleFactory::create(QStringLiteral("Windows"));
  // Parented to the window so it lives as long as the group boxes that draw with it; only group
  // boxes existing at this point get it.
  classic->setParent(&window);
  for (QGroupBox* box : window.findChildren<QGroupBox*>()) box->setStyle(classic);

  form.状态条1 = new QStatusBar(&window);
  form.状态条1->setObjectName(ui("状态条1"));
  // No size grip, and the one part is 527 pixels wide, nearly the form's whole width.
  form.状态条1->setSizeGripEnabled(false);
  // "就绪！" is also the text the settings page's save puts back once both hosts are saved.
  form.statusPart = new QLabel(ui("就绪！"), form.状态条1);
  form.statusPart->setFixedWidth(527);
  form.状态条1->addWidget(form.statusPart);
  window.setStatusBar(form.状态条1);

  buildMenu(window, form);
  // Each result list has its own menu and its own 清空列表 and 重新下载 actions, stored in the form per
  // list.
  form.结果菜单1 = resultListMenu(window, "结果菜单1", form.清空列表1, form.重新下载1);
  form.结果菜单2 = resultListMenu(window, "结果菜单2", form.清空列表2, form.重新下载2);
}

}  // namespace mvgrab::app
