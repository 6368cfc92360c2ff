#include "app/download_list_keys.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QTableView>

#include "app/main_window.h"
#include "app/report_list.h"

namespace mvgrab::app {

DownloadListKeys::DownloadListKeys(MainWindow& window) : QObject(&window), m_window(window) {
  window.form().超级列表框3->installEventFilter(this);
}

bool DownloadListKeys::eventFilter(QObject* watched, QEvent* event) {
  const MainWindowForm& form = m_window.form();
  if (event->type() == QEvent::ContextMenu &&
      static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
    showMenuAtSelectedRow();
    return true;
  }
  if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
  if (key->key() == Qt::Key_Delete && modifiers == Qt::NoModifier) {
    form.移除->trigger();
  } else if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
             modifiers == Qt::NoModifier) {
    // Enter opens the selected row's file, as a double click does.
    m_window.runRowAction("打开文件");
  } else if (key->matches(QKeySequence::Copy)) {
    // Instead of the list's own copy of the cell text: the row's address.
    form.复制地址->trigger();
  } else if ((key->key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
             (key->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
    showMenuAtSelectedRow();
  } else {
    return QObject::eventFilter(watched, event);
  }
  return true;
}

// Below the selected row's title; at the list's top-left corner when none is selected.
void DownloadListKeys::showMenuAtSelectedRow() {
  QTableView* list = m_window.form().超级列表框3;
  QPoint place(0, 0);
  const QModelIndexList selected = list->selectionModel()->selectedIndexes();
  if (!selected.isEmpty()) {
    list->scrollTo(selected.first());
    place = list->visualRect(selected.first()).bottomLeft();
  }
  m_window.showPopupMenuAt(list->viewport()->mapToGlobal(place));
}

}  // namespace mvgrab::app
