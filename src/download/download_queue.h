#pragma once
// The download list as a queue: filling it from the result lists and the actions
// of its popup menu.

#include "control/control_operations.h"
#include "download/download_manager.h"

namespace mvgrab::download {

class DownloadQueue {
 public:
  DownloadQueue(ControlOperations& controls, DownloadManager& manager)
      : m_controls(controls), m_manager(manager) {}

  void queueSingleResults();  // 按钮3: the rows of the chosen quality
  void queueBatchResults();   // 按钮4 and the batch-download action: every row
  void copyAddress();         // "复制地址"
  void copyAllAddresses();    // "全部复制"
  void removeAllRows();       // "全部移除"
  void removeRow();           // "移除"
  void browseFolder();        // "浏览文件夹"
  void openFile();            // "打开文件"
  void openDownloadFolder(const std::string& folder);

 private:
  // After a copy action: the status, and a run started when none is active.
  void addedRows(int added);

  ControlOperations& m_controls;
  DownloadManager& m_manager;
};

}  // namespace mvgrab::download
