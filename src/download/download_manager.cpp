#include "download/download_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "app/globals.h"
#include "download/local_path.h"
#include "download/progress_texts.h"
#include "engine/download.h"
#include "text/encoding.h"

namespace mvgrab::download {
namespace {

constexpr int kTickMs = 1000;
const Control kList = Control::超级列表框3;

Globals& g() { return globals(); }

engine::TaskParam startupTaskParam() {
  engine::TaskParam p;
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

}  // namespace

bool isFinishedRow(ControlOperations& controls, int row) {
  return text::contains(controls.cell(kList, row, 3), "100");
}

int firstUnfinishedRow(ControlOperations& controls) {
  int n = controls.itemCount(kList);
  for (int row = 0; row < n; ++row) {
    if (!isFinishedRow(controls, row)) return row;
  }
  return -1;
}

DownloadManager::DownloadManager(ControlOperations& controls, SystemActions& system,
                                 std::string programFolder)
    : m_controls(controls), m_system(system), m_programFolder(std::move(programFolder)) {}

DownloadManager::~DownloadManager() { joinAddTaskThread(); }

void DownloadManager::joinAddTaskThread() {
  std::lock_guard lock(m_threadMutex);
  if (m_addTask.joinable()) m_addTask.join();
}

void downloadManagerStartUp() {
  g().taskParam.set(startupTaskParam());
  g().downloader = std::make_unique<engine::Download>();
}

void downloadManagerCleanUp() {
  g().taskParam.set(engine::TaskParam{});
  if (g().downloader) g().downloader->release();
  g().downloader.reset();
}

void DownloadManager::cleanup() {
  joinAddTaskThread();
  std::lock_guard lock(m_taskMutex);
  ++m_generation;
  downloadManagerCleanUp();
}

std::string DownloadManager::localPathOf(const Text& title) const {
  return localPathOfTitle(m_programFolder, title);
}

void DownloadManager::setCurrentRow(int row) {
  g().currentRow = row;
  g().currentUrl.set(m_controls.cell(kList, row, 1));
  g().currentLocalPath.set(localPathOf(m_controls.cell(kList, row, 0)));
}

void DownloadManager::fillTaskParam(int connections) {
  Text url = g().currentUrl.get();
  std::string path = g().currentLocalPath.get();
  g().taskParam.with([&](engine::TaskParam& p) {
    p.taskKind = 4096;
    p.sourceUrl = url;
    p.targetPath = path;
    p.onEvent = [this](int code, std::uint64_t object, std::int64_t value, std::int64_t extra,
                       std::uint64_t task) {
      return onDownloadEvent(code, object, value, extra, task);
    };
    p.onLog = [this](std::uint64_t connection, const std::string& dateTime,
                     const std::string& message, int level, std::uint64_t task) {
      return onDownloadLog(connection, dateTime, message, level, task);
    };
    p.connections = connections;
  });
}

void DownloadManager::startDownloading() {
  std::string mv = m_programFolder + "/mv";
  struct stat st {};
  if (::stat(mv.c_str(), &st) != 0) ::mkdir(mv.c_str(), 0755);

  int n = m_controls.itemCount(kList);
  if (n == 0) return;
  g().isDownloading = 1;
  // After a completed run the current row lies past the last one and names no file;
  // a start then chooses the first unfinished row (rows may have been added since)
  // rather than resuming nothing and showing 0% forever.
  if (g().taskThread != 0 && !g().currentUrl.get().empty()) {
    resumeCurrentRow();
  } else {
    int row = firstUnfinishedRow(m_controls);
    if (row >= 0) {
      setCurrentRow(row);
      if (g().resumePending == 1) {
        resumeCurrentRow();
      } else {
        startAddTaskThread();
      }
    }
  }
  m_controls.setTimerPeriod(kTickMs);
}

void DownloadManager::resumeCurrentRow() {
  std::lock_guard lock(m_taskMutex);
  ++m_generation;
  // The row's figures come only from its own task.
  g().totalBytes = 0;
  g().doneBytes = 0;
  fillTaskParam(2);
  engine::TaskParam param = g().taskParam.get();
  if (g().downloader->resumeFromState(param, g().savedTaskState.get())) return;
  // A refused resume (no, damaged or foreign state, file gone) starts the row afresh
  // rather than leaving it without progress forever.
  fillTaskParam(1);
  g().downloader->beginTask(g().taskParam.get());
}

void DownloadManager::startAddTaskThread() {
  std::uint64_t generation;
  {
    std::lock_guard lock(m_taskMutex);
    generation = ++m_generation;
    g().totalBytes = 0;
    g().doneBytes = 0;
  }
  std::lock_guard lock(m_threadMutex);
  if (m_addTask.joinable()) m_addTask.join();
  m_addTask = std::thread([this, generation] { addTaskThread(generation); });
  g().taskThread = std::hash<std::thread::id>{}(m_addTask.get_id()) | 1;
}

void DownloadManager::addTaskThread(std::uint64_t generation) {
  std::lock_guard lock(m_taskMutex);
  if (generation != m_generation) return;  // a stop came first
  g().totalBytes = 0;
  g().doneBytes = 0;
  fillTaskParam(1);
  g().downloader->beginTask(g().taskParam.get());
}

void DownloadManager::stopCurrentTask() {
  std::lock_guard lock(m_taskMutex);
  ++m_generation;
  Bytes state;
  if (g().downloader && g().downloader->haltTask(state, 2)) g().savedTaskState.set(std::move(state));
}

void DownloadManager::stopDownloading() {
  m_controls.setCaption(Control::标签8, text::cp936("暂停"));
  g().resumePending = 1;
  m_controls.setTimerPeriod(0);
  g().isDownloading = 0;
  stopCurrentTask();
  m_controls.setStatusText(text::cp936("下载已停止"));
}

bool DownloadManager::forgetRowTask(int row) {
  bool running = g().isDownloading == 1;
  if (!running && g().taskThread == 0) return false;  // no task has been started for any row
  if (row != -1 && row != g().currentRow) return false;
  std::lock_guard lock(m_taskMutex);
  ++m_generation;
  if (g().downloader) g().downloader->release();
  g().totalBytes = 0;
  g().doneBytes = 0;
  // The row is gone: no later start may go on with its address, file or state; with
  // no current address the next start chooses the first unfinished row again.
  g().currentUrl.set({});
  g().currentLocalPath.set({});
  g().savedTaskState.set({});
  return running;
}

void DownloadManager::continueAfterRemoval() {
  int row = firstUnfinishedRow(m_controls);
  if (row >= 0) {
    setCurrentRow(row);
    startAddTaskThread();
    m_controls.setTimerPeriod(kTickMs);
  } else if (m_controls.itemCount(kList) > 0) {
    m_controls.setTimerPeriod(0);
    g().currentRow = m_controls.itemCount(kList);
    completeRun();
  }
  // An empty list is left to the tick, which reports it and stops.
}

int DownloadManager::onDownloadEvent(int code, std::uint64_t, std::int64_t value, std::int64_t,
                                     std::uint64_t) {
  switch (code) {
    case engine::sizeKnown:
      g().totalBytes = value;
      return 0;
    case engine::blockReceived:
      g().doneBytes = g().downloader->bytesDone();
      return 0;
    case engine::nameClash: {
      std::string path = g().downloader->currentTargetPath();
      std::string name = path.substr(path.find_last_of('/') + 1);
      g().downloader->renameTarget(name + ".flv");
      return engine::renamed;
    }
    default:
      return 0;
  }
}

int DownloadManager::onDownloadLog(std::uint64_t, const std::string&, const std::string&, int,
                                   std::uint64_t) {
  return 0;
}

void DownloadManager::progressTick() {
  m_controls.setCaption(Control::标签8, speedText(g().downloader->takeReceivedBytes()));
  Text percent = percentText(g().doneBytes, g().totalBytes);
  int n = m_controls.itemCount(kList);
  Text size = sizeText(g().totalBytes);
  int row = g().currentRow;
  if (row >= 0 && row < n) {
    m_controls.setCell(kList, row, 2, size);
    m_controls.setCell(kList, row, 3, percent);
  }
  m_controls.setStatusText(text::cp936("正在下载第") + std::to_string(row + 1) +
                           text::cp936("个项目,共") + std::to_string(n) + text::cp936("个项目"));
  if (n == 0) {
    m_controls.setStatusText(text::cp936("下载项目不存在！"));
    m_controls.setTimerPeriod(0);
  }
  if (!text::contains(percent, "100")) return;

  m_controls.setTimerPeriod(0);
  g().currentRow = row + 1;
  setCurrentRow(row + 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (row + 1 < n) {
    startAddTaskThread();
    m_controls.setTimerPeriod(kTickMs);
  } else {
    completeRun();
  }
}

void DownloadManager::completeRun() {
  m_controls.setStatusText(text::cp936("下载项目已完成！"));
  ::unlink((m_programFolder + "/data/download.dat").c_str());
  if (m_controls.isChecked(Control::选择框1)) {
    m_system.shutDown();
    m_system.endProgram();
  } else if (m_controls.isChecked(Control::选择框2)) {
    m_system.endProgram();
  } else {
    m_controls.messageBox(text::cp936("下载完成"), "ok", MessageIcon::Information);
  }
}

}  // namespace mvgrab::download
