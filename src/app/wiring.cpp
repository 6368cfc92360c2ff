#include "app/wiring.h"

#include <sys/stat.h>

#include <QThreadPool>
#include <chrono>
#include <functional>

#include "app/desktop_system_actions.h"
#include "app/finished_page.h"
#include "app/program_folders.h"
#include "app/settings_keeper.h"
#include "app/settings_store.h"
#include "archive/archive_location.h"
#include "download/data_files.h"
#include "download/download_run.h"
#include "log/program_log.h"
#include "resolver/resolver.h"
#include "resolver/site_address.h"
#include "resolver/site_hosts.h"
#include "text/encoding.h"
#include "web/network_settings.h"
#include "web/transfer_settings.h"

namespace mvgrab::app {
namespace {

// Where the download subsystem keeps its data and files: the folders chosen at start.
download::ProgramPaths downloadPaths() {
  ProgramFolders folders = chosenProgramFolders();
  return {folders.dataFolder, folders.downloadFolder};
}

// The settings reach the resolver (hosts), the page requests (proxy, authorities)
// and the download run (folder, connections, speed limit, proxy, authorities), each
// for its next request or task.
void applySettings(const AppSettings& settings, download::DownloadRun& downloads) {
  resolver::setConfiguredSiteHosts(settings.videoHost, settings.mainHost);
  download::DownloadSettings forDownloads =
      downloadSettingsOf(settings, chosenProgramFolders().downloadFolder);
  web::TransferSettings transfer = web::transferSettings();
  transfer.proxy = settings.proxy;
  transfer.proxyFromEnvironment = settings.proxy.empty();
  transfer.addedAuthorities.clear();
  if (!settings.caFile.empty()) {
    // Checked when it was saved or read; a file gone since leaves the system's alone.
    if (Result<std::string> combined = web::combinedAuthorities(settings.caFile)) {
      transfer.addedAuthorities = *combined;
      forDownloads.authorities = std::make_shared<const std::string>(std::move(combined).value());
    }
  }
  forDownloads.proxy = settings.proxy;
  web::setTransferSettings(transfer);
  downloads.applySettings(forDownloads);
  if (log::enabled()) {
    // The password of a proxy stays out of the log.
    log::write("settings", "proxy " +
                               (settings.proxy.empty() ? std::string("(environment)")
                                                       : web::proxyForLog(settings.proxy)) +
                               ", CA file " +
                               (settings.caFile.empty() ? "(none)" : settings.caFile));
  }
}

// What the archive keeps of a row whose file `path` (of `size` bytes) is finished;
// the row's title is "[quality]title".
archive::FinishedFile finishedFileOf(const download::DownloadRow& row, const std::string& path,
                                     std::int64_t size) {
  const std::string title = text::cp936ToUtf8(row.title);
  const std::size_t close = title.find(']');
  const bool bracketed = !title.empty() && title[0] == '[' && close != std::string::npos;
  archive::FinishedFile file;
  file.videoId = text::cp936ToUtf8(resolver::videoIdOf(row.pageAddress));
  file.quality = bracketed ? title.substr(1, close - 1) : std::string();
  file.qualityNumber = row.quality;
  file.title = bracketed ? title.substr(close + 1) : title;
  file.path = path;
  file.size = size;
  file.page = text::cp936ToUtf8(row.pageAddress);
  file.address = text::cp936ToUtf8(row.address);
  file.frontEnd = archive::FrontEnd::window;
  return file;
}

// The subsystems that handle the window's events, around one set of control operations.
// Creating them is the download manager's start-up.
struct Subsystems {
  explicit Subsystems(ControlOperations& controls)
      : downloads(controls, system, downloadPaths()),
        resolver(downloads.results()),
        archive(std::make_shared<archive::DownloadArchive>(
            archive::archivePathIn(chosenProgramFolders().dataFolder))),
        settings(settingsFileFor(chosenProgramFolders()),
                 [this](const AppSettings& values) { applySettings(values, downloads); }) {
    // A list run ends with the batch-download action on its own thread: the queue
    // and the run belong to the window's thread, so the action runs there while the
    // list run waits for it.
    // A resolved row of a video fetched before is marked, and passed over when queued.
    downloads.results().setFetchedBefore([archive = archive](const resolver::ResultRecord& record) {
      return archive->holds(text::cp936ToUtf8(resolver::videoIdOf(record.source.pageAddress)),
                            text::cp936ToUtf8(record.quality));
    });
    // Each file a row finished (or found there already, proven) is remembered, read
    // back for its digest off the window's thread.
    downloads.manager().setFileGotAction([archive = archive](const download::DownloadRow& row,
                                                             const std::string& path,
                                                             std::int64_t size) {
      archive::FinishedFile file = finishedFileOf(row, path, size);
      QThreadPool::globalInstance()->start([archive, file = std::move(file)]() mutable {
        if (!archive->recordFinished(std::move(file)) && log::enabled()) {
          log::write("archive", "a finished file could not be remembered");
        }
      });
    });
    resolver.setBatchDownloadAction([this, &controls](ControlOperations&) {
      controls.callOnWindowThread([this] { downloads.queueBatchResults(); });
    });
  }

  DesktopSystemActions system;
  download::DownloadRun downloads;
  resolver::Resolver resolver;
  // The finished files, shared with mvgrab-cli.
  std::shared_ptr<archive::DownloadArchive> archive;
  SettingsKeeper settings;
};

Subsystems* g_subsystems = nullptr;

// At the end a resolution run stuck in a request is not waited for: it ends with the
// process, and the subsystems it uses stay alive until then.
constexpr auto kResolverStopWait = std::chrono::seconds(2);

void cleanUp() {
  if (g_subsystems == nullptr) return;
  bool stopped = g_subsystems->resolver.stopWithin(kResolverStopWait);
  g_subsystems->downloads.cleanup();
  if (stopped) delete g_subsystems;
  g_subsystems = nullptr;
}

}  // namespace

bool listResolutionGoing() {
  return g_subsystems != nullptr && g_subsystems->resolver.listRunGoing();
}

// The download manager starts up with the subsystems, which windowActions creates
// before the window.
ProgramHooks programHooks() { return {{}, cleanUp}; }

WindowActions windowActions(ControlOperations& controls) {
  g_subsystems = new Subsystems(controls);
  Subsystems& s = *g_subsystems;
  WindowActions a;
  download::DownloadRun& d = s.downloads;
  a.windowCreated = [&d, &s, &controls, settingsFile = s.settings.path()] {
    d.windowCreated();
    // A settings file that is no regular file (a FIFO) was skipped: the defaults hold.
    if (struct stat st{};
        !settingsFile.empty() && ::stat(settingsFile.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      controls.messageBox(download::unreadableNotice(settingsFile, Status(Cause::notRegularFile)),
                          "MVGrab", MessageIcon::Exclamation);
    }
    // An archive that could not be used was moved aside or kept in memory: said once.
    if (!s.archive->notice().empty()) {
      controls.messageBox(text::utf8ToCp936(s.archive->notice()), "MVGrab",
                          MessageIcon::Exclamation);
    }
    // Without the site's hosts no request can work: said at once, with where to set
    // them, unless the restore has its own word there.
    if (!resolver::siteHostsSet() && controls.text(Control::状态条1) == text::cp936("就绪！")) {
      controls.setStatusText(text::cp936("站点未设置，请在“设置”页填写"));
    }
    // A host setting that does not parse would send every request astray.
    const std::string problems = resolver::hostSettingProblems();
    if (!problems.empty()) {
      controls.messageBox(text::utf8ToCp936(problems), "MVGrab", MessageIcon::Exclamation);
    }
  };
  a.windowDestroyed = [&d] { d.windowDestroyed(); };
  a.singlePageRequest = [&s, &controls] { s.resolver.singlePageRequest(controls); };
  a.batchRequest = [&s, &controls] { s.resolver.batchRequest(controls); };
  a.queueSingleResults = [&d] { d.queueSingleResults(); };
  a.queueBatchResults = [&d] { d.queueBatchResults(); };
  a.startDownloading = [&d] { d.startDownloading(); };
  a.stopDownloading = [&d] { d.stopDownloading(); };
  a.progressTick = [&d] { d.progressTick(); };
  a.clearResultList = [&d](Control list) { d.results().clear(list); };
  a.downloadResultAgain = [&d, &controls](Control list) {
    const resolver::ResultList& rows = d.results().of(list);
    const int row = controls.currentRow(list);
    if (row >= 0 && row < rows.count()) d.queueAgain({rows[row]});
  };
  for (const download::DownloadRun::RowAction& row : download::DownloadRun::rowActions()) {
    a.rowActions[row.name] = [&d, handle = row.handle] { (d.*handle)(); };
  }
  a.rowChoices = [&d, &controls] {
    return download::rowChoicesOf(d.manager().rows(), controls.currentRow(Control::超级列表框3));
  };
  a.downloadedBytes = [&d, &controls](bool all) -> std::int64_t {
    const int selected = controls.currentRow(Control::超级列表框3);
    if (!all && selected < 0) return 0;  // "移除" with no row removes nothing
    return download::downloadedBytesOf(d.manager().rows(), all ? -1 : selected);
  };
  a.removeRows = [&d](bool all, download::PartialFile partial) { d.removeRows(all, partial); };
  a.currentSettings = [&s] { return s.settings.current(); };
  a.saveSettings = [&s](const AppSettings& values) { return s.settings.save(values); };
  a.settingsSaveNote = [&s] { return s.settings.lastSaveNote(); };
  a.settingsFile = s.settings.path();
  a.defaultFolder = chosenProgramFolders().downloadFolder;
  a.archive = s.archive;
  a.downloadAgain = [&d](const archive::ArchivedFile& file) {
    d.queueAgain({downloadRecordOf(file)});
  };
  return a;
}

}  // namespace mvgrab::app
