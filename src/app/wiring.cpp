#include "app/wiring.h"

#include <chrono>
#include <functional>

#include "app/desktop_system_actions.h"
#include "app/program_folders.h"
#include "download/download_manager.h"
#include "download/download_queue.h"
#include "download/unfinished_downloads.h"
#include "resolver/resolver.h"
#include "resolver/site_hosts.h"
#include "text/encoding.h"

namespace mvgrab::app {
namespace {

// Where the download subsystem keeps its data and files: the folders chosen at start.
download::ProgramPaths downloadPaths() {
  ProgramFolders folders = chosenProgramFolders();
  return {folders.dataFolder, folders.downloadFolder};
}

// The subsystems that handle the window's events, around one set of control operations.
// Creating them is the download manager's start-up.
struct Subsystems {
  explicit Subsystems(ControlOperations& controls)
      : manager(controls, system, downloadPaths()),
        queue(controls, manager),
        unfinished(controls, manager) {
    // A list run ends with the batch-download action on its own thread: the queue
    // and the run belong to the window's thread, so the action runs there while the
    // list run waits for it.
    resolver.setBatchDownloadAction([this, &controls](ControlOperations&) {
      controls.callOnWindowThread([this] { queueBatchResults(); });
    });
    // A row that finished or failed leaves or stays in the list on disk at once.
    manager.setRowsChangedAction([this] { unfinished.saveSnapshot(); });
  }

  // The batch-download action: 按钮4, and a list run that ends with 选择框3 ticked.
  void queueBatchResults() {
    queue.queueBatchResults();
    unfinished.saveSnapshot();
  }

  // Runs `change` and then writes the list and the task state to disk at once, so a
  // crash loses neither the queue nor a partial download.
  std::function<void()> savedAfter(void (download::DownloadQueue::*change)()) {
    return [this, change] {
      (queue.*change)();
      unfinished.saveSnapshot();
    };
  }

  DesktopSystemActions system;
  download::DownloadManager manager;
  download::DownloadQueue queue;
  download::UnfinishedDownloads unfinished;
  resolver::Resolver resolver;
};

Subsystems* g_subsystems = nullptr;

// At the end a resolution run stuck in a request is not waited for: it ends with the
// process, and the subsystems it uses stay alive until then.
constexpr auto kResolverStopWait = std::chrono::seconds(2);

void cleanUp() {
  if (g_subsystems == nullptr) return;
  bool stopped = g_subsystems->resolver.stopWithin(kResolverStopWait);
  g_subsystems->manager.cleanup();
  if (stopped) delete g_subsystems;
  g_subsystems = nullptr;
}

}  // namespace

// The download manager starts up with the subsystems, which windowActions creates
// before the window.
ProgramHooks programHooks() { return {{}, cleanUp}; }

WindowActions windowActions(ControlOperations& controls) {
  g_subsystems = new Subsystems(controls);
  Subsystems& s = *g_subsystems;
  WindowActions a;
  a.windowCreated = [&s, &controls] {
    s.unfinished.restore();
    // A host setting that does not parse would send every request astray.
    const std::string problems = resolver::hostSettingProblems();
    if (!problems.empty()) {
      controls.messageBox(text::utf8ToCp936(problems), "MVGrab", MessageIcon::Exclamation);
    }
  };
  a.windowDestroyed = [&s] { s.unfinished.saveOnExit(); };
  a.singlePageRequest = [&s, &controls] { s.resolver.singlePageRequest(controls); };
  a.batchRequest = [&s, &controls] { s.resolver.batchRequest(controls); };
  // Rows added or removed and a stop are written to disk at once; the running task's
  // progress at most every few seconds.
  a.queueSingleResults = s.savedAfter(&download::DownloadQueue::queueSingleResults);
  a.queueBatchResults = [&s] { s.queueBatchResults(); };
  a.startDownloading = [&s] { s.manager.startDownloading(); };
  a.stopDownloading = [&s] {
    s.manager.stopDownloading();
    s.unfinished.saveSnapshot();
  };
  a.progressTick = [&s] {
    s.manager.progressTick();
    s.unfinished.saveSnapshotIfDue();
  };
  a.browseFolder = [&s] { s.queue.browseFolder(); };
  a.openFile = [&s] { s.queue.openFile(); };
  a.removeRow = s.savedAfter(&download::DownloadQueue::removeRow);
  a.removeAllRows = s.savedAfter(&download::DownloadQueue::removeAllRows);
  a.copyAddress = [&s] { s.queue.copyAddress(); };
  a.copyAllAddresses = [&s] { s.queue.copyAllAddresses(); };
  return a;
}

}  // namespace mvgrab::app
