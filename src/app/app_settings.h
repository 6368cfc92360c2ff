#pragma once
// What the user sets on the page "设置" and the program keeps in its settings file:
// the site's hosts, where and how files are downloaded, and the clipboard watch.
// The rules of a usable value live here, beside the values; no Qt.

#include <cstdint>
#include <string>
#include <vector>

#include "download/download_settings.h"

namespace mvgrab::app {

inline constexpr int kMostConnections = 16;
// A limit above this is no limit a user means (1 GiB/s); it also fits a spin box.
inline constexpr std::int64_t kMostSpeedLimitKiB = 1 << 20;

struct AppSettings {
  std::string videoHost;  // "host" or "host:port"; empty: not set
  std::string mainHost;   // ditto
  std::string folder;     // the download folder (UTF-8); empty: the default one
  int connectionsNew = 1;
  int connectionsResume = 2;
  std::int64_t speedLimitKiB = 0;  // 0: no limit
  // A task under this speed for this long fails ("速度过低"); 0 KiB/s: no lowest speed.
  std::int64_t lowestSpeedKiB = 1;
  int lowestSpeedSeconds = 60;
  bool watchClipboard = false;
  // A run with failed rows still powers off or exits as ticked ([download] actWhenFailed).
  bool actWhenFailed = true;
  // http://, https:// or socks5h://, with user:password@; empty: the environment's
  // proxy variables. Used by the page requests and the downloads alike.
  std::string proxy;
  std::string caFile;  // a PEM file of authorities added to the system's; empty: none

  bool operator==(const AppSettings&) const = default;
};

enum class SettingsField {
  videoHost,
  mainHost,
  folder,
  connectionsNew,
  connectionsResume,
  speedLimit,
  proxy,
  caFile
};

struct SettingsProblem {
  SettingsField field;
  std::string message;  // UTF-8, for the user

  bool operator==(const SettingsProblem&) const = default;
};

// What the user meant by a typed host: a pasted address ("http://host:port/…")
// gives its host and port; anything else is the text without the spaces around it.
std::string hostOfTyped(const std::string& typed);
// A typed folder that starts with "~" ("~" alone or "~/…") starts at `home`; any
// other is the text without the spaces around it.
std::string folderOfTyped(const std::string& typed, const std::string& home);

// Every value that cannot be used, in field order; empty when all can.
std::vector<SettingsProblem> settingsProblems(const AppSettings& settings);

// A CA file is read here (a small regular file), to name a bad one beside its field.
// The download part, the default folder standing in for an empty one.
download::DownloadSettings downloadSettingsOf(const AppSettings& settings,
                                              const std::string& defaultFolder);

}  // namespace mvgrab::app
