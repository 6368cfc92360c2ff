/*
 * Locates the settings file from the environment, reads it as text and picks single values out of
 * its INI sections. settingsValue chains the steps: settingsText reads at most kMaxSettingsBytes
 * and drops a leading byte-order mark, then iniValue scans the lines for the key within the named
 * section. Any failure along the way yields nullopt rather than an error.
 */
#include "resolver/settings_file.h"

#include <cstdlib>

#include "base/regular_file.h"

namespace mvgrab::resolver {
namespace {

std::string_view trimmed(std::string_view text) {
  // Only spaces, tabs and carriage returns count as blanks, so CRLF lines compare like LF lines;
  // an all-blank line becomes empty.
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// A settings file is a few lines; anything past this is not one.
constexpr std::size_t kMaxSettingsBytes = 1 << 20;

}  // namespace

std::string settingsFilePath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string folder;
  // A relative XDG_CONFIG_HOME is ignored, and so is an empty HOME. With HOME=/home/u, the path is
  // /home/u/.config/mvgrab/mvgrab.conf.
  if (config != nullptr && *config == '/') {
    folder = config;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    folder = std::string(home) + "/.config";
  } else {
    return {};
  }
  return folder + "/mvgrab/mvgrab.conf";
}

std::optional<std::string> iniValue(std::string_view content, std::string_view section,
                                    std::string_view key) {
  bool inSection = false;
  while (!content.empty()) {
    const auto end = content.find('\n');
    const std::string_view line = trimmed(content.substr(0, end));
    // The last line needs no newline: npos leaves content empty, and the loop ends after that
    // line.
    content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
    if (line.starts_with('[') && line.ends_with(']')) {
      // A header for another section ends the current one, so a key is found only between
      // [section] and the next header. Lines before any header never match, and the first match
      // wins.
      inSection = line.substr(1, line.size() - 2) == section;
      continue;
    }
    const auto equals = line.find('=');
    // Lines starting with ';' are comments, and lines without '=' are skipped.
    if (!inSection || line.starts_with(';') || equals == std::string_view::npos) continue;
    if (trimmed(line.substr(0, equals)) != key) continue;
    std::string_view value = trimmed(line.substr(equals + 1));
    // A value loses its quotes only when it both starts and ends with one: "a" gives a, while a
    // lone quote character stays as it is.
    if (value.size() >= 2 && value.starts_with('"') && value.ends_with('"')) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> settingsText(const std::string& path) {
  if (path.empty()) return std::nullopt;
  Result<std::string> content = readRegularFile(path, kMaxSettingsBytes);
  if (!content) return std::nullopt;
  std::string text = std::move(content).value();
  // Only a mark at the very start of the text is dropped.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

std::optional<std::string> settingsValue(const std::string& path, std::string_view section,
                                         std::string_view key) {
  const std::optional<std::string> content = settingsText(path);
  if (!content) return std::nullopt;
  return iniValue(*content, section, key);
}

}  // namespace mvgrab::resolver
