#pragma once
// Runs the download list one row at a time as tasks of the download engine: the
// start and stop actions, resume, the engine's callbacks, the once-a-second
// progress tick, moving on to the next row and the completion actions.
//
// Everything here runs on the window's thread. The engine calls back on its own
// threads; those callbacks only post what they report to the window's thread,
// where it is applied to the run's state if it still concerns the running task.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "control/control_operations.h"
#include "download/download_settings.h"
#include "download/program_paths.h"
#include "download/run_state.h"
#include "download/system_actions.h"
#include "download/task_param.h"
#include "engine/download.h"

namespace mvgrab::download {

class DownloadManager {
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
  // Stops the running task and keeps its state in `savedTaskState`.
  void stopCurrentTask();
  void progressTick();  // 时钟1

  // The user's download settings, used from the next task on (the running task
  // keeps what it was started with).
  void applySettings(const DownloadSettings& settings);
  const DownloadSettings& settings() const { return m_settings; }

  // The row at `row` is about to disappear from the download list (all rows when
  // `row` is -1): the task that belongs to it, running or stopped, is dropped
  // without keeping its state. Returns true when a running task was dropped.
  bool forgetRowTask(int row);
  // After the row at `row` (-1: all) was deleted: a run whose task was dropped goes
  // on with the next row to try; a running task of a row below keeps its row.
  void rowRemoved(int row, bool droppedRunningTask);

  // Called when a row finished or failed, so the list on disk can follow at once.
  void setRowsChangedAction(std::function<void()> action) { m_rowsChanged = std::move(action); }
  // Called when a run completes with every row finished: the list on disk goes
  // (without an action, the file is deleted at once).
  void setListDoneAction(std::function<void()> action) { m_listDone = std::move(action); }

  // While a queue action appends rows (letting window events run between them),
  // a task that ends does not move the run on: the rows being added must not be
  // missed, nor the completion run before them. The move waits for the end.
  void beginAddingRows() { ++m_addingRows; }
  void endAddingRows();

  RunState& run() { return m_run; }
  const RunState& run() const { return m_run; }
  TaskParam& taskParam() { return m_taskParam; }
  engine::Download& downloader() { return *m_downloader; }
  bool taskRunning() const { return m_taskRunning; }
  // The task of the last stop, whose state (run().savedTaskState after the stop)
  // is made durable on the thread that writes it down; null before any stop.
  const engine::StoppedTask* stoppedTask() const {
    return m_stoppedTask ? &*m_stoppedTask : nullptr;
  }

  const ProgramPaths& paths() const { return m_paths; }
  // The file the row's download was decided to go to in this session; empty before
  // its first start.
  std::string fileOfRow(int row) const {
    return row >= 0 && row < static_cast<int>(m_rowTargets.size()) ? m_rowTargets[row] : "";
  }
  // The local file of a row with this title.
  std::string localPathOf(const Text& title) const;

  // The callbacks of the task of `generation`, raised by its TaskParam observer.
  int onDownloadEvent(std::uint64_t generation, int code, std::int64_t value, std::int64_t extra);
  int onDownloadLog(std::uint64_t connection, const std::string& dateTime,
                    const std::string& message, int level, std::uint64_t task);

 private:
  void setCurrentRow(int row);
  void fillTaskParam(int connections);
  enum class RowStart { started, finishedOnDisk, refused, nameTaken };
  // Starts the current row into the file decided for it: a resume from the row's
  // own state when there is one, else (or when the engine refuses it) a fresh task.
  // A row whose file is complete on disk is finished without a task; `refused`
  // when the engine refused the address.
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
  // The list's row count now, with a decided-target slot for every row.
  int syncRows();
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
  void writeFigures(int row);

  // Applied on the window's thread.
  void sizeKnown(std::uint64_t generation, std::int64_t size);
  void bytesWritten(std::uint64_t generation);
  void taskEnded(std::uint64_t generation, std::int64_t done, int outcome);
  // Runs `work` on the window's thread while this manager lives.
  template <typename Work>
  void postToWindow(Work work);

  ControlOperations& m_controls;
  SystemActions& m_system;
  ProgramPaths m_paths;
  DownloadSettings m_settings;
  std::function<void()> m_rowsChanged;
  std::function<void()> m_listDone;
  // Per row of the download list, in its order: the file decided at its first
  // start in this session (empty before).
  std::vector<std::string> m_rowTargets;

  RunState m_run;
  TaskParam m_taskParam;
  std::unique_ptr<engine::Download> m_downloader;
  // The task the engine holds for the current row, and its number: a report of an
  // earlier task (posted before it ended) never counts for a later one.
  bool m_taskRunning = false;
  std::optional<engine::StoppedTask> m_stoppedTask;
  std::uint64_t m_generation = 0;
  int m_addingRows = 0;
  bool m_rowsMayHaveFailed = true;  // set when a row fails, cleared when a start resets them
  bool m_moveOnPending = false;     // a task ended while rows were being added
  // Reports posted to the window's thread run only while m_self lives; engine
  // threads copy the weak pointer, which never changes, never m_self itself, which
  // the window's thread resets at the clean-up.
  std::shared_ptr<DownloadManager*> m_self;
  const std::weak_ptr<DownloadManager*> m_weakSelf;

  // The newest byte count the engine reported, handed from its thread to the
  // window's thread; one post at a time carries it.
  std::mutex m_progressMutex;
  std::uint64_t m_progressGeneration = 0;  // guarded by m_progressMutex
  std::int64_t m_progressDone = 0;         // guarded by m_progressMutex
  bool m_progressPosted = false;           // guarded by m_progressMutex
};

// The progress text of a row whose task failed for good; it has no "100" in it, so
// the row stays unfinished and is saved.
Text failedRowText();
// True when a download-list row counts as finished: its progress contains "100".
bool isFinishedRow(ControlOperations& controls, int row);
// True when the row's task failed in this run.
bool isFailedRow(ControlOperations& controls, int row);
// The first unfinished row of the download list, or -1.
int firstUnfinishedRow(ControlOperations& controls);

}  // namespace mvgrab::download
