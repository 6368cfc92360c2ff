#pragma once
// The command line of mvgrab-cli: the command, its addresses and the options.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace mvgrab::cli {

enum class Command { resolve, get, history, help, version };

// -f: the preferred quality (as the window's batch preference), or every quality.
enum class Quality { super, high, standard, all };

struct CliOptions {
  Command command = Command::help;
  std::vector<std::string> addresses;
  std::optional<Quality> quality;  // unset: the command's default
  bool json = false;
  // Unset below: the settings file's value, else the built-in default.
  std::optional<std::string> outputFolder;
  std::optional<int> connections;
  std::optional<std::int64_t> limitRate;  // bytes a second for each file
  std::string inputFile;                  // -a/-i: one address a line; "-" is the standard input
  bool quiet = false;
  bool inhibitSleep = true;  // --no-inhibit: the computer may sleep while files come
  std::optional<std::string> videoHost, mainHost;
  std::optional<std::string> configFile;  // --config: another settings file
  std::optional<std::string> proxy;       // --proxy; "" asks for a direct connection
  std::optional<std::string> caFile;      // --ca-file: PEM authorities added to the system's
  // --download-archive: another archive of finished files; --no-download-archive
  // (or --no-archive): get neither skips what it holds nor is kept from fetching.
  std::optional<std::string> archiveFile;
  bool useArchive = true;
};

// The arguments after the program's name. A failure's reason is the usage error.
Result<CliOptions> parseArguments(const std::vector<std::string>& arguments);

// "500", "300K", "2M" (K and M count 1024, either case) as bytes a second.
std::optional<std::int64_t> parseRate(std::string_view text);

// The addresses of an -a file: one a line, blanks around it dropped, empty lines
// and lines starting with "#" skipped.
std::vector<std::string> addressesOfList(std::string_view content);

std::string usageText();

}  // namespace mvgrab::cli
