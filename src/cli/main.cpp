// mvgrab-cli: MVGrab's resolver and download engine from a terminal, without Qt.

#include <curl/curl.h>
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/address_list.h"
#include "cli/cause_words.h"
#include "cli/cli_options.h"
#include "cli/cli_settings.h"
#include "cli/commands.h"
#include "cli/default_folder.h"
#include "cli/exit_status.h"
#include "cli/interruption.h"
#include "cli/messages.h"
#include "cli/printable.h"
#include "cli/site_host_choice.h"
#include "resolver/resolver.h"
#include "resolver/settings_file.h"
#include "resolver/site_hosts.h"
#include "text/encoding.h"
#include "web/network_settings.h"
#include "web/transfer_settings.h"
#include "web/web_request.h"

namespace {

using namespace mvgrab;
using namespace mvgrab::cli;

int usageError(const std::string& what) {
  std::fprintf(stderr, "mvgrab-cli: %s\n%s\n", what.c_str(), messages().tryHelp);
  return kExitUsage;
}

void printVersion() {
  std::printf("mvgrab-cli %s (libcurl %s, PCRE2 %d.%d)\n", MVGRAB_VERSION,
              curl_version_info(CURLVERSION_NOW)->version, PCRE2_MAJOR, PCRE2_MINOR);
}

// The addresses of the command line, then those of the -a file; the reason when
// the list cannot be taken.
std::string gatherAddresses(const CliOptions& options, std::vector<std::string>& addresses) {
  addresses = options.addresses;
  if (options.inputFile.empty()) return {};
  AddressList list = readAddressListAt(options.inputFile);
  const Messages& texts = messages();
  const std::string name = printable(options.inputFile);
  switch (list.problem) {
    case AddressList::Problem::none:
      break;
    case AddressList::Problem::unreadable:
      return formatted(texts.listUnreadable, {name, list.reason});
    case AddressList::Problem::folder:
      return formatted(texts.listIsFolder, {name});
    case AddressList::Problem::lineTooLong:
      return formatted(texts.lineTooLong, {name, "64 KiB"});
    case AddressList::Problem::tooLarge:
      return formatted(texts.listTooLarge, {name, "16 MiB"});
  }
  for (std::string& address : list.addresses) addresses.push_back(std::move(address));
  return {};
}

void warn(const std::string& line) { std::fprintf(stderr, "mvgrab-cli: %s\n", line.c_str()); }

// The proxy and the added authorities, for the page requests and the downloads.
// The reason when the CA file of --ca-file cannot be used; one of the settings file
// is passed over with a warning, as the window passes over it.
std::string setUpNetwork(const RunSettings& run, DownloadSettings& download) {
  web::TransferSettings transfer = web::transferSettings();
  transfer.proxy = run.proxy;
  transfer.proxyFromEnvironment = run.proxy.empty();
  download.proxy = run.proxy;
  setProxyInUse(proxyOfRun(run.proxy));
  if (!run.caFile.empty()) {
    Result<std::string> authorities = web::combinedAuthorities(run.caFile);
    if (authorities) {
      transfer.addedAuthorities = *authorities;
      download.authorities = std::make_shared<const std::string>(std::move(authorities).value());
    } else if (run.caFileFromSettings) {
      warn(formatted(messages().settingUnusable, {printable(run.settingsPath), "[network] caFile",
                                                  printable(authorities.reason())}));
    } else {
      return formatted(messages().caFileUnusable, {printable(authorities.reason())});
    }
  }
  web::setTransferSettings(transfer);
  return {};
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
  if (const std::string problem = gatherAddresses(options, addresses); !problem.empty()) {
    return usageError(problem);
  }
  if (addresses.empty()) return usageError(messages().noAddress);
  // Every address is checked before any work starts, as the window's "地址有误！" does.
  for (const std::string& address : addresses) {
    if (resolver::addressKindOf(text::utf8ToCp936(address)) == resolver::AddressKind::none) {
      return usageError(
          formatted(messages().notSiteAddress,
                    {printable(address), text::cp936ToUtf8(text::cp936("地址有误！"))}));
    }
  }
  Result<RunSettings> run = runSettingsOf(options);
  if (!run) return usageError(run.reason());
  for (const std::string& warning : run->warnings) warn(warning);
  const std::string hostProblems =
      chooseSiteHosts(options.videoHost, options.mainHost, run->settingsPath);
  if (!hostProblems.empty()) return usageError(hostProblems);
  // With a placeholder host every request would ask a site that is not there.
  if (!resolver::siteHostsSet()) {
    warn(messages().siteNotSet);
    return kExitUsage;
  }
  if (run->folder.empty()) run->folder = windowDownloadFolder();

  // Before any thread: the handler, and libcurl's global set-up.
  catchInterruptions();
  web::initWebAccess();
  DownloadSettings download{run->folder, run->connections, run->limitRate, {}, nullptr};
  download.lowestBytesPerSecond = run->lowestRate;
  download.lowestSpeedSeconds = run->lowestSpeedSeconds;
  if (const std::string problem = setUpNetwork(*run, download); !problem.empty()) {
    return usageError(problem);
  }
  return options.command == Command::resolve ? runResolve(options, addresses)
                                             : runGet(options, download, addresses);
}
