#pragma once
// Runs the download list one row at a time as tasks of the download engine: the
// start and stop actions, resume, per-row pause, continue and retry, the engine's
// reports, the once-a-second progress tick, moving on to the next row and the
// completion actions. It alone owns the run's state, the rows (DownloadRows) and
// the engine's task.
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
#include "download/download_rows.h"
#include "download/download_settings.h"
#include "download/file_job.h"
#include "download/program_paths.h"
#include "download/run_state.h"
#include "download/server_proofs.h"
#include "download/state_file.h"
#include "download/system_actions.h"
#include "download/task_param.h"
#include "download/task_reports.h"
#include "engine/download.h"

namespace mvgrab::download {

namespace testing {
class DownloadFixture;
}

class DownloadManager : private TaskReportReceiver {
 public:
  // The manager's start-up: `taskParam` with its start-up values, `downloader` idle.
  DownloadManager(ControlOperations& controls, SystemActions& system, ProgramPaths paths);
  ~DownloadManager();  // cleanup()
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  // The manager's clean-up at program end: releases `downloader`, which stops a task
  // it still holds without keeping its state. Later engine reports are dropped.
  void cleanup();

  void startDownloading();  // 按钮5
  void stopDownloading();   // 按钮6
  // Stops the running task, without waiting for the disk, and keeps its state for
  // its row (and as the stopped task's).
  void stopCurrentTask();
  void progressTick();  // 时钟1

  // The user's download settings, used from the next task on (the running task
  // keeps what it was started with).
  void applySettings(const DownloadSettings& settings);

  // The rows of the download list, as data; only this manager changes them.
  const DownloadRows& rows() const { return m_rows; }
  // Appends a waiting row (a queue action, the restore).
  int addRow(const Text& title, const Text& address);
  // "移除" of the row at `row`, "全部移除" for -1: its task, running or stopped, is
  // dropped without keeping its state, and its partial file is deleted (through the
  // delete action, off the window's thread); a run whose task was dropped goes on
  // with the next row to try.
  void removeRow(int row);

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
  void setListDoneAction(std::function<void()> action) { m_listDone = std::move(action); }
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
  // the next start by row choice a resume.
  struct Restored {
    std::vector<ListEntry> rows;
    Bytes savedTaskState;
    std::map<Text, Bytes> keptStates;  // as the state file holds them
    std::vector<PausedRow> pausedRows;
  };
  void restore(Restored saved, const Clock& clock = steadyClock());
  // The window is created: no run is active, and its list shows the rows.
  void windowCreated() {
    m_run.isDownloading = 0;
    m_rows.show();
  }

  const RunState& run() const { return m_run; }
  bool taskRunning() const { return m_taskRunning; }

  const ProgramPaths& paths() const { return m_paths; }
  // The file the row's download was decided to go to in this session; empty before
  // its first start.
  std::string fileOfRow(int row) const { return m_rows.exists(row) ? m_rows[row].file : ""; }
  // The local file of a row with this title.
  std::string localPathOf(const Text& title) const;

 private:
  // Tests set the run's starting values and the engine's retry timings.
  friend class testing::DownloadFixture;

  void setCurrentRow(int row);
  void fillTaskParam(int connections);
  // The observer of the task about to start under m_generation.
  std::shared_ptr<engine::TaskObserver> reportsOfNewTask();
  enum class RowStart { started, finishedOnDisk, refused, nameTaken };
  // Starts the current row into the file decided for it: a resume from the row's
  // own state when there is one, else (or when the engine refuses it) a fresh task.
  // `refused` when the engine refused the address.
  RowStart startCurrentRow();
  // Starts the first row left to try from `row` on, as startNextRow does.
  void startRowOrNext(int row);
  // The file a row downloads to, decided at its first start and kept for the
  // session: its title's safe name, or, when a file has that name or another row
  // holds it (in this session or by a kept state of another address), the name
  // with ".flv" appended; empty when that is taken too. `state` receives the row's
  // own kept state for that file, if any.
  std::string targetOfRow(int row, Bytes* state);
  // The row's own kept state for `targetPath`, if any.
  Bytes stateFor(const std::string& targetPath, const Text& address) const;
  bool heldByAnotherRow(const std::string& targetPath, const Text& address, int row) const;
  // The row's partial file and its kept state go, unless `othersStay` and another
  // row names the file.
  void dropRowFiles(int row, bool othersStay);
  // Keeps `kept` as the state of the row writing `path`; as the stopped task's
  // too when `stopped`, and wherever that entry named the same file.
  void keepState(const std::string& path, KeptState kept, bool stopped);
  // The row writing `path` is done with its state (finished, removed, started afresh).
  void dropState(const std::string& path);
  // Deletes `path`'s partial file through the delete action.
  void deletePartialFile(const std::string& path);
  // The delete of `path`'s files asked for is done (on the window's thread).
  void filesDeleted(const std::string& path);
  bool deletePending(const std::string& path) const { return m_pendingDeletes.count(path) > 0; }
  // The row the run takes next: one asked for by "重试" while it waits, else the
  // first waiting row; -1 when none is left.
  int nextRowToTry();
  // Drops the task that belongs to `row` (-1: every row); true when it was running.
  bool forgetRowTask(int row);
  // After the row at `row` (-1: all) was deleted.
  void rowRemoved(int row, bool droppedRunningTask);
  void taskStarted();
  // Starts the first row left to try, marking rows the engine refuses as failed;
  // completes the run when none is left.
  void startNextRow();
  // After a task ended: the next row starts at once, unless the run was stopped
  // meanwhile or rows are being added.
  void moveOn();
  // The row's task failed for good (or the engine refused it): 失败, the reason,
  // and its state kept for a later start.
  void rowFailed(int row, const std::string& reason);
  // The current row is finished: its figures, and its state is dropped.
  void rowFinished(int row);
  void completeRun();
  // Rows from `from` on show the size and the bytes done that their kept states record.
  void showKeptFigures(int from);
  // The finished row's file name, for the run's end.
  void noteFileGot(int row);
  void writeFigures(int row);

  // The running task's reports, on the window's thread (TaskReports); a report of
  // an earlier task than the one of m_generation is dropped.
  void sizeKnown(std::uint64_t task, std::int64_t size) override;
  void bytesDone(std::uint64_t task, std::int64_t done) override;
  void fileRenamed(std::uint64_t task, const std::string& path) override;
  // The file that may already be the running row's, once the server's size is
  // known: its title's file when the row was sent to the clash name, or its own
  // file standing while the task writes the ".part" again; empty when none stands
  // there at that size. Whether it is, its bytes tell (proveAlreadyThere).
  std::string standingFile(std::int64_t size) const;
  // Compares the standing file with the server's off the window's thread; the
  // answer comes back to proofAnswered. A task that completes meanwhile waits for it.
  void proveAlreadyThere(const std::string& path, std::int64_t size);
  void proofAnswered(std::uint64_t task, Result<bool> same);
  // Lets its task go, deletes the copy begun (the row's own), and finishes the row
  // ("已存在") with the proven file as its file.
  void finishAsAlreadyThere(const std::string& proven, std::int64_t size);
  void taskFinished(std::uint64_t task, TaskEnd end) override;

  ControlOperations& m_controls;
  SystemActions& m_system;
  ProgramPaths m_paths;
  DownloadSettings m_settings;
  std::function<void()> m_rowsChanged;
  std::function<void()> m_listDone;
  DeleteFilesAction m_deleteFiles;
  // Files whose delete was asked for and is not done yet, with how many deletes
  // of each wait; a row that would write one of them waits (m_waitingForDelete).
  std::map<std::string, int> m_pendingDeletes;
  bool m_waitingForDelete = false;
  DownloadRows m_rows;
  int m_nextRow = -1;  // a failed row "重试" asked for, run before the others

  RunState m_run;
  TaskParam m_taskParam;
  std::unique_ptr<engine::Download> m_downloader;
  // The task the engine holds for the current row, and its number: a report of an
  // earlier task (posted before it ended) never counts for a later one.
  bool m_taskRunning = false;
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
  std::uint64_t m_generation = 0;
  int m_addingRows = 0;
  std::vector<Text> m_filesGotInRun;  // names of the files finished since the last run ended
  // 停止下载 was the last word on the run: queued rows wait for 开始下载.
  bool m_stoppedByUser = false;
  bool m_moveOnPending = false;  // a task ended while rows were being added
  // Reports posted to the window's thread reach the manager only while m_self
  // lives; the window's thread resets it at the clean-up.
  std::shared_ptr<TaskReportReceiver*> m_self;
};

}  // namespace mvgrab::download
