#pragma once
// The settings file: QSettings in INI form, read at start and written by 保存.
//
//   [site]      videoHost, mainHost        host or host:port; empty: not set
//   [download]  folder                     empty: the default download folder
//               connectionsNew             1 to 16, default 1
//               connectionsResume          1 to 16, default 2
//               speedLimitKiB              KiB/s, 0 (default): no limit
//               lowestSpeedKiB             KiB/s, default 1, 0: no lowest speed; a
//               lowestSpeedSeconds         task under it this long (default 60 s) fails
//   [window]    watchClipboard             true or false (default)
//   [network]   proxy                      http://, https:// or socks5h://; empty: the
//                                          environment's proxy variables
//               caFile                     PEM authorities added to the system's

#include <string>

#include "app/app_settings.h"
#include "app/program_folders.h"

namespace mvgrab::app {

// An installed copy keeps its settings where the terminal program reads them too,
// $XDG_CONFIG_HOME/mvgrab/mvgrab.conf (~/.config when unset); a portable copy keeps
// them beside its list, data/mvgrab.conf.
std::string settingsFileFor(const ProgramFolders& folders);

// The settings in the file; a key that is missing or holds an unusable value reads
// as its default, so a damaged file never stops the program. Only a regular file
// is read (opened without blocking, so a FIFO there holds no start up), with or
// without a UTF-8 byte-order mark.
AppSettings loadSettings(const std::string& path);

struct SavedSettings {
  bool written = false;
  // What a symbolic link at the path pointed at: the saved file replaced the link,
  // as the data files are written, and left its target as it was. Empty: no link.
  std::string replacedLinkTarget;

  explicit operator bool() const { return written; }
};

// Writes every key to a new file beside the path, synced, then renamed over it.
// Not written when the file or its folder cannot be written.
SavedSettings saveSettings(const std::string& path, const AppSettings& settings);

}  // namespace mvgrab::app
