#pragma once
// The window's queue of downloads: which row runs next, the run's phase (RunMachine,
// whose listener, RunPresenter, shows each move), the rows' marks and the current
// row's FileRun, which does everything about that row's file. One row in turn:
//   开始下载 picks the row (startDownloading) and the run goes to `starting`, where
//   the row's FileRun decides its file and looks it up off the window's thread; its
//   task begun, the run is `running`; the FileRun's end comes to fileEnded, the one
//   place a row's end is handled (finished, already there, failed, stopped), and
//   the run goes on with the next row (moveOn), or to `completing`.
//   停止下载, 暂停 and 移除 stop or drop the FileRun and return at once.
//
// Everything here runs on the window's thread; the FileRun's answers are posted
// there.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "control/control_operations.h"
#include "download/download_rows.h"
#include "download/download_settings.h"
#include "download/file_run.h"
#include "download/kept_state_book.h"
#include "download/program_paths.h"
#include "download/run_machine.h"
#include "download/run_presenter.h"
#include "download/run_state.h"
#include "download/state_file.h"

namespace mvgrab::download {

class DiskErrands;
class SystemActions;

namespace testing {
class DownloadFixture;
}

class DownloadManager : private FileRunListener {
 public:
  // The manager's start-up: no run, no file run.
  DownloadManager(ControlOperations& controls, SystemActions& system, ProgramPaths paths);
  ~DownloadManager();  // cleanup()
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  // The manager's clean-up at program end: the current file run is let go without
  // keeping its state; later answers are dropped.
  void cleanup();

  void startDownloading();  // 按钮5
  void stopDownloading();   // 按钮6
  void progressTick();      // 时钟1
  // The window closes: the running task stops without waiting for the disk and
  // keeps its state for its row (and as the stopped task's); the run rests.
  void stopCurrentTask();

  // The user's download settings, used from the next file on.
  void applySettings(const DownloadSettings& settings);
  // The engine's task for the row's address and file, as the settings make it.
  engine::TaskDescription taskFor(const Text& address, const std::string& target,
                                  int connections) const;

  // The rows of the download list, as data; only this manager changes them.
  const DownloadRows& rows() const { return m_rows; }
  // Appends a waiting row (a queue action, the restore); `source` is the page and
  // quality the address was resolved from, so that it can be resolved again.
  int addRow(const Text& title, const Text& address, const resolver::FileSource& source = {}) {
    return m_rows.append(title, address, source.pageAddress, source.quality);
  }
  // "移除" of the row at `row`, "全部移除" for -1: its file run is dropped, and with
  // PartialFile::drop its partial file and record are deleted (off the window's
  // thread); with PartialFile::keep they stay, so that the same file queued again
  // goes on from them. A run that lost its row goes on with the next.
  void removeRow(int row, PartialFile partial = PartialFile::drop);

  // Per-row control of the selected row. "暂停": a running row's task stops as by
  // 停止 with its state kept, and the run goes on with the next row; a paused row
  // is skipped by the run, and stays paused however a task that was ending ends.
  // "继续": paused rows wait again, and a run starts when no task runs.
  // "重试": a failed row runs next.
  void pauseRow(int row);
  void continueRow(int row);
  void retryRow(int row);

  // Called when a row finished or failed, so the list on disk can follow at once.
  void setRowsChangedAction(std::function<void()> action) { m_rowsChanged = std::move(action); }
  // A row's file finished, or was proven there already: told on the window's thread
  // with the row and where the file stands (the archive of finished files keeps it).
  using FileGotAction =
      std::function<void(const DownloadRow&, const std::string& path, std::int64_t size)>;
  void setFileGotAction(FileGotAction action) { m_fileGot = std::move(action); }
  // Called when a run completes with every row finished: the list on disk goes
  // (without an action, the file is deleted at once).
  void setListDoneAction(std::function<void()> action) {
    m_presenter.setListDoneAction(std::move(action));
  }

  // While a queue action appends rows (letting window events run between them), a
  // row that ends does not move the run on; the move waits for the end.
  void beginAddingRows() { ++m_addingRows; }
  // Ends it; with rows added, a run starts when none is active.
  void endAddingRows(int added = 0);

  // What the files on disk are made of, taken on the window's thread. `capture`
  // takes the running task's state on the writer's thread.
  struct Snapshot {
    ListEntries rows;
    Bytes savedTaskState;
    std::map<std::string, KeptState> keptStates;  // by the row's file
    std::vector<PausedRow> pausedRows;            // positions among `rows`
    std::function<Result<Bytes>()> capture;       // empty when no task runs
    std::string capturedPath;                     // the running row's file
  };
  Snapshot snapshot() const;
  // What was saved, given back at start-up.
  struct Restored {
    std::vector<DownloadRow> rows;  // waiting, with what the list file keeps of them
    Bytes savedTaskState;
    std::map<Text, Bytes> keptStates;  // as the state file holds them
    std::vector<PausedRow> pausedRows;
  };
  void restore(Restored saved);
  // The window is created: its list shows the rows.
  void windowCreated() { m_rows.show(); }

  const RunMachine& machine() const { return m_machine; }
  bool runActive() const { return m_machine.active(); }
  bool taskRunning() const { return m_machine.taskRunning(); }
  const RunState& run() const { return m_run; }
  const ProgramPaths& paths() const { return m_paths; }
  std::string fileOfRow(int row) const { return m_rows.exists(row) ? m_rows[row].file : ""; }
  // The local file of a row with this title.
  std::string localPathOf(const Text& title) const;

 private:
  friend class testing::DownloadFixture;
  // How the current file run is being stopped, for its end.
  enum class Stopping { no, byStop, byPause, byClose };

  // The one change of the phase, the slot and the wait (RunMachine::go); a refused
  // move is logged as a fault of ours.
  bool go(RunPhase to, TaskSlot task, RunCause why, RunWait wait = RunWait::nothing);
  // The run goes to `starting` on `row` and its FileRun starts; no row (-1): the run
  // completes (or ends, when the list is empty).
  void startRow(int row, RunCause why);
  // Stops the current file run as `how`; false when its task is ending by itself.
  bool stopFile(Stopping how);
  // The current row's file run ended: the one place a row's end is handled.
  void ended(const FileOutcome& outcome) override;
  // The FileRun's reports between its start and its end.
  void began(const std::string& target, bool resumed, std::int64_t done,
             const std::string& refused) override;
  void figures(std::int64_t size, std::int64_t done) override;
  void renamed(const std::string& path) override;
  void renewing() override;
  void addressRenewed(const Text& address) override;
  // The row the run takes next: one asked for by "重试" while it waits, else the
  // first waiting row; -1 when none is left.
  int nextRowToTry();
  void rowsChanged() {
    if (m_rowsChanged) m_rowsChanged();
  }
  // After a row ended (or was dropped), or what the run waited for came: the next
  // row starts, unless the run was stopped meanwhile or still waits.
  void moveOn();
  void completeRun();
  // Drops the file run or the start that belongs to `row` (-1: every row) and, unless
  // `keepBytes`, the row's files; true when the run lost its current row that way.
  bool forgetRowTask(int row, bool keepBytes);
  // The row's partial file and its kept state go, unless `othersStay` and another
  // row names the file.
  void dropRowFiles(int row, bool othersStay, bool keepBytes);

  ControlOperations& m_controls;
  ProgramPaths m_paths;
  DownloadSettings m_settings;
  // What every task takes beyond the row's address and file and the settings: the
  // engine's defaults, but for what tests shorten.
  engine::TaskDescription m_taskDefaults;
  std::function<void()> m_rowsChanged;
  FileGotAction m_fileGot;
  DownloadRows m_rows;
  RunPresenter m_presenter;
  RunMachine m_machine;
  int m_nextRow = -1;  // a failed row "重试" asked for, run before the others
  RunState m_run;
  KeptStateBook m_kept;
  // The current row's file run, and the one that ended last (kept until the next
  // ends, since its end is told from inside it).
  std::unique_ptr<FileRun> m_file;
  std::unique_ptr<FileRun> m_endedFile;
  Stopping m_stopping = Stopping::no;
  std::uint64_t m_generation = 0;  // the last task's number; each task takes the next
  int m_addingRows = 0;
  // 停止下载 was the last word on the run: queued rows wait for 开始下载.
  bool m_stoppedByUser = false;
  RenewalBudget m_renewalBudget;
  std::set<Text> m_renewedAddresses;  // addresses a renewal gave
  Resolve m_resolve = resolverRenewal();
  // The one disk worker of every row's file (lookups, records, deletes, releases),
  // in order. Last: its thread ends (running what was asked) before the rest goes.
  std::unique_ptr<DiskErrands> m_disk;
};

}  // namespace mvgrab::download
