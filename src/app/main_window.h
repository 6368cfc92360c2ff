#pragma once
// MainWindow: the program's one window. It routes every event of its controls to
// the WindowActions it was built with and owns the small actions that belong to no
// subsystem: Enter in the address boxes, Esc, the popup menu of the download list,
// the balloon tip and the contact button "?". The rest of the program reaches its
// widgets through WindowControls.

#include <QMainWindow>
#include <QMargins>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "app/main_window_form.h"
#include "app/removal_question.h"
#include "app/status_line.h"
#include "app/window_actions.h"
#include "control/control_operations.h"

class QTableView;
class QUrl;

namespace mvgrab::app {

class ClipboardWatch;
class ListModel;
class FormStretch;

// The download list's "进度" column.
inline constexpr int kProgressColumn = 3;

// No Q_OBJECT: moc cannot read the controls' Chinese names.
class MainWindow : public QMainWindow {
 public:
  // Shows a message box modal for the whole program and returns when it is dismissed.
  using MessageBoxPresenter =
      std::function<void(const QString& text, const QString& title, MessageIcon icon)>;

  // Asks what becomes of `bytes` downloaded of the rows a removal takes (`all`:
  // "全部移除") and returns the answer.
  using RemovalQuestion = std::function<RemovalAnswer(std::int64_t bytes, bool all)>;

  explicit MainWindow(WindowActions actions, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Window-created handling: attaches the balloon tip, then runs windowCreated.
  // Call once all is wired, before the event loop; runs once.
  void handleCreated();

  const MainWindowForm& form() const { return m_form; }
  // The status bar's part: messages, the run's progress text and their tool tips.
  StatusLine& statusLine() { return *m_statusLine; }
  ClipboardWatch& clipboardWatch() { return *m_clipboardWatch; }
  // Tests put a recorder here so that no modal box blocks them.
  void setMessageBoxPresenter(MessageBoxPresenter presenter);
  // Tests answer the removal's question here instead of a modal box.
  void setRemovalQuestion(RemovalQuestion question);
  void showPopupMenuAt(const QPoint& globalPosition);
  // Runs `handler` when the destroy handling begins, before windowDestroyed; from
  // then on only the UI thread reaches the controls.
  void onClosing(std::function<void()> handler);

  // Shows a message box through the presenter in place; returns when it is dismissed.
  void presentMessage(const QString& text, const QString& title, MessageIcon icon);
  // Hands `url` to the system's program for it; where there is none the status bar
  // says so.
  void openExternally(const QUrl& url);
  // A control of the form by its name; a list's rows (null for a control that is no list).
  QWidget* widget(Control control) const;
  ListModel* listModel(Control control) const;
  // Runs `action` as a window action: a close or a result list's clear chosen
  // meanwhile waits until the outermost one returns.
  void runAction(const std::function<void()>& action);
  // Runs the download list's row action of the popup item `name` (UTF-8, "打开文件"),
  // whether or not the item was greyed when the menu last opened.
  void runRowAction(const std::string& name);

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
  void connectFinishedPage();
  // The popup menu of the list that `watched` is part of; null for none.
  QMenu* popupMenuOf(QObject* watched) const;
  // "清空列表": empties a result list, once no window action is under way.
  void clearResultList(Control list);
  void emptyResultList(Control list);
  void addDesktopHabits();
  // Window-destroyed handling: runs windowDestroyed once, on whichever road the
  // window goes (close box, Esc, program end, plain destruction).
  void handleDestroyed();
  void contact();
  // "移除" (the selected row) or "全部移除": rows with downloaded bytes ask once
  // what becomes of them; rows without go at once.
  void removeAsked(bool all);
  // The size, place and column widths kept in the settings file's [window] section.
  void restoreLayout();
  void keepLayout();
  void fitFrame();
  // Drops every row of a list.
  void emptyList(Control list);

  MainWindowForm m_form;
  std::unique_ptr<FormStretch> m_stretch;
  std::unique_ptr<StatusLine> m_statusLine;
  ClipboardWatch* m_clipboardWatch = nullptr;  // a child of the window
  QMargins m_fittedFrame;                      // the frame the smallest size was last fitted to
  WindowActions m_actions;
  MessageBoxPresenter m_presentMessageBox;
  RemovalQuestion m_askRemoval;
  std::vector<std::function<void()>> m_closingHandlers;
  bool m_created = false;
  bool m_destroyHandled = false;
  mutable std::unordered_map<int, QWidget*> m_widgets;  // by control, found once
  int m_actionsRunning = 0;              // window actions under way, nested ones counted
  bool m_closePending = false;           // a close waits for them
  std::vector<Control> m_clearsPending;  // so do the result lists' clears
};

}  // namespace mvgrab::app
