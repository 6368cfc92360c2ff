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
    : m_controls(controls), m_manager(manager), m_clock(clock) {}

std::string UnfinishedDownloads::listFile() const { return m_manager.paths().listFile(); }

std::string UnfinishedDownloads::stateFile() const { return m_manager.paths().stateFile(); }

void UnfinishedDownloads::restore() {
  RegexMatcher matcher;
  RunState& run = m_manager.run();
  m_closed = false;  // a window was created
  run.isDownloading = 0;
  Result<Bytes> list = readDataFile(listFile());
  if (!list) reportUnreadable(listFile(), list.status());
  matcher.create("filename=(.+)&fileurl=(.+)", listTextOf(list.valueOr({})));
  int n = matcher.matchCount();
  if (n == 0) return;
  run.resumePending = 1;
  Result<Bytes> state = readDataFile(stateFile());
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
  m_controls.setStatusText(text::cp936("存在未完成的下载项目！"));
  m_controls.setCurrentPage(at(Page::downloads));
}

// The entry is left in place for the user to look at; the program runs on as if
// it were missing.
void UnfinishedDownloads::reportUnreadable(const std::string& path, const Status& why) {
  log::write("download", why.reason());
  m_controls.messageBox(
      text::cp936("无法读取") + text::utf8ToCp936(path) + text::cp936("，已跳过它继续运行。"),
      "MVGrab", MessageIcon::Exclamation);
}

void UnfinishedDownloads::saveOnExit() {
  if (m_closed) return;
  m_manager.stopCurrentTask();
  save(m_manager.run().savedTaskState);
  // The window is going: its lists read as empty from now on, and a later save
  // would take that for an empty queue and delete the list.
  m_closed = true;
}

void UnfinishedDownloads::saveSnapshot() {
  // Without a running task (or one ending by itself) the stopped task's state is saved.
  Result<Bytes> captured = Status::failure(ErrorKind::refused, "no task is running");
  if (m_manager.taskRunning()) captured = m_manager.downloader().captureState();
  save(captured ? *captured : m_manager.run().savedTaskState);
}

void UnfinishedDownloads::saveSnapshotIfDue() {
  if (m_clock.now() - m_lastSnapshot < kSnapshotInterval) return;
  saveSnapshot();
}

void UnfinishedDownloads::save(const Bytes& state) {
  if (m_closed) return;
  m_lastSnapshot = m_clock.now();
  int n = m_controls.itemCount(kDownloadList);
  if (n == 0) {
    ::unlink(listFile().c_str());
    return;
  }
  Text list;
  for (int row = 0; row < n; ++row) {
    if (isFinishedRow(m_controls, row)) continue;
    list += "filename=" + m_controls.cell(kDownloadList, row, at(DownloadColumn::title)) +
            "&fileurl=" + m_controls.cell(kDownloadList, row, at(DownloadColumn::address)) + "\r\n";
  }
  ::mkdir(m_manager.paths().dataFolder.c_str(), 0755);
  // A failed write keeps the earlier file and goes to the program log; the next
  // save tries again. Without the list the state is not written either, so the
  // two files never describe different queues.
  Status saved = writeFileAtomically(listFile(), text::toBytes(list));
  if (saved)
    saved = writeFileAtomically(stateFile(), encodeStateFile({state, m_manager.run().keptStates}));
  if (!saved && log::enabled())
    log::write("download", "unfinished downloads not saved: " + saved.reason());
}

}  // namespace mvgrab::download
