#include "download/download_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "download/download_list.h"
#include "download/kept_states.h"
#include "download/local_path.h"
#include "engine/state_record.h"

namespace mvgrab::download {
namespace {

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
      m_paths(std::move(paths)),
      m_rows(controls),
      m_presenter(controls, system, m_rows),
      m_machine(
          [this](RunPhase from, RunPhase to, RunCause why) { m_presenter.moved(from, to, why); }),
      m_downloader(std::make_unique<engine::Download>()),
      m_proofs(controls),
      m_self(std::make_shared<TaskReportReceiver*>(static_cast<TaskReportReceiver*>(this))),
      m_errands(controls) {
  m_presenter.setListFile(m_paths.listFile());
}

DownloadManager::~DownloadManager() { cleanup(); }

void DownloadManager::cleanup() {
  m_self.reset();  // posted reports and answers find the manager gone
  m_errands.close();
  m_proof.reset();
  m_proofs.cancelAll();
  dropLookup();
  ++m_generation;
  if (m_downloader) m_downloader->release();
  go(RunPhase::idle, TaskSlot::none(), RunCause::programEnd);
}

void DownloadManager::applySettings(const DownloadSettings& settings) {
  m_settings = settings;
  m_settings.connectionsNew = std::clamp(m_settings.connectionsNew, 1, 16);
  m_settings.connectionsResume = std::clamp(m_settings.connectionsResume, 1, 16);
  m_settings.speedLimitKiB = std::max<std::int64_t>(m_settings.speedLimitKiB, 0);
  if (!m_settings.folder.empty()) m_paths.downloadFolder = m_settings.folder;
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

int DownloadManager::addRow(const Text& title, const Text& address,
                            const resolver::FileSource& source) {
  return m_rows.append(title, address, source.pageAddress, source.quality);
}

// --- the run's moves ---

void DownloadManager::go(RunPhase to, TaskSlot task, RunCause why) { m_machine.go(to, task, why); }

void DownloadManager::startDownloading() {
  if (m_rows.count() == 0) {
    // Only the download folder is made (off the window's thread), for the user to find.
    m_errands.run([folder = m_paths.downloadFolder]() -> DiskErrands::Answer {
      makeDownloadFolder(folder);
      return {};
    });
    return;
  }
  m_stoppedByUser = false;
  switch (m_machine.phase()) {
    case RunPhase::starting:
    case RunPhase::running:
      return;  // a start while a row is prepared or runs leaves it alone
    case RunPhase::stopping:
      // The task that was ending by itself is the run's again: its end moves it on.
      go(RunPhase::running, slot(), RunCause::start);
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
  if (m_machine.waiting() == RunWait::renewal && m_rows.first(RowStatus::running) >= 0) {
    // The run was stopped while a failed row's page was resolved again (the row
    // still running, no task): it waits for that again, and the renewal's answer
    // moves it on, that row first.
    go(RunPhase::starting, slot(), RunCause::start);
    return;
  }
  // A stopped row that is still there goes on (unless "重试" asked for a row);
  // otherwise the first row left.
  const int current = m_run.currentRow;
  const bool stoppedRowStillThere = slot().hold == TaskSlot::Hold::stopped &&
                                    m_rows.is(current, RowStatus::waiting) &&
                                    m_rows[current].address == m_run.currentUrl;
  const int row =
      stoppedRowStillThere && !m_rows.is(m_nextRow, RowStatus::waiting) ? current : nextRowToTry();
  // Nothing left to download: no task, and no completion either; the run is not
  // active, so the next rows queued start one.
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
  const bool sameRow = row == m_run.currentRow && m_rows[row].address == m_run.currentUrl;
  const TaskSlot task = sameRow ? slot() : TaskSlot::none();
  setCurrentRow(row);
  go(RunPhase::starting, task, why);
  // The row's file is decided and its record looked up on the errands' thread.
  const std::uint64_t lookup = ++m_lookup;
  m_machine.await(RunWait::rowLookup);
  std::weak_ptr<TaskReportReceiver*> self = m_self;
  // The engine outlives the errands' thread (cleanup closes that first).
  engine::Download* engine = m_downloader.get();
  m_errands.run([ask = askFor(row), self, lookup, engine]() -> DiskErrands::Answer {
    RowStartFound found = lookUpRowStart(ask, engine);
    return [self, lookup, found = std::move(found)]() mutable {
      if (auto alive = self.lock()) {
        static_cast<DownloadManager*>(*alive)->rowLookedUp(lookup, std::move(found));
      }
    };
  });
}

void DownloadManager::rowLookedUp(std::uint64_t lookup, RowStartFound found) {
  if (m_machine.waiting() != RunWait::rowLookup || lookup != m_lookup ||
      m_machine.phase() != RunPhase::starting) {
    return;
  }
  m_machine.await(RunWait::nothing);
  const int row = m_run.currentRow;
  m_run.currentLocalPath = found.target;
  if (!found.target.empty() && deletePending(found.target)) {
    // The row's file is still being deleted (a removed row wrote it): the row
    // starts once that is done, so the delete never takes its new file.
    m_machine.await(RunWait::fileDelete);
    m_nextRow = row;
    return;
  }
  if (m_rows[row].file.empty()) m_rows.setFile(row, found.target);
  if (found.target.empty()) {
    rowFailed(row, Cause::nameClash);
    moveOn();
    return;
  }
  if (found.completeSize >= 0) {
    // Complete on disk by its own record: every byte counted written, the ".part"
    // gone. Any other file standing there is taken only on proof (sizeKnown).
    m_run.totalBytes = m_run.doneBytes = found.completeSize;
    rowFinished(row);
    moveOn();
    return;
  }
  beginTask(found);
}

void DownloadManager::beginTask(const RowStartFound& found) {
  const int row = m_run.currentRow;
  m_fileStoodAtTitle = found.stoodAtTitle;
  engine::TaskDescription how = taskFor(m_run.currentUrl, found.target, m_settings.connectionsNew);
  // Kept in the file's record, so that an expired address can be resolved again.
  how.pageAddress = m_rows[row].pageAddress;
  how.quality = m_rows[row].quality;
  auto job = std::make_shared<FileJob>(*m_downloader, std::move(how));
  m_job = job;
  const std::uint64_t generation = ++m_generation;
  // The row goes on from its own record (beside its file, or kept in the list's
  // state); a refused one (another file's, damaged, its ".part" gone or changed)
  // starts the row afresh into its own partial file.
  const Result<FileJob::Begun> begun = job->startFrom(
      found.record, reportsOf(generation), m_settings.connectionsResume, found.part.get());
  if (!begun) {
    rowFailed(row, begun.status());  // the engine's reason for refusing the row's task
    moveOn();
    return;
  }
  if (!begun->resumed) {
    dropState(found.target);  // the partial file is written anew
    // A record the engine refused goes, in order with the writer's saves.
    if (!begun->refused.empty()) deleteFiles({recordPathOf(found.target)});
  }
  m_rows.setRunning(row);
  go(RunPhase::running, TaskSlot::running(generation), RunCause::taskBegun);
}

void DownloadManager::dropLookup() {
  ++m_lookup;
  const RunWait waiting = m_machine.waiting();
  if (waiting == RunWait::rowLookup || waiting == RunWait::fileDelete) {
    m_machine.await(RunWait::nothing);
  }
}

int DownloadManager::nextRowToTry() {
  const int asked = std::exchange(m_nextRow, -1);
  if (m_rows.is(asked, RowStatus::waiting)) return asked;
  return m_rows.first(RowStatus::waiting);
}

void DownloadManager::moveOn() {
  const RunWait waiting = m_machine.waiting();
  if (waiting != RunWait::nothing && waiting != RunWait::rowsAdded) return;
  if (m_addingRows > 0) {
    m_machine.await(RunWait::rowsAdded);
    return;
  }
  m_machine.await(RunWait::nothing);
  if (m_machine.phase() != RunPhase::starting) return;
  startRow(nextRowToTry(), RunCause::rowEnded);
}

void DownloadManager::endAddingRows(int added) {
  if (--m_addingRows == 0 && m_machine.waiting() == RunWait::rowsAdded) moveOn();
  // A run the user stopped stays stopped until 开始下载.
  if (added > 0 && !runActive() && !m_stoppedByUser) startDownloading();
}

void DownloadManager::completeRun() {
  const int n = m_rows.count();
  m_run.currentRow = n;
  m_run.currentUrl.clear();
  m_run.currentLocalPath.clear();
  // The presenter reports the run's end: the status, the notification, then the
  // box, the exit or the power-off. Rows queued meanwhile start a run of their own.
  go(RunPhase::completing, TaskSlot::none(), RunCause::noRowLeft);
  if (m_machine.phase() == RunPhase::completing) {
    go(RunPhase::idle, TaskSlot::none(), RunCause::noRowLeft);
  }
}

void DownloadManager::stopDownloading() {
  m_stoppedByUser = true;
  switch (m_machine.phase()) {
    case RunPhase::running:
      if (haltTask(true)) {
        // The row waits to go on from that state.
        if (m_rows.is(m_run.currentRow, RowStatus::running)) m_rows.setWaiting(m_run.currentRow);
        go(RunPhase::idle, TaskSlot::stopped(), RunCause::stop);
      } else {
        // The task is ending by itself: its report, on its way to the window's
        // thread, ends the row when it arrives.
        go(RunPhase::stopping, slot(), RunCause::stop);
      }
      return;
    case RunPhase::starting:
      // The row's start is dropped; the row waits, with its stopped task if any.
      dropLookup();
      go(RunPhase::idle, slot(), RunCause::stop);
      return;
    case RunPhase::stopping:
      go(RunPhase::stopping, slot(), RunCause::stop);
      return;
    case RunPhase::idle:
    case RunPhase::completing:
      go(RunPhase::idle, slot(), RunCause::stop);
      return;
  }
}

void DownloadManager::stopCurrentTask() {
  switch (m_machine.phase()) {
    case RunPhase::running:
      if (!haltTask(true)) {
        takeEndAtClose();
        return;
      }
      if (m_rows.is(m_run.currentRow, RowStatus::running)) m_rows.setWaiting(m_run.currentRow);
      go(RunPhase::idle, TaskSlot::stopped(), RunCause::programEnd);
      return;
    case RunPhase::starting:
      dropLookup();
      go(RunPhase::idle, slot(), RunCause::programEnd);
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
  bool stillRunning = false;  // the task is ending by itself; its end is awaited
  if (current && status == RowStatus::running && m_machine.taskRunning()) {
    // As 停止 does: the task stops without waiting for the disk, and its file is
    // synced on the writer's thread before its state is written down.
    lostRow = haltTask(false);
    stillRunning = !lostRow;
  } else if (current && phase == RunPhase::starting) {
    dropLookup();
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
    if (current && slot().hold == TaskSlot::Hold::stopped) {
      go(m_machine.phase(), TaskSlot::none(), RunCause::pause);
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
  const bool dropped = forgetRowTask(row, partial);
  if (row == -1) {
    m_rows.removeAll();
  } else {
    m_rows.remove(row);
  }
  rowRemoved(row, dropped);
}

bool DownloadManager::forgetRowTask(int row, PartialFile partial) {
  const RunPhase phase = m_machine.phase();
  const bool current = row == -1 || row == m_run.currentRow;
  const bool holds = slot().hold != TaskSlot::Hold::none || phase == RunPhase::starting;
  const bool keep = partial == PartialFile::keep;
  bool lost = false;
  if (current && holds) {
    // Bytes the user keeps are stopped as by 暂停, their state kept for the file;
    // a task ending by itself meanwhile is let go, its file left as it is.
    if (m_machine.taskRunning() && !(keep && haltTask(true))) releaseTask();
    if (phase == RunPhase::starting) dropLookup();
    m_run.totalBytes = 0;
    m_run.doneBytes = 0;
    switch (phase) {
      case RunPhase::running:
      case RunPhase::starting:
        // The run goes on with the next row (rowRemoved).
        lost = true;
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
  // The engine has let go of the file: the row's partial file and kept state go
  // with it (all rows' for -1), unless the user keeps them.
  if (keep) {
    // Kept states stay with their files; the snapshot writes them down.
  } else if (row == -1) {
    for (int r = 0; r < m_rows.count(); ++r) dropRowFiles(r, false);
    m_run.keptStates.clear();
    m_run.savedTaskState.clear();
  } else {
    dropRowFiles(row, true);
  }
  if (current && holds) {
    // The row is gone: no later start may go on with its address or file.
    m_run.currentUrl.clear();
    m_run.currentLocalPath.clear();
  }
  return lost;
}

void DownloadManager::rowRemoved(int row, bool droppedCurrent) {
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

// --- the running task ---

std::shared_ptr<engine::TaskObserver> DownloadManager::reportsOf(std::uint64_t generation) {
  return std::make_shared<TaskReports>(generation, *m_downloader, m_controls, m_self);
}

bool DownloadManager::haltTask(bool asStopped) {
  // With the task ending by itself, its report is on its way to the window's
  // thread: the stop is refused and the report applied when it arrives.
  Result<engine::StoppedTask> halted = m_downloader->stopTask();
  if (!halted) return false;
  ++m_generation;  // the stopped task's last reports are not this row's any more
  dropProof();
  Bytes state = halted->state();
  if (asStopped || !state.empty()) {
    keepState(m_run.currentLocalPath, {std::move(state), std::move(*halted)}, asStopped);
  }
  return true;
}

void DownloadManager::releaseTask() {
  dropProof();
  ++m_generation;  // what the let-go task still reports is ignored
  m_downloader->release();
}

void DownloadManager::sizeKnown(std::uint64_t task, std::int64_t size) {
  if (!isCurrent(task)) return;
  m_run.totalBytes = size;
  // A size of 0 is also what an unknown size reads as.
  if (size <= 0) return;
  if (const std::string standing = standingFile(); !standing.empty()) {
    proveAlreadyThere(standing, size);
  }
}

void DownloadManager::bytesDone(std::uint64_t task, std::int64_t done) {
  if (isCurrent(task)) m_run.doneBytes = done;
}

void DownloadManager::fileRenamed(std::uint64_t task, const std::string& path) {
  if (!isCurrent(task)) return;
  // The complete file took another name: no state of the one it left is needed.
  dropState(m_run.currentLocalPath);
  m_run.currentLocalPath = path;
  if (m_rows.exists(m_run.currentRow)) m_rows.setFile(m_run.currentRow, path);
}

void DownloadManager::taskFinished(std::uint64_t task, TaskEnd end) {
  if (!isCurrent(task)) return;
  if (m_proof && m_proof->task == task && end.outcome == engine::TaskOutcome::completed) {
    // A file that may be the row's already: the proof decides what the row is. The
    // row holds its task until then, as while it ran.
    m_proof->heldEnd = std::move(end);
    return;
  }
  dropProof();
  const int row = m_run.currentRow;
  // The task is gone: an active run prepares its next row; one stopped meanwhile rests.
  const bool active = m_machine.phase() == RunPhase::running;
  go(active ? RunPhase::starting : RunPhase::idle, TaskSlot::none(), RunCause::rowEnded);
  switch (end.outcome) {
    case engine::TaskOutcome::completed:
      completeRow(row, end.bytesDone);
      break;
    case engine::TaskOutcome::failed:
      taskFailed(row, std::move(end));
      break;
    case engine::TaskOutcome::stopped:
      // Stopped by the engine itself (every stop of ours takes the task out of the
      // slot first): the row waits to be tried again.
      if (m_rows.is(row, RowStatus::running)) m_rows.setWaiting(row);
      break;
  }
  if (active) moveOn();
}

void DownloadManager::takeEndAtClose() {
  // The task refused the stop because it is ending by itself; its report would be
  // run on the window's thread after the window is gone. Its end is taken from the
  // engine here (the exit's save waits on the disk as well). A complete file is our
  // own task's, renamed by it: the row is finished as by the report, so the list
  // saved now no longer holds it. A failed or stopped task keeps the state saved
  // last, which its partial file still matches.
  Result<engine::Download::EndedTask> ended = m_downloader->awaitEndedTask();
  if (!ended || ended->outcome != engine::TaskOutcome::completed) return;
  ++m_generation;  // the posted report is not applied again
  dropProof();
  const int row = m_run.currentRow;
  go(RunPhase::idle, TaskSlot::none(), RunCause::programEnd);
  if (!ended->targetPath.empty() && ended->targetPath != m_run.currentLocalPath) {
    // The complete file took another name (the clash rule) and its report was lost too.
    dropState(m_run.currentLocalPath);
    m_run.currentLocalPath = ended->targetPath;
    if (m_rows.exists(row)) m_rows.setFile(row, ended->targetPath);
  }
  completeRow(row, ended->bytesDone);
}

void DownloadManager::completeRow(int row, std::int64_t bytesDone) {
  // The file's record, done with, goes (before the next row's start looks).
  if (m_job) {
    m_errands.run([job = m_job]() -> DiskErrands::Answer {
      job->completed();
      return {};
    });
  }
  m_run.doneBytes = bytesDone;
  rowFinished(row);
}

void DownloadManager::taskFailed(int row, TaskEnd end) {
  // A task that failed before it had a state leaves the row to start afresh; its
  // state is kept by the file it writes.
  if (!end.state.empty() && !m_run.currentUrl.empty()) {
    keepState(m_run.currentLocalPath, {std::move(end.state), std::nullopt}, false);
  }
  // An expired address: the row waits for its page to give a new one.
  if (renewAddress(row, end.reason)) return;
  rowFailed(row, m_renewal.causeOf(m_rows[row].address, end.reason));
}

bool DownloadManager::renewAddress(int row, const Status& reason) {
  const DownloadRow& failed = m_rows[row];
  std::weak_ptr<TaskReportReceiver*> self = m_self;
  ControlOperations& controls = m_controls;
  const bool started = m_renewal.start(
      {failed.pageAddress, failed.quality}, reason,
      [self, &controls, expired = failed.address, reason](Result<Text> now) {
        controls.post([self, expired, reason, now = std::move(now)] {
          if (auto alive = self.lock()) {
            static_cast<DownloadManager*>(*alive)->addressRenewed(expired, reason, now);
          }
        });
      });
  if (started) m_machine.await(RunWait::renewal);
  return started;
}

void DownloadManager::addressRenewed(const Text& expired, const Status& reason,
                                     const Result<Text>& renewed) {
  if (m_machine.waiting() == RunWait::renewal) m_machine.await(RunWait::nothing);
  // The row still waiting for it (rows may have been removed before it meanwhile);
  // a row removed, paused or started again meanwhile is left as it is.
  int row = m_rows.first(RowStatus::running);
  while (row >= 0 &&
         (m_rows[row].address != expired || (taskRunning() && row == m_run.currentRow))) {
    row = m_rows.first(RowStatus::running, row + 1);
  }
  if (row < 0) {
    moveOn();
    return;
  }
  if (!renewed) {
    rowFailed(row, failedAfterRenewal(renewed.status()));
    moveOn();
    return;
  }
  if (*renewed == expired) {
    // The page still gives the address that failed: it did not expire.
    rowFailed(row, failedWithTheSameAddress(reason));
    moveOn();
    return;
  }
  // The row's kept state names the new address (its validators stay), so the row
  // goes on from it; a second failure names both causes.
  const std::string path = m_rows[row].file;
  if (auto kept = m_run.keptStates.find(path); kept != m_run.keptStates.end()) {
    engine::TaskDescription how;
    how.address = *renewed;
    how.pageAddress = m_rows[row].pageAddress;
    how.quality = m_rows[row].quality;
    keepState(path, {renewedRecord(kept->second.state, how), std::nullopt}, false);
  }
  m_renewal.renewed(*renewed, reason);
  m_rows.setAddress(row, *renewed);
  m_rows.setWaiting(row);
  rowsChanged();
  if (row == m_run.currentRow) {
    m_run.currentUrl = *renewed;
    m_nextRow = row;
  }
  moveOn();  // a run still active takes it now, else in its turn
}

std::string DownloadManager::standingFile() const {
  const int row = m_run.currentRow;
  if (!m_rows.exists(row) || !m_fileStoodAtTitle) return {};
  const std::string titlePath = localPathOf(m_rows[row].title);
  // A file another row of the list went to for another address is that row's.
  for (int other = 0; other < m_rows.count(); ++other) {
    if (other != row && m_rows[other].file == titlePath &&
        m_rows[other].address != m_rows[row].address) {
      return {};
    }
  }
  return titlePath;
}

void DownloadManager::proveAlreadyThere(const std::string& path, std::int64_t size) {
  const std::uint64_t task = slot().generation;
  m_proof = PendingProof{task, path, size, std::nullopt};
  std::weak_ptr<TaskReportReceiver*> self = m_self;
  // A file of another size is another file: the proof answers without asking.
  m_proofs.prove(m_job->how(), path, size, [self, task](Result<bool> same) {
    if (auto alive = self.lock()) {
      static_cast<DownloadManager*>(*alive)->proofAnswered(task, std::move(same));
    }
  });
}

void DownloadManager::proofAnswered(std::uint64_t task, Result<bool> same) {
  if (!m_proof || m_proof->task != task) return;
  PendingProof proof = std::move(*m_proof);
  m_proof.reset();
  if (!isCurrent(task)) return;
  if (same && *same) {
    finishAsAlreadyThere(proof.path, proof.size);
  } else if (proof.heldEnd) {
    // Not the same bytes (or not provable): a task that completed meanwhile ends
    // as it would have; a running one goes on.
    taskFinished(task, std::move(*proof.heldEnd));
  }
}

void DownloadManager::dropProof() {
  if (!m_proof) return;
  m_proof.reset();
  m_proofs.cancel();
}

void DownloadManager::finishAsAlreadyThere(const std::string& proven, std::int64_t size) {
  const int row = m_run.currentRow;
  releaseTask();
  const bool active = m_machine.phase() == RunPhase::running;
  go(active ? RunPhase::starting : RunPhase::idle, TaskSlot::none(), RunCause::rowEnded);
  // What the task began goes: its partial file and record, and a copy it completed
  // meanwhile under another name (given only when nothing stood there, so the
  // row's own). The proven file stays as it is. All of it off the window's thread.
  const std::string copy = m_run.currentLocalPath;
  deletePartialFile(copy);
  if (copy != proven) {
    m_errands.run([copy, size]() -> DiskErrands::Answer {
      struct stat st {};
      if (::stat(copy.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == size) {
        ::unlink(copy.c_str());
      }
      return {};
    });
  }
  dropState(copy);
  m_rows.setFile(row, proven);
  m_run.totalBytes = m_run.doneBytes = size;
  writeFigures(row);
  m_rows.setAlreadyThere(row);
  // Nothing was downloaded: the notification names only the files fetched.
  m_run.currentUrl.clear();
  m_run.currentLocalPath.clear();
  m_run.savedTaskState.clear();
  rowsChanged();
  if (active) moveOn();
}

// --- the rows ---

void DownloadManager::setCurrentRow(int row) {
  m_run.currentRow = row;
  // The row's figures come only from its own task (or its file found complete).
  m_run.totalBytes = 0;
  m_run.doneBytes = 0;
  m_run.currentUrl = m_rows.exists(row) ? m_rows[row].address : Text();
  m_run.currentLocalPath = m_rows.exists(row) ? m_rows[row].file : std::string();
}

void DownloadManager::rowFailed(int row, const Status& reason) {
  m_rows.setFailed(row, reason);
  m_presenter.rowFailed(row, reason);
  m_run.currentUrl.clear();
  m_run.currentLocalPath.clear();
  rowsChanged();
}

void DownloadManager::rowFinished(int row) {
  if (m_run.totalBytes < m_run.doneBytes) m_run.totalBytes = m_run.doneBytes;
  writeFigures(row);
  m_rows.setFinished(row);
  m_presenter.fileGot(row);
  dropState(m_run.currentLocalPath);
  if (m_rows.exists(row)) dropState(m_rows[row].file);
  m_run.currentUrl.clear();
  m_run.currentLocalPath.clear();
  rowsChanged();
}

void DownloadManager::writeFigures(int row) {
  m_rows.showFigures(row, m_run.totalBytes, m_run.doneBytes);
}

void DownloadManager::progressTick() {
  const std::int64_t received = m_downloader->takeReceivedBytes();
  const int row = m_run.currentRow;
  m_presenter.tick(received, row);
  // Only a running task's figures are shown: a finished or failed row keeps its text.
  if (m_machine.taskRunning()) {
    writeFigures(row);
    m_rows.showSpeed(row, received);
  }
}

// --- kept states and files ---

Bytes DownloadManager::stateFor(const std::string& targetPath, const Text& address) const {
  auto kept = m_run.keptStates.find(targetPath);
  if (kept == m_run.keptStates.end()) return {};
  auto identity = identityOf(kept->second.state, m_paths.downloadFolder);
  if (!identity || identity->path != targetPath || identity->address != address) return {};
  return kept->second.state;
}

bool DownloadManager::heldByAnotherRow(const std::string& targetPath, const Text& address,
                                       int row) const {
  // A finished row's file stands on disk, where the lookup looks; once the user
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

RowStartAsk DownloadManager::askFor(int row) const {
  RowStartAsk ask;
  ask.folder = m_paths.downloadFolder;
  ask.titlePath = localPathOf(m_rows[row].title);
  ask.decided = m_rows[row].file;
  ask.address = m_rows[row].address;
  for (const std::string& path : {ask.titlePath, ask.titlePath + ".flv", ask.decided}) {
    if (path.empty()) continue;
    if (Bytes state = stateFor(path, ask.address); !state.empty()) ask.kept[path] = state;
    if (heldByAnotherRow(path, ask.address, row)) ask.heldByOthers.insert(path);
  }
  return ask;
}

void DownloadManager::dropRowFiles(int row, bool othersStay) {
  if (!m_rows.exists(row)) return;
  std::string target = m_rows[row].file;
  if (target.empty()) {
    // A row not started in this session owns a file only through its kept state.
    const std::string titlePath = localPathOf(m_rows[row].title);
    for (const std::string& path : {titlePath, titlePath + ".flv"}) {
      if (!stateFor(path, m_rows[row].address).empty()) {
        target = path;
        break;
      }
    }
    if (target.empty()) return;
  }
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
  if (path.empty()) return;
  // The delete goes to the writer's thread (a large file takes a while to free);
  // its end comes back to the window's thread, where a row that would write the
  // same file has waited for it.
  ++m_pendingDeletes[path];
  std::weak_ptr<TaskReportReceiver*> self = m_self;
  // The partial file's record goes with it.
  deleteFiles({partPathOf(path), recordPathOf(path)}, [self, path] {
    if (auto receiver = self.lock()) static_cast<DownloadManager*>(*receiver)->filesDeleted(path);
  });
}

void DownloadManager::deleteFiles(std::vector<std::string> files, std::function<void()> done) {
  if (!m_deleteFiles) {
    for (const std::string& file : files) ::unlink(file.c_str());
    if (done) done();
    return;
  }
  ControlOperations& controls = m_controls;
  m_deleteFiles(std::move(files), [&controls, done = std::move(done)] {
    if (done) controls.post(done);
  });
}

void DownloadManager::filesDeleted(const std::string& path) {
  auto pending = m_pendingDeletes.find(path);
  if (pending != m_pendingDeletes.end() && --pending->second <= 0) m_pendingDeletes.erase(pending);
  if (m_machine.waiting() != RunWait::fileDelete || deletePending(m_run.currentLocalPath)) return;
  // The run takes the row that waited (unless it changed meanwhile) as it would
  // have then.
  m_machine.await(RunWait::nothing);
  moveOn();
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
  if (m_machine.taskRunning() && m_job) {
    out.capture = [job = m_job] { return job->capture(); };
    out.capturedPath = m_run.currentLocalPath;
  }
  return out;
}

void DownloadManager::restore(Restored saved) {
  if (saved.rows.empty()) return;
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
  const std::size_t restored = saved.rows.size();
  m_rows.appendSaved(std::move(saved.rows));
  for (const PausedRow& paused : saved.pausedRows) {
    const int row = first + static_cast<int>(paused.position);
    if (paused.position < restored && m_rows[row].address == paused.address) {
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
  if (kept.empty()) return;
  for (int row = from; row < m_rows.count(); ++row) {
    // A row's state names its address and the file of its title (or that name with
    // ".flv" appended, when the title's name was taken). The name is made only for
    // a row whose address a state names: a long list has few such rows.
    std::optional<std::string> name;
    for (const KeptFigures& figures : kept) {
      if (figures.size <= 0 || figures.address != m_rows[row].address) continue;
      if (!name) name = fileNameOf(localPathOf(m_rows[row].title));
      if (figures.fileName == *name || figures.fileName == *name + ".flv") {
        m_rows.showFigures(row, figures.size, std::min(figures.done, figures.size));
        break;
      }
    }
  }
}

}  // namespace mvgrab::download
