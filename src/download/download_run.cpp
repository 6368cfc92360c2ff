/*
 * Ties the window's download events to the result lists, the download manager, the queue and the
 * persistence of unfinished rows, which share the window's controls. Members are built in their
 * declared order, so the manager and result lists exist before the queue that uses them. Queue
 * actions, removals and stops save a snapshot right after the action, while the timer tick saves
 * only when one is due. At the end, the unfinished writer closes before the manager cleans up.
 */
#include "download/download_run.h"

#include "download/download_list.h"

namespace mvgrab::download {

DownloadRun::DownloadRun(ControlOperations& controls, SystemActions& system, ProgramPaths paths)
    : m_controls(controls),
      m_results(controls),
      m_manager(controls, system, std::move(paths)),
      m_queue(controls, m_manager, m_results),
      m_unfinished(controls, m_manager) {
  // A row that finished or failed leaves or stays in the list on disk at once.
  m_manager.setRowsChangedAction([this] { m_unfinished.saveSnapshot(); });
  m_manager.setListDoneAction([this] { m_unfinished.listDone(); });
}

DownloadRun::~DownloadRun() { cleanup(); }

void DownloadRun::cleanup() {
  // The writer may be capturing the running task's state: it finishes before the
  // engine lets the task go.
  m_unfinished.close();
  m_manager.cleanup();
}

void DownloadRun::windowCreated() {
  m_results.show();
  m_unfinished.restore();
}

void DownloadRun::windowDestroyed() { m_unfinished.saveOnExit(); }

void DownloadRun::queueSingleResults() {
  m_queue.queueSingleResults();
  m_unfinished.saveSnapshot();
}

void DownloadRun::queueBatchResults() {
  m_queue.queueBatchResults();
  m_unfinished.saveSnapshot();
}

void DownloadRun::queueAgain(const std::vector<resolver::ResultRecord>& records) {
  m_queue.queueAgain(records);
  m_unfinished.saveSnapshot();
}

void DownloadRun::startDownloading() { m_manager.startDownloading(); }

void DownloadRun::stopDownloading() {
  m_manager.stopDownloading();
  m_unfinished.saveSnapshot();
}

void DownloadRun::progressTick() {
  m_manager.progressTick();
  m_unfinished.saveSnapshotIfDue();
}

void DownloadRun::removeRow() { removeRows(false, PartialFile::drop); }

void DownloadRun::removeAllRows() { removeRows(true, PartialFile::drop); }

// Both removals funnel through here, so each is followed by one save of the changed list.
void DownloadRun::removeRows(bool all, PartialFile partial) {
  if (all) {
    m_queue.removeAllRows(partial);
  } else {
    m_queue.removeRow(partial);
  }
  m_unfinished.saveSnapshot();
}

const std::vector<DownloadRun::RowAction>& DownloadRun::rowActions() {
  // Built once on first use; each menu name maps to the member handler the window calls.
  static const std::vector<RowAction> actions = {
      {"浏览文件夹", &DownloadRun::browseFolder}, {"打开文件", &DownloadRun::openFile},
      {"移除", &DownloadRun::removeRow},          {"全部移除", &DownloadRun::removeAllRows},
      {"复制地址", &DownloadRun::copyAddress},    {"全部复制", &DownloadRun::copyAllAddresses},
      {"暂停", &DownloadRun::pauseRow},           {"继续", &DownloadRun::continueRow},
      {"重试", &DownloadRun::retryRow},
  };
  return actions;
}

// Each row action works on the list's current row, as the controls report it.
void DownloadRun::pauseRow() { m_manager.pauseRow(m_controls.currentRow(kDownloadList)); }

void DownloadRun::continueRow() { m_manager.continueRow(m_controls.currentRow(kDownloadList)); }

void DownloadRun::retryRow() { m_manager.retryRow(m_controls.currentRow(kDownloadList)); }

}  // namespace mvgrab::download
