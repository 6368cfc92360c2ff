// mvgrab-cli: MVGrab's resolver and download engine from a terminal, without Qt.

#include <curl/curl.h>
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/interruption.h"
#include "cli/printable.h"
#include "cli/site_host_choice.h"
#include "resolver/resolver.h"
#include "resolver/settings_file.h"
#include "text/encoding.h"
#include "web/web_request.h"

namespace {

using namespace mvgrab;
using namespace mvgrab::cli;

int usageError(const std::string& what) {
  std::fprintf(stderr, "mvgrab-cli: %s\nTry \"mvgrab-cli --help\".\n", what.c_str());
  return kExitUsage;
}

void printVersion() {
  std::printf("mvgrab-cli %s (libcurl %s, PCRE2 %d.%d)\n", MVGRAB_VERSION,
              curl_version_info(CURLVERSION_NOW)->version, PCRE2_MAJOR, PCRE2_MINOR);
}

// The addresses of the command line, then those of the -i file; false when it cannot be read.
bool gatherAddresses(const CliOptions& options, std::vector<std::string>& addresses) {
  addresses = options.addresses;
  if (options.inputFile.empty()) return true;
  std::string content;
  if (options.inputFile == "-") {
    content.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else {
    std::ifstream file(options.inputFile, std::ios::binary);
    if (!file) return false;
    content.assign(std::istreambuf_iterator<char>(file), {});
  }
  for (std::string& address : addressesOfList(content)) addresses.push_back(std::move(address));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const Result<CliOptions> parsed = parseArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed) return usageError(parsed.reason());
  const CliOptions& options = *parsed;
  if (options.command == Command::help) {
    std::fputs(usageText().c_str(), stdout);
    return kExitDone;
  }
  if (options.command == Command::version) {
    printVersion();
    return kExitDone;
  }

  std::vector<std::string> addresses;
  if (!gatherAddresses(options, addresses)) {
    return usageError("cannot read the address list " + printable(options.inputFile));
  }
  if (addresses.empty()) return usageError("no address given");
  // Every address is checked before any work starts, as the window's "地址有误！" does.
  for (const std::string& address : addresses) {
    if (resolver::addressKindOf(text::utf8ToCp936(address)) == resolver::AddressKind::none) {
      return usageError(printable(address) + ": " + text::cp936ToUtf8(text::cp936("地址有误！")) +
                        " (not an MV, playlist or fan-club address)");
    }
  }
  const std::string hostProblems =
      chooseSiteHosts(options.videoHost, options.mainHost, resolver::settingsFilePath());
  if (!hostProblems.empty()) return usageError(hostProblems);

  // Before any thread: the handler, and libcurl's global set-up.
  catchInterruptions();
  web::initWebAccess();
  return options.command == Command::resolve ? runResolve(options, addresses)
                                             : runGet(options, addresses);
}
