#include "cli/cli_settings.h"

#include <charconv>

#include "resolver/settings_file.h"
#include "web/network_settings.h"

namespace mvgrab::cli {
namespace {

constexpr std::int64_t kMostSpeedLimitKiB = 1 << 20;

std::optional<std::int64_t> numberOf(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

}  // namespace

Result<RunSettings> runSettingsOf(const CliOptions& options) {
  RunSettings run;
  run.settingsPath = options.configFile.value_or(resolver::settingsFilePath());
  const std::optional<std::string> content = resolver::settingsText(run.settingsPath);
  if (options.configFile && !content) {
    return Status::failure(Cause::inItsOwnWords,
                           "--config " + *options.configFile + ": not a readable regular file");
  }
  const std::string text = content.value_or("");
  const auto value = [&](std::string_view section, std::string_view key) {
    return resolver::iniValue(text, section, key);
  };

  if (const auto folder = value("download", "folder"); folder && folder->starts_with('/')) {
    run.folder = *folder;
  }
  if (const auto count = numberOf(value("download", "connectionsNew"));
      count && *count >= 1 && *count <= 16) {
    run.connections = static_cast<int>(*count);
  }
  if (const auto kib = numberOf(value("download", "speedLimitKiB"));
      kib && *kib >= 0 && *kib <= kMostSpeedLimitKiB) {
    run.limitRate = *kib * 1024;
  }
  if (const auto kib = numberOf(value("download", "lowestSpeedKiB"));
      kib && *kib >= 0 && *kib <= kMostSpeedLimitKiB) {
    run.lowestRate = *kib * 1024;
  }
  if (const auto seconds = numberOf(value("download", "lowestSpeedSeconds"));
      seconds && *seconds >= 1 && *seconds <= 3600) {
    run.lowestSpeedSeconds = static_cast<int>(*seconds);
  }
  run.proxy = value("network", "proxy").value_or("");
  if (!run.proxy.empty() && !web::isProxySetting(run.proxy)) {
    return Status::failure(
        Cause::inItsOwnWords,
        run.settingsPath + ": [network] proxy \"" + web::proxyForLog(run.proxy) +
            "\" is not http://, https:// or socks5h://[USER:PASSWORD@]HOST[:PORT]");
  }
  run.caFile = value("network", "caFile").value_or("");

  if (options.outputFolder) run.folder = *options.outputFolder;
  if (options.connections) run.connections = *options.connections;
  if (options.limitRate) run.limitRate = *options.limitRate;
  if (options.proxy) run.proxy = *options.proxy;
  if (options.caFile) run.caFile = *options.caFile;
  return run;
}

}  // namespace mvgrab::cli
