/*
 * Works out each of the two site hosts every time one is asked for: the environment variable
 * first, then the value stored by setConfiguredSiteHosts, then a placeholder. The stored pair sits
 * in a function-local static guarded by a mutex, so the window's thread can replace it while
 * resolution threads read it. Host settings are also checked for shape: a plain name with an
 * optional port, or a bracketed address with an optional port. hostSettingProblems turns each bad
 * environment value into a line of its message.
 */
#include "resolver/site_hosts.h"

#include <cstdlib>
#include <mutex>

namespace mvgrab::resolver {
namespace {

constexpr char kVideoPlaceholder[] = "v.mvsite.example";
constexpr char kMainPlaceholder[] = "www.mvsite.example";

// The hosts from the settings: written by the window's thread when the settings
// are saved, read by every resolution run.
struct ConfiguredHosts {
  std::mutex mutex;  // guards both texts
  Text video, main;
};

ConfiguredHosts& configuredHosts() {
  // A function-local static is built on first use, whichever thread calls first.
  static ConfiguredHosts hosts;
  return hosts;
}

// configured is a member pointer, so one function serves both hosts. The environment wins even
// over a stored value, and an empty stored value falls back to the placeholder.
Text hostSetting(const char* variable, Text ConfiguredHosts::*configured, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && *value != '\0') return Text(value);
  ConfiguredHosts& hosts = configuredHosts();
  std::lock_guard lock(hosts.mutex);
  // The lock is held until the copy is returned, so a concurrent set is never seen half-written.
  const Text& stored = hosts.*configured;
  return stored.empty() ? Text(fallback) : stored;
}

bool isHostName(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

bool isPort(std::string_view port) {
  // Allowing at most five digits keeps stoi clear of overflow: "99999" passes this test but fails
  // the range check, and "0" fails it too.
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  const int number = std::stoi(std::string(port));
  return number >= 1 && number <= 65535;
}

}  // namespace

Text videoHost() {
  return hostSetting("MVGRAB_VIDEO_HOST", &ConfiguredHosts::video, kVideoPlaceholder);
}

Text mainHost() {
  return hostSetting("MVGRAB_MAIN_HOST", &ConfiguredHosts::main, kMainPlaceholder);
}

void setConfiguredSiteHosts(const Text& videoHost, const Text& mainHost) {
  ConfiguredHosts& hosts = configuredHosts();
  std::lock_guard lock(hosts.mutex);
  hosts.video = videoHost;
  hosts.main = mainHost;
}

// A host equal to its placeholder counts as unset, whether it came from the default, the
// environment or the settings.
bool siteHostsSet() { return videoHost() != kVideoPlaceholder && mainHost() != kMainPlaceholder; }

bool isHostSetting(std::string_view value) {
  if (value.starts_with('[')) {
    const auto close = value.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view address = value.substr(1, close - 1);
    if (address.empty() ||
        address.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
      return false;
    }
    const std::string_view rest = value.substr(close + 1);
    // After "]" comes either nothing or ":port": "[::1]:8080" passes and "[::1]x" fails.
    return rest.empty() || (rest[0] == ':' && isPort(rest.substr(1)));
  }
  const auto colon = value.find(':');
  // The split is at the first ':', so an unbracketed "::1" fails: its host part is empty.
  if (colon == std::string_view::npos) return isHostName(value);
  return isHostName(value.substr(0, colon)) && isPort(value.substr(colon + 1));
}

std::string hostSettingProblems() {
  std::string problems;
  for (const char* variable : {"MVGRAB_VIDEO_HOST", "MVGRAB_MAIN_HOST"}) {
    const char* value = std::getenv(variable);
    // Unset or empty variables are skipped, since hostSetting ignores them too.
    if (value == nullptr || *value == '\0' || isHostSetting(value)) continue;
    if (!problems.empty()) problems += "\n";
    problems +=
        std::string("设置 ") + variable + "=\"" + value + "\" 无法使用：应为“主机”或“主机:端口”。";
  }
  return problems;
}

}  // namespace mvgrab::resolver
