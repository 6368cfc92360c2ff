#pragma once
// The one interface through which the core drives the window.
//
// WindowControls implements it on the window's widgets; core tests use
// FakeControls. Every call may come from any thread: the window carries it out on
// the UI thread, one call at a time in arrival order, and returns its result; once
// the window is gone a call does nothing and returns 0 or the empty text. Texts are code-page-936
// texts; rows and columns are 0-based.
//
// Rule for every caller: never hold a mutex across a call of this interface. A call
// from another thread waits for the window's thread, and the window's thread may
// itself be waiting for that mutex: the program would freeze for good. State that
// several threads touch has one owner and changes on that owner's thread; other
// threads hand their work over with post() or callOnWindowThread().

#include <functional>

#include "control/row_source.h"
#include "text/text.h"

namespace mvgrab {

// Controls are named as on the form.
enum class Control {
  选择夹1,
  状态条1,
  时钟1,
  编辑框1,
  编辑框2,
  组合框1,
  单选框1,
  单选框2,
  单选框3,
  单选框4,
  选择框1,
  选择框2,
  选择框3,
  标签8,
  超级列表框1,
  超级列表框2,
  超级列表框3,
};

enum class MessageIcon { Exclamation, Information };

class ControlOperations {
 public:
  virtual ~ControlOperations() = default;

  // Edit boxes (get/set) and the combo box (get: the text in its edit field).
  virtual Text text(Control control) = 0;
  virtual void setText(Control control, const Text& text) = 0;
  // Check boxes and radio buttons: 1 when checked, else 0.
  virtual int isChecked(Control control) = 0;
  // Tab control: an index past the last page shows the last, a negative one the first.
  virtual void setCurrentPage(int index) = 0;
  // Labels.
  virtual void setCaption(Control label, const Text& text) = 0;

  // List views.
  virtual int itemCount(Control list) = 0;
  virtual int appendRow(Control list, const Text& column0) = 0;
  virtual Text cell(Control list, int row, int column) = 0;  // empty for a missing row
  virtual void setCell(Control list, int row, int column, const Text& text) = 0;
  // The tool tip of one cell (empty: none of its own).
  virtual void setCellToolTip(Control list, int row, int column, const Text& text) = 0;
  // The number a cell's view draws beside its text (the progress bar's percent);
  // -1: none. A front end without such a view leaves it.
  virtual void setCellValue(Control /*list*/, int /*row*/, int /*column*/, int /*value*/) {}
  // The list draws its rows from `source` from now on (null: from its own cells
  // again), and the row operations above leave it alone. The source outlives the
  // call; its owner tells the list each change with rowsChanged().
  virtual void showRows(Control /*list*/, const RowSource* /*source*/) {}
  virtual void rowsChanged(Control /*list*/, RowChange /*change*/, int /*first*/, int /*count*/) {}
  virtual void deleteRow(Control list, int row) = 0;
  virtual void deleteAllRows(Control list) = 0;
  virtual int currentRow(Control list) = 0;  // -1 when nothing is selected

  // Status bar (its only part).
  virtual void setStatusText(const Text& text) = 0;
  // The status bar's tool tip: the cause behind its text (empty: none).
  virtual void setStatusToolTip(const Text& text) = 0;
  // The run's progress text, shown once a second: a window lets a message shown
  // just before stay readable instead.
  virtual void setProgressStatusText(const Text& text) { setStatusText(text); }
  // Timer: > 0 starts periodic ticks, <= 0 stops; the period in force is not restarted.
  virtual void setTimerPeriod(int milliseconds) = 0;

  virtual void showPopupMenu() = 0;
  // Modal for the whole program; the caller waits until it is dismissed.
  virtual void messageBox(const Text& text, const Text& title, MessageIcon icon) = 0;
  // Runs the UI events only on the UI thread; returns at once elsewhere.
  virtual void processPendingEvents() = 0;
  // Hands an address (web or file:// address) to the system's default program.
  virtual void openAddress(const Text& address) = 0;
  virtual void setClipboardText(const Text& text) = 0;

  // Runs `work` on the window's thread without waiting for it (at once when called
  // there). Once the window is gone the work is dropped.
  virtual void post(std::function<void()> work) = 0;
  // Runs `work` on the window's thread and waits until it has run (at once when
  // called there). Once the window is gone it returns at once without running it.
  virtual void callOnWindowThread(const std::function<void()>& work) = 0;
};

}  // namespace mvgrab
