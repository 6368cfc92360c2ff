/*
 * Implements each control operation as a lambda run by onWindow, which hops to the UI thread; the
 * lambda finds the widget or list model behind a Control through MainWindow and acts on it, and a
 * missing window, widget or model yields 0, -1 or empty text. Status text goes through the
 * window's StatusLine, so setText on the status bar and setStatusText count as messages that hold
 * the part, while setProgressStatusText yields to them.
 */
#include "app/window_controls.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include "app/clipboard_watch.h"
#include "app/form_widgets.h"
#include "app/list_model.h"
#include "app/qt_text.h"

namespace mvgrab::app {
namespace {

// Only a label takes a caption; any other widget behind the control is left as it is.
void showCaption(MainWindow& window, Control label, const Text& text) {
  if (auto* target = qobject_cast<QLabel*>(window.widget(label)))
    target->setText(toDisplayed(text));
}

void showStatus(MainWindow& window, const Text& text) {
  window.statusLine().showMessage(toQString(text));
}

}  // namespace

void WindowControls::attach(MainWindow& window) {
  m_window = &window;
  // Runs as the window starts closing: from then on calls from other threads return empty values
  // at once, while the UI thread's own calls keep working until the QPointer clears.
  window.onClosing([this] { m_caller.closeToOtherThreads(); });
}

Text WindowControls::text(Control control) {
  return onWindow([&](MainWindow& window) -> Text {
    QWidget* target = window.widget(control);
    if (auto* edit = qobject_cast<QLineEdit*>(target)) return fromQString(edit->text());
    if (auto* combo = qobject_cast<QComboBox*>(target)) return fromQString(combo->currentText());
    if (auto* label = qobject_cast<QLabel*>(target)) return fromQString(label->text());
    // The status bar is not a label itself: its text is read from the form's status part.
    if (target == window.form().状态条1) return fromQString(window.form().statusPart->text());
    return {};
  });
}

void WindowControls::setText(Control control, const Text& text) {
  onWindow([&](MainWindow& window) {
    QWidget* target = window.widget(control);
    if (auto* edit = qobject_cast<QLineEdit*>(target)) {
      edit->setText(toQString(text));
    } else if (auto* combo = qobject_cast<QComboBox*>(target)) {
      combo->setEditText(toQString(text));
    } else if (qobject_cast<QLabel*>(target)) {
      showCaption(window, control, text);
    } else if (target == window.form().状态条1) {
      // Text on the status bar is a message, so it holds the part against progress text for
      // StatusLine::kMessageHold.
      showStatus(window, text);
    }
  });
}

int WindowControls::isChecked(Control control) {
  return onWindow([&](MainWindow& window) {
    auto* button = qobject_cast<QAbstractButton*>(window.widget(control));
    return button && button->isChecked() ? 1 : 0;
  });
}

// The operation knows the form's four pages; "设置" after them is the user's to
// open, so an index past them still shows "关于".
void WindowControls::setCurrentPage(int index) {
  onWindow([&](MainWindow& window) {
    constexpr int kDescribedPages = 4;
    // The form's pages by their numbers: "已完成" stands between 下载项目 (2) and
    // 关于 (3), so 关于 is the tab after it.
    constexpr int kFinishedTab = 3;
    // Example: indexes 0 to 2 show tabs 0 to 2, index 3 shows tab 4 (关于), 7 clamps to 3 and also
    // shows tab 4, and a negative index shows tab 0.
    const int page = std::clamp(index, 0, kDescribedPages - 1);
    window.form().选择夹1->setCurrentIndex(page < kFinishedTab ? page : page + 1);
  });
}

void WindowControls::setCaption(Control label, const Text& text) {
  onWindow([&](MainWindow& window) { showCaption(window, label, text); });
}

int WindowControls::itemCount(Control list) {
  return onWindow([&](MainWindow& window) {
    ListModel* rows = window.listModel(list);
    return rows ? rows->rowCount() : 0;
  });
}

int WindowControls::appendRow(Control list, const Text& column0) {
  return onWindow([&](MainWindow& window) {
    ListModel* rows = window.listModel(list);
    // -1 when the control has no list model; with no window at all the result is the int's empty
    // value, 0.
    return rows ? rows->appendRow(toQString(column0)) : -1;
  });
}

Text WindowControls::cell(Control list, int row, int column) {
  return onWindow([&](MainWindow& window) {
    ListModel* rows = window.listModel(list);
    return rows ? fromQString(rows->text(row, column)) : Text();
  });
}

void WindowControls::setCell(Control list, int row, int column, const Text& text) {
  onWindow([&](MainWindow& window) {
    if (ListModel* rows = window.listModel(list)) rows->setText(row, column, toQString(text));
  });
}

void WindowControls::setCellToolTip(Control list, int row, int column, const Text& text) {
  onWindow([&](MainWindow& window) {
    if (ListModel* rows = window.listModel(list)) rows->setToolTip(row, column, toQString(text));
  });
}

void WindowControls::setCellValue(Control list, int row, int column, int value) {
  onWindow([&](MainWindow& window) {
    if (ListModel* rows = window.listModel(list)) rows->setValue(row, column, value);
  });
}

void WindowControls::showRows(Control list, const RowSource* source) {
  onWindow([&](MainWindow& window) {
    if (ListModel* rows = window.listModel(list)) rows->showRows(source);
  });
}

void WindowControls::rowsChanged(Control list, RowChange change, int first, int count) {
  onWindow([&](MainWindow& window) {
    if (ListModel* rows = window.listModel(list)) rows->rowsChanged(change, first, count);
  });
}

void WindowControls::deleteRow(Control list, int row) {
  onWindow([&](MainWindow& window) {
    if (ListModel* rows = window.listModel(list)) rows->removeRow(row);
  });
}

void WindowControls::deleteAllRows(Control list) {
  onWindow([&](MainWindow& window) {
    if (ListModel* rows = window.listModel(list)) rows->removeAll();
  });
}

int WindowControls::currentRow(Control list) {
  return onWindow([&](MainWindow& window) {
    auto* target = qobject_cast<QTableView*>(window.widget(list));
    if (!target || !target->selectionModel()) return -1;
    const QModelIndexList selected = target->selectionModel()->selectedIndexes();
    // -1 when nothing is selected; otherwise the row of the first index the selection model
    // reports.
    return selected.isEmpty() ? -1 : selected.first().row();
  });
}

void WindowControls::setStatusText(const Text& text) {
  onWindow([&](MainWindow& window) { showStatus(window, text); });
}

void WindowControls::setStatusToolTip(const Text& text) {
  onWindow([&](MainWindow& window) { window.statusLine().setToolTip(toQString(text)); });
}

void WindowControls::setProgressStatusText(const Text& text) {
  // Dropped while a message shown less than StatusLine::kMessageHold ago still holds the part.
  onWindow([&](MainWindow& window) { window.statusLine().showProgress(toQString(text)); });
}

void WindowControls::setTimerPeriod(int milliseconds) {
  onWindow([&](MainWindow& window) {
    QTimer* timer = window.form().时钟1;
    // Zero or a negative period stops the timer.
    if (milliseconds <= 0) {
      timer->stop();
    } else if (!timer->isActive() || timer->interval() != milliseconds) {
      timer->start(milliseconds);
    }
  });
}

void WindowControls::showPopupMenu() {
  onWindow([](MainWindow& window) { window.showPopupMenuAt(QCursor::pos()); });
}

void WindowControls::messageBox(const Text& text, const Text& title, MessageIcon icon) {
  onWindow([&](MainWindow& window) {
    window.presentMessage(toDisplayed(text), toQString(title), icon);
  });
}

// Only the UI thread has events to run; any other thread returns at once.
void WindowControls::processPendingEvents() {
  if (m_caller.onUiThread() && m_window) QCoreApplication::processEvents();
}

void WindowControls::openAddress(const Text& address) {
  onWindow([&](MainWindow& window) {
    // TolerantMode accepts addresses with minor faults, such as spaces, instead of rejecting them.
    window.openExternally(QUrl(toQString(address), QUrl::TolerantMode));
  });
}

void WindowControls::setClipboardText(const Text& text) {
  onWindow([&](MainWindow& window) {
    // The clipboard watch is told of the text before the clipboard changes, so it can recognise
    // the change it is about to see as the program's own.
    window.clipboardWatch().ownTextCopied(toQString(text));
    QGuiApplication::clipboard()->setText(toQString(text));
  });
}

void WindowControls::post(std::function<void()> work) {
  // The window is checked when the work runs, not when it is posted, since it may be gone by then;
  // from another thread after closing the work is dropped without running.
  m_caller.post([this, work = std::move(work)] {
    if (m_window) work();
  });
}

void WindowControls::callOnWindowThread(const std::function<void()>& work) {
  // Routed through MainWindow::runAction rather than run directly, so the window treats it as one
  // of its own actions.
  onWindow([&](MainWindow& window) { window.runAction(work); });
}

}  // namespace mvgrab::app
