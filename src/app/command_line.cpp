/*
 * Reads the program's arguments before Qt starts. Help and version print their text and end the
 * run at once with code 0. Qt's own options are stepped over, together with their values. Every
 * other argument must be an address the resolver recognises, or the run ends with code 2 and a
 * message on stderr. When neither a -platform option nor a display variable is given, the run is
 * refused before Qt would abort.
 */
#include "app/command_line.h"

// pcre2.h needs this defined before it is included, to select the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <curl/curl.h>
#include <pcre2.h>

#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "resolver/resolver.h"
#include "text/encoding.h"

namespace mvgrab::app {
namespace {

// The exit code for arguments that cannot be used.
constexpr int kUsageFault = 2;

// Qt's own options that the program passes on; those in the first list take a value.
constexpr std::string_view kQtOptionsWithValue[] = {
    "platform",        "platformpluginpath", "platformtheme", "plugin",
    "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "display",
    "style",           "stylesheet",         "session"};
// These flags take no value, so only the flag itself is stepped over.
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb"};

// The language of the messages, as the locale's variables say (LC_ALL, then
// LC_MESSAGES, then LANG, the first that is set): Chinese for "zh…", else English.
bool chineseLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // The first variable that is set decides, even when it is not Chinese. LC_ALL=C together with
    // LANG=zh_CN gives English.
    if (value != nullptr && *value != '\0') return std::string_view(value).starts_with("zh");
  }
  return false;
}

void printHelp() {
  if (chineseLocale()) {
    std::printf(
        "用法：mvgrab [--help | --version] [地址...]\n"
        "\n"
        "MVGrab 解析某音乐视频网站的 MV 页面、悦单页面或艺人全部 MV 页面背后的视频，\n"
        "并下载它们。把页面地址粘贴到窗口里，或在这里给出：MV 地址在“单页解析”页\n"
        "解析，悦单或饭团地址在“批量解析”页解析。若同一数据文件夹的窗口已经打开，\n"
        "地址交给它，这次启动随即结束。\n"
        "\n"
        "选项：\n"
        "  -h, --help      显示本帮助并退出\n"
        "  -V, --version   显示 MVGrab、Qt、libcurl 与 PCRE2 的版本并退出\n"
        "Qt 自己的选项（-platform 名称、-style 名称等）原样交给 Qt。\n"
        "\n"
        "网站主机、下载文件夹、连接数与限速在“设置”页填写，\n"
        "保存在 ~/.config/mvgrab/mvgrab.conf。\n"
        "\n"
        "环境变量（优先于设置）：\n"
        "  MVGRAB_VIDEO_HOST  视频页面的主机（默认 v.mvsite.example）\n"
        "  MVGRAB_MAIN_HOST   视频信息接口的主机（默认 www.mvsite.example）\n"
        "\n"
        "MVGrab 需要图形显示；没有时请在虚拟显示下启动：\n"
        "  xvfb-run -a mvgrab\n");
    return;
  }
  std::printf(
      "Usage: mvgrab [--help | --version] [ADDRESS...]\n"
      "\n"
      "MVGrab resolves the music videos behind an MV, playlist or artist page of one\n"
      "music-video site and downloads them. Paste the page address into its window,\n"
      "or give it here: an MV address is resolved on the page 单页解析, a playlist or\n"
      "fan-club address on the page 批量解析. A window already open with the same data\n"
      "folder takes them, and this start ends.\n"
      "\n"
      "Options:\n"
      "  -h, --help      show this help and end\n"
      "  -V, --version   show the versions of MVGrab, Qt, libcurl and PCRE2 and end\n"
      "Qt's own options (-platform NAME, -style NAME, ...) are passed on to Qt.\n"
      "\n"
      "The site's hosts, the download folder, connections and speed limit are set on\n"
      "the page 设置 and kept in ~/.config/mvgrab/mvgrab.conf.\n"
      "\n"
      "Environment (overrides the settings):\n"
      "  MVGRAB_VIDEO_HOST  host of the video pages (default v.mvsite.example)\n"
      "  MVGRAB_MAIN_HOST   host of the video-info answers (default www.mvsite.example)\n"
      "\n"
      "MVGrab needs a graphical display; without one, start it under a virtual one:\n"
      "  xvfb-run -a mvgrab\n");
}

std::string pcre2Version() {
  std::string version(64, '\0');
  // pcre2_config writes the version text and returns its length counting the terminating zero, so
  // one is taken off. A result of zero or less leaves the string empty.
  int length = pcre2_config(PCRE2_CONFIG_VERSION, version.data());
  version.resize(length > 0 ? static_cast<std::size_t>(length - 1) : 0);
  return version;
}

void printVersion() {
  std::printf("MVGrab %s\nQt %s\nlibcurl %s\nPCRE2 %s\n", MVGRAB_VERSION, qVersion(),
              curl_version_info(CURLVERSION_NOW)->version, pcre2Version().c_str());
}

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// A linear search, which is enough for the short lists above.
bool oneOf(std::string_view name, const auto& names) {
  for (std::string_view known : names) {
    if (name == known) return true;
  }
  return false;
}

}  // namespace

CommandLine answerCommandLine(int argc, char* argv[]) {
  CommandLine line;
  bool platformGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    // Help and version act where they appear. An earlier argument that fails has already ended the
    // run with code 2.
    if (argument == "-h" || argument == "--help") {
      printHelp();
      return {0, {}};
    }
    if (argument == "-V" || argument == "--version") {
      printVersion();
      return {0, {}};
    }
    // Qt reads its options with one dash or two.
    std::string_view name = argument;
    // "--style" becomes "-style" here, and the next step leaves "style". A lone "-" is too short
    // to be stripped and is reported as unknown below.
    if (name.starts_with("--")) name.remove_prefix(1);
    if (name.size() > 1 && name.front() == '-') {
      name.remove_prefix(1);
      if (oneOf(name, kQtFlags)) continue;
      // An option that needs a value but comes last is not stepped over; it falls through and is
      // reported as unknown.
      if (oneOf(name, kQtOptionsWithValue) && i + 1 < argc) {
        // A -platform option means Qt has a platform to use, so the display check below is
        // skipped.
        platformGiven = platformGiven || name == "platform";
        ++i;
        continue;
      }
    }
    if (argument.starts_with("-")) {
      std::fprintf(stderr, "mvgrab: unknown option '%s' (mvgrab --help lists the options)\n",
                   argv[i]);
      return {kUsageFault, {}};
    }
    // The same test as the window's 地址有误！ and the terminal program's.
    if (resolver::addressKindOf(text::utf8ToCp936(std::string(argument))) ==
        resolver::AddressKind::none) {
      std::fprintf(stderr, "mvgrab: '%s' is not an MV, playlist or fan-club address\n", argv[i]);
      return {kUsageFault, {}};
    }
    // The address is kept as it was given, in UTF-8.
    line.addresses.emplace_back(argument);
  }

  // Without a display Qt would abort; say what to do instead.
  if (!platformGiven && !isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") &&
      !isSet("QT_QPA_PLATFORM")) {
    // This check runs only after every argument has passed, so a bad argument is reported first.
    std::fprintf(stderr,
                 "MVGrab needs a graphical display, and none is set (DISPLAY, "
                 "WAYLAND_DISPLAY): start it on a desktop, or under a virtual display with "
                 "'xvfb-run -a mvgrab'.\n");
    return {kUsageFault, {}};
  }
  return line;
}

}  // namespace mvgrab::app
