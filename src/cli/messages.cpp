/*
 * Holds the program's texts in English and in Chinese, picks one set from the locale variables on
 * first use, and fills in their %s and %d markers. messageLanguage reads LC_ALL, LC_MESSAGES and
 * LANG, and messagesIn maps the language to one of the two constant tables. messages caches that
 * choice for the whole process, and formatted puts ready-made strings into a pattern in order. The
 * Chinese texts keep the English texts' markers in the same order, so a caller passes one value
 * list whichever table is chosen.
 */
#include "cli/messages.h"

#include <cstdlib>
#include <string_view>

namespace mvgrab::cli {
namespace {

// The English help text, held in the table's `usage` field. As a raw literal, its line breaks,
// quotes and indentation print exactly as written.
constexpr const char* kEnglishUsage = R"(Usage: mvgrab-cli resolve [OPTIONS] ADDRESS...
       mvgrab-cli get [OPTIONS] ADDRESS...

Resolves MV, playlist (悦单) and fan-club (饭团) addresses of the site into file
addresses, and downloads the files over several connections with resumable state.

Commands:
  resolve           print one line per file: quality, file name, file address
  get               download the files into the folder

Options:
  -f, --format Q    super, high or standard: the preferred quality, falling back
                    as the window's batch preference does; all: every quality
                    (default: get super; resolve every quality of an MV page)
  -P, --paths DIR   the folder the files go to (default: [download] folder of the
                    settings file, else the window's: the user's download folder
                    + /MVGrab, or "mv" beside a portable window)
  -N, --concurrent-fragments N   connections per file, 1 to 16 (default:
                    [download] connectionsNew, else 4)
  -r, --limit-rate RATE   bytes a second per file, with K or M (e.g. 500K, 2M)
                    (default: [download] speedLimitKiB, else none)
  -a, --batch-file FILE   read addresses from FILE, one a line ("-": standard
                    input); a line may hold 64 KiB, the list 16 MiB
  -c, --continue    accepted and ignored: a download always resumes
  -j, --dump-json   resolve: one JSON object per file
  -q, --quiet       print nothing but failures
      --no-inhibit  let the computer sleep while files come (by default get
                    holds logind's sleep inhibitor while it downloads)
      --proxy URL   http://, https:// or socks5h://[USER:PASSWORD@]HOST[:PORT]
                    (default: [network] proxy, else the environment's
                    http_proxy, https_proxy, all_proxy and no_proxy)
      --ca-file FILE    PEM authorities trusted besides the system's
                    (default: [network] caFile)
      --config FILE     the settings file to read instead of the window's
      --video-host HOST[:PORT]  the host of the MV pages
      --main-host HOST[:PORT]   the host of the video-info answers
  -h, --help        this text
  -V, --version     the program's version

Earlier spellings still read: --quality, --output, --connections, -i and --input,
--json. The short -o is gone (-P); -c no longer counts connections (-N) and -q
no longer names the quality (-f).

The settings file is $XDG_CONFIG_HOME/mvgrab/mvgrab.conf (~/.config when unset),
the window's own; --config names another. A value of it that cannot be used is
named in a warning and read as its default, as the window reads it. The hosts come from the options, else
MVGRAB_VIDEO_HOST and MVGRAB_MAIN_HOST, else [site] videoHost and mainHost.

A download goes to "<name>.part" with its state in "<name>.part.state"; Ctrl-C keeps
both, and the same command run again resumes it.

Messages are in Chinese when LC_ALL, LC_MESSAGES or LANG (the first one set)
names a zh_* locale, in English otherwise.

Exit status: 0 every file finished or already there, 1 something failed (a
file, a video, one without the chosen quality, a page; also when the standard
output could not be written), 2 usage error, unknown address or no site set,
130 interrupted.
)";

// The Chinese help text, with the same options in the same order as the English one.
constexpr const char* kChineseUsage = R"(用法：mvgrab-cli resolve [选项] 地址...
      mvgrab-cli get [选项] 地址...

把网站的 MV、悦单和饭团地址解析为文件地址，并以多个连接下载文件，可断点续传。

命令：
  resolve           每个文件打印一行：清晰度、文件名、文件地址
  get               把文件下载到文件夹

选项：
  -f, --format Q    super、high 或 standard：首选的清晰度，没有时按窗口批量
                    下载的顺序退而求其次；all：所有清晰度
                    （默认：get 取 super；resolve 一个 MV 页面时取所有清晰度）
  -P, --paths DIR   文件保存的文件夹（默认：设置文件的 [download] folder，
                    否则与窗口相同：用户的下载文件夹 + /MVGrab，便携版窗口
                    则为其旁边的 "mv"）
  -N, --concurrent-fragments N   每个文件的连接数，1 到 16（默认：
                    [download] connectionsNew，否则为 4）
  -r, --limit-rate RATE   每个文件每秒的字节数，可带 K 或 M（如 500K、2M）
                    （默认：[download] speedLimitKiB，否则不限）
  -a, --batch-file FILE   从 FILE 读取地址，每行一个（"-"：标准输入）；
                    每行最多 64 KiB，整个列表最多 16 MiB
  -c, --continue    接受但不起作用：下载总会续传
  -j, --dump-json   resolve：每个文件一个 JSON 对象
  -q, --quiet       只打印失败
      --no-inhibit  下载时允许电脑休眠（默认 get 在下载期间通过 logind
                    阻止休眠）
      --proxy URL   http://、https:// 或 socks5h://[用户:密码@]主机[:端口]
                    （默认：[network] proxy，否则为环境变量 http_proxy、
                    https_proxy、all_proxy 和 no_proxy）
      --ca-file FILE    除系统的证书外另外信任的 PEM 证书
                    （默认：[network] caFile）
      --config FILE     读取这个设置文件，而不是窗口的设置文件
      --video-host HOST[:PORT]  MV 页面的主机
      --main-host HOST[:PORT]   视频信息的主机
  -h, --help        显示本说明
  -V, --version     显示程序的版本

以前的写法仍然可用：--quality、--output、--connections、-i 和 --input、
--json。短选项 -o 已取消（用 -P）；-c 不再表示连接数（用 -N），-q 不再表示
清晰度（用 -f）。

设置文件是 $XDG_CONFIG_HOME/mvgrab/mvgrab.conf（未设置时为 ~/.config），
与窗口共用；--config 可指定另一个。其中不可用的值会给出警告，并像窗口一样
改用默认值。主机依次取自选项、MVGRAB_VIDEO_HOST
和 MVGRAB_MAIN_HOST、设置文件的 [site] videoHost 和 mainHost。

下载写入 "<文件名>.part"，其状态在 "<文件名>.part.state"；按 Ctrl-C 会保留
两者，再运行同一命令即可续传。

当 LC_ALL、LC_MESSAGES 或 LANG（取第一个已设置的）为 zh_* 时，消息用中文，
否则用英文。

退出状态：0 所有文件都已完成或已存在，1 有失败（文件、视频、没有所选清晰度
的视频、页面；包括标准输出无法写入），2 用法错误、无法识别的地址或站点未设置，
130 被中断。
)";

// The designators must follow the order in which Messages declares its fields, a C++20 rule.
// Patterns are filled by formatted, which takes every value as a string, so a %d receives a number
// already written out. Each field ending in "One" is the singular form of the field before it.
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
    .resolutionSeparator = "; ",
    .videosFailedCount = "%d videos could not be resolved",
    .videosFailedCountOne = "%d video could not be resolved",
    .withoutQualityCount = "%d videos without the chosen quality",
    .withoutQualityCountOne = "%d video without the chosen quality",
    .pagesFailedCount = "%d pages could not be resolved",
    .pagesFailedCountOne = "%d page could not be resolved",
    .listSeparator = ", ",
    .folderUnusable = "cannot use the folder %s: %s",
    .outputFailed = "cannot write to the standard output: %s",
    .listUnreadable = "cannot read the address list %s: %s",
    .lineTooLong = "the address list %s has a line longer than %s; nothing was fetched",
    .listTooLarge = "the address list %s is larger than %s; nothing was fetched",
    .listIsFolder = "the address list %s is a folder",
    .tryHelp = "Try \"mvgrab-cli --help\".",
    .unknownCommand = "unknown command \"%s\" (resolve or get)",
    .noCommand = "no command given (resolve or get)",
    .unknownOption = "unknown option %s",
    .needsValue = "%s needs a value",
    .noAddress = "no address given",
    .takesFolder = "%s takes a folder",
    .qualityChoice = "-f takes super, high, standard or all",
    .connectionsRange = "-N takes 1 to 16",
    .rateForm = "--limit-rate takes a rate such as 500K or 2M",
    .batchFileForm = "-a takes a file, or - for the standard input",
    .configForm = "--config takes a settings file",
    .proxyForm = "--proxy takes http://, https:// or socks5h://[USER:PASSWORD@]HOST[:PORT]",
    .caFileForm = "--ca-file takes a PEM file",
    .caFileUnusable = "CA file %s",
    .notSiteAddress = "%s: %s (not an MV, playlist or fan-club address)",
    .hostUnusable = "%s \"%s\" is not usable: give \"host\" or \"host:port\"",
    .videoFailed = "video %s: %s",
    .resolveFailed = "cannot resolve: %s",
    .pageHoldsNothing = "cannot resolve: the page does not hold what was looked for",
    .noChosenQuality = "without the chosen quality",
    .throughProxy = "%s (proxy %s)",
    .siteNotSet =
        "the site is not set: give --video-host and --main-host, or set the hosts in the "
        "window's settings",
    .settingUnusable = "%s: %s \"%s\" is not usable; the default is used",
    .noVideoFound = "%s: no video found",
    .usage = kEnglishUsage,
    .addressRenewed = "the address of %s had expired; resolved again from its page",
};

// Chinese nouns do not change with number, so each "One" field repeats its plural text. The
// separators are full-width punctuation.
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
    .resolutionSeparator = "；",
    .videosFailedCount = "%d 个视频解析失败",
    .videosFailedCountOne = "%d 个视频解析失败",
    .withoutQualityCount = "%d 个视频没有所选清晰度",
    .withoutQualityCountOne = "%d 个视频没有所选清晰度",
    .pagesFailedCount = "%d 个页面解析失败",
    .pagesFailedCountOne = "%d 个页面解析失败",
    .listSeparator = "，",
    .folderUnusable = "无法使用文件夹 %s：%s",
    .outputFailed = "无法写入标准输出：%s",
    .listUnreadable = "无法读取地址列表 %s：%s",
    .lineTooLong = "地址列表 %s 有一行超过 %s；没有下载任何文件",
    .listTooLarge = "地址列表 %s 超过 %s；没有下载任何文件",
    .listIsFolder = "地址列表 %s 是一个文件夹",
    .tryHelp = "运行 \"mvgrab-cli --help\" 查看用法。",
    .unknownCommand = "未知的命令 \"%s\"（可用 resolve 或 get）",
    .noCommand = "没有给出命令（resolve 或 get）",
    .unknownOption = "未知的选项 %s",
    .needsValue = "%s 需要一个值",
    .noAddress = "没有给出地址",
    .takesFolder = "%s 需要一个文件夹",
    .qualityChoice = "-f 的值为 super、high、standard 或 all",
    .connectionsRange = "-N 的值为 1 到 16",
    .rateForm = "--limit-rate 的值为速率，如 500K 或 2M",
    .batchFileForm = "-a 需要一个文件，或用 - 表示标准输入",
    .configForm = "--config 需要一个设置文件",
    .proxyForm = "--proxy 的值为 http://、https:// 或 socks5h://[用户:密码@]主机[:端口]",
    .caFileForm = "--ca-file 需要一个 PEM 文件",
    .caFileUnusable = "证书文件 %s",
    .notSiteAddress = "%s：%s（不是 MV、悦单或饭团地址）",
    .hostUnusable = "%s \"%s\" 不可用：请给出 \"主机\" 或 \"主机:端口\"",
    .videoFailed = "视频 %s：%s",
    .resolveFailed = "解析失败：%s",
    .pageHoldsNothing = "解析失败 地址无效！",
    .noChosenQuality = "没有所选清晰度",
    .throughProxy = "%s（代理服务器 %s）",
    .siteNotSet = "站点未设置，请在“设置”页填写，或用 --video-host 和 --main-host 指定",
    .settingUnusable = "%s：%s 的值 \"%s\" 不可用，改用默认值",
    .noVideoFound = "%s：没有找到视频",
    .usage = kChineseUsage,
    .addressRenewed = "%s 的地址已失效，已从页面重新解析",
};

}  // namespace

// Only the prefix is checked. For example, "zh_CN.UTF-8" and "zh_TW" give Chinese, while
// "en_US.UTF-8", "C" and "POSIX" give English.
Language languageOfLocale(const std::string& locale) {
  return std::string_view(locale).starts_with("zh") ? Language::chinese : Language::english;
}

// An empty value is passed over like an unset one. For example, with LC_ALL unset, LC_MESSAGES=""
// and LANG="zh_CN.UTF-8", the result is Chinese. With none of the three set, it is English.
Language messageLanguage() {
  // The first of the three that is set and not empty decides, as setlocale takes them.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return languageOfLocale(value);
  }
  return Language::english;
}

// Any language other than Chinese gets the English table.
const Messages& messagesIn(Language language) {
  return language == Language::chinese ? kChinese : kEnglish;
}

const Messages& messages() {
  // The function-local static is initialized once, on the first call, and that initialization is
  // thread-safe under C++11. Changes to the environment after that call are never seen. The
  // reference points to a table with static storage, so it stays valid.
  static const Messages& chosen = messagesIn(messageLanguage());
  return chosen;
}

// Each %s or %d is replaced by the next value in the list, and the values are inserted as they
// stand. Because output goes to `out` and only `rest` is scanned, a '%' inside a value is never
// read as a marker. Values beyond the markers are ignored.
std::string formatted(const char* pattern, std::initializer_list<std::string> values) {
  std::string out;
  auto value = values.begin();
  for (std::string_view rest = pattern; !rest.empty();) {
    const auto marker = rest.find('%');
    // With no '%' left, or a '%' as the last character, the rest of the pattern is copied
    // unchanged.
    if (marker == std::string_view::npos || marker + 1 >= rest.size()) {
      out += rest;
      break;
    }
    out += rest.substr(0, marker);
    const char kind = rest[marker + 1];
    // For example, "stopped %s at %s/%s" with {"a.flv", "3 MiB", "9 MiB"} gives "stopped a.flv at
    // 3 MiB/9 MiB".
    if ((kind == 's' || kind == 'd') && value != values.end()) {
      out += *value++;
    } else {
      // Any other pair is copied unchanged, so "%%" stays "%%". A marker with no value left also
      // stays as written, for example "%s".
      out += rest.substr(marker, 2);
    }
    // Skips the marker together with its letter, whether or not it was replaced.
    rest.remove_prefix(marker + 2);
  }
  return out;
}

}  // namespace mvgrab::cli
