#include "download/download_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "download/download_list.h"
#include "download/failure_texts.h"
#include "download/kept_states.h"
#include "download/local_path.h"
#include "download/progress_texts.h"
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

// A row that is neither finished nor failed in this run.
bool isRowToTry(ControlOperations& controls, int row) {
  return !isFinishedRow(controls, row) && !isFailedRow(controls, row);
}

int firstRowToTry(ControlOperations& controls) {
  int n = controls.itemCount(kDownloadList);
  for (int row = 0; row < n; ++row) {
    if (isRowToTry(controls, row)) return row;
  }
  return -1;
}

}  // namespace

Text failedRowText() { return text::cp936("失败"); }

bool isFinishedRow(ControlOperations& controls, int row) {
  return text::contains(controls.cell(kDownloadList, row, at(DownloadColumn::progress)), "100");
}

bool isFailedRow(ControlOperations& controls, int row) {
  return controls.cell(kDownloadList, row, at(DownloadColumn::progress)) == failedRowText();
}

int firstUnfinishedRow(ControlOperations& controls) {
  int n = controls.itemCount(kDownloadList);
  for (int row = 0; row < n; ++row) {
    if (!isFinishedRow(controls, row)) return row;
  }
  return -1;
}

DownloadManager::DownloadManager(ControlOperations& controls, SystemActions& system,
                                 ProgramPaths paths)
    : m_controls(controls),
      m_system(system),
      m_paths(std::move(paths)),
      m_taskParam(startupTaskParam()),
      m_downloader(std::make_unique<engine::Download>()),
      m_self(std::make_shared<DownloadManager*>(this)),
      m_weakSelf(m_self) {}

DownloadManager::~DownloadManager() { cleanup(); }

void DownloadManager::applySettings(const DownloadSettings& settings) {
  m_settings = settings;
  m_settings.connectionsNew = std::clamp(m_settings.connectionsNew, 1, 16);
  m_settings.connectionsResume = std::clamp(m_settings.connectionsResume, 1, 16);
  m_settings.speedLimitKiB = std::max<std::int64_t>(m_settings.speedLimitKiB, 0);
  if (!m_settings.folder.empty()) m_paths.downloadFolder = m_settings.folder;
  m_taskParam.maxBytesPerSecond = m_settings.speedLimitKiB * 1024;
}

void DownloadManager::cleanup() {
  m_self.reset();  // posted reports find the manager gone
  ++m_generation;
  m_taskRunning = false;
  if (m_downloader) m_downloader->release();
  m_taskParam = TaskParam{};
}

template <typename Work>
void DownloadManager::postToWindow(Work work) {
  std::weak_ptr<DownloadManager*> self = m_weakSelf;
  m_controls.post([self, work] {
    if (self.lock()) work();
  });
}

std::string DownloadManager::localPathOf(const Text& title) const {
  return localPathOfTitle(m_paths.downloadFolder, title);
}

void DownloadManager::setCurrentRow(int row) {
  m_run.currentRow = row;
  m_run.currentUrl = m_controls.cell(kDownloadList, row, at(DownloadColumn::address));
  m_run.currentLocalPath = targetOfRow(row, nullptr);
}

int DownloadManager::syncRows() {
  const int n = m_controls.itemCount(kDownloadList);
  // Rows are only appended; removals go through rowRemoved.
  if (static_cast<int>(m_rowTargets.size()) < n) m_rowTargets.resize(n);
  return n;
}

Bytes DownloadManager::stateFor(const std::string& targetPath, const Text& address) const {
  const std::string name = fileNameOf(targetPath);
  auto matches = [&](const Bytes& state) {
    auto identity = identityOf(state);
    return identity && identity->fileName == name && identity->address == address;
  };
  if (auto kept = m_run.keptStates.find(name); kept != m_run.keptStates.end()) {
    if (matches(kept->second)) return kept->second;
  }
  if (matches(m_run.savedTaskState)) return m_run.savedTaskState;
  return {};
}

bool DownloadManager::heldByAnotherRow(const std::string& targetPath, const Text& address,
                                       int row) const {
  for (int other = 0; other < static_cast<int>(m_rowTargets.size()); ++other) {
    if (other != row && m_rowTargets[other] == targetPath) return true;
  }
  // A kept state of another address writes this file's ".part".
  const std::string name = fileNameOf(targetPath);
  auto ofAnotherAddress = [&](const Bytes& state) {
    auto identity = identityOf(state);
    return identity && identity->fileName == name && identity->address != address;
  };
  if (ofAnotherAddress(m_run.savedTaskState)) return true;
  auto kept = m_run.keptStates.find(name);
  return kept != m_run.keptStates.end() && ofAnotherAddress(kept->second);
}

std::string DownloadManager::targetOfRow(int row, Bytes* state) {
  const int n = syncRows();
  if (row < 0 || row >= n) return {};
  const Text address = m_controls.cell(kDownloadList, row, at(DownloadColumn::address));
  std::string& decided = m_rowTargets[row];
  if (decided.empty()) {
    // The clash rule: a name that is taken (by a file, or held by another row) gets
    // ".flv" appended; when that is taken too the row has no file. A name whose
    // kept state is the row's own is its file.
    std::string path = localPathOf(m_controls.cell(kDownloadList, row, at(DownloadColumn::title)));
    for (int tries = 0; tries < 2 && decided.empty(); ++tries, path += ".flv") {
      struct stat st {};
      const bool taken = heldByAnotherRow(path, address, row) || ::lstat(path.c_str(), &st) == 0;
      if (!stateFor(path, address).empty() || !taken) decided = path;
    }
  }
  if (state) *state = decided.empty() ? Bytes() : stateFor(decided, address);
  return decided;
}

void DownloadManager::dropRowFiles(int row, bool othersStay) {
  if (row < 0 || row >= syncRows()) return;
  const Text address = m_controls.cell(kDownloadList, row, at(DownloadColumn::address));
  Bytes state;
  std::string target = m_rowTargets[row];
  // A row not started in this session owns a file only through its kept state.
  if (target.empty()) {
    target = targetOfRow(row, &state);
    m_rowTargets[row].clear();
    if (state.empty()) return;
  }
  if (target.empty()) return;
  for (int other = 0; othersStay && other < static_cast<int>(m_rowTargets.size()); ++other) {
    if (other != row && m_rowTargets[other] == target) return;
  }
  m_run.keptStates.erase(fileNameOf(target));
  if (!stateFor(target, address).empty()) m_run.savedTaskState.clear();
  ::unlink((target + ".part").c_str());
}

void DownloadManager::fillTaskParam(int connections) {
  const std::uint64_t generation = m_generation;
  m_taskParam.taskKind = 4096;
  m_taskParam.sourceUrl = m_run.currentUrl;
  m_taskParam.targetPath = m_run.currentLocalPath;
  m_taskParam.onEvent = [this, generation](int code, std::uint64_t, std::int64_t value,
                                           std::int64_t extra, std::uint64_t) {
    return onDownloadEvent(generation, code, value, extra);
  };
  // The engine makes log lines only for a listener: there is one while the
  // program log is on.
  m_taskParam.onLog = nullptr;
  if (log::enabled()) {
    m_taskParam.onLog = [this](std::uint64_t connection, const std::string& dateTime,
                               const std::string& message, int level, std::uint64_t task) {
      return onDownloadLog(connection, dateTime, message, level, task);
    };
  }
  m_taskParam.connections = connections;
}

DownloadManager::RowStart DownloadManager::startCurrentRow() {
  ++m_generation;
  Bytes state;
  m_run.currentLocalPath = targetOfRow(m_run.currentRow, &state);
  if (m_run.currentLocalPath.empty()) return RowStart::nameTaken;
  if (!state.empty()) {
    if (auto identity = identityOf(state);
        identity && completeOnDisk(m_run.currentLocalPath, *identity)) {
      m_run.totalBytes = m_run.doneBytes = identity->fileSize;
      rowFinished(m_run.currentRow);
      return RowStart::finishedOnDisk;
    }
    fillTaskParam(m_settings.connectionsResume);
    if (m_downloader->resumeFromState(describeTask(m_taskParam), state,
                                      observeWith(m_taskParam, m_generation))) {
      taskStarted();
      return RowStart::started;
    }
    // A refused resume (damaged state, file gone or changed) starts the row afresh
    // into its own partial file rather than leaving it without progress.
  }
  fillTaskParam(m_settings.connectionsNew);
  if (!m_downloader->beginTask(describeTask(m_taskParam), observeWith(m_taskParam, m_generation))) {
    return RowStart::refused;  // the address is not one the engine can fetch
  }
  taskStarted();
  return RowStart::started;
}

void DownloadManager::taskStarted() {
  m_taskRunning = true;
  m_run.taskThread = m_generation;
  // The row's figures come only from its own task.
  m_run.totalBytes = 0;
  m_run.doneBytes = 0;
}

void DownloadManager::startNextRow() { startRowOrNext(firstRowToTry(m_controls)); }

void DownloadManager::startRowOrNext(int row) {
  for (;;) {
    if (row < 0) {
      if (m_controls.itemCount(kDownloadList) > 0) completeRun();
      return;  // an empty list is left to the tick, which reports it and stops
    }
    setCurrentRow(row);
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
    row = firstRowToTry(m_controls);
  }
}

void DownloadManager::rowFailed(int row, const std::string& reason) {
  m_rowsMayHaveFailed = true;
  const Text why = text::cp936("下载失败：") + failureText(reason);
  m_controls.setCell(kDownloadList, row, at(DownloadColumn::progress), failedRowText());
  m_controls.setCellToolTip(kDownloadList, row, at(DownloadColumn::progress), why);
  m_controls.setStatusText(text::cp936("第") + std::to_string(row + 1) +
                           text::cp936("个项目下载失败"));
  m_controls.setStatusToolTip(why);
  if (log::enabled()) {
    log::write("download", "row " + std::to_string(row + 1) + " (" +
                               text::cp936ToUtf8(m_controls.cell(kDownloadList, row,
                                                                 at(DownloadColumn::address))) +
                               ") failed: " + reason);
  }
  m_run.currentUrl.clear();
  m_run.currentLocalPath.clear();
  if (m_rowsChanged) m_rowsChanged();
}

void DownloadManager::rowFinished(int row) {
  if (m_run.totalBytes < m_run.doneBytes) m_run.totalBytes = m_run.doneBytes;
  writeFigures(row);
  // A complete file is finished whatever its size: an empty one too.
  m_controls.setCell(kDownloadList, row, at(DownloadColumn::progress), "100%");
  m_controls.setCellToolTip(kDownloadList, row, at(DownloadColumn::progress), {});
  m_run.keptStates.erase(fileNameOf(m_run.currentLocalPath));
  m_run.currentUrl.clear();
  m_run.currentLocalPath.clear();
  m_run.savedTaskState.clear();
  if (m_rowsChanged) m_rowsChanged();
}

void DownloadManager::startDownloading() {
  // The download folder is made when missing; an entry of that name that is no
  // folder is left alone (the program reported it at start).
  struct stat st {};
  if (::stat(m_paths.downloadFolder.c_str(), &st) != 0) {
    std::error_code ignored;
    std::filesystem::create_directories(m_paths.downloadFolder, ignored);
  }

  int n = m_controls.itemCount(kDownloadList);
  if (n == 0) return;
  m_run.isDownloading = 1;
  // A start while a task runs leaves that task alone.
  if (!m_taskRunning) {
    // A start tries again the rows that failed earlier (a long list is read only
    // when a row may have failed).
    for (int row = 0; m_rowsMayHaveFailed && row < n; ++row) {
      if (isFailedRow(m_controls, row))
        m_controls.setCell(kDownloadList, row, at(DownloadColumn::progress), {});
    }
    m_rowsMayHaveFailed = false;
    // A stopped row that is still there goes on; otherwise the first row left.
    const int current = m_run.currentRow;
    const bool stoppedRowStillThere =
        m_run.taskThread != 0 && !m_run.currentUrl.empty() && current >= 0 && current < n &&
        m_controls.cell(kDownloadList, current, at(DownloadColumn::address)) == m_run.currentUrl &&
        !isFinishedRow(m_controls, current);
    const int row = stoppedRowStillThere ? current : firstRowToTry(m_controls);
    // Nothing left to download: no task, and no completion either.
    if (row < 0) return;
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
  // written down (see stoppedTask()).
  Result<engine::StoppedTask> halted = m_downloader->stopTask();
  if (!halted) return;
  m_run.savedTaskState = halted->state();
  m_stoppedTask = std::move(*halted);
  m_taskRunning = false;
}

void DownloadManager::stopDownloading() {
  m_controls.setCaption(Control::标签8, text::cp936("暂停"));
  m_run.resumePending = 1;
  m_controls.setTimerPeriod(0);
  m_run.isDownloading = 0;
  stopCurrentTask();
  m_controls.setStatusText(text::cp936("下载已停止"));
}

bool DownloadManager::forgetRowTask(int row) {
  bool wasRunning = false;
  const bool holdsTask =
      (row == -1 || row == m_run.currentRow) && (m_taskRunning || !m_run.currentUrl.empty());
  if (holdsTask) {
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
    for (int r = 0; r < syncRows(); ++r) dropRowFiles(r, false);
    m_run.keptStates.clear();
    m_run.savedTaskState.clear();
  } else {
    dropRowFiles(row, true);
  }
  if (holdsTask) {
    // The row is gone: no later start may go on with its address, file or state.
    m_run.currentUrl.clear();
    m_run.currentLocalPath.clear();
    m_run.savedTaskState.clear();
  }
  return wasRunning;
}

void DownloadManager::rowRemoved(int row, bool droppedRunningTask) {
  if (row == -1) {
    m_rowTargets.clear();
  } else if (row >= 0 && row < static_cast<int>(m_rowTargets.size())) {
    m_rowTargets.erase(m_rowTargets.begin() + row);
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
  int first = firstUnfinishedRow(m_controls);
  if (first >= 0) m_run.currentRow = first;
}

int DownloadManager::onDownloadEvent(std::uint64_t generation, int code, std::int64_t value,
                                     std::int64_t extra) {
  switch (code) {
    case EventCode::sizeKnown:
      postToWindow([this, generation, value] { sizeKnown(generation, value); });
      return 0;
    case blockReceived: {
      const std::int64_t done = m_downloader->bytesDone();
      {
        std::lock_guard lock(m_progressMutex);
        m_progressGeneration = generation;
        m_progressDone = done;
        if (m_progressPosted) return 0;
        m_progressPosted = true;
      }
      // Posted without the lock: the window's thread takes it to read the figure.
      postToWindow([this, generation] { bytesWritten(generation); });
      return 0;
    }
    case EventCode::taskEnded:
      postToWindow([this, generation, value, extra] {
        taskEnded(generation, value, static_cast<int>(extra));
      });
      return 0;
    case nameClash: {
      std::string path = m_downloader->currentTargetPath();
      std::string name = path.substr(path.find_last_of('/') + 1);
      // A name that cannot be given fails the task as a clash.
      if (!m_downloader->renameTarget(name + ".flv")) return giveUp;
      // The row's file is the new name (its report comes before the task's end).
      postToWindow([this, generation, path] {
        if (generation == m_generation && m_taskRunning) {
          m_run.currentLocalPath = path + ".flv";
          if (m_run.currentRow >= 0 && m_run.currentRow < static_cast<int>(m_rowTargets.size()))
            m_rowTargets[m_run.currentRow] = m_run.currentLocalPath;
        }
      });
      return renamed;
    }
    default:
      return 0;
  }
}

int DownloadManager::onDownloadLog(std::uint64_t connection, const std::string&,
                                   const std::string& message, int level, std::uint64_t task) {
  if (log::enabled()) {
    log::write("engine", "task " + std::to_string(task) + " connection " +
                             std::to_string(connection) + " level " + std::to_string(level) + ": " +
                             message);
  }
  return 0;
}

void DownloadManager::sizeKnown(std::uint64_t generation, std::int64_t size) {
  if (generation == m_generation && m_taskRunning) m_run.totalBytes = size;
}

void DownloadManager::bytesWritten(std::uint64_t generation) {
  std::int64_t done;
  std::uint64_t reported;
  {
    std::lock_guard lock(m_progressMutex);
    m_progressPosted = false;
    done = m_progressDone;
    reported = m_progressGeneration;
  }
  if (generation == m_generation && reported == generation && m_taskRunning) {
    m_run.doneBytes = done;
  }
}

void DownloadManager::taskEnded(std::uint64_t generation, std::int64_t done, int outcome) {
  if (generation != m_generation || !m_taskRunning) return;
  m_taskRunning = false;
  const int row = m_run.currentRow;
  if (outcome == taskCompleted) {
    m_run.doneBytes = done;
    rowFinished(row);
  } else if (outcome == taskFailed) {
    // A task that failed before it had a state leaves the row to start afresh;
    // its state is kept by the file it writes.
    Result<Bytes> state = m_downloader->takeEndedTaskState();
    if (state && !m_run.currentUrl.empty()) {
      auto identity = identityOf(*state);
      const std::string name = identity ? identity->fileName : fileNameOf(m_run.currentLocalPath);
      m_run.keptStates[name] = std::move(*state);
    }
    rowFailed(row, m_downloader->failureReason());
  } else {
    return;  // stopped: the stop action has kept its state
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

void DownloadManager::endAddingRows() {
  if (--m_addingRows == 0 && m_moveOnPending) moveOn();
}

void DownloadManager::writeFigures(int row) {
  if (row < 0 || row >= m_controls.itemCount(kDownloadList)) return;
  m_controls.setCell(kDownloadList, row, at(DownloadColumn::size), sizeText(m_run.totalBytes));
  Text percent = percentText(m_run.doneBytes, m_run.totalBytes);
  // "100" marks a finished row (saved no more, opened by 打开文件): a running task
  // shows it only once the engine reports the file complete under its own name.
  if (m_taskRunning && text::contains(percent, "100")) percent = "99%";
  m_controls.setCell(kDownloadList, row, at(DownloadColumn::progress), percent);
}

void DownloadManager::progressTick() {
  m_controls.setCaption(Control::标签8, speedText(m_downloader->takeReceivedBytes()));
  int n = m_controls.itemCount(kDownloadList);
  int row = m_run.currentRow;
  // Only a running task's figures are shown: a finished or failed row keeps its text.
  if (m_taskRunning) writeFigures(row);
  m_controls.setStatusText(text::cp936("正在下载第") + std::to_string(row + 1) +
                           text::cp936("个项目,共") + std::to_string(n) + text::cp936("个项目"));
  if (n == 0) {
    m_controls.setStatusText(text::cp936("下载项目不存在！"));
    m_controls.setTimerPeriod(0);
  }
}

void DownloadManager::completeRun() {
  m_controls.setTimerPeriod(0);
  m_controls.setCaption(Control::标签8, speedText(0));
  const int n = m_controls.itemCount(kDownloadList);
  m_run.currentRow = n;
  m_run.currentUrl.clear();
  m_run.currentLocalPath.clear();
  int failed = 0;
  for (int row = 0; row < n; ++row) failed += isFailedRow(m_controls, row) ? 1 : 0;
  // With failed rows the run says how many, wherever it would say it completed.
  const Text status = failed == 0 ? text::cp936("下载项目已完成！")
                                  : text::cp936("下载结束，") + std::to_string(failed) +
                                        text::cp936("个项目下载失败");
  const Text summary = failed == 0 ? text::cp936("下载完成") : status;
  m_controls.setStatusText(status);
  // Rows that failed are still unfinished: the list keeps them for a later start.
  if (firstUnfinishedRow(m_controls) < 0) {
    if (m_listDone) {
      m_listDone();
    } else {
      ::unlink(m_paths.listFile().c_str());
    }
  }
  m_system.notifyRunCompleted(summary, status);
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
    m_controls.messageBox(summary, "ok", MessageIcon::Information);
  }
}

}  // namespace mvgrab::download
