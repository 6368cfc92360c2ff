#include "app/main_window.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <utility>

#include "app/address_drops.h"
#include "app/clipboard_watch.h"
#include "app/control_names.h"
#include "app/download_list_keys.h"
#include "app/form_stretch.h"
#include "app/form_widgets.h"
#include "app/guide_window.h"
#include "app/item_delegates.h"
#include "app/list_model.h"
#include "app/program_folder.h"
#include "app/report_list.h"
#include "app/settings_page.h"
#include "app/window_memory.h"
#include "app/window_placement.h"

namespace mvgrab::app {
namespace {

void presentModalMessageBox(const QString& text, const QString& title, MessageIcon icon) {
  QMessageBox box(
      icon == MessageIcon::Exclamation ? QMessageBox::Warning : QMessageBox::Information, title,
      text, QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

}  // namespace

MainWindow::MainWindow(WindowActions actions, QWidget* parent)
    : QMainWindow(parent),
      m_actions(std::move(actions)),
      m_presentMessageBox(presentModalMessageBox) {
  buildForm(*this, m_form);
  m_stretch = std::make_unique<FormStretch>(m_form);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    move(placeInside(size(), screen->availableGeometry()));
  }
  // Tab leaves a list for the next control; the arrow keys move within it.
  for (QTableView* list : {m_form.超级列表框1, m_form.超级列表框2, m_form.超级列表框3}) {
    list->setTabKeyNavigation(false);
  }
  restoreLayout();
  connectEvents();
  addDesktopHabits();
  connectSettingsPage();
}

MainWindow::~MainWindow() { handleDestroyed(); }

void MainWindow::connectEvents() {
  auto route = [this](std::function<void()> WindowActions::*action) {
    return [this, action] { runAction(m_actions.*action); };
  };
  connect(m_form.按钮1, &QPushButton::clicked, this, route(&WindowActions::singlePageRequest));
  connect(m_form.编辑框1, &QLineEdit::returnPressed, this,
          route(&WindowActions::singlePageRequest));
  connect(m_form.按钮2, &QPushButton::clicked, this, route(&WindowActions::batchRequest));
  connect(m_form.编辑框2, &QLineEdit::returnPressed, this, route(&WindowActions::batchRequest));
  connect(m_form.按钮3, &QPushButton::clicked, this, route(&WindowActions::queueSingleResults));
  connect(m_form.按钮4, &QPushButton::clicked, this, route(&WindowActions::queueBatchResults));
  connect(m_form.按钮5, &QPushButton::clicked, this, route(&WindowActions::startDownloading));
  connect(m_form.按钮6, &QPushButton::clicked, this, route(&WindowActions::stopDownloading));
  connect(m_form.时钟1, &QTimer::timeout, this, route(&WindowActions::progressTick));
  // Each item of "右键" runs the row action of its name; one without does nothing.
  for (QAction* item : m_form.右键->actions()) {
    if (item->isSeparator()) continue;
    connect(item, &QAction::triggered, this, [this, name = item->objectName().toStdString()] {
      const auto action = m_actions.rowActions.find(name);
      if (action != m_actions.rowActions.end()) runAction(action->second);
    });
  }
  // "清空列表" empties its own result list and changes nothing else.
  connect(m_form.清空列表1, &QAction::triggered, this,
          [this] { clearResultList(Control::超级列表框1); });
  connect(m_form.清空列表2, &QAction::triggered, this,
          [this] { clearResultList(Control::超级列表框2); });

  // A right click anywhere in a list: rows, empty space, headers, border.
  for (QTableView* list : {m_form.超级列表框1, m_form.超级列表框2, m_form.超级列表框3}) {
    for (QWidget* part : {static_cast<QWidget*>(list), list->viewport(),
                          static_cast<QWidget*>(list->horizontalHeader())}) {
      part->installEventFilter(this);
    }
  }
  connect(m_form.标签5, &QPushButton::clicked, this, [this] { contact(); });
  // Items that do not fit the selected row are greyed as the menu opens.
  connect(m_form.右键, &QMenu::aboutToShow, this, [this] {
    if (!m_actions.rowChoices) return;
    const download::RowChoices fits = m_actions.rowChoices();
    m_form.暂停->setEnabled(fits.pause);
    m_form.继续->setEnabled(fits.resume);
    m_form.重试->setEnabled(fits.retry);
  });
}

// Around the form and its events, without changing them: cut-off cells show their
// whole text as a tool tip, the progress cells a bar, the download list answers the
// keyboard and the address pages take dropped links.
void MainWindow::addDesktopHabits() {
  for (QTableView* list : {m_form.超级列表框1, m_form.超级列表框2, m_form.超级列表框3}) {
    list->setItemDelegate(new FullTextToolTips(list));
  }
  m_form.超级列表框3->setItemDelegateForColumn(kProgressColumn,
                                               new ProgressBarCells(m_form.超级列表框3));
  new DownloadListKeys(*this);
  new AddressDrops(*this);
  m_clipboardWatch = new ClipboardWatch(*this);
}

// The page shows the settings in force; a host that its environment variable sets
// is shown as the variable has it. 保存 hands usable values to the program and, once
// they are saved, turns the clipboard watch on or off.
void MainWindow::connectSettingsPage() {
  SettingsPage* page = m_form.设置页;
  const AppSettings settings =
      m_actions.currentSettings ? m_actions.currentSettings() : AppSettings{};
  auto variableIfSet = [](const char* name) {
    return qEnvironmentVariableIsEmpty(name) ? QString() : QString::fromLatin1(name);
  };
  page->showSettings(settings, variableIfSet("MVGRAB_VIDEO_HOST"),
                     variableIfSet("MVGRAB_MAIN_HOST"));
  if (!m_actions.settingsFile.empty()) {
    page->setSettingsFile(QString::fromStdString(m_actions.settingsFile));
  }
  page->setDefaultFolder(QString::fromStdString(m_actions.defaultFolder));
  m_clipboardWatch->setEnabled(settings.watchClipboard);
  page->setSaveAction([this](const AppSettings& values) {
    std::string failure = m_actions.saveSettings ? m_actions.saveSettings(values) : std::string();
    if (!failure.empty()) return failure;
    m_clipboardWatch->setEnabled(values.watchClipboard);
    // The status that asked for the site goes once the site is saved.
    if (!values.videoHost.empty() && !values.mainHost.empty() &&
        m_form.statusPart->text() == QStringLiteral("站点未设置，请在“设置”页填写")) {
      m_form.statusPart->setText(QStringLiteral("就绪！"));
    }
    return failure;
  });
  page->setSaveNote(
      [this] { return m_actions.settingsSaveNote ? m_actions.settingsSaveNote() : std::string(); });
}

// An action may let window events run (a queue action copying rows, a message
// box): a close that comes meanwhile waits until the outermost action returns, so
// the destroy handling sees all the action did and nothing it uses goes away.
void MainWindow::runAction(const std::function<void()>& action) {
  if (!action) return;
  ++m_actionsRunning;
  action();
  if (--m_actionsRunning > 0) return;
  for (Control list : std::exchange(m_clearsPending, {})) emptyResultList(list);
  if (m_closePending) {
    m_closePending = false;
    close();
  }
}

// A queue action reads its result list row by row while window events run: a list
// emptied under it would queue empty rows. The clear waits until it is done.
void MainWindow::clearResultList(Control list) {
  if (m_actionsRunning > 0) {
    m_clearsPending.push_back(list);
    return;
  }
  emptyResultList(list);
}

// The records the list draws go through their owner; a list that keeps its own
// cells (a window without the core) drops them.
void MainWindow::emptyResultList(Control list) {
  if (m_actions.clearResultList) m_actions.clearResultList(list);
  emptyList(list);
}

void MainWindow::handleCreated() {
  if (m_created) return;
  m_created = true;
  m_form.标签5->setToolTip(QStringLiteral("联系我！"));
  if (m_actions.windowCreated) m_actions.windowCreated();
}

// The size, place and column widths the user left, where the settings file keeps
// them; a place on no screen any more gives way to one on the primary screen.
void MainWindow::restoreLayout() {
  const std::optional<WindowMemory> memory = loadWindowMemory(m_actions.settingsFile);
  if (!memory) return;
  resize(memory->size.expandedTo(minimumSize()));
  QList<QRect> screens;
  for (const QScreen* screen : QGuiApplication::screens()) screens << screen->availableGeometry();
  if (titleBarVisible(memory->place, size(), screens)) {
    move(memory->place);
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    move(placeInside(size(), screen->availableGeometry()));
  }
  QTableView* const lists[] = {m_form.超级列表框1, m_form.超级列表框2, m_form.超级列表框3};
  for (std::size_t i = 0; i < std::size(lists) && i < memory->columnWidths.size(); ++i) {
    QTableView* list = lists[i];
    const std::vector<int>& widths = memory->columnWidths[i];
    const int columns = list->model()->columnCount();
    for (int column = 0; column < columns && column < static_cast<int>(widths.size()); ++column) {
      list->setColumnWidth(column, widths[column]);
    }
  }
}

void MainWindow::keepLayout() {
  if (m_actions.settingsFile.empty()) return;
  // The outer size, frame included: the frame is taken off again when the window
  // is shown (fitFrame), whatever frame the window system gives it then.
  WindowMemory memory{pos(), frameGeometry().size(), {}};
  for (const QTableView* list : {m_form.超级列表框1, m_form.超级列表框2, m_form.超级列表框3}) {
    std::vector<int> widths;
    for (int column = 0; column < list->model()->columnCount(); ++column) {
      widths.push_back(list->columnWidth(column));
    }
    memory.columnWidths.push_back(std::move(widths));
  }
  saveWindowMemory(m_actions.settingsFile, memory);
}

void MainWindow::handleDestroyed() {
  if (m_destroyHandled) return;
  m_destroyHandled = true;
  keepLayout();
  for (const auto& handler : m_closingHandlers) handler();
  if (m_actions.windowDestroyed) m_actions.windowDestroyed();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (m_actionsRunning > 0) {
    m_closePending = true;
    event->ignore();
    return;
  }
  handleDestroyed();
  event->accept();
}

void MainWindow::showEvent(QShowEvent* event) {
  fitFrame();
  QMainWindow::showEvent(event);
}

// A window manager may frame the window after it is shown; the frame then moves it.
void MainWindow::moveEvent(QMoveEvent* event) {
  fitFrame();
  QMainWindow::moveEvent(event);
}

// The smallest outer size, frame included, is 533 x 429: the window's own area is
// what the window system's frame leaves (all of it where there is no frame). When
// a frame appears or changes, the window's own area gives way so that the outer
// size stays what it was.
void MainWindow::fitFrame() {
  const QWindow* handle = windowHandle();
  if (!handle) return;
  const QMargins frame = handle->frameMargins();
  if (frame == m_fittedFrame) return;
  const QSize frameGrowth(
      frame.left() + frame.right() - m_fittedFrame.left() - m_fittedFrame.right(),
      frame.top() + frame.bottom() - m_fittedFrame.top() - m_fittedFrame.bottom());
  m_fittedFrame = frame;
  const QSize smallest(kOuterWidth - frame.left() - frame.right(),
                       kOuterHeight - frame.top() - frame.bottom());
  setMinimumSize(smallest);
  resize((size() - frameGrowth).expandedTo(smallest));
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (m_stretch) m_stretch->apply(size() - minimumSize());
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // Reaches the window only when the control with the focus leaves Esc alone.
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ContextMenu) {
    auto* menuEvent = static_cast<QContextMenuEvent*>(event);
    QMenu* menu = popupMenuOf(watched);
    if (menu && menuEvent->reason() == QContextMenuEvent::Mouse) {
      menu->popup(menuEvent->globalPos());
      return true;
    }
    // The menu key and Shift+F10 on a result list (the download list has its own
    // keys): the menu below the selected row, or at the list's corner.
    if (menu && menu != m_form.右键 && menuEvent->reason() == QContextMenuEvent::Keyboard) {
      auto* list = qobject_cast<QTableView*>(watched);
      if (list == nullptr) return QMainWindow::eventFilter(watched, event);
      QPoint place(0, 0);
      if (const QModelIndex current = list->currentIndex(); current.isValid()) {
        place = list->visualRect(current).bottomLeft();
      }
      menu->popup(list->viewport()->mapToGlobal(place));
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

QMenu* MainWindow::popupMenuOf(QObject* watched) const {
  const std::pair<QTableView*, QMenu*> menus[] = {{m_form.超级列表框1, m_form.结果菜单1},
                                                  {m_form.超级列表框2, m_form.结果菜单2},
                                                  {m_form.超级列表框3, m_form.右键}};
  for (const auto& [list, menu] : menus) {
    if (watched == list || watched == list->viewport() || watched == list->horizontalHeader()) {
      return menu;
    }
  }
  return nullptr;
}

// The contact action: who made this, then the user guide in Chinese, shown by the
// program itself (it is built in), so no file beside the program and no other
// program is needed; the README is for developers.
void MainWindow::contact() {
  presentMessage(QStringLiteral("MVGrab V1.5\n"
                                "一个开源的 MV 下载工具，没有设立联系邮箱或网站。\n"
                                "用法与问题说明见随程序附带的使用说明，点击“确定”后打开。"),
                 QStringLiteral("联系我"), MessageIcon::Information);
  showUserGuide(this);
}

void MainWindow::setMessageBoxPresenter(MessageBoxPresenter presenter) {
  m_presentMessageBox = std::move(presenter);
}

void MainWindow::onClosing(std::function<void()> handler) {
  m_closingHandlers.push_back(std::move(handler));
}

void MainWindow::showPopupMenuAt(const QPoint& globalPosition) {
  m_form.右键->popup(globalPosition);
}

// Controls carry their form names as object names.
// The controls live as long as the window, so each is looked up once: a list of
// thousands of rows reads its cells without a search of the window's children each.
QWidget* MainWindow::widget(Control control) const {
  const int key = static_cast<int>(control);
  if (auto known = m_widgets.find(key); known != m_widgets.end()) return known->second;
  QWidget* found = findChild<QWidget*>(QString::fromUtf8(controlName(control)));
  if (found) m_widgets.emplace(key, found);
  return found;
}

ListModel* MainWindow::listModel(Control control) const {
  // The three lists are the only table views of the window.
  auto* target = static_cast<ReportList*>(qobject_cast<QTableView*>(widget(control)));
  return target ? target->listModel() : nullptr;
}

void MainWindow::emptyList(Control list) {
  if (ListModel* rows = listModel(list)) rows->removeAll();
}

void MainWindow::presentMessage(const QString& text, const QString& title, MessageIcon icon) {
  m_presentMessageBox(text, title, icon);
}

void MainWindow::openExternally(const QUrl& url) {
  if (QDesktopServices::openUrl(url)) return;
  // Nothing on this system opens it (no xdg-open, no handler for its kind): say so,
  // rather than leave the click without an answer.
  const QString target = url.isLocalFile() ? url.toLocalFile() : url.toDisplayString();
  m_form.statusPart->setText(
      QStringLiteral("无法打开“%1”：系统中没有可以打开它的程序").arg(target));
}

}  // namespace mvgrab::app
