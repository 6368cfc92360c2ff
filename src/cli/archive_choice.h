#pragma once
// The archive of finished files mvgrab-cli uses: the one --download-archive names,
// else the window's own, in the data folder the window would choose from where
// mvgrab-cli lies (data/ beside a portable copy, $XDG_DATA_HOME/mvgrab installed).

#include <memory>
#include <string>

#include "archive/download_archive.h"
#include "cli/cli_options.h"

namespace mvgrab::cli {

std::string archivePathFor(const CliOptions& options);

// The archive opened (its folder made when missing); what it says of a database it
// could not use goes to the error stream (the run goes on).
std::unique_ptr<archive::DownloadArchive> openArchiveFor(const CliOptions& options);

}  // namespace mvgrab::cli
