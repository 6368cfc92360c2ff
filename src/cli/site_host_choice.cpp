#include "cli/site_host_choice.h"

#include <cstdlib>

#include "cli/messages.h"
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
