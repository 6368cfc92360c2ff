/*
 * The fake is split into two separately locked halves. m_mutex guards every control's plain state:
 * texts, rows, selections and the recorded calls. m_queueMutex with m_queueChanged guards the
 * queue of work posted to the window thread and its closed flag. A list given a RowSource by
 * showRows is read through that source on every query and ignores appendRow, while every other
 * list keeps its own rows of four text columns. Tests drain the queue with runPosted or
 * waitAndRunPosted on the creating thread, and call close() to release any thread blocked in
 * callOnWindowThread.
 */
#pragma once
// In-memory control surface for core tests: every control operation works on
// plain data, and the texts shown in the status bar and in message boxes are
// recorded in order. Safe to call from any thread.
//
// The thread that creates it stands for the window's thread: work posted from
// other threads waits in a queue until that thread runs it (runPosted(),
// processPendingEvents()), as the window's event loop would.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "control/control_operations.h"

namespace mvgrab::testing {

// Control ids index std::map entries that are created on first use, so reading a text, check or
// row list that was never set yields an empty or false value.
class FakeControls : public ControlOperations {
 public:
  // One recorded messageBox call; messageBoxes() returns them in call order.
  struct MessageBoxCall {
    Text text, title;
    MessageIcon icon;
  };
  using Row = std::vector<Text>;

  Text text(Control c) override {
    std::lock_guard lock(m_mutex);
    return m_texts[c];
  }
  void setText(Control c, const Text& t) override {
    std::lock_guard lock(m_mutex);
    m_texts[c] = t;
  }
  int isChecked(Control c) override {
    std::lock_guard lock(m_mutex);
    return m_checked[c] ? 1 : 0;
  }
  void setCurrentPage(int index) override {
    std::lock_guard lock(m_mutex);
    // The page index is clamped to 0..3; for example, 7 becomes 3 and -2 becomes 0.
    m_page = index < 0 ? 0 : (index > 3 ? 3 : index);
  }
  // Captions share the text map, so text() on the label returns the caption.
  void setCaption(Control label, const Text& t) override { setText(label, t); }

  int itemCount(Control list) override {
    std::lock_guard lock(m_mutex);
    // A list shown from records reports its source's count, not any rows appended earlier.
    if (const RowSource* source = sourceOf(list)) return source->rowCount();
    return static_cast<int>(m_rows[list].size());
  }
  int appendRow(Control list, const Text& column0) override {
    std::lock_guard lock(m_mutex);
    // -1 tells the caller that no row was added, because the list is backed by records.
    if (sourceOf(list)) return -1;
    auto& rows = m_rows[list];
    // Each new row has four empty columns, the fixed width every cell accessor checks against.
    rows.push_back(Row(4));
    rows.back()[0] = column0;
    return static_cast<int>(rows.size()) - 1;
  }
  Text cell(Control list, int row, int column) override {
    std::lock_guard lock(m_mutex);
    if (const RowSource* source = sourceOf(list)) return lookOf(*source, row, column).text;
    auto& rows = m_rows[list];
    // A row or column out of range reads as empty instead of failing.
    if (row < 0 || row >= static_cast<int>(rows.size()) || column < 0 || column >= 4) return {};
    return rows[row][column];
  }
  void setCell(Control list, int row, int column, const Text& t) override {
    std::lock_guard lock(m_mutex);
    auto& rows = m_rows[list];
    // Writes go to the plain rows whether or not the list has a source; an index outside them is
    // ignored.
    if (row < 0 || row >= static_cast<int>(rows.size()) || column < 0 || column >= 4) return;
    rows[row][column] = t;
  }
  void deleteRow(Control list, int row) override {
    std::lock_guard lock(m_mutex);
    auto& rows = m_rows[list];
    if (row < 0 || row >= static_cast<int>(rows.size())) return;
    rows.erase(rows.begin() + row);
    // Only deleting the selected row clears the selection; the rows below shift up while m_current
    // keeps its old index.
    if (m_current[list] == row) m_current[list] = -1;
  }
  void deleteAllRows(Control list) override {
    std::lock_guard lock(m_mutex);
    m_rows[list].clear();
    m_current[list] = -1;
  }
  int currentRow(Control list) override {
    std::lock_guard lock(m_mutex);
    auto it = m_current.find(list);
    // -1 when no row was ever selected or the selection was cleared.
    return it == m_current.end() ? -1 : it->second;
  }

  // A list shown from records reads them at every look, as the window's list does.
  void showRows(Control list, const RowSource* source) override {
    std::lock_guard lock(m_mutex);
    // Only the pointer is kept, so the source must stay alive for as long as rows(), cell() and
    // the other look-ups query it.
    m_sources[list] = source;
  }
  void rowsChanged(Control list, RowChange change, int first, int count) override {
    std::lock_guard lock(m_mutex);
    // Only removals need bookkeeping here, since a record-backed list is read afresh at every
    // look.
    if (change != RowChange::removed) return;
    // The selection goes with its row.
    auto current = m_current.find(list);
    // For example, removing 3 rows from row 2 clears a selection on rows 2, 3 or 4, while a
    // selection on row 5 stays.
    if (current != m_current.end() && current->second >= first && current->second < first + count)
      current->second = -1;
  }
  void setCellToolTip(Control list, int row, int column, const Text& t) override {
    std::lock_guard lock(m_mutex);
    // Tool tips and values check the plain rows only and are stored by index, so they do not move
    // when rows are deleted.
    if (row < 0 || row >= static_cast<int>(m_rows[list].size())) return;
    m_toolTips[{list, row, column}] = t;
  }
  void setCellValue(Control list, int row, int column, int value) override {
    std::lock_guard lock(m_mutex);
    if (row < 0 || row >= static_cast<int>(m_rows[list].size())) return;
    m_values[{list, row, column}] = value;
  }
  void setStatusToolTip(const Text& t) override {
    std::lock_guard lock(m_mutex);
    m_statusToolTip = t;
  }
  void setStatusText(const Text& t) override {
    std::lock_guard lock(m_mutex);
    // Each status is appended, so status() is the latest one and statusHistory() the full
    // sequence.
    m_statusHistory.push_back(t);
  }
  void setTimerPeriod(int ms) override {
    std::lock_guard lock(m_mutex);
    // Periods that are not positive are stored as 0.
    m_timerPeriod = ms > 0 ? ms : 0;
  }
  void showPopupMenu() override {
    std::lock_guard lock(m_mutex);
    ++m_popupShown;
  }
  void messageBox(const Text& t, const Text& title, MessageIcon icon) override {
    std::lock_guard lock(m_mutex);
    m_messageBoxes.push_back({t, title, icon});
  }
  void processPendingEvents() override {
    // Off the window thread this does nothing, so only the owning thread ever drains the queue.
    if (onWindowThread()) runPosted();
  }
  void openAddress(const Text& address) override {
    std::lock_guard lock(m_mutex);
    m_openedAddresses.push_back(address);
  }
  void setClipboardText(const Text& t) override {
    std::lock_guard lock(m_mutex);
    m_clipboard = t;
  }

  void post(std::function<void()> work) override {
    if (onWindowThread()) {
      work();
      return;
    }
    std::lock_guard lock(m_queueMutex);
    // After close(), posted work is dropped silently.
    if (m_closed) return;
    m_posted.push_back(std::move(work));
    m_queueChanged.notify_all();
  }
  void callOnWindowThread(const std::function<void()>& work) override {
    if (onWindowThread()) {
      work();
      return;
    }
    // done lives on this stack frame and the queued lambda captures it by reference, so the wait
    // below must not return before the lambda runs or the window closes.
    bool done = false;
    std::unique_lock lock(m_queueMutex);
    if (m_closed) return;
    m_posted.push_back([&] {
      work();
      // The flag is set under m_queueMutex, so the waiter cannot miss the notification between
      // checking the flag and going to sleep.
      std::lock_guard doneLock(m_queueMutex);
      done = true;
      m_queueChanged.notify_all();
    });
    m_queueChanged.notify_all();
    // The wait ends either when the work has finished or on close(); in the second case the work
    // may never have run.
    m_queueChanged.wait(lock, [&] { return done || m_closed; });
  }

  // Window-thread side: runs the work posted so far; the number run.
  int runPosted() {
    int count = 0;
    for (;;) {
      // Each item is taken out under the lock and run outside it, so the work can post more work
      // without deadlocking, and this loop runs that new work too.
      std::function<void()> work;
      {
        std::lock_guard lock(m_queueMutex);
        if (m_posted.empty()) return count;
        work = std::move(m_posted.front());
        m_posted.pop_front();
      }
      work();
      ++count;
    }
  }
  // Window-thread side: waits up to `limit` for posted work and runs it.
  int waitAndRunPosted(std::chrono::milliseconds limit) {
    {
      std::unique_lock lock(m_queueMutex);
      // The wait returns early once something is queued. On timeout, whatever is present still
      // runs, possibly nothing, which returns 0.
      m_queueChanged.wait_for(lock, limit, [&] { return !m_posted.empty(); });
    }
    return runPosted();
  }
  // The window is gone: posted work is dropped and nobody is left waiting.
  void close() {
    std::lock_guard lock(m_queueMutex);
    m_closed = true;
    // Clearing destroys queued lambdas without running them, including those of callOnWindowThread
    // callers, whom notify_all then releases.
    m_posted.clear();
    m_queueChanged.notify_all();
  }
  bool onWindowThread() const { return std::this_thread::get_id() == m_windowThread; }

  // Test-side access.
  void check(Control c, bool on) {
    std::lock_guard lock(m_mutex);
    m_checked[c] = on;
  }
  void select(Control list, int row) {
    std::lock_guard lock(m_mutex);
    m_current[list] = row;
  }
  std::vector<Row> rows(Control list) {
    std::lock_guard lock(m_mutex);
    if (const RowSource* source = sourceOf(list)) {
      // Every cell is drawn through lookOf, giving a snapshot of what the list would show at this
      // moment.
      std::vector<Row> drawn(static_cast<std::size_t>(source->rowCount()), Row(4));
      for (int row = 0; row < source->rowCount(); ++row) {
        for (int column = 0; column < 4; ++column)
          drawn[row][column] = lookOf(*source, row, column).text;
      }
      return drawn;
    }
    return m_rows[list];
  }
  Text status() {
    std::lock_guard lock(m_mutex);
    // Empty when no status has been set yet.
    return m_statusHistory.empty() ? Text() : m_statusHistory.back();
  }
  std::vector<Text> statusHistory() {
    std::lock_guard lock(m_mutex);
    return m_statusHistory;
  }
  std::vector<MessageBoxCall> messageBoxes() {
    std::lock_guard lock(m_mutex);
    return m_messageBoxes;
  }
  int page() {
    std::lock_guard lock(m_mutex);
    return m_page;
  }
  int timerPeriod() {
    std::lock_guard lock(m_mutex);
    return m_timerPeriod;
  }
  // A cell's tool tip, by the row's index when it was set.
  Text cellToolTip(Control list, int row, int column) {
    std::lock_guard lock(m_mutex);
    if (const RowSource* source = sourceOf(list)) return lookOf(*source, row, column).toolTip;
    auto it = m_toolTips.find({list, row, column});
    return it == m_toolTips.end() ? Text() : it->second;
  }
  // The number a cell's view draws, by the row's index when it was set; -1: none.
  int cellValue(Control list, int row, int column) {
    std::lock_guard lock(m_mutex);
    if (const RowSource* source = sourceOf(list)) return lookOf(*source, row, column).value;
    auto it = m_values.find({list, row, column});
    return it == m_values.end() ? -1 : it->second;
  }
  Text statusToolTip() {
    std::lock_guard lock(m_mutex);
    return m_statusToolTip;
  }
  Text clipboard() {
    std::lock_guard lock(m_mutex);
    return m_clipboard;
  }
  std::vector<Text> openedAddresses() {
    std::lock_guard lock(m_mutex);
    return m_openedAddresses;
  }
  int popupShown() {
    std::lock_guard lock(m_mutex);
    return m_popupShown;
  }

 private:
  // Under m_mutex.
  const RowSource* sourceOf(Control list) const {
    auto it = m_sources.find(list);
    return it == m_sources.end() ? nullptr : it->second;
  }
  // The range check comes before asking the source, so any row or column outside rowCount by 4
  // yields a default CellLook.
  static CellLook lookOf(const RowSource& source, int row, int column) {
    if (row < 0 || row >= source.rowCount() || column < 0 || column >= 4) return {};
    return source.cellLook(row, column);
  }

  // Fixed to the constructing thread; onWindowThread compares against it.
  const std::thread::id m_windowThread = std::this_thread::get_id();
  std::mutex m_queueMutex;
  std::condition_variable m_queueChanged;
  std::deque<std::function<void()>> m_posted;  // guarded by m_queueMutex
  bool m_closed = false;                       // guarded by m_queueMutex

  std::mutex m_mutex;
  std::map<Control, Text> m_texts;
  std::map<Control, bool> m_checked;
  std::map<Control, std::vector<Row>> m_rows;
  // Pointers that showRows sets and this class does not own.
  std::map<Control, const RowSource*> m_sources;  // lists shown from records
  std::map<Control, int> m_current;
  std::vector<Text> m_statusHistory;
  std::vector<MessageBoxCall> m_messageBoxes;
  std::vector<Text> m_openedAddresses;
  Text m_clipboard;
  // Keyed by list, row index and column.
  std::map<std::tuple<Control, int, int>, Text> m_toolTips;
  std::map<std::tuple<Control, int, int>, int> m_values;
  Text m_statusToolTip;
  int m_page = 0;
  int m_timerPeriod = 0;
  int m_popupShown = 0;
};

}  // namespace mvgrab::testing
