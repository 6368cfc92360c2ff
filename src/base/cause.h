#pragma once
// Why an operation failed, as one closed list shared by every part of the program,
// and the one table that puts a cause in words: English for the log and the
// English messages of mvgrab-cli, Chinese (UTF-8) for the window and the Chinese
// messages. Every switch on a Cause names each enumerator and has no default, so
// a new cause does not compile until each of them has its words.

#include <cstddef>
#include <string>
#include <string_view>

namespace mvgrab {

// The most bytes the head of one answer (its status line and header lines) may
// take: real heads are a few KiB; a larger one is a fault, failed at once rather
// than tried again for minutes.
inline constexpr std::size_t kMostAnswerHeadBytes = 64 * 1024;

enum class Cause {
  none,  // no failure
  // A transfer.
  connectionRefused,
  hostNotFound,
  proxyNotFound,
  hostUnreachable,
  cannotConnect,
  timedOut,
  connectionReset,
  endedEarly,
  emptyAnswer,
  secureConnectionFailed,
  certificateNotTrusted,  // the server's certificate (at any hop of a redirect)
  tooManyRedirects,       // a redirect loop, or a chain longer than the limit
  headersTooLarge,        // an answer's head past kMostAnswerHeadBytes
  invalidAddress,
  httpStatus,      // detail: the status code ("404")
  transferFailed,  // detail: libcurl's own words for a failure without words of ours
  pageTooLarge,
  tooManyPages,
  cancelled,
  // The server's file.
  compressedAnswer,
  notTheSameFile,  // detail: what came instead ("text/html answer on resume")
  keepsChanging,
  notTheServersBytes,
  incomplete,
  speedTooLow,
  sizeUnknown,
  sizeNotKnownYet,     // asked again for the whole file
  firstRangeRefused,   // 416 to the first range: asked again without a Range
  ifRangeNotTaken,     // the whole file for an If-Range of the same version: asked without it
  otherPartAnswered,   // another part of the file than asked
  otherBytesAnswered,  // detail: "bytes 5-9 instead of 0-9"
  noUsableContentRange,
  unexpectedAnswer,  // detail: the status line
  serverFileChanged,
  serverFileChangedSize,
  serverFileChangedValidator,
  addressExpired,   // the inner cause: how the address the page gave again failed
  qualityGone,      // the page no longer gives the file's quality
  fileNotOnServer,  // detail: the status code; the page gives the address that fails
  // The local file.
  diskFull,
  folderNotWritable,
  folderNotFound,
  symbolicLinkInTheWay,
  folderInTheWay,
  inputOutputError,
  fileMissing,             // detail: the system's words
  systemError,             // detail: the system's words for an error number without words of ours
  diskWriteFailed,         // the inner cause says why
  writtenBytesUnreadable,  // the inner cause says why
  nameClash,
  notRegularFile,
  largerThan,  // detail: the limit in bytes
  partNotRegular,
  partWrongSize,
  fileShorter,
  fileNotOpen,
  partInUse,  // another writer (the window, mvgrab-cli) holds the ".part"'s lock
  // What the engine refuses, and work it gives up.
  notWebAddress,
  busy,
  noTaskRunning,
  noTaskEnded,
  noStateKept,
  stateUnreadable,
  stateOfAnotherDownload,
  partialFileMissing,
  notPlainFileName,
  finalNameTaken,
  pathTooLong,
  noTransferHandle,
  taskStopped,
  rangeGivenUp,
  startedAgain,
  noValue,
  // A failure told in its own words (detail): a usage error, a file named by its path.
  // Stays last: causeWithWords() looks through every cause up to it.
  inItsOwnWords,
};

enum class Language { english, chinese };

namespace causes {

// The words of `cause` in both languages (UTF-8); "%s" stands for the detail, or
// for the inner cause's words when the cause has one.
struct Words {
  std::string_view english;
  std::string_view chinese;
};

constexpr Words wordsOf(Cause cause) {
  switch (cause) {
    case Cause::none:
      return {"", ""};
    case Cause::connectionRefused:
      return {"connection refused", "连接被拒绝"};
    case Cause::hostNotFound:
      return {"host not found", "找不到主机"};
    case Cause::proxyNotFound:
      return {"proxy not found", "找不到代理服务器"};
    case Cause::hostUnreachable:
      return {"host unreachable", "无法到达主机"};
    case Cause::cannotConnect:
      return {"cannot connect", "无法连接"};
    case Cause::timedOut:
      return {"timed out", "超时"};
    case Cause::connectionReset:
      return {"connection reset", "连接被重置"};
    case Cause::endedEarly:
      return {"the answer ended early", "服务器提前结束了应答"};
    case Cause::emptyAnswer:
      return {"empty answer from the server", "服务器没有应答"};
    case Cause::secureConnectionFailed:
      return {"secure connection failed", "安全连接失败"};
    case Cause::certificateNotTrusted:
      return {"the server's certificate is not trusted", "服务器的证书不受信任"};
    case Cause::tooManyRedirects:
      return {"too many redirects (a redirect loop)", "重定向次数过多（循环重定向）"};
    case Cause::headersTooLarge:
      return {"the server's answer has too large a header", "服务器应答的头部过大"};
    case Cause::invalidAddress:
      return {"invalid address", "地址无效"};
    case Cause::httpStatus:
      return {"HTTP %s", "HTTP %s"};
    case Cause::transferFailed:
      return {"%s", "%s"};
    case Cause::pageTooLarge:
      return {"page too large", "页面过大"};
    case Cause::tooManyPages:
      return {"too many pages at once", "同时下载的页面过多"};
    case Cause::cancelled:
      return {"cancelled", "已取消"};
    case Cause::compressedAnswer:
      return {"compressed answer", "服务器返回了压缩数据"};
    case Cause::notTheSameFile:
      return {"not the same file (%s)", "服务器返回的不是同一个文件"};
    case Cause::keepsChanging:
      return {"the file keeps changing on the server", "服务器上的文件一再改变"};
    case Cause::notTheServersBytes:
      return {"the bytes before the resume point are not the server's",
              "续传点之前的数据与服务器上的不同"};
    case Cause::incomplete:
      return {"the download ended before the file was complete", "下载未完成就结束了"};
    case Cause::speedTooLow:
      return {"speed too low", "速度过低"};
    case Cause::sizeUnknown:
      return {"the server does not say the size", "服务器没有给出文件大小"};
    case Cause::sizeNotKnownYet:
      return {"the file size is not known; asking for the whole file",
              "文件大小未知，改为请求整个文件"};
    case Cause::firstRangeRefused:
      return {"416 to the first range; asking without a Range",
              "服务器拒绝了第一段的请求，改为不分段请求"};
    case Cause::ifRangeNotTaken:
      return {"the server did not take If-Range for the same file; asking without it",
              "服务器没有按续传校验应答同一文件，改为不带校验请求"};
    case Cause::otherPartAnswered:
      return {"the server answered another part of the file than asked",
              "服务器返回的不是所请求的那一段"};
    case Cause::otherBytesAnswered:
      return {"the server answered %s", "服务器返回的字节范围不对：%s"};
    case Cause::noUsableContentRange:
      return {"a partial answer without a usable Content-Range",
              "服务器的分段应答没有可用的 Content-Range"};
    case Cause::unexpectedAnswer:
      return {"unexpected answer: %s", "意外的应答：%s"};
    case Cause::serverFileChanged:
      return {"the file on the server changed", "服务器上的文件已改变"};
    case Cause::serverFileChangedSize:
      return {"the file on the server changed size", "服务器上的文件大小已改变"};
    case Cause::serverFileChangedValidator:
      return {"the file on the server changed (another validator)",
              "服务器上的文件已改变（校验标记不同）"};
    case Cause::addressExpired:
      return {"address expired; resolved again: %s", "地址已失效，重新解析后：%s"};
    case Cause::qualityGone:
      return {"the page no longer gives this quality", "页面上已没有这个清晰度"};
    case Cause::fileNotOnServer:
      return {"the server does not have the file (HTTP %s)", "服务器上没有这个文件（HTTP %s）"};
    case Cause::diskFull:
      return {"disk full", "磁盘已满"};
    case Cause::folderNotWritable:
      return {"folder not writable", "文件夹不可写"};
    case Cause::folderNotFound:
      return {"folder not found", "文件夹不存在"};
    case Cause::symbolicLinkInTheWay:
      return {"a symbolic link is in the way", "路径上有符号链接"};
    case Cause::folderInTheWay:
      return {"a folder is in the way", "同名的文件夹已存在"};
    case Cause::inputOutputError:
      return {"input/output error", "磁盘读写出错"};
    case Cause::fileMissing:
    case Cause::systemError:
      return {"%s", "%s"};
    case Cause::diskWriteFailed:
      return {"disk write failed: %s", "磁盘写入失败：%s"};
    case Cause::writtenBytesUnreadable:
      return {"the written bytes cannot be read: %s", "已写入的数据读不出来：%s"};
    case Cause::nameClash:
      return {"file-name clash", "文件名冲突"};
    case Cause::notRegularFile:
      return {"not a regular file", "不是普通文件"};
    case Cause::largerThan:
      return {"larger than %s bytes", "大于 %s 字节"};
    case Cause::partNotRegular:
      return {"the .part file is not a regular file", ".part 文件不是普通文件"};
    case Cause::partWrongSize:
      return {"the .part file does not have the recorded size", ".part 文件的大小与记录不符"};
    case Cause::fileShorter:
      return {"the file is shorter than recorded", "文件比记录的短"};
    case Cause::fileNotOpen:
      return {"the file is not open", "文件没有打开"};
    case Cause::partInUse:
      return {"being downloaded by another MVGrab", "正在被另一个 MVGrab 下载"};
    case Cause::notWebAddress:
      return {"not an http or https address with a host", "不是带主机名的 http 或 https 地址"};
    case Cause::busy:
      return {"a task is running", "已有任务在运行"};
    case Cause::noTaskRunning:
      return {"no task is running", "没有正在运行的任务"};
    case Cause::noTaskEnded:
      return {"no task has ended", "没有已结束的任务"};
    case Cause::noStateKept:
      return {"no state kept", "没有保存的状态"};
    case Cause::stateUnreadable:
      return {"the state does not read", "状态无法读取"};
    case Cause::stateOfAnotherDownload:
      return {"the state is of another download", "状态属于另一个下载"};
    case Cause::partialFileMissing:
      return {"the partial file is missing", "未完成的文件不见了"};
    case Cause::notPlainFileName:
      return {"not a plain file name", "不是单纯的文件名"};
    case Cause::finalNameTaken:
      return {"the file has its final name already", "文件已经有了最终的名字"};
    case Cause::pathTooLong:
      return {"the path is too long", "路径过长"};
    case Cause::noTransferHandle:
      return {"no transfer handle could be made", "无法建立传输"};
    case Cause::taskStopped:
      return {"the task was stopped", "任务已停止"};
    case Cause::rangeGivenUp:
      return {"the range was given up", "这一段已交给别的连接"};
    case Cause::startedAgain:
      return {"the file was started again", "文件已重新开始下载"};
    case Cause::noValue:
      return {"no value", "没有结果"};
    case Cause::inItsOwnWords:
      return {"%s", "%s"};
  }
  return {"", ""};  // not reached: every enumerator has its case
}

// The cause whose English words (as wordsOf gives them, "%s" unfilled) are `english`;
// Cause::none when no cause has them. A saved cause is named by its words, which
// stay when causes are added or moved in the list.
constexpr Cause causeWithWords(std::string_view english) {
  for (int n = 0; n <= static_cast<int>(Cause::inItsOwnWords); ++n) {
    if (wordsOf(static_cast<Cause>(n)).english == english) return static_cast<Cause>(n);
  }
  return Cause::none;
}

// `pattern` with its "%s" replaced by `filling`.
inline std::string filled(std::string_view pattern, std::string_view filling) {
  std::string out(pattern);
  if (const auto at = out.find("%s"); at != std::string::npos) out.replace(at, 2, filling);
  return out;
}

// The words of a cause with what it carries: the detail, or the inner cause's words.
inline std::string inWords(Cause cause, std::string_view detail, Cause inner, Language language) {
  const Words words = wordsOf(cause);
  const std::string_view pattern = language == Language::english ? words.english : words.chinese;
  if (inner != Cause::none) {
    return filled(pattern, inWords(inner, detail, Cause::none, language));
  }
  return filled(pattern, detail);
}

}  // namespace causes
}  // namespace mvgrab
