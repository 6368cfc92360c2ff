#include "download/failure_texts.h"

#include <string_view>

#include "text/encoding.h"

namespace mvgrab::download {

Text failureText(const std::string& engineReason) {
  struct Translation {
    std::string_view prefix;  // the engine's words, or how they begin
    const char* words;        // UTF-8
  };
  static constexpr Translation kTranslations[] = {
      {"connection refused", "连接被拒绝"},
      {"host not found", "找不到主机"},
      {"proxy not found", "找不到代理服务器"},
      {"host unreachable", "无法到达主机"},
      {"cannot connect", "无法连接"},
      {"timed out", "超时"},
      {"connection reset", "连接被重置"},
      {"the answer ended early", "服务器提前结束了应答"},
      {"empty answer from the server", "服务器没有应答"},
      {"disk full", "磁盘已满"},
      {"folder not writable", "文件夹不可写"},
      {"folder not found", "文件夹不存在"},
      {"a symbolic link is in the way", "路径上有符号链接"},
      {"a folder is in the way", "同名的文件夹已存在"},
      {"file-name clash", "文件名冲突"},
      {"not the same file", "服务器返回的不是同一个文件"},
      {"the file keeps changing on the server", "服务器上的文件一再改变"},
      {"the download ended before the file was complete", "下载未完成就结束了"},
      {"invalid address", "地址无效"},
  };
  for (const Translation& t : kTranslations) {
    if (std::string_view(engineReason).starts_with(t.prefix)) return text::cp936(t.words);
  }
  return text::utf8ToCp936(engineReason);  // "HTTP 404" and the rest as they stand
}

}  // namespace mvgrab::download
