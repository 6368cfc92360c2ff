#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/file_download.h"
#include "cli/file_rows.h"
#include "cli/interruption.h"
#include "cli/printable.h"

namespace mvgrab::cli {
namespace {

// The width of the terminal on the standard output; 0 when it is none or does not say.
int terminalColumns() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace

int runGet(const CliOptions& options, const std::vector<std::string>& addresses) {
  std::error_code error;
  std::filesystem::create_directories(options.outputFolder, error);
  if (!std::filesystem::is_directory(options.outputFolder)) {
    std::fprintf(stderr, "mvgrab-cli: cannot use the folder %s: %s\n",
                 printable(options.outputFolder).c_str(),
                 error ? error.message().c_str() : "not a folder");
    return kExitFailed;
  }
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  ProgressPrinter printer(stdout, stderr, terminal, options.quiet,
                          terminal ? terminalColumns() : 0);
  const DownloadSettings settings{options.outputFolder, options.connections, options.limitRate};
  int failures = 0;
  for (const std::string& address : addresses) {
    const AddressRows found = resolveAddress(address, options.quality.value_or(Quality::super),
                                             stderr, &interruptionFlag());
    if (interrupted()) return kExitInterrupted;
    failures += found.failures;
    for (const FileRow& row : found.rows) {
      const FileOutcome outcome = downloadFile(row, settings, printer, interruptionFlag());
      if (outcome == FileOutcome::interrupted || interrupted()) return kExitInterrupted;
      if (outcome == FileOutcome::failed) ++failures;
    }
  }
  return failures > 0 ? kExitFailed : kExitDone;
}

}  // namespace mvgrab::cli
