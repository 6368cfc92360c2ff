#pragma once
// The download subsystem as the window meets it: the result lists the resolver fills
// and the queue copies from, the download list's queue, the run of its rows and their
// persistence, one handler per window event, and the rule of
// when the unfinished downloads go to disk:
//  - at once after a queue action, a removal and a stop, and when a row ends;
//  - about once a second while bytes arrive (the tick);
//  - at the window's end, after stopping the running task.
// The window's shell and tests drive the same object, so the rule is tested as built.

#include <vector>

#include "control/control_operations.h"
#include "download/download_manager.h"
#include "download/download_queue.h"
#include "download/download_settings.h"
#include "download/program_paths.h"
#include "download/system_actions.h"
#include "download/unfinished_downloads.h"
#include "resolver/result_lists.h"

namespace mvgrab::download {

class DownloadRun {
 public:
  // The download manager's start-up.
  DownloadRun(ControlOperations& controls, SystemActions& system, ProgramPaths paths);
  ~DownloadRun();  // cleanup()
  DownloadRun(const DownloadRun&) = delete;
  DownloadRun& operator=(const DownloadRun&) = delete;

  // The manager's clean-up at program end: the engine is stopped first, then
  // nothing is written any more.
  void cleanup();

  void windowCreated();       // shows the result lists, restores the unfinished rows
  void windowDestroyed();     // stops the running task and saves
  void queueSingleResults();  // 按钮3
  void queueBatchResults();   // 按钮4, and a list run's batch-download action
  // 重新下载 (result lists, 已完成): rows queued whether fetched before or not.
  void queueAgain(const std::vector<resolver::ResultRecord>& records);
  void startDownloading();  // 按钮5
  void stopDownloading();   // 按钮6
  void progressTick();      // 时钟1
  void removeRow();         // "移除", its downloaded bytes deleted
  void removeAllRows();     // "全部移除", every row's downloaded bytes deleted
  // "移除" of the selected row, or "全部移除" with `all`, the downloaded bytes
  // deleted or kept as the user answered.
  void removeRows(bool all, PartialFile partial);
  // The selected row of the download list: "暂停" keeps it out of the run (with
  // its state, across restarts), "继续" lets the run take it again, "重试" runs a
  // failed row next.
  void pauseRow();
  void continueRow();
  void retryRow();
  // The user's download settings, for the next task on.
  void applySettings(const DownloadSettings& settings) { m_manager.applySettings(settings); }
  void copyAddress() { m_queue.copyAddress(); }
  void copyAllAddresses() { m_queue.copyAllAddresses(); }
  void browseFolder() { m_queue.browseFolder(); }
  void openFile() { m_queue.openFile(); }

  // The download list's row actions by the names of the popup menu's items (UTF-8),
  // the handler of each: a new item of the menu needs a line here and its handler.
  struct RowAction {
    const char* name;
    void (DownloadRun::*handle)();
  };
  static const std::vector<RowAction>& rowActions();

  // The records of 超级列表框1 and 超级列表框2: the resolver appends to them, the
  // queue actions read them, "清空列表" empties them.
  resolver::ResultLists& results() { return m_results; }

  // Its parts, for tests and measurements that look inside.
  DownloadManager& manager() { return m_manager; }
  DownloadQueue& queue() { return m_queue; }
  UnfinishedDownloads& unfinished() { return m_unfinished; }

 private:
  ControlOperations& m_controls;
  resolver::ResultLists m_results;
  DownloadManager m_manager;
  DownloadQueue m_queue;
  UnfinishedDownloads m_unfinished;
};

}  // namespace mvgrab::download
