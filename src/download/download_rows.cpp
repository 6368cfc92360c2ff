#include "download/download_rows.h"

#include <algorithm>
#include <cstdio>

#include "download/download_list.h"
#include "download/failure_texts.h"
#include "download/progress_texts.h"
#include "text/encoding.h"

namespace mvgrab::download {
namespace {

constexpr int kProgress = at(DownloadColumn::progress);

}  // namespace

int DownloadRows::append(const Text& title, const Text& address) {
  const int row = m_controls.appendRow(kDownloadList, title);
  m_controls.setCell(kDownloadList, row, at(DownloadColumn::address), address);
  DownloadRow added;
  added.title = title;
  added.address = address;
  m_rows.push_back(std::move(added));
  changedMembership();
  return count() - 1;
}

void DownloadRows::remove(int row) {
  if (!exists(row)) return;
  m_controls.deleteRow(kDownloadList, row);
  m_rows.erase(m_rows.begin() + row);
  changedMembership();
}

void DownloadRows::removeAll() {
  m_controls.deleteAllRows(kDownloadList);
  m_rows.clear();
  changedMembership();
}

void DownloadRows::setWaiting(int row) {
  if (!exists(row)) return;
  DownloadRow& r = m_rows[row];
  if (r.status == RowStatus::finished) changedMembership();
  // A failed row's "失败" goes; a stopped or paused row keeps its percent.
  if (r.status == RowStatus::failed) m_controls.setCell(kDownloadList, row, kProgress, {});
  r.status = RowStatus::waiting;
  r.cause.clear();
  r.speed = 0;
  m_controls.setCellToolTip(kDownloadList, row, kProgress, {});
}

void DownloadRows::setRunning(int row) {
  if (!exists(row)) return;
  m_rows[row].status = RowStatus::running;
  m_rows[row].cause.clear();
}

void DownloadRows::setPaused(int row) {
  if (!exists(row)) return;
  // "失败" would read as the row's state: a paused row that had failed shows nothing.
  if (m_rows[row].status == RowStatus::failed)
    m_controls.setCell(kDownloadList, row, kProgress, {});
  m_rows[row].status = RowStatus::paused;
  m_rows[row].speed = 0;
  // The percent stays, so the bar shows how far the row got.
  m_controls.setCellToolTip(kDownloadList, row, kProgress, text::cp936("已暂停"));
}

void DownloadRows::setFinished(int row, const Text& toolTip) {
  if (!exists(row)) return;
  DownloadRow& r = m_rows[row];
  if (r.status != RowStatus::finished) changedMembership();
  r.status = RowStatus::finished;
  r.speed = 0;
  r.cause.clear();
  // A complete file is finished whatever its size: an empty one too.
  m_controls.setCell(kDownloadList, row, kProgress, "100%");
  m_controls.setCellToolTip(kDownloadList, row, kProgress, toolTip);
}

void DownloadRows::setFailed(int row, const std::string& cause) {
  if (!exists(row)) return;
  m_rows[row].status = RowStatus::failed;
  m_rows[row].speed = 0;
  m_rows[row].cause = cause;
  m_controls.setCell(kDownloadList, row, kProgress, text::cp936("失败"));
  m_controls.setCellToolTip(kDownloadList, row, kProgress,
                            text::cp936("下载失败：") + failureText(cause));
}

void DownloadRows::showFigures(int row, std::int64_t size, std::int64_t done) {
  if (!exists(row)) return;
  m_rows[row].size = size;
  m_rows[row].done = done;
  m_controls.setCell(kDownloadList, row, at(DownloadColumn::size), sizeText(size));
  m_controls.setCell(kDownloadList, row, kProgress, percentText(done, size));
}

void DownloadRows::showSpeed(int row, std::int64_t bytesPerSecond) {
  if (!exists(row)) return;
  DownloadRow& r = m_rows[row];
  r.speed = bytesPerSecond;
  m_controls.setCellToolTip(kDownloadList, row, kProgress,
                            speedToolTip(bytesPerSecond, r.size > 0 ? r.size - r.done : -1));
}

int DownloadRows::first(RowStatus status, int from) const {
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
  if (!m_unfinished) {
    auto entries = std::make_shared<std::vector<ListEntry>>();
    entries->reserve(m_rows.size());
    for (const DownloadRow& r : m_rows) {
      if (r.status != RowStatus::finished) entries->push_back({r.title, r.address});
    }
    m_unfinished = std::move(entries);
  }
  return m_unfinished;
}

Text speedToolTip(std::int64_t bytesPerSecond, std::int64_t bytesLeft) {
  const double kib = static_cast<double>(bytesPerSecond) / 1024;
  const Text speed = kib >= 1024 ? formatNumber(roundTo(kib / 1024, 1)) + "MB/S"
                                 : formatNumber(roundTo(kib, 1)) + "KB/S";
  Text left = "--:--:--";  // no figure to go by
  if (bytesPerSecond > 0 && bytesLeft >= 0) {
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
