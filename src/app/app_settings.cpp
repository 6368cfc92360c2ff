/*
 * Checks the values of the settings page and turns what the user typed into the values kept. Each
 * check helper returns early when its value is empty or usable, and otherwise appends one problem
 * to the shared list. Because settingsProblems calls them in field order, the messages come out in
 * that order. hostOfTyped and folderOfTyped only reshape typed text and report nothing.
 * downloadSettingsOf copies the download values across, putting the default folder in place of an
 * empty one.
 */
#include "app/app_settings.h"

#include <algorithm>

#include "base/regular_file.h"
#include "resolver/site_hosts.h"
#include "web/network_settings.h"

namespace mvgrab::app {
namespace {

void checkHost(const std::string& host, SettingsField field, std::vector<SettingsProblem>& out) {
  // An empty host means "not set", so it is never reported.
  if (host.empty() || resolver::isHostSetting(host)) return;
  out.push_back({field, "“" + host +
                            "”不是主机名：应为“主机”或“主机:端口”，例如 www.example.com 或 "
                            "127.0.0.1:8080（不带 http:// 与路径）。"});
}

void checkConnections(int count, SettingsField field, std::vector<SettingsProblem>& out) {
  // Both ends are allowed: 1 and 16 pass, while 0 and 17 are reported.
  if (count >= 1 && count <= kMostConnections) return;
  out.push_back({field, "连接数应在 1 到 " + std::to_string(kMostConnections) + " 之间。"});
}

void checkProxy(const std::string& proxy, std::vector<SettingsProblem>& out) {
  // An empty proxy means the environment's proxy variables are used, so it is not a problem.
  if (proxy.empty() || web::isProxySetting(proxy)) return;
  out.push_back({SettingsField::proxy,
                 "代理应为 http://、https:// 或 socks5h:// 开头的地址，可带“用户名:密码@”，"
                 "例如 http://127.0.0.1:3128 或 socks5h://用户:密码@代理主机:1080。"});
}

void checkCaFile(const std::string& caFile, std::vector<SettingsProblem>& out) {
  if (caFile.empty()) return;
  // A relative path is refused before anything is read.
  if (caFile.front() != '/') {
    out.push_back({SettingsField::caFile, "CA 文件应为以 / 开头的完整路径。"});
    return;
  }
  // 4 << 20 is 4194304 bytes; a larger file fails with Cause::largerThan instead of being read
  // whole.
  const Result<std::string> content = readRegularFile(caFile, std::size_t{4} << 20);
  if (!content) {
    // The three known causes get a short wording of their own; any other failure shows the
    // reader's own reason.
    const std::string why = content.cause() == Cause::fileMissing      ? "文件不存在"
                            : content.cause() == Cause::notRegularFile ? "不是普通文件"
                            : content.cause() == Cause::largerThan     ? "大于 4 MiB"
                                                                       : content.reason();
    out.push_back(
        {SettingsField::caFile, "无法使用 CA 文件（" + why + "）：应为可读的 PEM 文件。"});
  } else if (content->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    out.push_back({SettingsField::caFile, "CA 文件中没有 PEM 格式的证书。"});
  }
}

std::string trimmed(const std::string& text) {
  // Spaces, tabs and line breaks are cut from both ends: "  a b \n" gives "a b". Empty or
  // all-blank text gives an empty string.
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  // The length runs from the first kept character to the last one, both included.
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::string hostOfTyped(const std::string& typed) {
  const std::string text = trimmed(typed);
  const std::size_t scheme = text.find("://");
  // Text without "://", such as "host:8080", is taken as the host just as it stands.
  if (scheme == std::string::npos) return text;
  std::string authority = text.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // A user name and password are no part of the host.
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
    // Cutting at the last '@' keeps only "host:81", even when the password itself holds an '@'.
    authority = authority.substr(at + 1);
  }
  return authority;
}

std::string folderOfTyped(const std::string& typed, const std::string& home) {
  const std::string text = trimmed(typed);
  // With no home, or text that does not start with "~", the trimmed text is returned unchanged.
  if (home.empty() || text.empty() || text.front() != '~') return text;
  // With home "/home/u", "~" gives "/home/u" and "~/Videos" gives "/home/u/Videos".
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
  } else if (std::any_of(settings.folder.begin(), settings.folder.end(), [](char c) {
               return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
             })) {
    // A NUL would cut the path short, into another folder; a line break is no
    // folder anyone means.
    problems.push_back({SettingsField::folder, "下载文件夹中不能有控制字符。"});
  }
  checkConnections(settings.connectionsNew, SettingsField::connectionsNew, problems);
  checkConnections(settings.connectionsResume, SettingsField::connectionsResume, problems);
  // The allowed range is 0 to 1048576 KiB/s, both included.
  if (settings.speedLimitKiB < 0 || settings.speedLimitKiB > kMostSpeedLimitKiB) {
    problems.push_back(
        {SettingsField::speedLimit,
         "限速应在 0 到 " + std::to_string(kMostSpeedLimitKiB) + " KiB/s 之间（0 为不限）。"});
  }
  checkProxy(settings.proxy, problems);
  checkCaFile(settings.caFile, problems);
  return problems;
}

download::DownloadSettings downloadSettingsOf(const AppSettings& settings,
                                              const std::string& defaultFolder) {
  // The proxy and the authorities are set where the CA file is read (the wiring).
  download::DownloadSettings out{settings.folder.empty() ? defaultFolder : settings.folder,
                                 settings.connectionsNew,
                                 settings.connectionsResume,
                                 settings.speedLimitKiB,
                                 {},
                                 nullptr};
  // These values are set by name after the aggregate; the aggregate fills only the leading
  // members.
  out.lowestSpeedKiB = settings.lowestSpeedKiB;
  out.lowestSpeedSeconds = settings.lowestSpeedSeconds;
  out.actWhenFailed = settings.actWhenFailed;
  return out;
}

}  // namespace mvgrab::app
