#include "download/download_queue.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "download/download_list.h"
#include "download/event_breaks.h"
#include "download/listed_files.h"
#include "download/local_path.h"
#include "text/encoding.h"

namespace mvgrab::download {

void DownloadQueue::addedRows(int added, int alreadyListed, int fetchedBefore) {
  if (added == 0) {
    m_manager.endAddingRows(0);
    // Nothing new: the page stays as it is and no run starts.
    m_controls.setStatusText(alreadyListed > 0
                                 ? std::to_string(alreadyListed) +
                                       text::cp936("个下载项目已在下载列表中，未重复添加")
                                 : text::cp936("没有所选清晰度的下载项目！"));
    return;
  }
  Text status = text::cp936("下载项目已添加！");
  if (alreadyListed > 0) {
    status += text::cp936("另有") + std::to_string(alreadyListed) +
              text::cp936("个已在下载列表中，未重复添加");
  }
  if (fetchedBefore > 0) {
    status += text::cp936(std::to_string(fetchedBefore) + " 个已下载过，已跳过");
  }
  m_controls.setStatusText(status);
  // The manager starts a run when none is active.
  m_manager.endAddingRows(added);
}

void DownloadQueue::queueSingleResults() {
  const resolver::ResultList& source = m_results.of(Control::超级列表框1);
  if (source.count() == 0) return;
  const Text super = text::cp936("超清"), high = text::cp936("高清"),
             standard = text::cp936("普清");
  const bool all = m_controls.isChecked(Control::单选框4);
  const bool superChosen = m_controls.isChecked(Control::单选框1);
  const bool highChosen = m_controls.isChecked(Control::单选框2);
  const bool standardChosen = m_controls.isChecked(Control::单选框3);
  auto chosen = [&](const Text& quality) {
    return (superChosen && quality == super) || (highChosen && quality == high) ||
           (standardChosen && quality == standard) || all;
  };
  std::vector<resolver::ResultRecord> records;
  for (const resolver::ResultRecord& record : source.records()) {
    if (chosen(record.quality)) records.push_back(record);
  }
  if (records.empty()) {
    m_controls.setStatusText(text::cp936("没有所选清晰度的下载项目！"));
    return;
  }
  addNotFetchedBefore(std::move(records));
}

void DownloadQueue::queueBatchResults() {
  const resolver::ResultList& source = m_results.of(Control::超级列表框2);
  if (source.count() == 0) return;
  // A copy: rows that arrive meanwhile, or a new batch request's clearing, change
  // the records while window events run between rows.
  addNotFetchedBefore(std::vector<resolver::ResultRecord>(source.records()));
}

void DownloadQueue::addNotFetchedBefore(std::vector<resolver::ResultRecord> records) {
  const auto fetched = std::stable_partition(
      records.begin(), records.end(),
      [](const resolver::ResultRecord& record) { return !record.fetchedBefore; });
  const int skipped = static_cast<int>(records.end() - fetched);
  records.erase(fetched, records.end());
  if (records.empty()) {
    // Everything was fetched before: the page stays where it is.
    m_controls.setStatusText(
        text::cp936(std::to_string(skipped) + " 个项目已下载过，已跳过（右键“重新下载”可再下载）"));
    return;
  }
  m_controls.setCurrentPage(at(Page::downloads));
  addRecords(records, skipped);
}

void DownloadQueue::queueAgain(const std::vector<resolver::ResultRecord>& records) {
  if (records.empty()) return;
  m_controls.setCurrentPage(at(Page::downloads));
  addRecords(records);
}

void DownloadQueue::addRecords(const std::vector<resolver::ResultRecord>& records,
                               int fetchedBefore) {
  m_manager.beginAddingRows();
  ListedFiles listed(m_manager.rows());
  int alreadyListed = 0;
  int added = 0;
  // Window events run between rows now and then, so the window answers while rows
  // are copied, and a list of thousands is copied at once.
  EventBreaks breaks(m_controls);
  for (const resolver::ResultRecord& record : records) {
    breaks.between();
    // A file the list holds already (a row added meanwhile too) is not queued twice.
    if (!listed.add(record.title, record.address, record.source)) {
      ++alreadyListed;
      continue;
    }
    m_manager.addRow(record.title, record.address, record.source);
    ++added;
  }
  addedRows(added, alreadyListed, fetchedBefore);
}

void DownloadQueue::copyAddress() {
  const int row = m_controls.currentRow(kDownloadList);
  const DownloadRows& rows = m_manager.rows();
  m_controls.setClipboardText(rows.exists(row) ? rows[row].address : Text());
  m_controls.setStatusText(text::cp936("地址已复制！"));
}

void DownloadQueue::copyAllAddresses() {
  Text all;
  const DownloadRows& rows = m_manager.rows();
  EventBreaks breaks(m_controls);
  for (int row = 0; row < rows.count(); ++row) {
    all += rows[row].address + "\r\n";
    breaks.between();
  }
  m_controls.setClipboardText(all);
  m_controls.setStatusText(text::cp936("全部地址已复制！"));
}

void DownloadQueue::removeAllRows(PartialFile partial) { m_manager.removeRow(-1, partial); }

void DownloadQueue::removeRow(PartialFile partial) {
  int selected = m_controls.currentRow(kDownloadList);
  if (selected < 0) return;
  m_manager.removeRow(selected, partial);
}

void DownloadQueue::browseFolder() { openDownloadFolder(m_manager.paths().downloadFolder + "/"); }

void DownloadQueue::openDownloadFolder(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  m_controls.openAddress(fileAddress(folder));
}

void DownloadQueue::openFile() {
  const int row = m_controls.currentRow(kDownloadList);
  const DownloadRows& rows = m_manager.rows();
  if (!rows.is(row, RowStatus::finished)) return;
  // The file the row went to this session (the clash rule may have named it), else
  // its title's file.
  const std::string file = rows[row].file;
  m_controls.openAddress(fileAddress(file.empty() ? m_manager.localPathOf(rows[row].title) : file));
}

}  // namespace mvgrab::download
