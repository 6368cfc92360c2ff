#pragma once
// MainWindow: the program's one window. It routes every event of its controls to
// the WindowActions it was built with, carries out the control operations on its
// widgets (on the UI thread; WindowControls brings calls from other threads here),
// and owns the small actions that belong to no subsystem: Enter in the address
// boxes, Esc, the popup menu of the download list, the balloon tip and the contact
// button "?".

#include <QMainWindow>
#include <QMargins>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "app/main_window_form.h"
#include "app/window_actions.h"
#include "control/control_operations.h"

class QTableView;

namespace mvgrab::app {

class ClipboardWatch;
class ListModel;
class ReportList;
class FormStretch;

// The download list's "进度" column.
inline constexpr int kProgressColumn = 3;

// No Q_OBJECT: moc cannot read the controls' Chinese names.
class MainWindow : public QMainWindow, public ControlOperations {
 public:
  // Shows a message box modal for the whole program and returns when it is dismissed.
  using MessageBoxPresenter =
      std::function<void(const QString& text, const QString& title, MessageIcon icon)>;

  explicit MainWindow(WindowActions actions, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Window-created handling: attaches the balloon tip, then runs windowCreated.
  // Call once all is wired, before the event loop; runs once.
  void handleCreated();

  const MainWindowForm& form() const { return m_form; }
  ClipboardWatch& clipboardWatch() { return *m_clipboardWatch; }
  // Tests put a recorder here so that no modal box blocks them.
  void setMessageBoxPresenter(MessageBoxPresenter presenter);
  void showPopupMenuAt(const QPoint& globalPosition);
  // Runs `handler` when the destroy handling begins, before windowDestroyed; from
  // then on only the UI thread reaches the controls.
  void onClosing(std::function<void()> handler);

  // The control operations, on the UI thread.
  Text text(Control control) override;
  void setText(Control control, const Text& text) override;
  int isChecked(Control control) override;
  void setCurrentPage(int index) override;
  void setCaption(Control label, const Text& text) override;
  int itemCount(Control list) override;
  int appendRow(Control list, const Text& column0) override;
  Text cell(Control list, int row, int column) override;
  void setCell(Control list, int row, int column, const Text& text) override;
  void setCellToolTip(Control list, int row, int column, const Text& text) override;
  void setCellValue(Control list, int row, int column, int value) override;
  void showRows(Control list, const RowSource* source) override;
  void rowsChanged(Control list, RowChange change, int first, int count) override;
  void deleteRow(Control list, int row) override;
  void deleteAllRows(Control list) override;
  int currentRow(Control list) override;
  void setStatusText(const Text& text) override;
  void setStatusToolTip(const Text& text) override;
  void setTimerPeriod(int milliseconds) override;
  void showPopupMenu() override;
  void messageBox(const Text& text, const Text& title, MessageIcon icon) override;
  void processPendingEvents() override;
  void openAddress(const Text& address) override;
  void setClipboardText(const Text& text) override;
  // The window's own calls run on its thread: at once.
  void post(std::function<void()> work) override { work(); }
  // Work brought here from another thread (a list run's batch download) counts as
  // a window action: a close or a clear chosen meanwhile waits for it.
  void callOnWindowThread(const std::function<void()>& work) override { runAction(work); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void connectEvents();
  void connectSettingsPage();
  // The popup menu of the list that `watched` is part of; null for none.
  QMenu* popupMenuOf(QObject* watched) const;
  void runAction(const std::function<void()>& action);
  // "清空列表": empties a result list, once no window action is under way.
  void clearResultList(Control list);
  void emptyResultList(Control list);
  void addDesktopHabits();
  // Window-destroyed handling: runs windowDestroyed once, on whichever road the
  // window goes (close box, Esc, program end, plain destruction).
  void handleDestroyed();
  void contact();
  // The size, place and column widths kept in the settings file's [window] section.
  void restoreLayout();
  void keepLayout();
  void fitFrame();
  QWidget* widget(Control control) const;
  ReportList* list(Control control) const;
  ListModel* model(Control control) const;

  MainWindowForm m_form;
  std::unique_ptr<FormStretch> m_stretch;
  ClipboardWatch* m_clipboardWatch = nullptr;  // a child of the window
  QMargins m_fittedFrame;                      // the frame the smallest size was last fitted to
  WindowActions m_actions;
  MessageBoxPresenter m_presentMessageBox;
  std::vector<std::function<void()>> m_closingHandlers;
  bool m_created = false;
  bool m_destroyHandled = false;
  mutable std::unordered_map<int, QWidget*> m_widgets;  // by control, found once
  int m_actionsRunning = 0;              // window actions under way, nested ones counted
  bool m_closePending = false;           // a close waits for them
  std::vector<Control> m_clearsPending;  // so do the result lists' clears
};

}  // namespace mvgrab::app
