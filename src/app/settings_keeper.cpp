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
  if (!usableFolder(settings.folder)) {
    return "下载文件夹“" + settings.folder + "”无法创建或无法写入。";
  }
  if (!saveSettings(m_path, settings)) return "无法写入设置文件 " + m_path + "。";
  m_current = settings;
  if (m_apply) m_apply(m_current);
  return {};
}

}  // namespace mvgrab::app
