#pragma once
// The control operations on the window's widgets: callable from any thread, carried
// out on the UI thread on the attached MainWindow, and harmless once the window is
// gone (a call then does nothing and returns 0 or the empty text).
//
// It outlives the window: resolution threads are never joined, so the program keeps
// its instance to the end of the process.

#include <QPointer>
#include <type_traits>

#include "app/main_window.h"
#include "app/ui_thread_caller.h"
#include "control/control_operations.h"

namespace mvgrab::app {

class WindowControls : public ControlOperations {
 public:
  WindowControls() = default;  // on the UI thread

  // UI thread. Once the window's destroy handling begins, calls from other
  // threads are refused; the UI thread's own calls work until the window is gone.
  void attach(MainWindow& window);
  UiThreadCaller& caller() { return m_caller; }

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
  void setProgressStatusText(const Text& text) override;
  void setTimerPeriod(int milliseconds) override;
  void showPopupMenu() override;
  void messageBox(const Text& text, const Text& title, MessageIcon icon) override;
  void processPendingEvents() override;
  void openAddress(const Text& address) override;
  void setClipboardText(const Text& text) override;
  void post(std::function<void()> work) override;
  // Work brought here from another thread (a list run's batch download) counts as
  // a window action: a close or a clear chosen meanwhile waits for it.
  void callOnWindowThread(const std::function<void()>& work) override;

 private:
  // Runs `work` with the window on the UI thread and returns its result; the empty
  // value without a window.
  template <typename Work>
  auto onWindow(Work&& work) -> std::invoke_result_t<Work&, MainWindow&> {
    using Result = std::invoke_result_t<Work&, MainWindow&>;
    return m_caller.call([&]() -> Result {
      if (!m_window) return Result();
      return work(*m_window);
    });
  }

  UiThreadCaller m_caller;
  QPointer<MainWindow> m_window;  // read and written on the UI thread only
};

}  // namespace mvgrab::app
