#include "cli/messages.h"

#include <cstdlib>
#include <string_view>

namespace mvgrab::cli {
namespace {

constexpr Messages kEnglish = {
    .downloading = "downloading %s",
    .resuming = "resuming %s from %s",
    .finished = "finished %s %s",
    .alreadyThere = "%s: already downloaded",
    .failed = "failed %s: %s",
    .stopped = "stopped %s at %s/%s; run the same command again to resume",
    .timeLeft = "%s left",
    .filesCounted = "%d files: ",
    .filesCountedOne = "%d file: ",
    .finishedCount = "%d finished",
    .skippedCount = "%d already there",
    .failedCount = "%d failed",
    .totalSize = "%s in all",
    .listSeparator = ", ",
    .folderUnusable = "cannot use the folder %s: %s",
    .outputFailed = "cannot write to the standard output: %s",
    .listUnreadable = "cannot read the address list %s: %s",
    .lineTooLong = "the address list %s has a line longer than %s; nothing was fetched",
    .listTooLarge = "the address list %s is larger than %s; nothing was fetched",
    .listIsFolder = "the address list %s is a folder",
    .addressRenewed = "the address of %s had expired; resolved again from its page",
    .renewedFailed = "address expired; resolved again: %s",
};

constexpr Messages kChinese = {
    .downloading = "下载 %s",
    .resuming = "续传 %s，从 %s 开始",
    .finished = "完成 %s %s",
    .alreadyThere = "%s：已下载过",
    .failed = "失败 %s：%s",
    .stopped = "已停止 %s，停在 %s/%s；再运行同一命令即可续传",
    .timeLeft = "剩余 %s",
    .filesCounted = "%d 个文件：",
    .filesCountedOne = "%d 个文件：",
    .finishedCount = "%d 完成",
    .skippedCount = "%d 已存在",
    .failedCount = "%d 失败",
    .totalSize = "共 %s",
    .listSeparator = "，",
    .folderUnusable = "无法使用文件夹 %s：%s",
    .outputFailed = "无法写入标准输出：%s",
    .listUnreadable = "无法读取地址列表 %s：%s",
    .lineTooLong = "地址列表 %s 有一行超过 %s；没有下载任何文件",
    .listTooLarge = "地址列表 %s 超过 %s；没有下载任何文件",
    .listIsFolder = "地址列表 %s 是一个文件夹",
    .addressRenewed = "%s 的地址已失效，已从页面重新解析",
    .renewedFailed = "地址已失效，重新解析后：%s",
};

}  // namespace

Language languageOfLocale(const std::string& locale) {
  return std::string_view(locale).starts_with("zh") ? Language::chinese : Language::english;
}

Language messageLanguage() {
  // The first of the three that is set and not empty decides, as setlocale takes them.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return languageOfLocale(value);
  }
  return Language::english;
}

const Messages& messagesIn(Language language) {
  return language == Language::chinese ? kChinese : kEnglish;
}

const Messages& messages() {
  static const Messages& chosen = messagesIn(messageLanguage());
  return chosen;
}

std::string formatted(const char* pattern, std::initializer_list<std::string> values) {
  std::string out;
  auto value = values.begin();
  for (std::string_view rest = pattern; !rest.empty();) {
    const auto marker = rest.find('%');
    if (marker == std::string_view::npos || marker + 1 >= rest.size()) {
      out += rest;
      break;
    }
    out += rest.substr(0, marker);
    const char kind = rest[marker + 1];
    if ((kind == 's' || kind == 'd') && value != values.end()) {
      out += *value++;
    } else {
      out += rest.substr(marker, 2);
    }
    rest.remove_prefix(marker + 2);
  }
  return out;
}

}  // namespace mvgrab::cli
