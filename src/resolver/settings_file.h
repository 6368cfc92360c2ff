#pragma once
// The program's settings file, shared by both front ends: the INI form QSettings
// writes, at $XDG_CONFIG_HOME/mvgrab/mvgrab.conf (~/.config when that is unset).
// Only plain values are read; a value QSettings had to escape reads as written.

#include <optional>
#include <string>
#include <string_view>

namespace mvgrab::resolver {

// The path of the settings file; empty when neither XDG_CONFIG_HOME nor HOME is set.
std::string settingsFilePath();

// The value of `key` in the section `[section]` of INI text: blanks around it and
// one pair of surrounding double quotes dropped; nullopt when absent.
std::optional<std::string> iniValue(std::string_view content, std::string_view section,
                                    std::string_view key);

// The text of the settings file at `path`, its UTF-8 byte-order mark dropped;
// nullopt unless it is a regular file that can be read (1 MiB at most). It is
// opened without blocking and checked on the opened descriptor, so a FIFO or a
// device put in its place holds no program up.
std::optional<std::string> settingsText(const std::string& path);

// The value of `key` in `[section]` of the file at `path`; nullopt when the file
// or the key is missing or the file cannot be read.
std::optional<std::string> settingsValue(const std::string& path, std::string_view section,
                                         std::string_view key);

}  // namespace mvgrab::resolver
