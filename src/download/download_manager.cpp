#include "download/download_manager.h"

#include <algorithm>
#include <utility>

#include "download/disk_errands.h"
#include "download/file_job.h"
#include "download/local_path.h"
#include "download/row_start.h"
#include "log/program_log.h"

namespace mvgrab::download {

DownloadManager::DownloadManager(ControlOperations& controls, SystemActions& system,
                                 ProgramPaths paths)
    : m_controls(controls),
      m_paths(std::move(paths)),
      m_rows(controls),
      m_presenter(controls, system, m_rows),
      m_machine(
          [this](RunPhase from, RunPhase to, RunCause why) { m_presenter.moved(from, to, why); }),
      m_kept(m_run.keptStates, m_run.savedTaskState),
      m_disk(std::make_unique<DiskErrands>(controls)) {
  m_presenter.setListFile(m_paths.listFile());
  m_kept.setFolder(m_paths.downloadFolder);
}

DownloadManager::~DownloadManager() { cleanup(); }

void DownloadManager::cleanup() {
  // The file run is let go without keeping its state; its answers are dropped.
  if (m_file) m_file->drop(true);
  m_file.reset();
  m_endedFile.reset();
  go(RunPhase::idle, TaskSlot::none(), RunCause::programEnd);
  // The program's end waits for what the disk worker was asked, and for the
  // engines let go: none of them reports to a window that is gone.
  m_disk.reset();
  FileRun::awaitLetGo();
}

void DownloadManager::applySettings(const DownloadSettings& settings) {
  m_settings = settings;
  m_settings.connectionsNew = std::clamp(m_settings.connectionsNew, 1, 16);
  m_settings.connectionsResume = std::clamp(m_settings.connectionsResume, 1, 16);
  m_settings.speedLimitKiB = std::max<std::int64_t>(m_settings.speedLimitKiB, 0);
  if (!m_settings.folder.empty()) m_paths.downloadFolder = m_settings.folder;
  m_kept.setFolder(m_paths.downloadFolder);
  m_presenter.setActWhenFailed(m_settings.actWhenFailed);
}

engine::TaskDescription DownloadManager::taskFor(const Text& address, const std::string& target,
                                                 int connections) const {
  engine::TaskDescription how = m_taskDefaults;
  how.address = address;
  how.targetPath = target;
  how.connections = connections;
  how.maxBytesPerSecond = m_settings.speedLimitKiB * 1024;
  how.lowestBytesPerSecond = std::max<std::int64_t>(m_settings.lowestSpeedKiB, 0) * 1024;
  how.lowestSpeedSeconds = m_settings.lowestSpeedSeconds;
  how.proxy = m_settings.proxy;
  how.authorities = m_settings.authorities;
  return how;
}

std::string DownloadManager::localPathOf(const Text& title) const {
  // The full path, as the file's record names it.
  return fullPathOf(localPathOfTitle(m_paths.downloadFolder, title));
}

// --- the run's moves ---

bool DownloadManager::go(RunPhase to, TaskSlot task, RunCause why, RunWait wait) {
  if (m_machine.go(to, task, why, wait)) return true;
  // Every move asked for here is one the table allows: a refusal is a fault of ours.
  log::write("run", std::string("a move was refused: ") + nameOf(m_machine.phase()) + " -> " +
                        nameOf(to) + " (" + nameOf(why) + ")");
  return false;
}

void DownloadManager::startDownloading() {
  if (m_rows.count() == 0) {
    // Only the download folder is made (off the window's thread), for the user to find.
    if (m_disk) {
      m_disk->run([folder = m_paths.downloadFolder]() -> DiskErrands::Answer {
        makeDownloadFolder(folder);
        return {};
      });
    }
    return;
  }
  m_stoppedByUser = false;
  switch (m_machine.phase()) {
    case RunPhase::starting:
    case RunPhase::running:
      return;  // a start while a row is prepared or runs leaves it alone
    case RunPhase::stopping:
      // The task that was ending by itself is the run's again: its end moves it on.
      go(RunPhase::running, m_machine.task(), RunCause::start);
      return;
    case RunPhase::idle:
    case RunPhase::completing:
      break;
  }
  // A start tries again the rows that failed earlier.
  for (int row = m_rows.first(RowStatus::failed); row >= 0;
       row = m_rows.first(RowStatus::failed, row + 1)) {
    m_rows.setWaiting(row);
  }
  if (m_machine.waiting() == RunWait::renewal && m_file) {
    // The run was stopped while the row's page was resolved again: it waits for that
    // again, and the row goes on with the new address.
    go(RunPhase::starting, m_machine.task(), RunCause::start, RunWait::renewal);
    return;
  }
  // A stopped row that is still there goes on (unless "重试" asked for a row);
  // otherwise the first row left.
  const int current = m_run.currentRow;
  const bool stoppedRowStillThere = m_machine.task().hold == TaskSlot::Hold::stopped &&
                                    m_rows.is(current, RowStatus::waiting) &&
                                    m_rows[current].address == m_run.currentUrl;
  const int row =
      stoppedRowStillThere && !m_rows.is(m_nextRow, RowStatus::waiting) ? current : nextRowToTry();
  // Nothing left to download: the run is not active, so the next rows queued start one.
  if (row < 0) return;
  startRow(row, RunCause::start);
}

void DownloadManager::startRow(int row, RunCause why) {
  if (row < 0) {
    if (m_rows.count() > 0) {
      completeRun();
    } else {
      // Every row was removed: the run is over (the tick reports the empty list).
      go(RunPhase::idle, TaskSlot::none(), why);
    }
    return;
  }
  // The stopped task stays the slot's while its own row is prepared again.
  const DownloadRow& next = m_rows[row];
  const bool sameRow = row == m_run.currentRow && next.address == m_run.currentUrl;
  m_run.currentRow = row;
  // The row's figures come only from its own file run.
  m_run.totalBytes = 0;
  m_run.doneBytes = 0;
  m_run.currentUrl = next.address;
  m_run.currentLocalPath = next.file;
  go(RunPhase::starting, sameRow ? m_machine.task() : TaskSlot::none(), why, RunWait::fileRun);

  // What the queue knows of the row's file: the states it kept, and the files other
  // rows hold. The FileRun decides the rest off the window's thread.
  FileRunSetup setup;
  const std::string titlePath = localPathOf(next.title);
  const std::string clashPath = titlePath + ".flv";
  setup.how = taskFor(next.address, titlePath, m_settings.connectionsNew);
  setup.how.pageAddress = next.pageAddress;
  setup.how.quality = next.quality;
  setup.resumeConnections = m_settings.connectionsResume;
  setup.decided = next.file;
  for (const std::string& path : {titlePath, clashPath, next.file}) {
    if (path.empty()) continue;
    if (setup.handedRecord.empty()) setup.handedRecord = m_kept.stateFor(path, next.address);
    if (m_kept.heldByOtherAddress(path, next.address)) setup.heldByOthers.insert(path);
  }
  for (int other = 0; other < m_rows.count(); ++other) {
    const DownloadRow& row2 = m_rows[other];
    if (other == row || row2.file.empty()) continue;
    // A finished row's file stands on disk, where the lookup looks; once the user
    // deleted it the name is free again.
    if (!m_rows.is(other, RowStatus::finished) &&
        (row2.file == titlePath || row2.file == clashPath || row2.file == next.file)) {
      setup.heldByOthers.insert(row2.file);
    }
    // A file another row went to for another address is that row's, never this one's.
    if (row2.file == titlePath && row2.address != next.address) setup.proveStanding = false;
  }
  setup.addressFromRenewal = m_renewedAddresses.count(next.address) > 0;
  setup.resolve = m_resolve;
  setup.budget = &m_renewalBudget;
  if (m_file) m_file->drop(true);
  m_endedFile = std::move(m_file);
  FileRunListener& listener = *this;
  m_file = std::make_unique<FileRun>(
      std::move(setup),
      [&controls = m_controls](std::function<void()> work) { controls.post(std::move(work)); },
      *m_disk, listener);
  m_file->start();
}

int DownloadManager::nextRowToTry() {
  const int asked = std::exchange(m_nextRow, -1);
  if (m_rows.is(asked, RowStatus::waiting)) return asked;
  return m_rows.first(RowStatus::waiting);
}

void DownloadManager::moveOn() {
  const RunWait waiting = m_machine.waiting();
  if (waiting != RunWait::nothing && waiting != RunWait::rowsAdded) return;
  if (m_machine.phase() != RunPhase::starting) return;
  if (m_addingRows > 0) {
    go(RunPhase::starting, m_machine.task(), RunCause::rowEnded, RunWait::rowsAdded);
    return;
  }
  startRow(nextRowToTry(), RunCause::rowEnded);
}

void DownloadManager::endAddingRows(int added) {
  if (--m_addingRows == 0 && m_machine.waiting() == RunWait::rowsAdded) moveOn();
  // A run the user stopped stays stopped until 开始下载.
  if (added > 0 && !runActive() && !m_stoppedByUser) startDownloading();
}

void DownloadManager::completeRun() {
  m_run.currentRow = m_rows.count();
  m_run.currentUrl.clear();
  m_run.currentLocalPath.clear();
  // The presenter reports the run's end: the status, the notification, then the
  // box, the exit or the power-off. Rows queued meanwhile start a run of their own.
  go(RunPhase::completing, TaskSlot::none(), RunCause::noRowLeft);
  if (m_machine.phase() == RunPhase::completing) {
    go(RunPhase::idle, TaskSlot::none(), RunCause::noRowLeft);
  }
}

// --- the user's commands: each returns at once ---

bool DownloadManager::stopFile(Stopping how) {
  if (!m_file) return true;
  m_stopping = how;
  const bool stopped = m_file->stop();
  m_stopping = Stopping::no;
  return stopped;
}

void DownloadManager::stopDownloading() {
  m_stoppedByUser = true;
  const int current = m_run.currentRow;
  switch (m_machine.phase()) {
    case RunPhase::running:
      if (stopFile(Stopping::byStop)) {
        // The row waits to go on from its state.
        if (m_rows.is(current, RowStatus::running)) m_rows.setWaiting(current);
        go(RunPhase::idle, TaskSlot::stopped(), RunCause::stop);
      } else {
        // The task is ending by itself: its end, on its way, ends the row.
        go(RunPhase::stopping, m_machine.task(), RunCause::stop);
      }
      return;
    case RunPhase::starting:
      if (m_machine.waiting() == RunWait::renewal) {
        // The page's answer is awaited still: a start waits for it again, and without
        // one the row stops with the new address (addressRenewed).
        go(RunPhase::idle, m_machine.task(), RunCause::stop, RunWait::renewal);
        return;
      }
      // The row's start is dropped; the row waits, with its stopped task if any.
      stopFile(Stopping::byStop);
      go(RunPhase::idle, m_machine.task(), RunCause::stop);
      return;
    case RunPhase::stopping:
    case RunPhase::idle:
    case RunPhase::completing: {
      const RunPhase to =
          m_machine.phase() == RunPhase::stopping ? RunPhase::stopping : RunPhase::idle;
      go(to, m_machine.task(), RunCause::stop, m_machine.waiting());
      return;
    }
  }
}

void DownloadManager::stopCurrentTask() {
  const int current = m_run.currentRow;
  switch (m_machine.phase()) {
    case RunPhase::running:
      if (!stopFile(Stopping::byClose)) {
        // Ending by itself: its end is taken now, since its report would come after
        // the window is gone (a complete file's row is finished, off the list saved).
        m_stopping = Stopping::byClose;
        if (m_file) m_file->takeEndAtClose();
        m_stopping = Stopping::no;
        go(RunPhase::idle, TaskSlot::none(), RunCause::programEnd);
        return;
      }
      if (m_rows.is(current, RowStatus::running)) m_rows.setWaiting(current);
      go(RunPhase::idle, TaskSlot::stopped(), RunCause::programEnd);
      return;
    case RunPhase::starting:
      stopFile(Stopping::byClose);
      if (m_rows.is(current, RowStatus::running)) m_rows.setWaiting(current);
      go(RunPhase::idle, m_machine.task(), RunCause::programEnd);
      return;
    case RunPhase::stopping:
    case RunPhase::idle:
    case RunPhase::completing:
      return;
  }
}

void DownloadManager::pauseRow(int row) {
  if (!m_rows.exists(row)) return;
  const RowStatus status = m_rows.status(row);
  if (status == RowStatus::finished || status == RowStatus::paused) return;
  const RunPhase phase = m_machine.phase();
  const bool current = row == m_run.currentRow;
  // The run loses its row: the task stopped (or the row's start dropped).
  bool lostRow = false;
  bool stillRunning = false;  // the task is ending by itself; its end keeps the pause
  if (current && status == RowStatus::running && m_machine.taskRunning()) {
    lostRow = stopFile(Stopping::byPause);
    stillRunning = !lostRow;
  } else if (current && phase == RunPhase::starting) {
    stopFile(Stopping::byPause);
    lostRow = true;
  }
  m_rows.setPaused(row);
  if (current && !stillRunning) {
    // The paused row no longer holds the run's place.
    m_run.currentUrl.clear();
    m_run.currentLocalPath.clear();
  }
  rowsChanged();
  if (!lostRow) {
    // A stopped task of the paused row is no longer the run's to go on with.
    if (current && m_machine.task().hold == TaskSlot::Hold::stopped) {
      go(m_machine.phase(), TaskSlot::none(), RunCause::pause, m_machine.waiting());
    }
    return;
  }
  if (phase == RunPhase::stopping) {
    go(RunPhase::idle, TaskSlot::none(), RunCause::pause);
    return;
  }
  if (!m_rows.is(m_nextRow, RowStatus::waiting) && m_rows.first(RowStatus::waiting) < 0) {
    // The pause took the last row the run had: the run stops as by 停止下载.
    go(RunPhase::idle, TaskSlot::none(), RunCause::lastPaused);
    return;
  }
  go(RunPhase::starting, TaskSlot::none(), RunCause::pause);
  moveOn();
}

void DownloadManager::continueRow(int row) {
  if (!m_rows.is(row, RowStatus::paused)) return;
  m_rows.setWaiting(row);
  rowsChanged();
  if (!m_machine.taskRunning() && m_addingRows == 0) startDownloading();
}

void DownloadManager::retryRow(int row) {
  if (!m_rows.is(row, RowStatus::failed)) return;
  m_rows.setWaiting(row);
  m_nextRow = row;
  if (!m_machine.taskRunning() && m_addingRows == 0) startDownloading();
}

void DownloadManager::removeRow(int row, PartialFile partial) {
  if (row != -1 && !m_rows.exists(row)) return;
  const bool droppedCurrent = forgetRowTask(row, partial == PartialFile::keep);
  if (row == -1) {
    m_rows.removeAll();
  } else {
    m_rows.remove(row);
  }
  if (row == -1 || row == m_nextRow) {
    m_nextRow = -1;
  } else if (row < m_nextRow) {
    --m_nextRow;
  }
  if (droppedCurrent) {
    moveOn();
    return;
  }
  // A row that holds a task (running or stopped) or is being started stays the
  // current row.
  if (row >= 0 && row < m_run.currentRow) --m_run.currentRow;
}

bool DownloadManager::forgetRowTask(int row, bool keepBytes) {
  const RunPhase phase = m_machine.phase();
  const bool current = row == -1 || row == m_run.currentRow;
  const bool holds = m_machine.task().hold != TaskSlot::Hold::none || phase == RunPhase::starting ||
                     m_file != nullptr;
  bool lost = false;
  if (current && holds) {
    // Let go at once: the engine is released, and the files deleted, on the disk
    // worker; nothing of it is awaited here (nor a renewal under way).
    if (m_file) m_file->drop(keepBytes);
    m_endedFile = std::move(m_file);
    m_run.totalBytes = 0;
    m_run.doneBytes = 0;
    switch (phase) {
      case RunPhase::running:
      case RunPhase::starting:
        lost = true;  // the run goes on with the next row
        go(RunPhase::starting, TaskSlot::none(), RunCause::removal);
        break;
      case RunPhase::stopping:
      case RunPhase::idle:
        go(RunPhase::idle, TaskSlot::none(), RunCause::removal);
        break;
      case RunPhase::completing:
        break;
    }
  }
  if (row == -1) {
    for (int r = 0; r < m_rows.count(); ++r) dropRowFiles(r, false, keepBytes);
    m_kept.clear();
  } else {
    dropRowFiles(row, true, keepBytes);
  }
  if (current && holds) {
    // The row is gone: no later start may go on with its address or file.
    m_run.currentUrl.clear();
    m_run.currentLocalPath.clear();
  }
  return lost;
}

void DownloadManager::dropRowFiles(int row, bool othersStay, bool keepBytes) {
  if (!m_rows.exists(row)) return;
  std::string target = m_rows[row].file;
  if (target.empty()) {
    // A row not started in this session owns a file only through its kept state.
    const std::string titlePath = localPathOf(m_rows[row].title);
    for (const std::string& path : {titlePath, titlePath + ".flv"}) {
      if (!m_kept.stateFor(path, m_rows[row].address).empty()) {
        target = path;
        break;
      }
    }
    if (target.empty()) return;
  }
  for (int other = 0; othersStay && other < m_rows.count(); ++other) {
    if (other != row && m_rows[other].file == target) return;
  }
  m_kept.drop(target);
  if (keepBytes || !m_disk) return;
  // On the disk worker, after the release of a file run that wrote it, and before
  // any later lookup of the same file.
  m_disk->run([target]() -> DiskErrands::Answer {
    waitForStopOf(target);
    deletePartialFile(target);
    return {};
  });
}

// --- the current row's file run ---

void DownloadManager::began(const std::string& target, bool resumed, std::int64_t,
                            const std::string&) {
  const int row = m_run.currentRow;
  m_run.currentLocalPath = target;
  if (m_rows[row].file.empty()) m_rows.setFile(row, target);
  if (!resumed) m_kept.drop(target);  // the partial file is written anew
  m_rows.setRunning(row);
  go(RunPhase::running, TaskSlot::running(++m_generation), RunCause::taskBegun);
}

void DownloadManager::figures(std::int64_t size, std::int64_t done) {
  m_run.totalBytes = size;
  m_run.doneBytes = done;
}

void DownloadManager::renamed(const std::string& path) {
  // The complete file took another name: no state of the one it left is needed.
  m_kept.drop(m_run.currentLocalPath);
  m_run.currentLocalPath = path;
  if (m_rows.exists(m_run.currentRow)) m_rows.setFile(m_run.currentRow, path);
}

void DownloadManager::renewing() {
  // The task failed with its address expired: the run waits for the page's answer
  // (a run stopped meanwhile rests, and waits for it too).
  const bool active = m_machine.phase() == RunPhase::running;
  go(active ? RunPhase::starting : RunPhase::idle, TaskSlot::none(), RunCause::rowEnded,
     RunWait::renewal);
}

void DownloadManager::addressRenewed(const Text& address) {
  const int row = m_run.currentRow;
  m_rows.setAddress(row, address);
  m_renewedAddresses.insert(address);
  m_run.currentUrl = address;
  rowsChanged();
  if (m_machine.active()) {
    go(RunPhase::starting, m_machine.task(), RunCause::rowEnded, RunWait::fileRun);
    return;
  }
  // The run was stopped meanwhile: the row waits with its new address, first in turn.
  stopFile(Stopping::byStop);
  if (m_rows.is(row, RowStatus::running)) m_rows.setWaiting(row);
  m_nextRow = row;
  go(RunPhase::idle, m_machine.task(), RunCause::stop);
}

void DownloadManager::ended(const FileOutcome& outcome) {
  // Its end is told from inside it: it goes once the next one ends or starts.
  m_endedFile = std::move(m_file);
  const int row = m_run.currentRow;
  const bool exists = m_rows.exists(row);
  // 暂停 while the task was ending by itself: the user's choice stays, whatever the end.
  const bool paused = m_rows.is(row, RowStatus::paused);
  const std::string file = outcome.path;
  switch (outcome.end) {
    case FileEnd::finished:
    case FileEnd::alreadyThere: {
      if (exists && (m_rows[row].file.empty() || outcome.end == FileEnd::alreadyThere)) {
        m_rows.setFile(row, file);
      }
      m_run.doneBytes = outcome.done;
      m_run.totalBytes = std::max(outcome.size, outcome.done);
      m_kept.drop(m_run.currentLocalPath);
      m_kept.drop(file);
      if (exists) m_kept.drop(m_rows[row].file);
      if (exists) m_rows.showFigures(row, m_run.totalBytes, m_run.doneBytes);
      if (exists && m_fileGot) m_fileGot(m_rows[row], file, m_run.totalBytes);
      if (exists && !paused) {
        if (outcome.end == FileEnd::alreadyThere) {
          m_rows.setAlreadyThere(row);
        } else {
          m_rows.setFinished(row);
          // The notification names only the files this run fetched.
          m_presenter.fileGot(row);
        }
      }
      break;
    }
    case FileEnd::failed:
      if (!outcome.state.empty() && !file.empty()) m_kept.keep(file, {outcome.state, {}}, false);
      if (exists && !paused) {
        m_rows.setFailed(row, outcome.cause);
        m_presenter.rowFailed(row, outcome.cause);
      }
      break;
    case FileEnd::stopped:
      if (outcome.stoppedTask) {
        const bool asStopped = m_stopping == Stopping::byStop || m_stopping == Stopping::byClose;
        if (asStopped || !outcome.state.empty()) {
          m_kept.keep(file, {outcome.state, *outcome.stoppedTask}, asStopped);
        }
      }
      // Stopped by the engine itself: the row waits to be tried again.
      if (m_stopping == Stopping::no && m_rows.is(row, RowStatus::running)) {
        m_rows.setWaiting(row);
      }
      break;
  }
  if (outcome.end != FileEnd::stopped) {
    m_run.currentUrl.clear();
    m_run.currentLocalPath.clear();
    rowsChanged();
  }
  // A command's stop moves the run itself.
  if (m_stopping != Stopping::no) return;
  // The file is done with: an active run prepares its next row; one stopped rests.
  const RunPhase phase = m_machine.phase();
  const bool active = phase == RunPhase::running || phase == RunPhase::starting;
  go(active ? RunPhase::starting : RunPhase::idle, TaskSlot::none(), RunCause::rowEnded);
  if (active) moveOn();
}

// --- the figures and the files on disk ---

void DownloadManager::progressTick() {
  const std::int64_t received = m_file ? m_file->takeReceivedBytes() : 0;
  const int row = m_run.currentRow;
  m_presenter.tick(received, row);
  // Only a running task's figures are shown: a finished or failed row keeps its text.
  if (m_machine.taskRunning()) {
    m_rows.showFigures(row, m_run.totalBytes, m_run.doneBytes);
    m_rows.showSpeed(row, received);
  }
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
  // The running task's state is taken on the writer's thread, into its record; the
  // capture holds the file run's engine.
  if (m_machine.taskRunning() && m_file) {
    out.capture = m_file->captureAction();
    out.capturedPath = m_run.currentLocalPath;
  }
  return out;
}

void DownloadManager::restore(Restored saved) {
  if (saved.rows.empty()) return;
  m_kept.restore(saved.keptStates, std::move(saved.savedTaskState));
  const int first = m_rows.count();
  const std::size_t restored = saved.rows.size();
  m_rows.appendSaved(std::move(saved.rows));
  for (const PausedRow& paused : saved.pausedRows) {
    const int row = first + static_cast<int>(paused.position);
    if (paused.position < restored && m_rows[row].address == paused.address) {
      m_rows.setPaused(row);
    }
  }
  m_kept.showFigures(m_rows, first,
                     [this](int row) { return fileNameOf(localPathOf(m_rows[row].title)); });
}

}  // namespace mvgrab::download
