#pragma once
// The download list as data: one record per row of 超级列表框3 with its status,
// figures and file. The window's list is only the view: it draws each row from its
// record through cellOf() and stores no cell of its own; every row is appended,
// changed and removed here, which tells the list; whether a row is finished or
// failed is read from here, never from a cell.
//
// Used on the window's thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "control/control_operations.h"
#include "control/row_source.h"
#include "download/download_list.h"
#include "text/text.h"

namespace mvgrab::download {

enum class RowStatus : std::uint8_t { waiting, running, paused, finished, failed };

// A failed row's cause, held apart from its record: most rows never fail, and a
// whole Status in each row of a long list would cost more than its texts. Reads as
// the Status it holds (success while there is none).
class RowCause {
 public:
  RowCause() = default;
  RowCause(const Status& cause)
      : m_cause(cause.ok() ? nullptr : std::make_shared<const Status>(cause)) {}
  const Status& status() const;
  operator const Status&() const { return status(); }
  std::string reason() const { return status().reason(); }

 private:
  std::shared_ptr<const Status> m_cause;
};

// One row's record. A long list keeps one per row, so the fields go in an order
// that leaves no padding between them.
struct DownloadRow {
  Text title;
  Text address;
  Text pageAddress;        // the page the address was resolved from; empty: unknown
  std::string file;        // the file decided at its first start this session; empty before
  std::int64_t size = 0;   // the file's size as last shown
  std::int64_t done = 0;   // bytes of it in the file as last shown
  std::int64_t speed = 0;  // bytes in the last second while it runs
  int quality = -1;        // its quality (resolver::qualityNumberOf); -1: unknown
  RowStatus status = RowStatus::waiting;
  bool hasFigures = false;    // size and done were shown (its task, or its kept state, had them)
  bool speedShown = false;    // the speed was shown since the row last started
  bool alreadyThere = false;  // finished without a download: the file was there
  RowCause cause;             // why its task failed (or the engine refused it)
};

// What the list file keeps of a row's state: waiting (running rows too), paused by
// the user, or failed with its cause.
enum class RowMark : std::uint8_t { waiting, paused, failed };
RowMark markOf(RowStatus status);

// What the list file keeps of an unfinished row.
struct ListEntry {
  Text title;
  Text address;
  Text pageAddress;  // empty: unknown
  int quality = -1;  // -1: unknown
  RowMark mark = RowMark::waiting;
  RowCause cause;  // why a failed row failed
};
// The unfinished rows in list order, shared and never changed once made.
using ListEntries = std::shared_ptr<const std::vector<ListEntry>>;

class DownloadRows : public RowSource {
 public:
  // The list shows the records from the start.
  explicit DownloadRows(ControlOperations& controls);
  ~DownloadRows() override;
  DownloadRows(const DownloadRows&) = delete;
  DownloadRows& operator=(const DownloadRows&) = delete;

  // The list shows the records (again): a window made after the records were.
  void show();
  int rowCount() const override { return count(); }
  CellLook cellLook(int row, int column) const override;

  int count() const { return static_cast<int>(m_rows.size()); }
  bool exists(int row) const { return row >= 0 && row < count(); }
  // The row's record; only for a row that exists.
  const DownloadRow& operator[](int row) const { return m_rows[row]; }
  RowStatus status(int row) const { return m_rows[row].status; }
  bool is(int row, RowStatus status) const { return exists(row) && m_rows[row].status == status; }

  // A waiting row at the end of the list; its index. `pageAddress` and `quality`
  // say where the address came from (empty and -1: unknown).
  int append(Text title, Text address, Text pageAddress = {}, int quality = -1);
  // The row's address resolved again from its page: its address cell shows it.
  void setAddress(int row, const Text& address);
  // Rows read back at start (waiting, as they were saved) at the end of the list:
  // taken whole and told to the list at once, however many they are.
  void appendSaved(std::vector<DownloadRow> rows);
  void remove(int row);
  void removeAll();

  // Waiting again (stopped, continued, tried again): a failed row's 进度 cell
  // empty, the others' figures kept; the tool tip gone.
  void setWaiting(int row);
  void setRunning(int row);
  // Paused keeps the figures; the tool tip says so.
  void setPaused(int row);
  // "100%".
  void setFinished(int row);
  // Finished without a download: the file was already there ("已存在").
  void setAlreadyThere(int row);
  // "失败", with the cause in the tool tip.
  void setFailed(int row, const Status& cause);
  // The running row's size and percent cells.
  void showFigures(int row, std::int64_t size, std::int64_t done);
  // The running row's speed and time left in the 进度 cell's tool tip.
  void showSpeed(int row, std::int64_t bytesPerSecond);
  void setFile(int row, std::string file) { m_rows[row].file = std::move(file); }

  // The first row from `from` on with `status`, or -1.
  int first(RowStatus status, int from = 0) const;
  int countOf(RowStatus status) const;

  // The rows that are not finished, for the list file: the same object as long as
  // no row was added, removed or finished and no row's mark changed, so a save can
  // tell whether the list changed by comparing pointers.
  ListEntries unfinished() const;
  // Counts the changes to what unfinished() gives: equal counts, the same list.
  // Cheaper than holding the list to compare with, as a restore of a long list would.
  std::uint64_t listChanges() const { return m_listChanges; }

 private:
  void changedMembership() {
    m_unfinished.reset();
    ++m_listChanges;
  }
  // The row's mark changes with its new status: the list to save changed.
  void changedMark(int row, RowStatus status);
  // The list draws the row again from its record.
  void draw(int row);

  ControlOperations& m_controls;
  std::vector<DownloadRow> m_rows;
  mutable ListEntries m_unfinished;  // made on demand; reset when it would change
  std::uint64_t m_listChanges = 0;
};

// Which of the popup menu's row items fit a row: "暂停" a row that is not finished
// or paused, "继续" a paused one, "重试" a failed one; none for no row (-1).
struct RowChoices {
  bool pause = false;
  bool resume = false;
  bool retry = false;
};
RowChoices rowChoicesOf(const DownloadRows& rows, int row);

// The 进度 cell of a row: its state's word and, where the row has figures, its
// percent ("等待", "下载中 45%", "已暂停 30%", "失败", "已存在", "100%"); and the percent
// the progress bar draws (-1: none).
struct ProgressLook {
  Text text;
  int percent = -1;
};
ProgressLook progressLook(const DownloadRow& row);

// One cell of a row, drawn from its record alone: the one place that says what a
// row shows (title, address, 大小, and 进度 with its tool tip and the bar's percent).
CellLook cellOf(const DownloadRow& row, DownloadColumn column);

// The 进度 cell's tool tip while a row runs: "速度：1.2MB/S 剩余：00:01:23".
Text speedToolTip(std::int64_t bytesPerSecond, std::int64_t bytesLeft);

}  // namespace mvgrab::download
