#pragma once
// One vocabulary for why a transfer or a local file failed, shared by the web
// layer and the engine: a few English words as the key (what the engine reports
// and the log keeps beside the Chinese), and the Chinese words the user reads in
// the window's tool tips and the log. A libcurl failure is named the same way
// wherever it happens: refused, unreachable and timed out are told apart by the
// system's error number.

#include <curl/curl.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace mvgrab::causes {

// The key of a libcurl failure; `osErrno` is CURLINFO_OS_ERRNO (0: none). Empty
// when the vocabulary has no word for it (curl's own text is used then).
inline std::string_view ofTransfer(CURLcode code, long osErrno) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "host not found";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "proxy not found";
    case CURLE_COULDNT_CONNECT:
      if (osErrno == ECONNREFUSED) return "connection refused";
      if (osErrno == ENETUNREACH || osErrno == EHOSTUNREACH) return "host unreachable";
      if (osErrno == ETIMEDOUT) return "timed out";
      return "cannot connect";
    case CURLE_OPERATION_TIMEDOUT:
      return "timed out";
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      if (osErrno == ECONNRESET || osErrno == EPIPE) return "connection reset";
      return {};
    case CURLE_PARTIAL_FILE:
      return "the answer ended early";
    case CURLE_GOT_NOTHING:
      return "empty answer from the server";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
      return "secure connection failed";
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return "invalid address";
    case CURLE_TOO_MANY_REDIRECTS:
      return "too many redirects";
    default:
      return {};
  }
}

// The Chinese words (UTF-8) of a reason: its key, or a key followed by more
// (": <cause>" after "disk write failed" is put in words too); the reason as it
// stands when it has none ("HTTP 404" reads the same in both).
inline std::string inWords(std::string_view reason) {
  struct Words {
    std::string_view key;  // the English words, or how they begin
    const char* words;     // UTF-8
  };
  static constexpr Words kWords[] = {
      {"connection refused", "连接被拒绝"},
      {"host not found", "找不到主机"},
      {"proxy not found", "找不到代理服务器"},
      {"host unreachable", "无法到达主机"},
      {"cannot connect", "无法连接"},
      {"timed out", "超时"},
      {"connection reset", "连接被重置"},
      {"the answer ended early", "服务器提前结束了应答"},
      {"empty answer from the server", "服务器没有应答"},
      {"secure connection failed", "安全连接失败"},
      {"too many redirects", "重定向次数过多"},
      {"page too large", "页面过大"},
      {"too many pages at once", "同时下载的页面过多"},
      {"cancelled", "已取消"},
      {"disk full", "磁盘已满"},
      {"folder not writable", "文件夹不可写"},
      {"folder not found", "文件夹不存在"},
      {"a symbolic link is in the way", "路径上有符号链接"},
      {"a folder is in the way", "同名的文件夹已存在"},
      {"input/output error", "磁盘读写出错"},
      {"file-name clash", "文件名冲突"},
      {"not the same file", "服务器返回的不是同一个文件"},
      {"the file keeps changing on the server", "服务器上的文件一再改变"},
      {"the download ended before the file was complete", "下载未完成就结束了"},
      {"invalid address", "地址无效"},
      {"compressed answer", "服务器返回了压缩数据"},
      {"speed too low", "速度过低"},
  };
  static constexpr std::string_view kDiskWriteFailed = "disk write failed: ";
  if (reason.starts_with(kDiskWriteFailed)) {
    return "磁盘写入失败：" + inWords(reason.substr(kDiskWriteFailed.size()));
  }
  for (const Words& w : kWords) {
    if (reason.starts_with(w.key)) return w.words;
  }
  return std::string(reason);
}

}  // namespace mvgrab::causes
