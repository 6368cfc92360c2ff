#pragma once
// What a run of mvgrab-cli works with: each value from its option, else from the
// settings file the window writes (or the one --config names), else the default.
//
//   [download] folder          an absolute folder; empty: the current folder
//              connectionsNew  1 to 16 (default here 4)
//              speedLimitKiB   KiB/s; 0: no limit
//              lowestSpeedKiB  KiB/s (default 1); 0: no lowest speed. A file under
//              lowestSpeedSeconds  it this long (default 60 s) fails: "speed too low"
//   [network]  proxy           http://, https:// or socks5h://, with user:password@
//              caFile          a PEM file of authorities added to the system's

#include <cstdint>
#include <string>

#include "base/result.h"
#include "cli/cli_options.h"

namespace mvgrab::cli {

struct RunSettings {
  std::string folder = ".";
  int connections = 4;
  std::int64_t limitRate = 0;      // bytes a second for each file; 0: none
  std::int64_t lowestRate = 1024;  // bytes a second; 0: no lowest speed
  int lowestSpeedSeconds = 60;
  std::string proxy;         // empty: the environment's proxy variables
  std::string caFile;        // empty: the system's authorities alone
  std::string settingsPath;  // the file the values came from
};

// A failure's reason is a usage error: a --config file that cannot be read, a
// proxy of the file that is not usable. Other unusable values of the file are
// passed over, as the window passes over them.
Result<RunSettings> runSettingsOf(const CliOptions& options);

}  // namespace mvgrab::cli
