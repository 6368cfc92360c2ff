#pragma once
// Every control of the main window, named as on the form, with its place, texts,
// colours, fonts and initial state. Behaviour lives in MainWindow.

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTimer;

namespace mvgrab::app {

class CaptionGroupBox;
class ReportList;
class SettingsPage;
class FinishedPage;
class TabControl;

struct MainWindowForm {
  TabControl* 选择夹1 = nullptr;
  QStatusBar* 状态条1 = nullptr;
  QLabel* statusPart = nullptr;  // the status bar's only part
  QTimer* 时钟1 = nullptr;

  // The popup menu of the download list and its items, named by their captions.
  QMenu* 右键 = nullptr;
  QAction* 浏览文件夹 = nullptr;
  QAction* 打开文件 = nullptr;
  QAction* 移除 = nullptr;
  QAction* 全部移除 = nullptr;
  QAction* 复制地址 = nullptr;
  QAction* 全部复制 = nullptr;
  QAction* 暂停 = nullptr;
  QAction* 继续 = nullptr;
  QAction* 重试 = nullptr;

  // The popup menus of the result lists 超级列表框1 and 超级列表框2, one each.
  QMenu* 结果菜单1 = nullptr;
  QAction* 清空列表1 = nullptr;
  QAction* 重新下载1 = nullptr;
  QMenu* 结果菜单2 = nullptr;
  QAction* 清空列表2 = nullptr;
  QAction* 重新下载2 = nullptr;

  // Page 0, "单页解析".
  CaptionGroupBox* 分组框1 = nullptr;
  QLineEdit* 编辑框1 = nullptr;
  QPushButton* 按钮1 = nullptr;
  CaptionGroupBox* 分组框4 = nullptr;
  ReportList* 超级列表框1 = nullptr;
  CaptionGroupBox* 分组框5 = nullptr;
  QRadioButton* 单选框1 = nullptr;
  QRadioButton* 单选框2 = nullptr;
  QRadioButton* 单选框3 = nullptr;
  QRadioButton* 单选框4 = nullptr;
  QPushButton* 按钮3 = nullptr;

  // Page 1, "批量解析".
  CaptionGroupBox* 分组框2 = nullptr;
  QLineEdit* 编辑框2 = nullptr;
  CaptionGroupBox* 分组框7 = nullptr;
  QComboBox* 组合框1 = nullptr;
  QCheckBox* 选择框3 = nullptr;
  CaptionGroupBox* 分组框3 = nullptr;
  ReportList* 超级列表框2 = nullptr;
  QLabel* 标签1 = nullptr;
  QPushButton* 按钮2 = nullptr;
  QPushButton* 按钮4 = nullptr;

  // Page 2, "下载项目".
  CaptionGroupBox* 分组框6 = nullptr;
  ReportList* 超级列表框3 = nullptr;
  QLabel* 标签7 = nullptr;
  QLabel* 标签8 = nullptr;
  QLabel* 标签6 = nullptr;
  QCheckBox* 选择框2 = nullptr;
  QCheckBox* 选择框1 = nullptr;
  QPushButton* 按钮5 = nullptr;
  QPushButton* 按钮6 = nullptr;

  // Page 3, "已完成": the archive of finished files.
  FinishedPage* 已完成页 = nullptr;

  // Page 4, "关于".
  QGroupBox* 分组框8 = nullptr;
  QLabel* 标签2 = nullptr;
  QLabel* 标签3 = nullptr;
  QLabel* 标签4 = nullptr;
  QPushButton* 标签5 = nullptr;  // "?": the contact action

  // Page 5, "设置".
  SettingsPage* 设置页 = nullptr;
};

// The window's outer size, frame included.
inline constexpr int kOuterWidth = 533;
inline constexpr int kOuterHeight = 429;

// The caption of the window and the text of 标签2.
inline constexpr char kProductCaption[] = "MVGrab V1.5";

// Creates every control on `window` (its own size as the smallest, caption,
// central tab control, status bar) and fills `form`.
void buildForm(QMainWindow& window, MainWindowForm& form);

}  // namespace mvgrab::app
