#pragma once
// The program's settings while it runs: read from the file at start, and on 保存
// written back and handed to the subsystems at once (the resolver's hosts for the
// next request, the download settings for the next task).

#include <functional>
#include <string>

#include "app/app_settings.h"

namespace mvgrab::app {

class SettingsKeeper {
 public:
  // Hands usable settings to the subsystems.
  using Apply = std::function<void(const AppSettings&)>;

  // Reads `path` and applies what it holds.
  SettingsKeeper(std::string path, Apply apply);

  const AppSettings& current() const { return m_current; }
  const std::string& path() const { return m_path; }

  // Settings that passed settingsProblems(): the download folder is made when it
  // is missing, the file written, the settings applied. Returns what went wrong
  // (UTF-8), and then nothing changed; empty when done.
  std::string save(const AppSettings& settings);
  // What the last save did beyond writing the values (UTF-8, for the page): that a
  // symbolic link at the path was replaced by the file. Empty when nothing more.
  const std::string& lastSaveNote() const { return m_note; }

 private:
  std::string m_path;
  Apply m_apply;
  AppSettings m_current;
  std::string m_note;
};

}  // namespace mvgrab::app
