#pragma once
// Runs the download list one row at a time as tasks of the download engine: the
// start and stop actions, resume, the engine's callbacks, the once-a-second
// progress tick, moving on to the next row and the completion actions.

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "control/control_operations.h"
#include "download/system_actions.h"
#include "engine/task_param.h"

namespace mvgrab::download {

class DownloadManager {
 public:
  DownloadManager(ControlOperations& controls, SystemActions& system, std::string programFolder);
  ~DownloadManager();
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  // The download manager's clean-up: waits for the add-task thread, then
  // downloadManagerCleanUp().
  void cleanup();

  void startDownloading();  // 按钮5
  void stopDownloading();   // 按钮6
  // Stops the running task and keeps its state in `savedTaskState`.
  void stopCurrentTask();
  void resumeCurrentRow();
  void progressTick();  // 时钟1

  // The row at `row` is about to disappear from the download list (or all rows when
  // `row` is -1): the task that belongs to it, running or stopped, is dropped without
  // keeping its state. Returns true when a running task was stopped, so the run must
  // go on with another row.
  bool forgetRowTask(int row);
  // After rows were removed during a run: go on with the first unfinished row.
  void continueAfterRemoval();

  int onDownloadEvent(int code, std::uint64_t object, std::int64_t value, std::int64_t extra,
                      std::uint64_t task);
  int onDownloadLog(std::uint64_t connection, const std::string& dateTime,
                    const std::string& message, int level, std::uint64_t task);

  const std::string& programFolder() const { return m_programFolder; }
  // The local file of a row with this title.
  std::string localPathOf(const Text& title) const;

 private:
  void fillTaskParam(int connections);
  void startAddTaskThread();
  void addTaskThread(std::uint64_t generation);
  void joinAddTaskThread();
  void setCurrentRow(int row);
  void completeRun();

  ControlOperations& m_controls;
  SystemActions& m_system;
  std::string m_programFolder;

  // Starting and stopping tasks never race: every start or stop takes this lock and
  // moves the generation on, so an add-task thread whose start was overtaken by a
  // stop never hands its task to the engine.
  std::mutex m_taskMutex;
  std::uint64_t m_generation = 0;  // guarded by m_taskMutex
  // The start action also runs on a resolver thread (the batch-download action).
  std::mutex m_threadMutex;
  std::thread m_addTask;  // guarded by m_threadMutex
};

// The download manager's start-up: `taskParam` with its start-up values and
// `downloader` idle.
void downloadManagerStartUp();
// Releases the texts of `taskParam` and `downloader`, which stops a task it still
// holds without keeping its state.
void downloadManagerCleanUp();

// True when a download-list row counts as finished: its progress contains "100".
bool isFinishedRow(ControlOperations& controls, int row);
// The first unfinished row of the download list, or -1.
int firstUnfinishedRow(ControlOperations& controls);

}  // namespace mvgrab::download
