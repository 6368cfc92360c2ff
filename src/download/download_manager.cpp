#include "download/download_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "download/download_list.h"
#include "download/event_breaks.h"
#include "download/failure_texts.h"
#include "download/kept_states.h"
#include "download/local_path.h"
#include "download/progress_texts.h"
#include "download/run_end_texts.h"
#include "engine/state_record.h"
#include "log/program_log.h"
#include "text/encoding.h"

namespace mvgrab::download {
namespace {

constexpr int kTickMs = 1000;

TaskParam startupTaskParam() {
  TaskParam p;
  p.taskKind = 1;
  p.loginName = "anonymous";
  // The anonymous-login convention's address; the engine never speaks FTP.
  p.loginPassword = "anonymous@mvgrab.invalid";
  p.connections = 1;
  p.maxBytesPerSecond = 0;
  p.connectTimeoutMs = 20000;
  p.sendTimeoutMs = 20000;
  p.receiveTimeoutMs = 20000;
  p.stopWaitMs = 1000;
  p.receiveChunk = 20480;
  p.sendChunk = 1024;
  p.ftpTransferMode = 1;
  p.ftpBinaryTypes = ".exe|.rar|.zip|.gif|.jpg|.mp3|.rm";
  return p;
}

// What a kept state records of its file: the size and the bytes its ranges hold.
struct KeptFigures {
  std::string address, fileName;
  std::int64_t size = -1;
  std::int64_t done = 0;
};

std::optional<KeptFigures> keptFiguresOf(const Bytes& state) {
  if (state.empty()) return std::nullopt;
  const engine::StateReading reading = engine::StateRecord::read(state);
  if (reading.error != engine::StateError::none) return std::nullopt;
  KeptFigures figures;
  figures.address = reading.state.address;
  figures.fileName = reading.state.fileName.empty() ? fileNameOf(reading.state.targetPath)
                                                    : reading.state.fileName;
  figures.size = reading.state.fileSize;
  for (const engine::RangeRecord& range : reading.state.ranges) figures.done += range.done;
  return figures;
}

}  // namespace

DownloadManager::DownloadManager(ControlOperations& controls, SystemActions& system,
                                 ProgramPaths paths)
    : m_controls(controls),
      m_system(system),
      m_paths(std::move(paths)),
      m_rows(controls),
      m_taskParam(startupTaskParam()),
      m_downloader(std::make_unique<engine::Download>()),
      m_proofs(controls),
      m_self(std::make_shared<TaskReportReceiver*>(static_cast<TaskReportReceiver*>(this))) {}

DownloadManager::~DownloadManager() { cleanup(); }

void DownloadManager::applySettings(const DownloadSettings& settings) {
  m_settings = settings;
  m_settings.connectionsNew = std::clamp(m_settings.connectionsNew, 1, 16);
  m_settings.connectionsResume = std::clamp(m_settings.connectionsResume, 1, 16);
  m_settings.speedLimitKiB = std::max<std::int64_t>(m_settings.speedLimitKiB, 0);
  if (!m_settings.folder.empty()) m_paths.downloadFolder = m_settings.folder;
  m_taskParam.maxBytesPerSecond = m_settings.speedLimitKiB * 1024;
  m_taskParam.lowestBytesPerSecond = std::max<std::int64_t>(m_settings.lowestSpeedKiB, 0) * 1024;
  m_taskParam.lowestSpeedSeconds = m_settings.lowestSpeedSeconds;
  m_taskParam.proxyServer = m_settings.proxy;
  m_taskParam.authorities = m_settings.authorities;
}

void DownloadManager::cleanup() {
  m_self.reset();  // posted reports find the manager gone
  m_proof.reset();
  m_proofs.cancelAll();
  ++m_generation;
  m_taskRunning = false;
  if (m_downloader) m_downloader->release();
  m_taskParam = TaskParam{};
}

std::string DownloadManager::localPathOf(const Text& title) const {
  // The full path, as the file's record names it.
  return fullPathOf(localPathOfTitle(m_paths.downloadFolder, title));
}

void DownloadManager::setCurrentRow(int row) {
  m_run.currentRow = row;
  m_run.currentUrl = m_rows.exists(row) ? m_rows[row].address : Text();
  m_run.currentLocalPath = targetOfRow(row, nullptr);
}

int DownloadManager::addRow(const Text& title, const Text& address) {
  return m_rows.append(title, address);
}

int DownloadManager::nextRowToTry() {
  const int asked = std::exchange(m_nextRow, -1);
  if (m_rows.is(asked, RowStatus::waiting)) return asked;
  return m_rows.first(RowStatus::waiting);
}

Bytes DownloadManager::stateFor(const std::string& targetPath, const Text& address) const {
  auto kept = m_run.keptStates.find(targetPath);
  if (kept == m_run.keptStates.end()) return {};
  auto identity = identityOf(kept->second.state, m_paths.downloadFolder);
  if (!identity || identity->path != targetPath || identity->address != address) return {};
  return kept->second.state;
}

bool DownloadManager::heldByAnotherRow(const std::string& targetPath, const Text& address,
                                       int row) const {
  // A finished row's file stands on disk, where the caller looks; once the user
  // deleted it the name is free again.
  for (int other = 0; other < m_rows.count(); ++other) {
    if (other != row && m_rows[other].file == targetPath &&
        !m_rows.is(other, RowStatus::finished)) {
      return true;
    }
  }
  // A kept state of another address writes this file's ".part".
  auto kept = m_run.keptStates.find(targetPath);
  if (kept == m_run.keptStates.end()) return false;
  auto identity = identityOf(kept->second.state, m_paths.downloadFolder);
  return identity && identity->address != address;
}

std::string DownloadManager::targetOfRow(int row, Bytes* state) {
  if (!m_rows.exists(row)) return {};
  const Text address = m_rows[row].address;
  std::string decided = m_rows[row].file;
  if (decided.empty()) {
    // The clash rule: a name that is taken (by a file, or held by another row) gets
    // ".flv" appended; when that is taken too the row has no file. A name whose
    // record (beside it, or kept in the list's state) is the row's own is its file.
    decided = decideTarget(localPathOf(m_rows[row].title), [&](const std::string& path) {
      if (!ownRecordOf(path, address, stateFor(path, address)).empty()) return false;
      struct stat st {};
      return heldByAnotherRow(path, address, row) || ::lstat(path.c_str(), &st) == 0;
    });
    m_rows.setFile(row, decided);
  }
  if (state) *state = decided.empty() ? Bytes() : stateFor(decided, address);
  return decided;
}

void DownloadManager::dropRowFiles(int row, bool othersStay) {
  if (!m_rows.exists(row)) return;
  Bytes state;
  std::string target = m_rows[row].file;
  // A row not started in this session owns a file only through its kept state.
  if (target.empty()) {
    target = targetOfRow(row, &state);
    m_rows.setFile(row, {});
    if (state.empty()) return;
  }
  if (target.empty()) return;
  for (int other = 0; othersStay && other < m_rows.count(); ++other) {
    if (other != row && m_rows[other].file == target) return;
  }
  dropState(target);
  deletePartialFile(target);
}

void DownloadManager::keepState(const std::string& path, KeptState kept, bool stopped) {
  auto slot = identityOf(m_run.savedTaskState, m_paths.downloadFolder);
  if (stopped || (slot && slot->path == path)) m_run.savedTaskState = kept.state;
  m_run.keptStates[path] = std::move(kept);
}

void DownloadManager::dropState(const std::string& path) {
  m_run.keptStates.erase(path);
  // The stopped task's entry goes with it: an earlier version must not resume it.
  auto slot = identityOf(m_run.savedTaskState, m_paths.downloadFolder);
  if (slot && slot->path == path) m_run.savedTaskState.clear();
}

void DownloadManager::deletePartialFile(const std::string& path) {
  // The partial file's record goes with it.
  const std::string part = partPathOf(path);
  const std::string record = recordPathOf(path);
  if (!m_deleteFiles) {
    ::unlink(part.c_str());
    ::unlink(record.c_str());
    return;
  }
  // The delete goes to the writer's thread (a large file takes a while to free);
  // its end comes back to the window's thread, where a row that would write the
  // same file has waited for it.
  ++m_pendingDeletes[path];
  std::weak_ptr<TaskReportReceiver*> self = m_self;
  ControlOperations& controls = m_controls;
  m_deleteFiles({part, record}, [self, &controls, path] {
    controls.post([self, path] {
      if (auto receiver = self.lock()) static_cast<DownloadManager*>(*receiver)->filesDeleted(path);
    });
  });
}

void DownloadManager::filesDeleted(const std::string& path) {
  auto pending = m_pendingDeletes.find(path);
  if (pending != m_pendingDeletes.end() && --pending->second <= 0) m_pendingDeletes.erase(pending);
  if (!m_waitingForDelete || deletePending(m_run.currentLocalPath)) return;
  m_waitingForDelete = false;
  // The run takes the row that waited (unless it changed meanwhile) as it would
  // have then.
  if (m_run.isDownloading == 1 && !m_taskRunning && m_addingRows == 0) {
    startRowOrNext(nextRowToTry());
    if (m_taskRunning) m_controls.setTimerPeriod(kTickMs);
  }
}

void DownloadManager::fillTaskParam(int connections) {
  // The task record as the program's rules describe it; the engine's reports come
  // through TaskReports, not through its callbacks.
  m_taskParam.taskKind = 4096;
  m_taskParam.sourceUrl = m_run.currentUrl;
  m_taskParam.targetPath = m_run.currentLocalPath;
  m_taskParam.connections = connections;
}

std::shared_ptr<engine::TaskObserver> DownloadManager::reportsOfNewTask() {
  return std::make_shared<TaskReports>(m_generation, *m_downloader, m_controls, m_self);
}

DownloadManager::RowStart DownloadManager::startCurrentRow() {
  ++m_generation;
  Bytes state;
  m_run.currentLocalPath = targetOfRow(m_run.currentRow, &state);
  if (m_run.currentLocalPath.empty()) return RowStart::nameTaken;
  // The row goes on from its own record (beside its file, or kept in the list's
  // state); a refused one (another file's, damaged, its ".part" gone or changed)
  // starts the row afresh into its own partial file. A file complete on disk is
  // never taken by its size alone: only when its record counts every byte written
  // and its ".part" is gone (the program ended after the rename); otherwise the
  // task starts, and once the server's size is known the file's bytes are compared
  // with the server's (sizeKnown).
  fillTaskParam(m_settings.connectionsNew);
  m_job = std::make_shared<const FileJob>(*m_downloader, describeTask(m_taskParam));
  if (const std::int64_t size = m_job->completeByRecord(state); size >= 0) {
    m_run.totalBytes = m_run.doneBytes = size;
    rowFinished(m_run.currentRow);
    return RowStart::finishedOnDisk;
  }
  // Only a file that stood under the title's name before this task starts is
  // compared with the server's once the size is known: the task's own file, renamed
  // there before its report reaches this thread, never is.
  struct stat standing {};
  const std::string titlePath = localPathOf(m_rows[m_run.currentRow].title);
  m_fileStoodAtTitle = ::stat(titlePath.c_str(), &standing) == 0 && S_ISREG(standing.st_mode);
  auto job = std::const_pointer_cast<FileJob>(m_job);
  const Result<FileJob::Begun> begun =
      job->start(state, reportsOfNewTask(), m_settings.connectionsResume);
  if (!begun) return RowStart::refused;  // the address is not one the engine can fetch
  if (!begun->resumed) dropState(m_run.currentLocalPath);  // the partial file is written anew
  taskStarted();
  return RowStart::started;
}

void DownloadManager::taskStarted() {
  m_taskRunning = true;
  m_rows.setRunning(m_run.currentRow);
  m_run.taskThread = m_generation;
  // The row's figures come only from its own task.
  m_run.totalBytes = 0;
  m_run.doneBytes = 0;
}

void DownloadManager::startNextRow() { startRowOrNext(nextRowToTry()); }

void DownloadManager::startRowOrNext(int row) {
  for (;;) {
    if (row < 0) {
      if (m_rows.count() > 0) {
        completeRun();
      } else {
        // Every row was removed: the run is over (the tick reports the empty list).
        m_run.isDownloading = 0;
      }
      return;
    }
    setCurrentRow(row);
    if (deletePending(m_run.currentLocalPath)) {
      // The row's file is still being deleted (a removed row wrote it): the row
      // starts once that is done, so the delete never takes its new file.
      m_waitingForDelete = true;
      m_nextRow = row;
      return;
    }
    switch (startCurrentRow()) {
      case RowStart::started:
        return;
      case RowStart::finishedOnDisk:
        break;
      case RowStart::refused:
        rowFailed(row, "invalid address");  // an address the engine cannot take
        break;
      case RowStart::nameTaken:
        rowFailed(row, "file-name clash");
        break;
    }
    row = nextRowToTry();
  }
}

void DownloadManager::rowFailed(int row, const std::string& reason) {
  const Text why = text::cp936("下载失败：") + failureText(reason);
  m_rows.setFailed(row, reason);
  m_controls.setStatusText(text::cp936("第") + std::to_string(row + 1) +
                           text::cp936("个项目下载失败"));
  m_controls.setStatusToolTip(why);
  if (log::enabled()) {
    log::write("download",
               "row " + std::to_string(row + 1) + " (" +
                   text::cp936ToUtf8(m_rows.exists(row) ? m_rows[row].address : Text()) +
                   ") failed: " + reason);
  }
  m_run.currentUrl.clear();
  m_run.currentLocalPath.clear();
  if (m_rowsChanged) m_rowsChanged();
}

void DownloadManager::rowFinished(int row) {
  if (m_run.totalBytes < m_run.doneBytes) m_run.totalBytes = m_run.doneBytes;
  writeFigures(row);
  m_rows.setFinished(row);
  noteFileGot(row);
  dropState(m_run.currentLocalPath);
  if (m_rows.exists(row)) dropState(m_rows[row].file);
  m_run.currentUrl.clear();
  m_run.currentLocalPath.clear();
  if (m_rowsChanged) m_rowsChanged();
}

void DownloadManager::noteFileGot(int row) {
  const std::string& file = m_rows[row].file;
  m_filesGotInRun.push_back(file.empty() ? m_rows[row].title + ".flv"
                                         : text::utf8ToCp936(fileNameOf(file)));
}

void DownloadManager::startDownloading() {
  // The download folder is made when missing; an entry of that name that is no
  // folder is left alone (the program reported it at start).
  struct stat st {};
  if (::stat(m_paths.downloadFolder.c_str(), &st) != 0) {
    std::error_code ignored;
    std::filesystem::create_directories(m_paths.downloadFolder, ignored);
  }

  const int n = m_rows.count();
  if (n == 0) return;
  m_run.isDownloading = 1;
  m_stoppedByUser = false;
  // A start while a task runs leaves that task alone.
  if (!m_taskRunning) {
    // A start tries again the rows that failed earlier.
    for (int row = m_rows.first(RowStatus::failed); row >= 0;
         row = m_rows.first(RowStatus::failed, row + 1)) {
      m_rows.setWaiting(row);
    }
    // A stopped row that is still there goes on (unless "重试" asked for a row);
    // otherwise the first row left.
    const int current = m_run.currentRow;
    const bool stoppedRowStillThere = m_run.taskThread != 0 && !m_run.currentUrl.empty() &&
                                      m_rows.is(current, RowStatus::waiting) &&
                                      m_rows[current].address == m_run.currentUrl;
    const int row = stoppedRowStillThere && !m_rows.is(m_nextRow, RowStatus::waiting)
                        ? current
                        : nextRowToTry();
    // Nothing left to download: no task, and no completion either; the run is
    // over, so the next rows queued start one.
    if (row < 0) {
      m_run.isDownloading = 0;
      return;
    }
    // Every row goes on from its own kept state, whichever row this is.
    startRowOrNext(row);
    if (!m_taskRunning) return;  // the run failed or completed at once
  }
  m_controls.setTimerPeriod(kTickMs);
}

void DownloadManager::stopCurrentTask() {
  // With no task held, a task that just ended by itself is still on its way to
  // the window's thread: its report is applied when it arrives.
  // The stop does not wait for the disk: the file is synced when its state is
  // written down (snapshot()).
  Result<engine::StoppedTask> halted = m_downloader->stopTask();
  if (!halted) return;
  Bytes state = halted->state();
  keepState(m_run.currentLocalPath, {std::move(state), std::move(*halted)}, true);
  m_taskRunning = false;
  // The row waits to go on from that state.
  if (m_rows.is(m_run.currentRow, RowStatus::running)) m_rows.setWaiting(m_run.currentRow);
}

void DownloadManager::stopDownloading() {
  m_controls.setCaption(Control::标签8, text::cp936("暂停"));
  m_run.resumePending = 1;
  m_controls.setTimerPeriod(0);
  m_run.isDownloading = 0;
  m_stoppedByUser = true;
  stopCurrentTask();
  m_controls.setStatusText(text::cp936("下载已停止"));
}

void DownloadManager::removeRow(int row) {
  if (row != -1 && !m_rows.exists(row)) return;
  const bool dropped = forgetRowTask(row);
  if (row == -1) {
    m_rows.removeAll();
  } else {
    m_rows.remove(row);
  }
  rowRemoved(row, dropped);
}

bool DownloadManager::forgetRowTask(int row) {
  bool wasRunning = false;
  const bool holdsTask =
      (row == -1 || row == m_run.currentRow) && (m_taskRunning || !m_run.currentUrl.empty());
  if (holdsTask) {
    m_proof.reset();
    wasRunning = m_taskRunning;
    if (m_taskRunning) {
      ++m_generation;  // what the dropped task still reports is ignored
      m_downloader->release();
      m_taskRunning = false;
    }
    m_run.totalBytes = 0;
    m_run.doneBytes = 0;
  }
  // The engine has let go of the file: the row's partial file and kept state go
  // with it (all rows' for -1).
  if (row == -1) {
    for (int r = 0; r < m_rows.count(); ++r) dropRowFiles(r, false);
    m_run.keptStates.clear();
    m_run.savedTaskState.clear();
  } else {
    dropRowFiles(row, true);
  }
  if (holdsTask) {
    // The row is gone: no later start may go on with its address or file.
    m_run.currentUrl.clear();
    m_run.currentLocalPath.clear();
  }
  return wasRunning;
}

void DownloadManager::rowRemoved(int row, bool droppedRunningTask) {
  if (row == -1 || row == m_nextRow) {
    m_nextRow = -1;
  } else if (row < m_nextRow) {
    --m_nextRow;
  }
  if (droppedRunningTask) {
    if (m_run.isDownloading == 1) {
      startNextRow();
      if (m_taskRunning) m_controls.setTimerPeriod(kTickMs);
    }
    return;
  }
  // A row that holds a task (running or stopped) stays the current row.
  if (m_taskRunning || !m_run.currentUrl.empty()) {
    if (row >= 0 && row < m_run.currentRow) --m_run.currentRow;
    return;
  }
  if (m_run.isDownloading != 1) return;
  for (int r = 0; r < m_rows.count(); ++r) {
    if (!m_rows.is(r, RowStatus::finished)) {
      m_run.currentRow = r;
      break;
    }
  }
}

void DownloadManager::sizeKnown(std::uint64_t task, std::int64_t size) {
  if (task != m_generation || !m_taskRunning) return;
  m_run.totalBytes = size;
  if (const std::string standing = standingFile(size); !standing.empty()) {
    proveAlreadyThere(standing, size);
  }
}

std::string DownloadManager::standingFile(std::int64_t size) const {
  const int row = m_run.currentRow;
  // A size of 0 is also what an unknown size reads as.
  if (!m_rows.exists(row) || size <= 0 || !m_fileStoodAtTitle) return {};
  const std::string titlePath = localPathOf(m_rows[row].title);
  // A file another row of the list went to for another address is that row's.
  for (int other = 0; other < m_rows.count(); ++other) {
    if (other != row && m_rows[other].file == titlePath &&
        m_rows[other].address != m_rows[row].address) {
      return {};
    }
  }
  // A file of another size is another file: no need to ask the server.
  struct stat st {};
  if (::stat(titlePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != size) return {};
  return titlePath;
}

void DownloadManager::proveAlreadyThere(const std::string& path, std::int64_t size) {
  m_proof = PendingProof{m_generation, path, size, std::nullopt};
  std::weak_ptr<TaskReportReceiver*> self = m_self;
  m_proofs.prove(describeTask(m_taskParam), path, [self, task = m_generation](Result<bool> same) {
    if (auto alive = self.lock()) {
      static_cast<DownloadManager*>(*alive)->proofAnswered(task, std::move(same));
    }
  });
}

void DownloadManager::proofAnswered(std::uint64_t task, Result<bool> same) {
  if (!m_proof || m_proof->task != task) return;
  PendingProof proof = std::move(*m_proof);
  m_proof.reset();
  if (task != m_generation || !m_taskRunning) return;
  if (same && *same) {
    finishAsAlreadyThere(proof.path, proof.size);
  } else if (proof.heldEnd) {
    // Not the same bytes (or not provable): a task that completed meanwhile ends
    // as it would have; a running one goes on.
    taskFinished(task, std::move(*proof.heldEnd));
  }
}

void DownloadManager::finishAsAlreadyThere(const std::string& proven, std::int64_t size) {
  const int row = m_run.currentRow;
  ++m_generation;  // what the let-go task still reports is ignored
  m_downloader->release();
  m_taskRunning = false;
  // What the task began goes: its partial file and record, and a copy it completed
  // meanwhile under another name (given only when nothing stood there, so the
  // row's own). The proven file stays as it is.
  const std::string copy = m_run.currentLocalPath;
  ::unlink(partPathOf(copy).c_str());
  ::unlink(recordPathOf(copy).c_str());
  struct stat st {};
  if (copy != proven && ::stat(copy.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size == size) {
    ::unlink(copy.c_str());
  }
  dropState(copy);
  m_rows.setFile(row, proven);
  m_run.totalBytes = m_run.doneBytes = size;
  writeFigures(row);
  m_rows.setAlreadyThere(row);
  noteFileGot(row);
  m_run.currentUrl.clear();
  m_run.currentLocalPath.clear();
  m_run.savedTaskState.clear();
  if (m_rowsChanged) m_rowsChanged();
  moveOn();
}

void DownloadManager::bytesDone(std::uint64_t task, std::int64_t done) {
  if (task == m_generation && m_taskRunning) m_run.doneBytes = done;
}

void DownloadManager::fileRenamed(std::uint64_t task, const std::string& path) {
  if (task != m_generation || !m_taskRunning) return;
  // The complete file took another name: no state of the one it left is needed.
  dropState(m_run.currentLocalPath);
  m_run.currentLocalPath = path;
  if (m_rows.exists(m_run.currentRow)) m_rows.setFile(m_run.currentRow, path);
}

void DownloadManager::taskFinished(std::uint64_t task, TaskEnd end) {
  if (task != m_generation || !m_taskRunning) return;
  if (m_proof && m_proof->task == task && end.outcome == engine::TaskOutcome::completed) {
    // A file that may be the row's already: the proof decides what the row is. The
    // row holds its task until then, as while it ran.
    m_proof->heldEnd = std::move(end);
    return;
  }
  m_proof.reset();
  m_taskRunning = false;
  const int row = m_run.currentRow;
  switch (end.outcome) {
    case engine::TaskOutcome::completed:
      if (m_job) m_job->completed();
      m_run.doneBytes = end.bytesDone;
      rowFinished(row);
      break;
    case engine::TaskOutcome::failed:
      // A task that failed before it had a state leaves the row to start afresh;
      // its state is kept by the file it writes.
      if (!end.state.empty() && !m_run.currentUrl.empty()) {
        keepState(m_run.currentLocalPath, {std::move(end.state), std::nullopt}, false);
      }
      rowFailed(row, end.reason);
      break;
    case engine::TaskOutcome::stopped:
      return;  // the stop action has kept its state
  }
  moveOn();
}

void DownloadManager::moveOn() {
  if (m_addingRows > 0) {
    m_moveOnPending = true;
    return;
  }
  m_moveOnPending = false;
  if (m_run.isDownloading != 1 || m_taskRunning) return;
  startNextRow();
  if (m_taskRunning) m_controls.setTimerPeriod(kTickMs);
}

void DownloadManager::endAddingRows(int added) {
  if (--m_addingRows == 0 && m_moveOnPending) moveOn();
  // A run the user stopped stays stopped until 开始下载.
  if (added > 0 && m_run.isDownloading == 0 && !m_stoppedByUser) startDownloading();
}

void DownloadManager::writeFigures(int row) {
  m_rows.showFigures(row, m_run.totalBytes, m_run.doneBytes);
}

void DownloadManager::progressTick() {
  const std::int64_t received = m_downloader->takeReceivedBytes();
  m_controls.setCaption(Control::标签8, speedText(received));
  int n = m_rows.count();
  int row = m_run.currentRow;
  // Only a running task's figures are shown: a finished or failed row keeps its text.
  if (m_taskRunning) {
    writeFigures(row);
    m_rows.showSpeed(row, received);
  }
  m_controls.setStatusText(text::cp936("正在下载第") + std::to_string(row + 1) +
                           text::cp936("个项目,共") + std::to_string(n) + text::cp936("个项目"));
  if (n == 0) {
    m_controls.setStatusText(text::cp936("下载项目不存在！"));
    m_controls.setTimerPeriod(0);
    m_controls.setCaption(Control::标签8, {});
  }
}

void DownloadManager::completeRun() {
  m_controls.setTimerPeriod(0);
  // The run is over: rows queued from now on start a run of their own.
  m_run.isDownloading = 0;
  // The run is over: no speed is left to show.
  m_controls.setCaption(Control::标签8, {});
  const int n = m_rows.count();
  m_run.currentRow = n;
  m_run.currentUrl.clear();
  m_run.currentLocalPath.clear();
  const int failed = m_rows.countOf(RowStatus::failed);
  // With failed rows the run says how many, wherever it would say it completed.
  const Text status = failed == 0 ? text::cp936("下载项目已完成！")
                                  : text::cp936("下载结束，") + std::to_string(failed) +
                                        text::cp936("个项目下载失败");
  const Text summary = failed == 0 ? text::cp936("下载完成") : status;
  m_controls.setStatusText(status);
  // The notification names the files; the box, when rows failed, the first of them
  // and why, with a warning icon.
  const Text filesGot = filesGotText(std::exchange(m_filesGotInRun, {}));
  const Text body = filesGot.empty() ? status : status + "\n" + filesGot;
  Text boxText = summary;
  if (const int firstFailed = m_rows.first(RowStatus::failed); firstFailed >= 0) {
    boxText += "\n" + firstFailureText(m_rows[firstFailed].title, m_rows[firstFailed].cause);
  }
  // Rows that failed are still unfinished: the list keeps them for a later start.
  if (m_rows.countOf(RowStatus::finished) == n) {
    if (m_listDone) {
      m_listDone();
    } else {
      ::unlink(m_paths.listFile().c_str());
    }
  }
  m_system.notifyRunCompleted(summary, body);
  const bool exitAfter = m_controls.isChecked(Control::选择框2);
  if (m_controls.isChecked(Control::选择框1)) {
    switch (m_system.shutDown(failed == 0 ? Text() : status)) {
      case PowerOffAnswer::requested:
        m_system.endProgram();
        return;
      case PowerOffAnswer::cancelled:
        // The user stays at the screen; the exit still follows its box.
        if (exitAfter) m_system.endProgram();
        return;
      case PowerOffAnswer::failed:
        // The program stays, so the user learns the computer did not go off.
        m_controls.messageBox(text::cp936("无法关机"), "MVGrab", MessageIcon::Exclamation);
        return;
    }
  } else if (exitAfter) {
    m_system.endProgram();
  } else {
    m_controls.messageBox(boxText, "ok",
                          failed == 0 ? MessageIcon::Information : MessageIcon::Exclamation);
  }
}

void DownloadManager::pauseRow(int row) {
  if (!m_rows.exists(row)) return;
  const RowStatus status = m_rows.status(row);
  if (status == RowStatus::finished || status == RowStatus::paused) return;
  if (status == RowStatus::running && row == m_run.currentRow && m_taskRunning) {
    // As 停止 does: the task stops without waiting for the disk, and its file is
    // synced on the writer's thread before its state is written down.
    Result<engine::StoppedTask> halted = m_downloader->stopTask();
    if (halted) {
      ++m_generation;  // the stopped task's last reports are not this row's any more
      m_taskRunning = false;
      Bytes state = halted->state();
      if (!state.empty())
        keepState(m_run.currentLocalPath, {std::move(state), std::move(*halted)}, false);
    }
  }
  m_rows.setPaused(row);
  if (row == m_run.currentRow && !m_taskRunning) {
    // The paused row no longer holds the run's place.
    m_run.currentUrl.clear();
    m_run.currentLocalPath.clear();
  }
  if (m_rowsChanged) m_rowsChanged();
  if (m_run.isDownloading == 1 && !m_taskRunning) {
    m_controls.setCaption(Control::标签8, {});
    if (!m_rows.is(m_nextRow, RowStatus::waiting) && m_rows.first(RowStatus::waiting) < 0) {
      // The pause took the last row the run had: the run stops as by 停止下载. Its
      // completion (the box, exit, power-off) is for rows that ended, not for a
      // row the user holds back.
      m_controls.setTimerPeriod(0);
      m_run.isDownloading = 0;
      m_controls.setStatusText(text::cp936("下载已停止"));
      return;
    }
    moveOn();
  }
}

void DownloadManager::continueRow(int row) {
  if (!m_rows.is(row, RowStatus::paused)) return;
  m_rows.setWaiting(row);
  if (m_rowsChanged) m_rowsChanged();
  if (!m_taskRunning && m_addingRows == 0) startDownloading();
}

void DownloadManager::retryRow(int row) {
  if (!m_rows.is(row, RowStatus::failed)) return;
  m_rows.setWaiting(row);
  m_nextRow = row;
  if (!m_taskRunning && m_addingRows == 0) startDownloading();
}

DownloadManager::Snapshot DownloadManager::snapshot() const {
  Snapshot out;
  out.rows = m_rows.unfinished();
  out.savedTaskState = m_run.savedTaskState;
  out.keptStates = m_run.keptStates;  // each made durable on the writer's thread
  // Positions among the unfinished rows, the rows the list file holds.
  std::uint32_t position = 0;
  for (int row = 0; row < m_rows.count(); ++row) {
    if (m_rows.is(row, RowStatus::finished)) continue;
    if (m_rows.is(row, RowStatus::paused))
      out.pausedRows.push_back({position, m_rows[row].address});
    ++position;
  }
  // The running task's state is taken on the writer's thread; the engine lives
  // until the writer has finished (DownloadRun::cleanup).
  // It is kept beside its file too (a stopped task's, by the writer, as it makes
  // it durable), so mvgrab-cli goes on from it as well.
  if (m_taskRunning && m_job) {
    out.capture = [job = m_job] { return job->capture(); };
    out.capturedPath = m_run.currentLocalPath;
  }
  return out;
}

void DownloadManager::restore(Restored saved, const Clock& clock) {
  m_run.isDownloading = 0;
  if (saved.rows.empty()) return;
  m_run.resumePending = 1;
  // Every state goes to the row of its file; the stopped task's entry (all an
  // earlier version wrote) is one of them.
  m_run.keptStates.clear();
  for (auto& [path, state] : keyedByPath(saved.keptStates, m_paths.downloadFolder)) {
    m_run.keptStates[path] = {std::move(state), std::nullopt};
  }
  if (auto slot = identityOf(saved.savedTaskState, m_paths.downloadFolder);
      slot && !m_run.keptStates.count(slot->path)) {
    m_run.keptStates[slot->path] = {saved.savedTaskState, std::nullopt};
  }
  m_run.savedTaskState = std::move(saved.savedTaskState);
  const int first = m_rows.count();
  EventBreaks breaks(m_controls, clock);
  for (const ListEntry& entry : saved.rows) {
    m_rows.append(entry.title, entry.address);
    breaks.between();
  }
  for (const PausedRow& paused : saved.pausedRows) {
    const int row = first + static_cast<int>(paused.position);
    if (paused.position < saved.rows.size() && m_rows[row].address == paused.address) {
      m_rows.setPaused(row);
    }
  }
  showKeptFigures(first);
}

void DownloadManager::showKeptFigures(int from) {
  std::vector<KeptFigures> kept;
  for (const auto& [name, state] : m_run.keptStates) {
    if (auto figures = keptFiguresOf(state.state)) kept.push_back(std::move(*figures));
  }
  if (auto figures = keptFiguresOf(m_run.savedTaskState)) kept.push_back(std::move(*figures));
  for (int row = from; row < m_rows.count(); ++row) {
    // A row's state names its address and the file of its title (or that name with
    // ".flv" appended, when the title's name was taken).
    const std::string name = fileNameOf(localPathOf(m_rows[row].title));
    for (const KeptFigures& figures : kept) {
      if (figures.size > 0 && figures.address == m_rows[row].address &&
          (figures.fileName == name || figures.fileName == name + ".flv")) {
        m_rows.showFigures(row, figures.size, std::min(figures.done, figures.size));
        break;
      }
    }
  }
}

}  // namespace mvgrab::download
