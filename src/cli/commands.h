#pragma once
// The two commands of mvgrab-cli over checked addresses; each returns the exit status.

#include <string>
#include <vector>

#include "cli/cli_options.h"

namespace mvgrab::cli {

// Prints one line (or one JSON object) per file of each address.
int runResolve(const CliOptions& options, const std::vector<std::string>& addresses);
// Downloads every file of each address into the output folder.
int runGet(const CliOptions& options, const std::vector<std::string>& addresses);

}  // namespace mvgrab::cli
