// mvgrab-cli says what the window would say: its summary counts everything its
// exit status counts, its lines speak the locale's language with the window's
// cause words, it names the proxy a failure came through, it reads the settings
// file as the window does, and it says so when no site is set.

#include <filesystem>
#include <fstream>

#include "cli/cli_fixture.h"
#include "support/test_http_server.h"

namespace mvgrab::cli {
namespace {

namespace fs = std::filesystem;

// How many lines of `text` hold `part`.
int linesHolding(const std::string& text, const std::string& part) {
  int count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.substr(start, end - start).find(part) != std::string::npos) ++count;
    start = end + 1;
  }
  return count;
}

class CliAgreementTest : public CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    addVideo("3001", "全部清晰度",
             {{"hc", contentOf(1000, 1)}, {"hd", contentOf(2000, 2)}, {"he", contentOf(3000, 3)}});
    addVideo("3002", "只有超清和高清", {{"hd", contentOf(2048, 4)}, {"he", contentOf(4096, 5)}});
    // The page gives an address the file server does not have.
    addVideo("3404", "没有文件", {});
    m_site.setVideoInfo("3404", "{\"url\":\"http://hd.localhost:" + std::to_string(m_site.port()) +
                                    "/files/gone/hd.flv?sc=1&x=2\"}");
  }

  std::string mv(const std::string& id) const { return m_site.address("/video/" + id); }

  void writeSettings(const std::string& content) {
    fs::create_directories(m_folder / "config" / "mvgrab");
    std::ofstream(m_folder / "config" / "mvgrab" / "mvgrab.conf",
                  std::ios::binary | std::ios::trunc)
        << content;
  }
};

// (what is asked, what the site has) → the summary's counts and the exit status.
TEST_F(CliAgreementTest, TheSummaryCountsEverythingTheExitStatusCounts) {
  const std::string mixed = m_site.addPlaylist("mixed", {{"3001"}, {"3002"}, {"3999"}});
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    int status;
    std::string english;  // the summary line
    std::string chinese;
  };
  const Case cases[] = {
      {"the file of the chosen quality",
       {"-f", "high", mv("3001")},
       0,
       "1 file: 1 finished, 0 failed, 2.0 KB in all",
       "1 个文件：1 完成，0 失败，共 2.0 KB"},
      {"the same file already there",
       {"-f", "high", mv("3001")},
       0,
       "1 file: 0 finished, 1 already there, 0 failed, 0 B in all",
       "1 个文件：0 完成，1 已存在，0 失败，共 0 B"},
      {"a video without the chosen quality",
       {"-f", "standard", mv("3002")},
       1,
       "0 files: 0 finished, 0 failed, 0 B in all; 1 video without the chosen quality",
       "0 个文件：0 完成，0 失败，共 0 B；1 个视频没有所选清晰度"},
      {"a list with a video without the quality and one without a page",
       {"-f", "standard", mixed},
       1,
       "1 file: 1 finished, 0 failed, 1000 B in all; 1 video without the chosen quality, 1 "
       "video could not be resolved",
       "1 个文件：1 完成，0 失败，共 1000 B；1 个视频没有所选清晰度，1 个视频解析失败"},
      {"a file the server does not have",
       {mv("3404")},
       1,
       "1 file: 0 finished, 1 failed, 0 B in all",
       "1 个文件：0 完成，1 失败，共 0 B"},
      {"a list page that is not there",
       {m_site.address("/playlist/none")},
       1,
       "0 files: 0 finished, 0 failed, 0 B in all; 1 page could not be resolved",
       "0 个文件：0 完成，0 失败，共 0 B；1 个页面解析失败"},
  };
  for (const bool chinese : {false, true}) {
    const std::string folder = chinese ? "zh" : "en";
    for (const Case& c : cases) {
      SCOPED_TRACE((chinese ? "zh: " : "en: ") + c.name);
      std::vector<std::string> arguments = {"get", "-P", folder};
      arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
      const CliResult result = cli(arguments, {{"LC_ALL", chinese ? "zh_CN.UTF-8" : "C.UTF-8"}});
      ASSERT_TRUE(result.ended);
      EXPECT_EQ(result.status, c.status) << result.out << result.err;
      EXPECT_NE(result.out.find((chinese ? c.chinese : c.english) + "\n"), std::string::npos)
          << result.out;
    }
  }
}

// Every line is in the locale's language, with the window's words for the cause.
TEST_F(CliAgreementTest, EachLineSpeaksTheLocalesLanguageWithTheWindowsCauseWords) {
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(testing::unusedPort()) + "/playlist/x";
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string english, chinese;  // a line of the error stream
  };
  const Case cases[] = {
      {"a video without a page",
       {"resolve", mv("3999")},
       "video 3999: cannot resolve: HTTP 404",
       "视频 3999：解析失败：HTTP 404"},
      {"a page that refuses the connection",
       {"resolve", refused},
       "cannot resolve: connection refused",
       "解析失败：连接被拒绝"},
      {"a video without the chosen quality",
       {"resolve", "-f", "standard", mv("3002")},
       "video 3002: without the chosen quality",
       "视频 3002：没有所选清晰度"},
      {"a file that is simply missing",
       {"get", "-P", "out", mv("3404")},
       "failed [高清]没有文件.flv: the server does not have the file (HTTP 404)",
       "失败 [高清]没有文件.flv：服务器上没有这个文件（HTTP 404）"},
  };
  for (const Case& c : cases) {
    for (const bool chinese : {false, true}) {
      SCOPED_TRACE((chinese ? "zh: " : "en: ") + c.name);
      const CliResult result = cli(c.arguments, {{"LC_ALL", chinese ? "zh_CN.UTF-8" : "C"}});
      EXPECT_EQ(result.status, 1);
      EXPECT_NE(result.err.find(chinese ? c.chinese : c.english), std::string::npos) << result.err;
      // No line of the English run holds a Chinese cause, nor the other way round.
      EXPECT_EQ(result.err.find(chinese ? "cannot resolve" : "解析失败"), std::string::npos)
          << result.err;
      EXPECT_EQ(result.err.find("地址无效"), std::string::npos) << result.err;
    }
  }
}

// A file that fails at once has one line for its start and one for its end.
TEST_F(CliAgreementTest, AFileThatFailsAtOnceHasOneLinePerEvent) {
  const CliResult result = cli({"get", "-P", "out", mv("3404")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(linesHolding(result.out + result.err, "没有文件.flv"), 2) << result.out << result.err;
  EXPECT_EQ(linesHolding(result.out, "downloading [高清]没有文件.flv"), 1) << result.out;
  EXPECT_EQ(linesHolding(result.out + result.err, "resuming"), 0) << result.out << result.err;
}

// Through a proxy that is not there, the failure names the proxy (its password hidden).
TEST_F(CliAgreementTest, AFailureThroughAProxyNamesTheProxy) {
  const std::string proxy = "http://me:secret@127.0.0.1:" + std::to_string(testing::unusedPort());
  const std::string shown = "http://me:***@127.0.0.1:" + proxy.substr(proxy.rfind(':') + 1);
  for (const bool fromSettings : {false, true}) {
    SCOPED_TRACE(fromSettings ? "[network] proxy" : "--proxy");
    writeSettings(fromSettings ? "[network]\nproxy=" + proxy + "\n" : "");
    std::vector<std::string> arguments = {"resolve", mv("3001")};
    if (!fromSettings) arguments.insert(arguments.begin() + 1, {"--proxy", proxy});
    const CliResult english = cli(arguments);
    EXPECT_EQ(english.status, 1);
    EXPECT_NE(english.err.find("cannot resolve: connection refused (proxy " + shown + ")"),
              std::string::npos)
        << english.err;
    const CliResult chinese = cli(arguments, {{"LC_ALL", "zh_CN.UTF-8"}});
    EXPECT_NE(chinese.err.find("解析失败：连接被拒绝（代理服务器 " + shown + "）"),
              std::string::npos)
        << chinese.err;
    EXPECT_EQ((english.err + chinese.err).find("secret"), std::string::npos);
  }
}

// With no host anywhere the placeholder host is not asked: the site is not set.
TEST_F(CliAgreementTest, WithoutASiteItSaysTheSiteIsNotSet) {
  const std::map<std::string, std::string> unset = {{"MVGRAB_VIDEO_HOST", ""},
                                                    {"MVGRAB_MAIN_HOST", ""}};
  for (const bool chinese : {false, true}) {
    SCOPED_TRACE(chinese ? "zh" : "en");
    std::map<std::string, std::string> environment = unset;
    environment["LC_ALL"] = chinese ? "zh_CN.UTF-8" : "C";
    const CliResult result =
        cli({"get", "-P", "out", "http://v.mvsite.example/video/3001"}, environment);
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(chinese ? "站点未设置" : "the site is not set"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "");
  }
  EXPECT_FALSE(fs::exists(m_folder / "out"));
}

// A value of the settings file that cannot be used reads as its default with a
// warning, as the window reads it; the run goes on. A NUL or a control character in
// the folder does not cut it into another folder.
TEST_F(CliAgreementTest, UnusableSettingsBecomeDefaultsWithAWarning) {
  const fs::path home = m_folder / "home" / "Downloads" / "MVGrab";
  struct Case {
    std::string name;
    std::string settings;
    std::string warning;  // a part of it
  };
  const Case cases[] = {
      {"a NUL in the folder",
       std::string("[download]\nfolder=") + m_folder.string() + "/cut" + std::string(1, '\0') +
           "/away\n",
       "[download] folder \"" + m_folder.string() + "/cut%00/away\" is not usable"},
      {"a tab in the folder", "[download]\nfolder=" + m_folder.string() + "/a\tb\n",
       "[download] folder"},
      {"a relative folder", "[download]\nfolder=mv\n", "[download] folder \"mv\""},
      {"connections out of range", "[download]\nconnectionsNew=0\n",
       "[download] connectionsNew \"0\" is not usable; the default is used"},
      {"a speed limit that is no number", "[download]\nspeedLimitKiB=fast\n",
       "[download] speedLimitKiB \"fast\""},
      {"a proxy of another scheme", "[network]\nproxy=ftp://u:pw@127.0.0.1:21\n",
       "[network] proxy \"ftp://u:***@127.0.0.1:21\""},
      {"a CA file that is not there", "[network]\ncaFile=/nonexistent/ca.pem\n",
       "[network] caFile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeSettings(c.settings);
    fs::remove_all(home);
    const CliResult result = cli({"get", "-f", "high", mv("3001")});
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find(c.warning), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("pw@"), std::string::npos) << result.err;
    EXPECT_TRUE(fs::exists(home / "[高清]全部清晰度.flv"));
  }
  EXPECT_FALSE(fs::exists(m_folder / "cut"));

  // A host of the file that is no host is not set, as the window reads it: with no
  // other host the site is not set.
  writeSettings("[site]\nvideoHost=http://v.example.com/x\nmainHost=www.example.com\n");
  const CliResult host = cli({"resolve", "http://v.example.com/video/3001"},
                             {{"MVGRAB_VIDEO_HOST", ""}, {"MVGRAB_MAIN_HOST", ""}});
  EXPECT_EQ(host.status, 2);
  EXPECT_NE(host.err.find("[site] videoHost \"http://v.example.com/x\" is not usable"),
            std::string::npos)
      << host.err;
  EXPECT_NE(host.err.find("the site is not set"), std::string::npos) << host.err;

  // Under a Chinese locale the warning is Chinese.
  writeSettings("[download]\nconnectionsNew=0\n");
  const CliResult chinese = cli({"get", "-f", "high", mv("3001")}, {{"LC_ALL", "zh_CN.UTF-8"}});
  EXPECT_NE(chinese.err.find("[download] connectionsNew 的值 \"0\" 不可用，改用默认值"),
            std::string::npos)
      << chinese.err;
}

}  // namespace
}  // namespace mvgrab::cli
