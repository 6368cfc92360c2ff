#include "app/settings_keeper.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "app/settings_store.h"

namespace mvgrab::app {
namespace {

// A folder chosen by name only is made now, so a typing error shows at 保存 and not
// at the first download.
bool usableFolder(const std::string& folder) {
  if (folder.empty()) return true;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return std::filesystem::is_directory(folder, error) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

SettingsKeeper::SettingsKeeper(std::string path, Apply apply)
    : m_path(std::move(path)), m_apply(std::move(apply)), m_current(loadSettings(m_path)) {
  if (m_apply) m_apply(m_current);
}

std::string SettingsKeeper::save(const AppSettings& settings) {
  m_note.clear();
  if (!usableFolder(settings.folder)) {
    return "下载文件夹“" + settings.folder + "”无法创建或无法写入。";
  }
  const SavedSettings saved = saveSettings(m_path, settings);
  if (!saved) return "无法写入设置文件 " + m_path + "。";
  if (!saved.replacedLinkTarget.empty()) {
    m_note = "设置文件原是指向 " + saved.replacedLinkTarget + " 的符号链接，已换成保存的文件（" +
             saved.replacedLinkTarget + " 未改动）。";
  }
  m_current = settings;
  if (m_apply) m_apply(m_current);
  return {};
}

}  // namespace mvgrab::app
