#pragma once
// What a run of mvgrab-cli works with: each value from its option, else from the
// settings file the window writes (or the one --config names), else the default.
//
//   [download] folder          an absolute folder; empty: the window's download folder
//              connectionsNew  1 to 16 (default here 4)
//              speedLimitKiB   KiB/s; 0: no limit
//              lowestSpeedKiB  KiB/s (default 1); 0: no lowest speed. A file under
//              lowestSpeedSeconds  it this long (default 60 s) fails: "speed too low"
//   [network]  proxy           http://, https:// or socks5h://, with user:password@
//              caFile          a PEM file of authorities added to the system's

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "cli/cli_options.h"

namespace mvgrab::cli {

struct RunSettings {
  std::string folder;  // empty until chosen: the window's download folder
  int connections = 4;
  std::int64_t limitRate = 0;      // bytes a second for each file; 0: none
  std::int64_t lowestRate = 1024;  // bytes a second; 0: no lowest speed
  int lowestSpeedSeconds = 60;
  std::string proxy;                // empty: the environment's proxy variables
  std::string caFile;               // empty: the system's authorities alone
  bool caFileFromSettings = false;  // an unusable one is passed over, as the window does
  std::string settingsPath;         // the file the values came from
  // One line (in the language of the messages) per value of the file that could
  // not be used and was replaced by its default, as the window replaces it.
  std::vector<std::string> warnings;
};

// A failure's reason is a usage error: a --config file that cannot be read. A
// value of the file that cannot be used reads as its default, with a warning.
Result<RunSettings> runSettingsOf(const CliOptions& options);

// True when `value` holds a control character (a NUL included), which no folder
// or address the user means has: such a value is not cut into another one.
bool hasControlCharacter(std::string_view value);

}  // namespace mvgrab::cli
