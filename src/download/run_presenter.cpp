#include "download/run_presenter.h"

#include <unistd.h>

#include <utility>

#include "download/failure_texts.h"
#include "download/kept_states.h"
#include "download/progress_texts.h"
#include "download/run_end_choice.h"
#include "download/run_end_texts.h"
#include "log/program_log.h"
#include "text/encoding.h"

namespace mvgrab::download {
namespace {
constexpr int kTickMs = 1000;
}  // namespace

RunPresenter::RunPresenter(ControlOperations& controls, SystemActions& system,
                           const DownloadRows& rows)
    : m_controls(controls), m_system(system), m_rows(rows) {}

void RunPresenter::moved(RunPhase from, RunPhase to, RunCause why) {
  const bool wasActive = from == RunPhase::starting || from == RunPhase::running;
  const bool isActive = to == RunPhase::starting || to == RunPhase::running;
  // The computer stays awake exactly while the run is active.
  if (wasActive != isActive) m_system.runDownloading(isActive);
  if (!wasActive && isActive) runBegan();
  if (to == RunPhase::completing) {
    runEnded();
    return;
  }
  switch (why) {
    case RunCause::stop:
      runStopped(false);
      break;
    case RunCause::lastPaused:
      runStopped(true);
      break;
    case RunCause::pause:
      // The paused row's speed is no longer the run's.
      if (to == RunPhase::starting) m_controls.setCaption(Control::标签8, {});
      break;
    default:
      // A run whose rows were all removed says so at its next tick.
      break;
  }
}

void RunPresenter::runBegan() { m_controls.setTimerPeriod(kTickMs); }

void RunPresenter::runStopped(bool byPause) {
  m_controls.setCaption(Control::标签8, byPause ? Text() : text::cp936("暂停"));
  m_controls.setTimerPeriod(0);
  m_controls.setStatusText(text::cp936("下载已停止"));
}

void RunPresenter::rowFailed(int row, const Status& reason) {
  m_controls.setStatusText(text::cp936("第") + std::to_string(row + 1) +
                           text::cp936("个项目下载失败"));
  m_controls.setStatusToolTip(text::cp936("下载失败：") + failureText(reason));
  if (log::enabled()) {
    log::write("download",
               "row " + std::to_string(row + 1) + " (" +
                   text::cp936ToUtf8(m_rows.exists(row) ? m_rows[row].address : Text()) +
                   ") failed: " + reason.reason());
  }
}

void RunPresenter::fileGot(int row) {
  const std::string& file = m_rows[row].file;
  m_filesGotInRun.push_back(file.empty() ? m_rows[row].title + ".flv"
                                         : text::utf8ToCp936(fileNameOf(file)));
}

void RunPresenter::tick(std::int64_t receivedBytes, int currentRow) {
  m_controls.setCaption(Control::标签8, speedText(receivedBytes));
  const int n = m_rows.count();
  m_controls.setProgressStatusText(text::cp936("正在下载第") + std::to_string(currentRow + 1) +
                                   text::cp936("个项目,共") + std::to_string(n) +
                                   text::cp936("个项目"));
  if (n == 0) {
    m_controls.setStatusText(text::cp936("下载项目不存在！"));
    m_controls.setTimerPeriod(0);
    m_controls.setCaption(Control::标签8, {});
  }
}

void RunPresenter::runEnded() {
  m_controls.setTimerPeriod(0);
  // The run is over: no speed is left to show.
  m_controls.setCaption(Control::标签8, {});
  const int n = m_rows.count();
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
    } else if (!m_listFile.empty()) {
      ::unlink(m_listFile.c_str());
    }
  }
  m_system.notifyRunCompleted(summary, body);
  const bool powerOffTicked = m_controls.isChecked(Control::选择框1) != 0;
  const bool exitTicked = m_controls.isChecked(Control::选择框2) != 0;
  const RunEndChoice choice = runEndChoice(powerOffTicked, exitTicked, failed, m_actWhenFailed);
  if (choice.heldBack) boxText += "\n" + heldBackText(powerOffTicked, exitTicked);
  const bool exitAfter = choice.exit;
  if (choice.powerOff) {
    switch (m_system.shutDown(failed == 0 ? Text() : status)) {
      case PowerOffAnswer::requested:
        m_system.endProgram();
        return;
      case PowerOffAnswer::cancelled:
        // The user stays at the screen, told the power-off was called off; the
        // exit still follows its box.
        m_controls.setStatusText(status + text::cp936(failed == 0 ? "已取消关机" : "，已取消关机"));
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

}  // namespace mvgrab::download
