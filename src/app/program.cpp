#include "app/program.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QPointer>
#include <memory>

#include "app/main_window.h"
#include "app/program_end.h"
#include "app/program_folder.h"
#include "app/window_controls.h"

namespace mvgrab::app {
namespace {

void runHook(const std::function<void()>& hook) {
  if (hook) hook();
}

// An open message box would hold the program in its own event loop: the program end
// (a signal, "下载完成后退出") dismisses it first.
void closeModalDialogs() {
  for (int guard = 0; guard < 16; ++guard) {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) return;
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    } else {
      modal->close();
    }
    if (QApplication::activeModalWidget() == modal) return;
  }
}

}  // namespace

void raiseProgramWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* window = qobject_cast<QMainWindow*>(widget);
    if (window == nullptr || window->objectName() != QStringLiteral("MainWindow")) continue;
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
  }
}

int runProgram(const ProgramHooks& hooks, const ActionsFactory& makeActions) {
  enterProgramFolder();
  runHook(hooks.downloadManagerStartUp);

  // Never deleted: threads the program does not join may still call it at the end.
  auto* controls = new WindowControls;
  // Deleted after the event loop, never on close: a close may come from inside an
  // action that still runs (program_end while rows are copied).
  QPointer<MainWindow> window =
      new MainWindow(makeActions ? makeActions(*controls) : WindowActions{});
  controls->attach(*window);

  // What programEnd() needs, shared with its handler: a thread may still hold a
  // copy of the handler when this run is over, and then finds the pointers null.
  struct EndState {
    QPointer<MainWindow> window;
    QPointer<QEventLoop> loop;
    bool requested = false;
  };
  auto state = std::make_shared<EndState>();
  QEventLoop loop;
  state->window = window;
  state->loop = &loop;
  // The loop ends when the window's destroy handling has run (a close).
  QPointer<QEventLoop> loopOnClose = &loop;
  window->onClosing([loopOnClose] {
    if (loopOnClose) loopOnClose->quit();
  });
  setProgramEndHandler([controls, state] {
    controls->caller().post([state] {
      state->requested = true;
      closeModalDialogs();
      // A close that an action defers quits the loop once the action is done.
      if (state->window) state->window->close();
    });
  });

  window->show();
  window->handleCreated();
  if (!state->requested && window) loop.exec();
  delete window.data();  // runs the destroy handling when no close did
  setProgramEndHandler({});

  runHook(hooks.downloadManagerCleanUp);
  return 0;
}

}  // namespace mvgrab::app
