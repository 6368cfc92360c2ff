#pragma once
// Runs the download list one row at a time as tasks of the download engine. One
// row's download, in order (each step a move of the run, RunMachine):
//   开始下载 picks the row (startDownloading), and the run goes to `starting`: the
//   row's file is decided and its record looked up off the window's thread
//   (startRow → lookUpRowStart on DiskErrands); the answer (rowLookedUp) finishes
//   the row when its file is complete on disk, fails it on a name clash, or begins
//   or resumes its task: `running`. The engine's reports (TaskReports) give its
//   size, bytes and end (sizeKnown, bytesDone, taskFinished); a file that stood
//   under the title's name is compared with the server's meanwhile (proofs). At the
//   task's end the row is finished or failed (rowEnded) and the run goes on with the
//   next row (moveOn), or to `completing` when none is left.
//   停止下载, 暂停 and 移除 stop or drop the task, or the lookup, at any point.
// What the window shows of it lives in RunPresenter, the file in FileJob.
//
// Everything here runs on the window's thread. The engine reports on its own
// threads through TaskReports, which only posts them to the window's thread,
// where each is applied to the run's state if it still concerns the running task.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "control/control_operations.h"
#include "download/address_renewal.h"
#include "download/disk_errands.h"
#include "download/download_rows.h"
#include "download/download_settings.h"
#include "download/file_job.h"
#include "download/program_paths.h"
#include "download/row_start.h"
#include "download/run_machine.h"
#include "download/run_presenter.h"
#include "download/run_state.h"
#include "download/server_proofs.h"
#include "download/state_file.h"
#include "download/system_actions.h"
#include "download/task_reports.h"
#include "engine/download.h"
#include "engine/task_description.h"

namespace mvgrab::download {

namespace testing {
class DownloadFixture;
}

class DownloadManager : private TaskReportReceiver {
 public:
  // The manager's start-up: no run, the engine idle.
  DownloadManager(ControlOperations& controls, SystemActions& system, ProgramPaths paths);
  ~DownloadManager();  // cleanup()
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  // The manager's clean-up at program end: releases the engine, which stops a task
  // it still holds without keeping its state. Later engine reports are dropped.
  void cleanup();

  void startDownloading();  // 按钮5
  void stopDownloading();   // 按钮6
  void progressTick();      // 时钟1
  // The window closes: the running task stops without waiting for the disk and
  // keeps its state for its row (and as the stopped task's); the run rests.
  void stopCurrentTask();

  // The user's download settings, used from the next task on (the running task
  // keeps what it was started with).
  void applySettings(const DownloadSettings& settings);
  // The engine's task for the row's address and file, as the settings make it.
  engine::TaskDescription taskFor(const Text& address, const std::string& target,
                                  int connections) const;

  // The rows of the download list, as data; only this manager changes them.
  const DownloadRows& rows() const { return m_rows; }
  // Appends a waiting row (a queue action, the restore); `source` is the page and
  // quality the address was resolved from, so that it can be resolved again.
  int addRow(const Text& title, const Text& address, const resolver::FileSource& source = {});
  // "移除" of the row at `row`, "全部移除" for -1: its task, running or stopped, is
  // dropped, and a run whose task was dropped goes on with the next row to try.
  // With PartialFile::drop its state goes and its partial file is deleted (through
  // the delete action, off the window's thread); with PartialFile::keep a running
  // task stops as by 暂停 and the ".part", its record and its state stay, so that
  // the same file queued again goes on from them.
  void removeRow(int row, PartialFile partial = PartialFile::drop);

  // Per-row control of the selected row. "暂停": a running row's task stops as by
  // 停止 (without waiting for the disk) with its state kept for that row, and the
  // run goes on with the next row; a paused row is skipped by the run.
  // "继续": paused rows wait again, and a run starts when no task runs.
  // "重试": a failed row runs next.
  void pauseRow(int row);
  void continueRow(int row);
  void retryRow(int row);

  // Called when a row finished or failed, so the list on disk can follow at once.
  void setRowsChangedAction(std::function<void()> action) { m_rowsChanged = std::move(action); }
  // Called when a run completes with every row finished: the list on disk goes
  // (without an action, the file is deleted at once).
  void setListDoneAction(std::function<void()> action) {
    m_presenter.setListDoneAction(std::move(action));
  }
  // Deletes a removed row's files away from the window's thread and calls `done`
  // (on any thread) once they are gone; without an action they are deleted at once.
  // A row that would start writing such a file waits until then.
  using DeleteFilesAction =
      std::function<void(std::vector<std::string> files, std::function<void()> done)>;
  void setDeleteFilesAction(DeleteFilesAction action) { m_deleteFiles = std::move(action); }

  // While a queue action appends rows (letting window events run between them),
  // a task that ends does not move the run on: the rows being added must not be
  // missed, nor the completion run before them. The move waits for the end.
  void beginAddingRows() { ++m_addingRows; }
  // Ends it; with rows added, a run starts when none is active.
  void endAddingRows(int added = 0);

  // What the files on disk are made of, taken on the window's thread. `capture`
  // takes the running task's state on the writer's thread; it may be called until
  // the manager's clean-up.
  struct Snapshot {
    ListEntries rows;
    Bytes savedTaskState;
    std::map<std::string, KeptState> keptStates;  // by the row's file
    std::vector<PausedRow> pausedRows;            // positions among `rows`
    std::function<Result<Bytes>()> capture;       // empty when no task runs
    std::string capturedPath;                     // the running row's file
  };
  Snapshot snapshot() const;
  // What was saved, given back at start-up: the rows, the paused ones paused, and
  // each row's kept state for its next start.
  struct Restored {
    std::vector<DownloadRow> rows;  // waiting, with what the list file keeps of them
    Bytes savedTaskState;
    std::map<Text, Bytes> keptStates;  // as the state file holds them
    std::vector<PausedRow> pausedRows;
  };
  void restore(Restored saved);
  // The window is created: its list shows the rows.
  void windowCreated() { m_rows.show(); }

  // Where the run is: its phase and the task it holds.
  const RunMachine& machine() const { return m_machine; }
  bool runActive() const { return m_machine.active(); }
  bool taskRunning() const { return m_machine.taskRunning(); }
  const RunState& run() const { return m_run; }

  const ProgramPaths& paths() const { return m_paths; }
  // The file the row's download was decided to go to in this session; empty before
  // its first start.
  std::string fileOfRow(int row) const { return m_rows.exists(row) ? m_rows[row].file : ""; }
  // The local file of a row with this title.
  std::string localPathOf(const Text& title) const;

 private:
  // Tests shorten the engine's retry timings and look at the engine.
  friend class testing::DownloadFixture;

  // --- the run's moves ---
  // The one place the phase and the task slot change (RunMachine::go).
  void go(RunPhase to, TaskSlot task, RunCause why);
  // The run's task slot as it stays when the run moves without touching the task.
  TaskSlot slot() const { return m_machine.task(); }

  // --- one row's start ---
  // The run goes to `starting` on `row`: its file is looked up off the window's
  // thread, and rowLookedUp goes on. No row (-1): the run completes (or ends, when
  // the list is empty).
  void startRow(int row, RunCause why);
  // The lookup's answer for the lookup numbered `lookup`; a later action (a stop,
  // a removal, a pause, another start) made it stale, and it is dropped.
  void rowLookedUp(std::uint64_t lookup, RowStartFound found);
  // Begins or resumes the current row's task into `found.target`.
  void beginTask(const RowStartFound& found);
  // The start of the row being looked up is dropped (a stop, its removal, its pause).
  void dropLookup();
  // The row the run takes next: one asked for by "重试" while it waits, else the
  // first waiting row; -1 when none is left.
  int nextRowToTry();
  // After a row ended (or was dropped), or what the run waited for came: the next
  // row starts, unless the run was stopped meanwhile or still waits for something
  // (RunMachine::waiting; while rows are being added it waits for their end).
  void moveOn();
  void completeRun();

  // --- the running task ---
  // The running task's reports, on the window's thread (TaskReports); a report of
  // an earlier task than the slot's is dropped.
  bool isCurrent(std::uint64_t task) const {
    return m_machine.taskRunning() && m_machine.task().generation == task;
  }
  void sizeKnown(std::uint64_t task, std::int64_t size) override;
  void bytesDone(std::uint64_t task, std::int64_t done) override;
  void fileRenamed(std::uint64_t task, const std::string& path) override;
  void taskFinished(std::uint64_t task, TaskEnd end) override;
  // The window closes while the task ends by itself (it refused the stop): waits for
  // its end, and a completed task's row is finished as taskFinished would.
  void takeEndAtClose();
  // The row's task completed: its record goes, and the row is finished.
  void completeRow(int row, std::int64_t bytesDone);
  // A failed task's end applied to its row: 失败, with its state kept. The one
  // place a task's failure is handled; a task begun anew for the same row (a
  // renewed address) would move running → running under the next generation.
  void taskFailed(int row, TaskEnd end);
  // The row's task failed: when its address expired, its page is resolved again
  // off the window's thread (addressRenewed takes the answer) and the run waits
  // for it; false when not.
  bool renewAddress(int row, const Status& reason);
  // The row that failed with `expired` goes on with the address its page gave now,
  // or fails with both causes.
  void addressRenewed(const Text& expired, const Status& reason, const Result<Text>& renewed);
  // The observer of the task about to start under `generation`.
  std::shared_ptr<engine::TaskObserver> reportsOf(std::uint64_t generation);
  // Stops the running task without waiting for the disk and keeps its state for
  // its row (as the stopped task's too when `asStopped`); false when the task is
  // ending by itself and refused the stop.
  bool haltTask(bool asStopped);
  // Lets the running task go without keeping its state; later reports are dropped.
  void releaseTask();

  // The file that may already be the running row's, once the server's size is
  // known: its title's file when one stood there at the row's start and no other
  // row of another address went to it. Whether it is, its bytes tell.
  std::string standingFile() const;
  // Compares the standing file with the server's off the window's thread (a file of
  // another size is answered at once); the answer comes back to proofAnswered. A
  // task that completes meanwhile waits for it.
  void proveAlreadyThere(const std::string& path, std::int64_t size);
  void proofAnswered(std::uint64_t task, Result<bool> same);
  // The task's proof is no longer wanted (the task was stopped, let go of or
  // ended): it asks the server nothing more, and its answer is dropped.
  void dropProof();
  // Lets its task go, deletes the copy begun (the row's own) off the window's
  // thread, and finishes the row ("已存在") with the proven file as its file.
  void finishAsAlreadyThere(const std::string& proven, std::int64_t size);

  // --- the rows ---
  void setCurrentRow(int row);
  // The row failed for good (or the engine refused it): 失败 and the reason.
  void rowFailed(int row, const Status& reason);
  // The current row is finished: its figures, and its state is dropped.
  void rowFinished(int row);
  void rowsChanged() {
    if (m_rowsChanged) m_rowsChanged();
  }
  // Rows from `from` on show the size and the bytes done that their kept states record.
  void showKeptFigures(int from);
  void writeFigures(int row);
  // After the row at `row` (-1: all) was deleted.
  void rowRemoved(int row, bool droppedCurrent);
  // Drops the task or the start that belongs to `row` (-1: every row); true when the
  // run lost its current row that way.
  bool forgetRowTask(int row, PartialFile partial);

  // --- kept states and files ---
  // The row's own kept state for `targetPath`, if any.
  Bytes stateFor(const std::string& targetPath, const Text& address) const;
  bool heldByAnotherRow(const std::string& targetPath, const Text& address, int row) const;
  // What the lookup of the row's start needs of the run's state.
  RowStartAsk askFor(int row) const;
  // The row's partial file and its kept state go, unless `othersStay` and another
  // row names the file.
  void dropRowFiles(int row, bool othersStay);
  // Keeps `kept` as the state of the row writing `path`; as the stopped task's
  // too when `stopped`, and wherever that entry named the same file.
  void keepState(const std::string& path, KeptState kept, bool stopped);
  // The row writing `path` is done with its state (finished, removed, started afresh).
  void dropState(const std::string& path);
  // Deletes `path`'s partial file and record through the delete action.
  void deletePartialFile(const std::string& path);
  // Deletes `files` through the delete action, then `done` on the window's thread.
  void deleteFiles(std::vector<std::string> files, std::function<void()> done = {});
  // The delete of `path`'s files asked for is done (on the window's thread).
  void filesDeleted(const std::string& path);
  bool deletePending(const std::string& path) const { return m_pendingDeletes.count(path) > 0; }

  ControlOperations& m_controls;
  ProgramPaths m_paths;
  DownloadSettings m_settings;
  // What every task takes beyond the row's address and file and the settings: the
  // engine's defaults (engine::TaskDescription), but for what tests shorten.
  engine::TaskDescription m_taskDefaults;
  std::function<void()> m_rowsChanged;
  DeleteFilesAction m_deleteFiles;
  // Files whose delete was asked for and is not done yet, with how many deletes
  // of each wait; a row that would write one of them waits (RunWait::fileDelete).
  std::map<std::string, int> m_pendingDeletes;
  DownloadRows m_rows;
  RunPresenter m_presenter;
  RunMachine m_machine;
  int m_nextRow = -1;  // a failed row "重试" asked for, run before the others

  RunState m_run;
  std::unique_ptr<engine::Download> m_downloader;
  // The file's run of the current row: its path, record and state kept beside it.
  std::shared_ptr<const FileJob> m_job;
  // A proof running for the task of `task`; `heldEnd` is that task's completion,
  // held back until the proof has answered (the task counts as running until then).
  struct PendingProof {
    std::uint64_t task = 0;
    std::string path;
    std::int64_t size = 0;
    std::optional<TaskEnd> heldEnd;
  };
  std::optional<PendingProof> m_proof;
  bool m_fileStoodAtTitle = false;  // a file stood under the row's title name at its start
  ServerProofs m_proofs;
  // The last task's number; each task takes the next.
  std::uint64_t m_generation = 0;
  // The last row-start lookup's number; the run waits for its answer
  // (RunWait::rowLookup).
  std::uint64_t m_lookup = 0;
  int m_addingRows = 0;
  // 停止下载 was the last word on the run: queued rows wait for 开始下载.
  bool m_stoppedByUser = false;
  // Reports posted to the window's thread reach the manager only while m_self
  // lives; the window's thread resets it at the clean-up.
  std::shared_ptr<TaskReportReceiver*> m_self;
  RowRenewal m_renewal;   // expired addresses resolved again
  DiskErrands m_errands;  // last: its thread ends before the rest goes
};

}  // namespace mvgrab::download
