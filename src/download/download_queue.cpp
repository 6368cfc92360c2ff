#include "download/download_queue.h"

#include <sys/stat.h>

#include "download/download_list.h"
#include "download/event_breaks.h"
#include "download/local_path.h"
#include "text/encoding.h"

namespace mvgrab::download {

void DownloadQueue::addedRows(int added) {
  m_manager.endAddingRows();
  if (added == 0) {
    // Nothing of the chosen quality: the page stays and no run starts.
    m_controls.setStatusText(text::cp936("没有所选清晰度的下载项目！"));
    return;
  }
  m_controls.setStatusText(text::cp936("下载项目已添加！"));
  if (m_manager.run().isDownloading == 0) m_manager.startDownloading();
}

void DownloadQueue::queueSingleResults() {
  const Control source = Control::超级列表框1;
  int n = m_controls.itemCount(source);
  if (n == 0) return;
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
  bool any = false;
  for (int i = 0; i < n && !any; ++i)
    any = chosen(m_controls.cell(source, i, at(ResultColumn::quality)));
  if (!any) {
    m_controls.setStatusText(text::cp936("没有所选清晰度的下载项目！"));
    return;
  }
  m_controls.setCurrentPage(at(Page::downloads));
  m_manager.beginAddingRows();
  // Window events run between rows now and then, so the window answers while rows
  // are copied, and a list of thousands is copied at once.
  EventBreaks breaks(m_controls);
  int added = 0;
  for (int i = 0; i < n; ++i) {
    breaks.between();
    if (!chosen(m_controls.cell(source, i, at(ResultColumn::quality)))) continue;
    int row =
        m_controls.appendRow(kDownloadList, m_controls.cell(source, i, at(ResultColumn::title)));
    m_controls.setCell(kDownloadList, row, at(DownloadColumn::address),
                       m_controls.cell(source, i, at(ResultColumn::address)));
    ++added;
  }
  addedRows(added);
}

void DownloadQueue::queueBatchResults() {
  const Control source = Control::超级列表框2;
  int n = m_controls.itemCount(source);
  if (n == 0) return;
  m_controls.setCurrentPage(at(Page::downloads));
  m_manager.beginAddingRows();
  EventBreaks breaks(m_controls);
  for (int i = 0; i < n; ++i) {
    breaks.between();
    int row =
        m_controls.appendRow(kDownloadList, m_controls.cell(source, i, at(ResultColumn::title)));
    m_controls.setCell(kDownloadList, row, at(DownloadColumn::address),
                       m_controls.cell(source, i, at(ResultColumn::address)));
  }
  addedRows(n);
}

void DownloadQueue::copyAddress() {
  m_controls.setClipboardText(m_controls.cell(kDownloadList, m_controls.currentRow(kDownloadList),
                                              at(DownloadColumn::address)));
  m_controls.setStatusText(text::cp936("地址已复制！"));
}

void DownloadQueue::copyAllAddresses() {
  Text all;
  int n = m_controls.itemCount(kDownloadList);
  EventBreaks breaks(m_controls);
  for (int row = 0; row < n; ++row) {
    all += m_controls.cell(kDownloadList, row, at(DownloadColumn::address)) + "\r\n";
    breaks.between();
  }
  m_controls.setClipboardText(all);
  m_controls.setStatusText(text::cp936("全部地址已复制！"));
}

void DownloadQueue::removeAllRows() {
  bool dropped = m_manager.forgetRowTask(-1);
  m_controls.deleteAllRows(kDownloadList);
  m_manager.rowRemoved(-1, dropped);
}

void DownloadQueue::removeRow() {
  int selected = m_controls.currentRow(kDownloadList);
  if (selected < 0) return;
  bool dropped = m_manager.forgetRowTask(selected);
  m_controls.deleteRow(kDownloadList, selected);
  m_manager.rowRemoved(selected, dropped);
}

void DownloadQueue::browseFolder() { openDownloadFolder(m_manager.paths().downloadFolder + "/"); }

void DownloadQueue::openDownloadFolder(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  m_controls.openAddress(fileAddress(folder));
}

void DownloadQueue::openFile() {
  int row = m_controls.currentRow(kDownloadList);
  if (!text::contains(m_controls.cell(kDownloadList, row, at(DownloadColumn::progress)), "100"))
    return;
  m_controls.openAddress(fileAddress(
      m_manager.localPathOf(m_controls.cell(kDownloadList, row, at(DownloadColumn::title)))));
}

}  // namespace mvgrab::download
