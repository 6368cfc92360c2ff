#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cli/archive_choice.h"
#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/file_download.h"
#include "cli/file_rows.h"
#include "cli/interruption.h"
#include "cli/messages.h"
#include "cli/printable.h"
#include "inhibit/sleep_inhibitor.h"

namespace mvgrab::cli {
namespace {

// The width of the terminal on the standard output; 0 when it is none or does not say.
int terminalColumns() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

// The system's error of the first flush of the standard output that failed.
int g_outputError = 0;

}  // namespace

void flushOutput() {
  errno = 0;
  if (std::fflush(stdout) != 0 && g_outputError == 0) g_outputError = errno;
}

int withOutputChecked(int status) {
  // A write that failed leaves its error on the stream; the last buffered bytes
  // show theirs at this flush.
  flushOutput();
  if (std::ferror(stdout) == 0) return status;
  const int error = g_outputError;
  std::fprintf(
      stderr, "mvgrab-cli: %s\n",
      formatted(messages().outputFailed, {error != 0 ? std::strerror(error) : "write error"})
          .c_str());
  return status == kExitDone ? kExitFailed : status;
}

int runGet(const CliOptions& options, const DownloadSettings& settings,
           const std::vector<std::string>& addresses) {
  std::error_code error;
  std::filesystem::create_directories(settings.folder, error);
  if (!std::filesystem::is_directory(settings.folder)) {
    std::fprintf(stderr, "mvgrab-cli: %s\n",
                 formatted(messages().folderUnusable,
                           {printable(settings.folder),
                            error ? error.message() : std::string("not a folder")})
                     .c_str());
    return kExitFailed;
  }
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  ProgressPrinter printer(stdout, stderr, terminal, options.quiet,
                          terminal ? terminalColumns() : 0);
  // Every address is resolved first, so each file's line can say where it stands.
  int failures = 0;
  std::vector<FileRow> rows;
  for (const std::string& address : addresses) {
    AddressRows found = resolveAddress(address, options.quality.value_or(Quality::super), stderr,
                                       &interruptionFlag());
    if (interrupted()) return kExitInterrupted;
    failures += found.failures();
    printer.notResolved(found.videosFailed, found.withoutQuality, found.pagesFailed);
    for (FileRow& row : found.rows) rows.push_back(std::move(row));
  }
  const int count = static_cast<int>(rows.size());
  // The computer stays awake while files come (unless --no-inhibit); the lock goes
  // with this scope, however the run ends.
  inhibit::SleepInhibitor sleepInhibitor;
  if (options.inhibitSleep && count > 0) sleepInhibitor.hold();
  // A video fetched before (by either front end, wherever its file went) is not
  // fetched again.
  std::unique_ptr<archive::DownloadArchive> archive;
  if (options.useArchive && count > 0) archive = openArchiveFor(options);
  for (int i = 0; i < count; ++i) {
    printer.beginFile(i + 1, count);
    if (archive && archive->holds(rows[i].videoId, rows[i].quality)) {
      printer.inArchive(rows[i].fileName);
      continue;
    }
    const FileOutcome outcome =
        downloadFile(rows[i], settings, printer, interruptionFlag(), archive.get());
    if (outcome == FileOutcome::interrupted || interrupted()) return kExitInterrupted;
    if (outcome == FileOutcome::failed) ++failures;
  }
  printer.summary();
  return withOutputChecked(failures > 0 ? kExitFailed : kExitDone);
}

}  // namespace mvgrab::cli
