#include "cli/file_download.h"

#include "cli/messages.h"
#include "download/file_job.h"
#include "download/file_run.h"
#include "download/local_path.h"
#include "engine/source_address.h"
#include "resolver/video_resolution.h"
#include "text/encoding.h"

namespace mvgrab::cli {
namespace {

// The run's reports, as the printer shows them.
class PrintedRun : public download::FileRunView {
 public:
  PrintedRun(ProgressPrinter& printer, std::string name)
      : m_printer(printer), m_name(std::move(name)) {}

  // One line for the file's start: a task begun again after its address was
  // renewed is the same file going on (the renewal has its own line), and a
  // "resume" from nothing is a start.
  void started(bool resumed, std::int64_t done) override {
    if (m_started) return;
    m_started = true;
    m_printer.started(m_name, resumed && done > 0, done);
  }
  void recordRefused(const std::string& why) override {
    m_printer.note("cannot resume " + m_name + " (" + why + "); starting again");
  }
  void recordNotKept(const std::string& why) override {
    m_printer.note("cannot keep the download's state: " + why);
  }
  void progress(std::int64_t done, std::int64_t size, std::int64_t speed) override {
    m_printer.progress(m_name, done, size, speed);
  }
  void addressRenewed(const std::string&) override {
    m_printer.note(formatted(messages().addressRenewed, {m_name}));
  }

 private:
  ProgressPrinter& m_printer;
  const std::string m_name;
  bool m_started = false;
};

}  // namespace

std::string statePathOf(const std::string& target) { return download::recordPathOf(target); }

namespace {

// Keeps the file in the archive of finished files (read back for its digest here).
void remember(archive::DownloadArchive* archive, const FileRow& row,
              const download::FileOutcome& outcome, const engine::TaskDescription& how) {
  if (archive == nullptr) return;
  archive::FinishedFile file;
  file.videoId = row.videoId;
  file.quality = row.quality;
  file.qualityNumber = how.quality;
  file.title = row.title;
  file.path = outcome.path;
  file.size = outcome.size >= 0 ? outcome.size : outcome.done;
  file.page = text::cp936ToUtf8(how.pageAddress);
  file.address = row.address;
  file.frontEnd = archive::FrontEnd::cli;
  // A file not remembered is fetched again by a later run: nothing worse.
  (void)archive->recordFinished(std::move(file));
}

}  // namespace

FileOutcome downloadFile(const FileRow& row, const DownloadSettings& settings,
                         ProgressPrinter& printer, const std::atomic<bool>& interruption,
                         archive::DownloadArchive* archive) {
  engine::TaskDescription how;
  how.address = row.address;
  how.targetPath = download::localPathOfTitle(settings.folder, row.rowTitle);
  how.connections = settings.connections;
  how.maxBytesPerSecond = settings.maxBytesPerSecond;
  how.proxy = settings.proxy;
  how.authorities = settings.authorities;
  how.lowestBytesPerSecond = settings.lowestBytesPerSecond;
  how.lowestSpeedSeconds = settings.lowestSpeedSeconds;
  // Where the address came from, kept in the file's record: an address that expires
  // is resolved again from its page, and a later run of the page goes on with the file.
  how.pageAddress = resolver::videoPageOf(text::utf8ToCp936(row.videoId));
  how.quality = resolver::qualityNumberOf(row.key);
  const std::string name = engine::fileNameOf(how.targetPath);
  PrintedRun view(printer, name);
  const download::FileOutcome outcome = download::runFile(how, view, interruption);
  switch (outcome.end) {
    case download::FileEnd::finished:
      printer.finished(engine::fileNameOf(outcome.path), outcome.size);
      remember(archive, row, outcome, how);
      return FileOutcome::finished;
    case download::FileEnd::alreadyThere:
      printer.skipped(name);
      remember(archive, row, outcome, how);
      return FileOutcome::skipped;
    case download::FileEnd::stopped:
      printer.interrupted(name, outcome.done, outcome.size < 0 ? 0 : outcome.size);
      return FileOutcome::interrupted;
    case download::FileEnd::failed:
      break;
  }
  printer.failed(name, outcome.cause);
  return FileOutcome::failed;
}

}  // namespace mvgrab::cli
