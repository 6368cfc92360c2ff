#pragma once
// Drives the real program from inside: the window's actions are the real wiring's,
// with one step added after the window-created handling (the restore) has run, so a
// test can act on the window the way a user would once it is up.

#include <QApplication>
#include <QString>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/program.h"
#include "app/report_list.h"
#include "app/wiring.h"

namespace mvgrab::e2e {

// The real actions; `afterCreated` runs from the event loop once the created
// handling is over, `beforeCreated` (if any) just before it.
inline app::ActionsFactory actionsThen(std::function<void()> afterCreated,
                                       std::function<void()> beforeCreated = {}) {
  return [afterCreated = std::move(afterCreated),
          beforeCreated = std::move(beforeCreated)](ControlOperations& controls) {
    WindowActions actions = app::windowActions(controls);
    actions.windowCreated = [created = actions.windowCreated, afterCreated, beforeCreated] {
      if (beforeCreated) beforeCreated();
      if (created) created();
      QTimer::singleShot(0, afterCreated);
    };
    return actions;
  };
}

// The program's window while it is open.
inline app::MainWindow* programWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == QStringLiteral("MainWindow")) {
      return static_cast<app::MainWindow*>(widget);
    }
  }
  return nullptr;
}

// Every cell of a list as UTF-8, row by row.
inline std::vector<std::vector<std::string>> cellsOf(const app::ReportList& list) {
  std::vector<std::vector<std::string>> rows;
  for (int row = 0; row < list.rowCount(); ++row) {
    std::vector<std::string> cells;
    for (int column = 0; column < list.columnCount(); ++column) {
      cells.push_back(list.cellText(row, column).toStdString());
    }
    rows.push_back(cells);
  }
  return rows;
}

}  // namespace mvgrab::e2e
