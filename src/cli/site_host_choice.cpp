/*
 * Settles the video host and the main host one at a time. Each comes from its option, else its
 * environment variable, else the [site] section of the settings file, and is checked with
 * resolver::isHostSetting. An accepted value is written into the variable. A bad option or
 * variable value becomes a problem text for the caller. A bad stored value only draws a warning on
 * stderr and counts as not set. chooseSiteHosts joins the problems with line breaks, and returns
 * empty when there are none.
 */
#include "cli/site_host_choice.h"

#include <cstdio>
#include <cstdlib>

#include "cli/messages.h"
#include "cli/printable.h"
#include "resolver/settings_file.h"
#include "resolver/site_hosts.h"

namespace mvgrab::cli {
namespace {

struct HostSource {
  const char* option;
  const char* variable;
  const char* settingsKey;
};

// One host: the option wins, then a variable already set, then the settings file.
std::string chooseHost(const HostSource& source, const std::optional<std::string>& option,
                       const std::string& settingsPath) {
  std::string value, from;
  if (option) {
    value = *option;
    from = source.option;
  } else if (const char* set = std::getenv(source.variable); set != nullptr && *set != '\0') {
    value = set;
    from = source.variable;
  } else if (auto stored = resolver::settingsValue(settingsPath, "site", source.settingsKey);
             stored && !stored->empty()) {
    // The window reads a host of the file it cannot use as not set: so does this.
    if (!resolver::isHostSetting(*stored)) {
      const std::string warning =
          formatted(messages().settingUnusable,
                    {printable(settingsPath), "[site] " + std::string(source.settingsKey),
                     printable(*stored)});
      std::fprintf(stderr, "mvgrab-cli: %s\n", warning.c_str());
      return {};
    }
    value = *stored;
    from = settingsPath + " [site] " + source.settingsKey;
  } else {
    return {};  // the resolver's placeholder host
  }
  if (!resolver::isHostSetting(value)) {
    return formatted(messages().hostUnusable, {from, value});
  }
  ::setenv(source.variable, value.c_str(), 1);
  return {};
}

}  // namespace

std::string chooseSiteHosts(const std::optional<std::string>& videoHostOption,
                            const std::optional<std::string>& mainHostOption,
                            const std::string& settingsPath) {
  std::string problems;
  // Both hosts are always chosen, so a single run reports the problems of both.
  for (const std::string& problem : {chooseHost({"--video-host", "MVGRAB_VIDEO_HOST", "videoHost"},
                                                videoHostOption, settingsPath),
                                     chooseHost({"--main-host", "MVGRAB_MAIN_HOST", "mainHost"},
                                                mainHostOption, settingsPath)}) {
    if (problem.empty()) continue;
    if (!problems.empty()) problems += "\n";
    problems += problem;
  }
  return problems;
}

}  // namespace mvgrab::cli
