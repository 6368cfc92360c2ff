#pragma once
// What the window shows of the download run, and what the run's end does: the
// status bar's texts, 标签8 (the speed, 暂停), the once-a-second timer, a row's
// failure in the status bar, and at the run's end the notification, the box, the
// exit and the power-off. It reacts to the run's moves (RunMachine) and to the few
// reports the manager gives between them; it never changes the run.
//
// Window's thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "control/control_operations.h"
#include "download/download_rows.h"
#include "download/run_machine.h"
#include "download/system_actions.h"
#include "text/text.h"

namespace mvgrab::download {

class RunPresenter {
 public:
  RunPresenter(ControlOperations& controls, SystemActions& system, const DownloadRows& rows);

  // Called when a run completes with every row finished: the list on disk goes.
  void setListDoneAction(std::function<void()> action) { m_listDone = std::move(action); }
  // Without a list-done action, the list file at `path` is deleted at once.
  void setListFile(std::string path) { m_listFile = std::move(path); }
  // False: a run that ends with failed rows neither powers off nor exits
  // ([download] actWhenFailed).
  void setActWhenFailed(bool act) { m_actWhenFailed = act; }

  // The run moved (RunMachine's listener). Moving into an active phase (starting,
  // running) from another is where the run begins downloading (runBegan); moving
  // out of one is where it stops downloading, to `completing` (runEnded) or to
  // `idle` or `stopping` (a stop, the last row paused, every row removed).
  void moved(RunPhase from, RunPhase to, RunCause why);
  // The row's task failed for good (or the engine refused it), with the engine's reason.
  void rowFailed(int row, const Status& reason);
  // The row's file was got (finished or found already there), for the run's end.
  void fileGot(int row);
  // 时钟1: the speed of the last second and where the run is.
  void tick(std::int64_t receivedBytes, int currentRow);

 private:
  // The run became active: the timer ticks while it is.
  void runBegan();
  // 停止下载, or 暂停 of the last row the run had: the run is stopped, without its
  // completion (that is for rows that ended, not rows the user holds back).
  void runStopped(bool byPause);
  // No row is left: the run's end, with how many rows failed; the exit and the
  // power-off are decided here.
  void runEnded();

  ControlOperations& m_controls;
  SystemActions& m_system;
  const DownloadRows& m_rows;
  std::function<void()> m_listDone;
  std::string m_listFile;
  std::vector<Text> m_filesGotInRun;  // names of the files got since the last run ended
  bool m_actWhenFailed = true;
};

}  // namespace mvgrab::download
