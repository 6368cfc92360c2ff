/*
 * Builds a run's settings in three layers: RunSettings' defaults, then the values of the settings
 * file (the --config one or the default path), then the command-line options. Each layer overrides
 * the one below only where it sets something. SettingsReader reads one value at a time from the
 * file's text, and each value that is set but unusable adds a warning and keeps its default
 * instead of failing the run. Only a --config file that cannot be read fails.
 */
#include "cli/cli_settings.h"

#include <charconv>

#include "cli/messages.h"
#include "cli/printable.h"
#include "resolver/settings_file.h"
#include "web/network_settings.h"

namespace mvgrab::cli {
namespace {

// 1 << 20 KiB/s; multiplied by 1024 below, it stays far within int64.
constexpr std::int64_t kMostSpeedLimitKiB = 1 << 20;

// Whole decimal only, with nothing after the digits; a number outside int64's range reads as
// nothing.
std::optional<std::int64_t> numberOf(const std::string& text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The values of one settings file; each one that is there and cannot be used is
// named in a warning and left at its default.
class SettingsReader {
 public:
  SettingsReader(std::string text, std::string path, std::vector<std::string>& warnings)
      : m_text(std::move(text)), m_path(std::move(path)), m_warnings(warnings) {}

  // The value when it is set (not empty) and `usable` takes it.
  template <typename Usable>
  std::optional<std::string> text(std::string_view section, std::string_view key, Usable usable,
                                  bool secret = false) {
    // A missing key and an empty value both keep the default, with no warning.
    std::optional<std::string> value = resolver::iniValue(m_text, section, key);
    if (!value || value->empty()) return std::nullopt;
    if (usable(*value)) return value;
    // A secret value, the proxy, goes through proxyForLog, so the warning does not show it as
    // typed.
    warn(section, key, secret ? web::proxyForLog(*value) : *value);
    return std::nullopt;
  }

  std::optional<std::int64_t> number(std::string_view section, std::string_view key,
                                     std::int64_t least, std::int64_t most) {
    // connectionsNew = 20 fails the 1 to 16 range here, adds a warning and stays 4. Because this
    // check has already parsed the text, the second parse below cannot fail.
    const auto value = text(section, key, [&](const std::string& set) {
      const auto read = numberOf(set);
      return read && *read >= least && *read <= most;
    });
    if (!value) return std::nullopt;
    return numberOf(*value);
  }

 private:
  void warn(std::string_view section, std::string_view key, const std::string& value) {
    m_warnings.push_back(
        formatted(messages().settingUnusable,
                  {printable(m_path), "[" + std::string(section) + "] " + std::string(key),
                   printable(value)}));
  }

  std::string m_text;
  std::string m_path;
  std::vector<std::string>& m_warnings;
};

}  // namespace

bool hasControlCharacter(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes 0x00 to 0x1F and DEL count; bytes of 0x80 and above, as in UTF-8 names, do not.
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

Result<RunSettings> runSettingsOf(const CliOptions& options) {
  RunSettings run;
  run.settingsPath = options.configFile.value_or(resolver::settingsFilePath());
  const std::optional<std::string> content = resolver::settingsText(run.settingsPath);
  // The default settings file may be missing without error; only a file named by --config must be
  // readable.
  if (options.configFile && !content) {
    return Status::failure(Cause::inItsOwnWords,
                           "--config " + *options.configFile + ": not a readable regular file");
  }
  // With no readable file the reader works on empty text, so every value keeps its default.
  SettingsReader file(content.value_or(""), run.settingsPath, run.warnings);

  // A relative folder would depend on where the program is started; a control
  // character would cut the path short, into another folder.
  if (const auto folder = file.text("download", "folder", [](const std::string& value) {
        return value.starts_with('/') && !hasControlCharacter(value);
      })) {
    run.folder = *folder;
  }
  if (const auto count = file.number("download", "connectionsNew", 1, 16)) {
    run.connections = static_cast<int>(*count);
  }
  if (const auto kib = file.number("download", "speedLimitKiB", 0, kMostSpeedLimitKiB)) {
    // 512 KiB/s becomes 524288 bytes a second.
    run.limitRate = *kib * 1024;
  }
  if (const auto kib = file.number("download", "lowestSpeedKiB", 0, kMostSpeedLimitKiB)) {
    run.lowestRate = *kib * 1024;
  }
  if (const auto seconds = file.number("download", "lowestSpeedSeconds", 1, 3600)) {
    run.lowestSpeedSeconds = static_cast<int>(*seconds);
  }
  // An unusable proxy falls back to empty.
  run.proxy = file.text("network", "proxy", web::isProxySetting, true).value_or("");
  run.caFile = file.text("network", "caFile",
                         [](const std::string& value) {
                           return value.starts_with('/') && !hasControlCharacter(value);
                         })
                   .value_or("");
  // Marks a CA file taken from the settings file; one given on the command line clears the mark
  // below.
  run.caFileFromSettings = !run.caFile.empty();

  // Options override the file only when they were given; an empty -P never reaches this point,
  // since its taker fails the parse.
  if (options.outputFolder) run.folder = *options.outputFolder;
  if (options.connections) run.connections = *options.connections;
  if (options.limitRate) run.limitRate = *options.limitRate;
  if (options.proxy) run.proxy = *options.proxy;
  if (options.caFile) {
    run.caFile = *options.caFile;
    run.caFileFromSettings = false;
  }
  return run;
}

}  // namespace mvgrab::cli
