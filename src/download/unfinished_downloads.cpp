#include "download/unfinished_downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "download/data_files.h"
#include "download/download_list.h"
#include "download/event_breaks.h"
#include "download/kept_states.h"
#include "download/state_file.h"
#include "engine/download.h"
#include "log/program_log.h"
#include "regex/regex_matcher.h"
#include "text/encoding.h"

namespace mvgrab::download {
namespace {
// While a task writes, the tick (once a second) writes its state each time: a
// kill or a power cut fetches again at most about a second's worth.
constexpr auto kSnapshotInterval = std::chrono::milliseconds(900);
}  // namespace

UnfinishedDownloads::UnfinishedDownloads(ControlOperations& controls, DownloadManager& manager,
                                         const Clock& clock)
    : m_controls(controls), m_manager(manager), m_clock(clock), m_writer(manager.paths()) {}

std::string UnfinishedDownloads::listFile() const { return m_manager.paths().listFile(); }

std::string UnfinishedDownloads::stateFile() const { return m_manager.paths().stateFile(); }

void UnfinishedDownloads::restore() {
  RegexMatcher matcher;
  RunState& run = m_manager.run();
  m_closed = false;  // a window was created
  run.isDownloading = 0;
  Result<Bytes> list = readDataFileOrSetAside(listFile());
  if (!list) reportUnreadable(listFile(), list.status());
  matcher.create("filename=(.+)&fileurl=(.+)", listTextOf(list.valueOr({})));
  int n = matcher.matchCount();
  if (n == 0) return;
  run.resumePending = 1;
  Result<Bytes> state = readDataFileOrSetAside(stateFile());
  if (!state) reportUnreadable(stateFile(), state.status());
  StateFileContent content = decodeStateFile(state.valueOr({}));
  run.savedTaskState = std::move(content.savedTaskState);
  run.keptStates = keyedByFileName(content.keptStates);
  EventBreaks breaks(m_controls, m_clock);
  for (int k = 1; k <= n; ++k) {
    int row = m_controls.appendRow(kDownloadList, matcher.submatchText(k, 1));
    m_controls.setCell(kDownloadList, row, at(DownloadColumn::address), matcher.submatchText(k, 2));
    breaks.between();
  }
  m_rowsInList = m_controls.itemCount(kDownloadList);  // the list on disk is the one read
  m_controls.setStatusText(text::cp936("存在未完成的下载项目！"));
  m_controls.setCurrentPage(at(Page::downloads));
}

// The entry was moved aside for the user to look at (no later save deletes or
// replaces it); the program runs on as if it were missing.
void UnfinishedDownloads::reportUnreadable(const std::string& path, const Status& why) {
  log::write("download", why.reason());
  m_controls.messageBox(unreadableNotice(path, why), "MVGrab", MessageIcon::Exclamation);
}

void UnfinishedDownloads::saveOnExit() {
  if (m_closed) return;
  m_manager.stopCurrentTask();
  m_writer.writeNow(snapshot(true));
  // The window is going: its lists read as empty from now on, and a later save
  // would take that for an empty queue and delete the list.
  m_closed = true;
}

void UnfinishedDownloads::saveSnapshot() {
  if (m_closed) return;
  m_lastSnapshot = m_clock.now();
  m_writer.submit(snapshot(true));
}

void UnfinishedDownloads::saveSnapshotIfDue() {
  if (m_closed || m_clock.now() - m_lastSnapshot < kSnapshotInterval) return;
  m_lastSnapshot = m_clock.now();
  // Rows change only through actions that save at once: the list is read again
  // only when its length changed since.
  m_writer.submit(snapshot(m_controls.itemCount(kDownloadList) != m_rowsInList));
}

void UnfinishedDownloads::listDone() {
  if (m_closed) return;
  SnapshotWriter::Snapshot gone;
  gone.deleteList = true;
  m_writer.submit(std::move(gone));
}

void UnfinishedDownloads::flush() { m_writer.flush(); }

void UnfinishedDownloads::close() {
  m_writer.flush();
  m_closed = true;
}

SnapshotWriter::Snapshot UnfinishedDownloads::snapshot(bool withList) {
  SnapshotWriter::Snapshot out;
  const int n = m_controls.itemCount(kDownloadList);
  if (n == 0 && withList) {
    out.deleteList = true;
    m_rowsInList = 0;
    return out;
  }
  // The running task's state is taken on the writer's thread; the engine stays
  // alive until the writer has finished (DownloadRun::cleanup).
  out.savedTaskState = m_manager.run().savedTaskState;
  if (m_manager.taskRunning()) {
    engine::Download* downloader = &m_manager.downloader();
    out.capture = [downloader] { return downloader->captureState(); };
  } else if (const engine::StoppedTask* stopped = m_manager.stoppedTask();
             stopped && stopped->state() == out.savedTaskState) {
    // A stopped task's state is written only once its file is synced, there too.
    out.capture = [stopped = *stopped]() -> Result<Bytes> { return stopped.durableState(); };
  }
  out.keptStates = m_manager.run().keptStates;
  if (withList) {
    Text list;
    for (int row = 0; row < n; ++row) {
      if (isFinishedRow(m_controls, row)) continue;
      list += "filename=" + m_controls.cell(kDownloadList, row, at(DownloadColumn::title)) +
              "&fileurl=" + m_controls.cell(kDownloadList, row, at(DownloadColumn::address)) +
              "\r\n";
    }
    out.list = text::toBytes(list);
    m_rowsInList = n;
  }
  return out;
}

}  // namespace mvgrab::download
