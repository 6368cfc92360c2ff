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
  draw(count() - 1);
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
  // A stopped or paused row keeps its figures.
  r.status = RowStatus::waiting;
  r.cause = {};
  r.speed = 0;
  r.speedShown = false;
  r.alreadyThere = false;
  draw(row);
}

void DownloadRows::setRunning(int row) {
  if (!exists(row)) return;
  m_rows[row].status = RowStatus::running;
  m_rows[row].cause = {};
  m_rows[row].speedShown = false;
  draw(row);
}

void DownloadRows::setPaused(int row) {
  if (!exists(row)) return;
  m_rows[row].status = RowStatus::paused;
  m_rows[row].speed = 0;
  m_rows[row].speedShown = false;
  draw(row);
}

void DownloadRows::setFinished(int row) {
  if (!exists(row)) return;
  DownloadRow& r = m_rows[row];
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
  setFinished(row);
  m_rows[row].alreadyThere = true;
  draw(row);
}

void DownloadRows::setFailed(int row, const Status& cause) {
  if (!exists(row)) return;
  m_rows[row].status = RowStatus::failed;
  m_rows[row].speed = 0;
  m_rows[row].speedShown = false;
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
  const DownloadRow& r = m_rows[row];
  const ProgressLook look = progressLook(r);
  Text toolTip;
  switch (r.status) {
    case RowStatus::running:
      if (r.speedShown) {
        toolTip = speedToolTip(r.speed, r.hasFigures && r.size > 0 ? r.size - r.done : -1);
      }
      break;
    case RowStatus::paused:
      toolTip = text::cp936("已暂停");
      break;
    case RowStatus::failed:
      toolTip = text::cp936("下载失败：") + failureText(r.cause);
      break;
    case RowStatus::finished:
      if (r.alreadyThere) toolTip = text::cp936("已存在");
      break;
    case RowStatus::waiting:
      break;
  }
  m_controls.setCell(kDownloadList, row, at(DownloadColumn::size),
                     r.hasFigures ? sizeText(r.size) : Text());
  m_controls.setCell(kDownloadList, row, kProgress, look.text);
  m_controls.setCellValue(kDownloadList, row, kProgress, look.percent);
  m_controls.setCellToolTip(kDownloadList, row, kProgress, toolTip);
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

RowChoices rowChoicesOf(const DownloadRows& rows, int row) {
  if (!rows.exists(row)) return {};
  const RowStatus status = rows.status(row);
  return {status != RowStatus::finished && status != RowStatus::paused, status == RowStatus::paused,
          status == RowStatus::failed};
}

ProgressLook progressLook(const DownloadRow& row) {
  // The words of each state, in one place.
  struct Look {
    RowStatus status;
    const char* words;
    bool withPercent;  // the percent follows the words when the row has figures
  };
  static constexpr Look kLooks[] = {
      {RowStatus::waiting, "等待", true},   {RowStatus::running, "下载中", true},
      {RowStatus::paused, "已暂停", true},  {RowStatus::failed, "失败", false},
      {RowStatus::finished, "100%", false},
  };
  if (row.status == RowStatus::finished) {
    // A complete file is finished whatever its size: an empty one too.
    return {row.alreadyThere ? text::cp936("已存在") : Text("100%"), 100};
  }
  const Look& look = *std::find_if(std::begin(kLooks), std::end(kLooks),
                                   [&row](const Look& l) { return l.status == row.status; });
  ProgressLook out{text::cp936(look.words), -1};
  // A waiting row that has not begun shows no percent; one stopped on the way does.
  const bool begun = row.status != RowStatus::waiting || row.done > 0;
  if (look.withPercent && row.hasFigures && begun) {
    out.text += " " + percentText(row.done, row.size);
    out.percent = static_cast<int>(std::clamp<std::int64_t>(percentOf(row.done, row.size), 0, 100));
  }
  return out;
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
