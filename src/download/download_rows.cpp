/*
 * Keeps the download list's rows as records and tells the window's list, through
 * ControlOperations, which rows were inserted, changed or removed, so that it redraws them from
 * cellOf(). Each status setter updates a record's fields, may mark the saved list as changed, and
 * redraws the row. changedMembership() drops the cached unfinished() snapshot and bumps
 * listChanges(), so the next save builds a fresh ListEntries. It is called whenever a row joins or
 * leaves the unfinished set, or its saved mark or cause changes.
 */
#include "download/download_rows.h"

#include <algorithm>
#include <cstdio>

#include "download/download_list.h"
#include "download/failure_texts.h"
#include "download/progress_texts.h"
#include "text/encoding.h"

namespace mvgrab::download {
// Registers with the list at once, so the list draws from these records from construction on.
DownloadRows::DownloadRows(ControlOperations& controls) : m_controls(controls) { show(); }

// The list draws from these records no more once they are gone.
DownloadRows::~DownloadRows() { m_controls.showRows(kDownloadList, nullptr); }

void DownloadRows::show() { m_controls.showRows(kDownloadList, this); }

CellLook DownloadRows::cellLook(int row, int column) const {
  // Reads m_rows[row] unchecked, so the list must ask only for rows below rowCount(); the column
  // number is taken as a DownloadColumn as it stands.
  return cellOf(m_rows[row], static_cast<DownloadColumn>(column));
}

const Status& RowCause::status() const {
  static const Status kNone;
  // A row that never failed holds no Status and reads as this one shared default instead.
  return m_cause ? *m_cause : kNone;
}

int DownloadRows::append(Text title, Text address, Text pageAddress, int quality) {
  DownloadRow added;
  added.title = std::move(title);
  added.address = std::move(address);
  added.pageAddress = std::move(pageAddress);
  added.quality = quality;
  m_rows.push_back(std::move(added));
  // A new row is waiting, so it joins the unfinished list; its index is the last one.
  changedMembership();
  const int row = count() - 1;
  m_controls.rowsChanged(kDownloadList, RowChange::inserted, row, 1);
  return row;
}

void DownloadRows::appendSaved(std::vector<DownloadRow> rows) {
  if (rows.empty()) return;
  const int first = count();
  // Into an empty list the saved vector is taken whole, with no per-row move; otherwise its rows
  // are moved onto the end.
  if (m_rows.empty()) {
    m_rows = std::move(rows);
  } else {
    m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()),
                  std::make_move_iterator(rows.end()));
  }
  changedMembership();
  // One notice covers the whole range: with 3 rows and 5 saved ones, rows 3 to 7 are inserted at
  // once.
  m_controls.rowsChanged(kDownloadList, RowChange::inserted, first, count() - first);
}

void DownloadRows::setAddress(int row, const Text& address) {
  m_rows[row].address = address;
  changedMembership();  // the list file names the new address
  m_controls.rowsChanged(kDownloadList, RowChange::changed, row, 1);
}

void DownloadRows::remove(int row) {
  if (!exists(row)) return;
  m_rows.erase(m_rows.begin() + row);
  changedMembership();
  m_controls.rowsChanged(kDownloadList, RowChange::removed, row, 1);
}

void DownloadRows::removeAll() {
  const int removed = count();
  m_rows.clear();
  // Frees the capacity too, which a long list may have grown.
  m_rows.shrink_to_fit();
  changedMembership();
  // The list hears nothing when it was already empty, but the saved list still counts a change.
  if (removed > 0) m_controls.rowsChanged(kDownloadList, RowChange::removed, 0, removed);
}

// Running rows have no mark of their own and are saved as waiting; finished rows are left out of
// unfinished(), so their mark is never written.
RowMark markOf(RowStatus status) {
  switch (status) {
    case RowStatus::paused:
      return RowMark::paused;
    case RowStatus::failed:
      return RowMark::failed;
    case RowStatus::waiting:
    case RowStatus::running:
    case RowStatus::finished:
      return RowMark::waiting;
  }
  // Reached only for a value outside the enumerators.
  return RowMark::waiting;
}

void DownloadRows::changedMark(int row, RowStatus status) {
  // The list file carries each row's mark: a new mark is a new list to write.
  if (status == RowStatus::failed || markOf(m_rows[row].status) != markOf(status)) {
    // A failed row always counts as a change, even when it had failed already, because its entry
    // carries the cause, which may be new.
    changedMembership();
  }
}

void DownloadRows::setWaiting(int row) {
  if (!exists(row)) return;
  DownloadRow& r = m_rows[row];
  // Finished maps to the same waiting mark, so changedMark would miss this; the row rejoins the
  // unfinished list, which is a change of its own.
  if (r.status == RowStatus::finished) changedMembership();
  changedMark(row, RowStatus::waiting);
  // A stopped or paused row keeps its figures.
  r.status = RowStatus::waiting;
  r.cause = {};
  // Speed and the already-there flag are cleared, so the tool tip goes; size, done and hasFigures
  // stay.
  r.speed = 0;
  r.speedShown = false;
  r.alreadyThere = false;
  draw(row);
}

void DownloadRows::setRunning(int row) {
  if (!exists(row)) return;
  changedMark(row, RowStatus::running);
  m_rows[row].status = RowStatus::running;
  m_rows[row].cause = {};
  // The old speed stays in the record but is not drawn until showSpeed reports again.
  m_rows[row].speedShown = false;
  draw(row);
}

void DownloadRows::setPaused(int row) {
  if (!exists(row)) return;
  changedMark(row, RowStatus::paused);
  m_rows[row].status = RowStatus::paused;
  m_rows[row].speed = 0;
  m_rows[row].speedShown = false;
  draw(row);
}

void DownloadRows::setFinished(int row) {
  if (!exists(row)) return;
  DownloadRow& r = m_rows[row];
  // Only the first finish changes the list, since the row leaves unfinished(); finishing it again
  // is not a change.
  if (r.status != RowStatus::finished) changedMembership();
  r.status = RowStatus::finished;
  r.speed = 0;
  r.speedShown = false;
  r.cause = {};
  r.alreadyThere = false;
  draw(row);
}

void DownloadRows::setAlreadyThere(int row) {
  if (!exists(row)) return;
  // setFinished clears alreadyThere, so the flag is set after it, and the row is drawn again with
  // it.
  setFinished(row);
  m_rows[row].alreadyThere = true;
  draw(row);
}

void DownloadRows::setFailed(int row, const Status& cause) {
  if (!exists(row)) return;
  changedMark(row, RowStatus::failed);
  m_rows[row].status = RowStatus::failed;
  m_rows[row].speed = 0;
  m_rows[row].speedShown = false;
  // Wrapped in a RowCause, which holds nothing when the Status is ok.
  m_rows[row].cause = cause;
  draw(row);
}

void DownloadRows::showFigures(int row, std::int64_t size, std::int64_t done) {
  if (!exists(row)) return;
  m_rows[row].size = size;
  m_rows[row].done = done;
  m_rows[row].hasFigures = true;
  draw(row);
}

void DownloadRows::showSpeed(int row, std::int64_t bytesPerSecond) {
  if (!exists(row)) return;
  m_rows[row].speed = bytesPerSecond;
  m_rows[row].speedShown = true;
  draw(row);
}

void DownloadRows::draw(int row) {
  m_controls.rowsChanged(kDownloadList, RowChange::changed, row, 1);
}

int DownloadRows::first(RowStatus status, int from) const {
  // A negative start counts from the first row; -1 comes back when no row from there on has the
  // status.
  for (int row = std::max(from, 0); row < count(); ++row) {
    if (m_rows[row].status == status) return row;
  }
  return -1;
}

int DownloadRows::countOf(RowStatus status) const {
  int n = 0;
  for (const DownloadRow& r : m_rows) n += r.status == status ? 1 : 0;
  return n;
}

ListEntries DownloadRows::unfinished() const {
  // Built only after a change has reset it; between changes every call returns the same pointer,
  // which a save compares.
  if (!m_unfinished) {
    auto entries = std::make_shared<std::vector<ListEntry>>();
    entries->reserve(m_rows.size());
    for (const DownloadRow& r : m_rows) {
      if (r.status != RowStatus::finished) {
        // Only a failed row carries its cause into the entry; the others get an empty RowCause.
        entries->push_back({r.title, r.address, r.pageAddress, r.quality, markOf(r.status),
                            r.status == RowStatus::failed ? r.cause : RowCause()});
      }
    }
    m_unfinished = std::move(entries);
  }
  return m_unfinished;
}

RowChoices rowChoicesOf(const DownloadRows& rows, int row) {
  // No row, no choices: all three stay false.
  if (!rows.exists(row)) return {};
  const RowStatus status = rows.status(row);
  // Pause fits waiting, running and failed rows, resume only paused ones, and retry only failed
  // ones.
  return {status != RowStatus::finished && status != RowStatus::paused, status == RowStatus::paused,
          status == RowStatus::failed};
}

namespace {

// The words of each state, in one place: the 进度 cell's and its tool tip's.
struct StatusWords {
  RowStatus status;
  const char* words;
  bool withPercent;     // the percent follows the words when the row has figures
  const char* toolTip;  // the tool tip's words (the failure's cause follows them)
};
constexpr StatusWords kStatusWords[] = {
    {RowStatus::waiting, "等待", true, ""},
    {RowStatus::running, "下载中", true, ""},  // the speed, once shown
    {RowStatus::paused, "已暂停", true, "已暂停"},
    {RowStatus::failed, "失败", false, "下载失败："},
    {RowStatus::finished, "100%", false, ""},
};
constexpr const char* kAlreadyThere = "已存在";  // finished without a download

const StatusWords& wordsOf(RowStatus status) {
  // Each RowStatus has an entry in the table, so the search always finds one to dereference.
  return *std::find_if(std::begin(kStatusWords), std::end(kStatusWords),
                       [status](const StatusWords& w) { return w.status == status; });
}

Text progressToolTip(const DownloadRow& row) {
  const StatusWords& words = wordsOf(row.status);
  switch (row.status) {
    case RowStatus::running:
      if (!row.speedShown) return {};
      // Time left needs a known size: without figures, or with size 0, -1 is passed and the time
      // shows as unknown.
      return speedToolTip(row.speed, row.hasFigures && row.size > 0 ? row.size - row.done : -1);
    case RowStatus::failed:
      return text::cp936(words.toolTip) + failureText(row.cause);
    case RowStatus::finished:
      return row.alreadyThere ? text::cp936(kAlreadyThere) : Text();
    case RowStatus::waiting:
    case RowStatus::paused:
      break;
  }
  return text::cp936(words.toolTip);
}

}  // namespace

ProgressLook progressLook(const DownloadRow& row) {
  if (row.status == RowStatus::finished) {
    // A complete file is finished whatever its size: an empty one too.
    return {row.alreadyThere ? text::cp936(kAlreadyThere) : Text(wordsOf(row.status).words), 100};
  }
  const StatusWords& words = wordsOf(row.status);
  ProgressLook out{text::cp936(words.words), -1};
  // A waiting row that has not begun shows no percent; one stopped on the way does.
  const bool begun = row.status != RowStatus::waiting || row.done > 0;
  if (words.withPercent && row.hasFigures && begun) {
    out.text += " " + percentText(row.done, row.size);
    // The bar's percent is held within 0 to 100, even if done passes size.
    out.percent = static_cast<int>(std::clamp<std::int64_t>(percentOf(row.done, row.size), 0, 100));
  }
  return out;
}

CellLook cellOf(const DownloadRow& row, DownloadColumn column) {
  switch (column) {
    case DownloadColumn::title:
      return {row.title, {}, -1};
    case DownloadColumn::address:
      return {row.address, {}, -1};
    case DownloadColumn::size:
      return {row.hasFigures ? sizeText(row.size) : Text(), {}, -1};
    case DownloadColumn::progress: {
      ProgressLook look = progressLook(row);
      return {std::move(look.text), progressToolTip(row), look.percent};
    }
  }
  return {};
}

Text speedToolTip(std::int64_t bytesPerSecond, std::int64_t bytesLeft) {
  const double kib = static_cast<double>(bytesPerSecond) / 1024;
  // Worked: 1,258,291 bytes a second is 1228.8 KiB, at least 1024, so it is shown in MB/S rounded
  // to 1.2; below 1024 KiB it is shown in KB/S.
  const Text speed = kib >= 1024 ? formatNumber(roundTo(kib / 1024, 1)) + "MB/S"
                                 : formatNumber(roundTo(kib, 1)) + "KB/S";
  Text left = "--:--:--";  // no figure to go by
  if (bytesPerSecond > 0 && bytesLeft >= 0) {
    // Rounds up to whole seconds: 100,000 bytes left at 30,000 a second gives 4, shown as
    // 00:00:04; hours are not wrapped.
    const std::int64_t seconds = (bytesLeft + bytesPerSecond - 1) / bytesPerSecond;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld",
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60));
    left = buffer;
  }
  return text::cp936("速度：") + speed + text::cp936(" 剩余：") + left;
}

}  // namespace mvgrab::download
