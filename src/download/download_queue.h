#pragma once
// The download list as a queue: filling it from the result lists' records and the
// actions of its popup menu.

#include "control/control_operations.h"
#include "download/download_manager.h"
#include "resolver/result_lists.h"

namespace mvgrab::download {

class DownloadQueue {
 public:
  DownloadQueue(ControlOperations& controls, DownloadManager& manager,
                const resolver::ResultLists& results)
      : m_controls(controls), m_manager(manager), m_results(results) {}

  void queueSingleResults();  // 按钮3: the rows of the chosen quality
  void queueBatchResults();   // 按钮4 and the batch-download action: every row
  // 重新下载: `records` queued as they are, fetched before or not.
  void queueAgain(const std::vector<resolver::ResultRecord>& records);
  void copyAddress();       // "复制地址"
  void copyAllAddresses();  // "全部复制"
  // "全部移除" and "移除"; `partial` says what becomes of the downloaded bytes.
  void removeAllRows(PartialFile partial = PartialFile::drop);
  void removeRow(PartialFile partial = PartialFile::drop);
  void browseFolder();  // "浏览文件夹"
  void openFile();      // "打开文件"
  void openDownloadFolder(const std::string& folder);

 private:
  // After a copy action: the status (with the files that were in the list already
  // and those fetched before), and a run started when none is active.
  void addedRows(int added, int alreadyListed, int fetchedBefore);
  // Switches to 下载项目 and appends the records not fetched before; the status
  // says how many were passed over.
  void addNotFetchedBefore(std::vector<resolver::ResultRecord> records);
  // Appends `records` to the download list, letting window events run between rows;
  // a file the list holds already is left out. `fetchedBefore` rows were passed over.
  void addRecords(const std::vector<resolver::ResultRecord>& records, int fetchedBefore = 0);

  ControlOperations& m_controls;
  DownloadManager& m_manager;
  const resolver::ResultLists& m_results;
};

}  // namespace mvgrab::download
