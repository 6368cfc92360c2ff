#pragma once
// The two commands of mvgrab-cli over checked addresses; each returns the exit status.

#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/cli_settings.h"
#include "cli/file_download.h"

namespace mvgrab::cli {

// Prints one line (or one JSON object) per file of each address.
int runResolve(const CliOptions& options, const std::vector<std::string>& addresses);
// Prints the archive's finished files, newest first, whose title or address holds
// the command's words (one line, or one JSON object, each).
int runHistory(const CliOptions& options);
// Downloads every file of each address into the settings' folder, passing over the
// videos the archive holds unless told not to.
int runGet(const CliOptions& options, const DownloadSettings& settings,
           const std::vector<std::string>& addresses);

// Exit status 1, said on the error stream, when what went to the standard output
// could not all be written (a full disk, a closed pipe); `status` otherwise.
int withOutputChecked(int status);
// Flushes the standard output, keeping the system's error of the first failure.
void flushOutput();

}  // namespace mvgrab::cli
