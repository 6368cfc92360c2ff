#include "app/app_settings.h"

#include "resolver/site_hosts.h"

namespace mvgrab::app {
namespace {

void checkHost(const std::string& host, SettingsField field, std::vector<SettingsProblem>& out) {
  if (host.empty() || resolver::isHostSetting(host)) return;
  out.push_back({field, "“" + host +
                            "”不是主机名：应为“主机”或“主机:端口”，例如 www.example.com 或 "
                            "127.0.0.1:8080（不带 http:// 与路径）。"});
}

void checkConnections(int count, SettingsField field, std::vector<SettingsProblem>& out) {
  if (count >= 1 && count <= kMostConnections) return;
  out.push_back({field, "连接数应在 1 到 " + std::to_string(kMostConnections) + " 之间。"});
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::string hostOfTyped(const std::string& typed) {
  const std::string text = trimmed(typed);
  const std::size_t scheme = text.find("://");
  if (scheme == std::string::npos) return text;
  std::string authority = text.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // A user name and password are no part of the host.
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
    authority = authority.substr(at + 1);
  }
  return authority;
}

std::string folderOfTyped(const std::string& typed, const std::string& home) {
  const std::string text = trimmed(typed);
  if (home.empty() || text.empty() || text.front() != '~') return text;
  if (text.size() == 1 || text[1] == '/') return home + text.substr(1);
  return text;  // "~name" is another user's folder: left for the check to name
}

std::vector<SettingsProblem> settingsProblems(const AppSettings& settings) {
  std::vector<SettingsProblem> problems;
  checkHost(settings.videoHost, SettingsField::videoHost, problems);
  checkHost(settings.mainHost, SettingsField::mainHost, problems);
  // A relative folder would depend on the current directory, which the program sets.
  if (!settings.folder.empty() && settings.folder.front() != '/') {
    problems.push_back({SettingsField::folder, "下载文件夹应为以 / 开头的完整路径。"});
  }
  checkConnections(settings.connectionsNew, SettingsField::connectionsNew, problems);
  checkConnections(settings.connectionsResume, SettingsField::connectionsResume, problems);
  if (settings.speedLimitKiB < 0 || settings.speedLimitKiB > kMostSpeedLimitKiB) {
    problems.push_back(
        {SettingsField::speedLimit,
         "限速应在 0 到 " + std::to_string(kMostSpeedLimitKiB) + " KiB/s 之间（0 为不限）。"});
  }
  return problems;
}

download::DownloadSettings downloadSettingsOf(const AppSettings& settings,
                                              const std::string& defaultFolder) {
  return {settings.folder.empty() ? defaultFolder : settings.folder, settings.connectionsNew,
          settings.connectionsResume, settings.speedLimitKiB};
}

}  // namespace mvgrab::app
