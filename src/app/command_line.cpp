#include "app/command_line.h"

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

constexpr int kUsageFault = 2;

// Qt's own options that the program passes on; those in the first list take a value.
constexpr std::string_view kQtOptionsWithValue[] = {
    "platform",        "platformpluginpath", "platformtheme", "plugin",
    "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "display",
    "style",           "stylesheet",         "session"};
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb"};

void printHelp() {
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
    if (name.starts_with("--")) name.remove_prefix(1);
    if (name.size() > 1 && name.front() == '-') {
      name.remove_prefix(1);
      if (oneOf(name, kQtFlags)) continue;
      if (oneOf(name, kQtOptionsWithValue) && i + 1 < argc) {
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
    line.addresses.emplace_back(argument);
  }

  // Without a display Qt would abort; say what to do instead.
  if (!platformGiven && !isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") &&
      !isSet("QT_QPA_PLATFORM")) {
    std::fprintf(stderr,
                 "MVGrab needs a graphical display, and none is set (DISPLAY, "
                 "WAYLAND_DISPLAY): start it on a desktop, or under a virtual display with "
                 "'xvfb-run -a mvgrab'.\n");
    return {kUsageFault, {}};
  }
  return line;
}

}  // namespace mvgrab::app
