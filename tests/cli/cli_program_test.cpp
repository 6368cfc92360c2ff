// mvgrab-cli as a user runs it: the built program as a child process against the
// fake site, its output, exit status and the files it leaves.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "cli/cli_fixture.h"
#include "cli/counting_proxy.h"
#include "inhibit/fake_logind.h"
#include "support/test_http_server.h"

namespace mvgrab::cli {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

bool hasControlCharacter(const std::string& text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\n') || u == 0x7F) return true;
  }
  return false;
}

// Three videos with every kind of quality set, listed by a playlist and by an
// artist's two listing pages.
class CliTest : public CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    m_files = {{"2001/hc", contentOf(120 * 1024, 1)},
               {"2001/hd", contentOf(200 * 1024, 2)},
               {"2001/he", contentOf(1536 * 1024 + 7, 3)},
               {"2002/hd", contentOf(300 * 1024 + 1, 4)},
               {"2003/flv", contentOf(90 * 1024 + 5, 5)}};
    addVideo("2001", "周杰伦 - 晴天",
             {{"hc", m_files["2001/hc"]}, {"hd", m_files["2001/hd"]}, {"he", m_files["2001/he"]}});
    addVideo("2002", "王菲 - 红豆", {{"hd", m_files["2002/hd"]}});
    addVideo("2003", "林俊杰 - 江南", {{"flv", m_files["2003/flv"]}});
    m_playlist = m_site.addPlaylist("hits", {{"2001"}, {"2002"}, {"2003"}});
    m_fanClub = m_site.addFanClub("artist", {{{"2001"}}, {{"2002"}, {"2003"}}});
  }

  std::string mvAddress(const std::string& id) const { return m_site.address("/video/" + id); }

  // The rows a list gives with the preference 超清.
  std::vector<std::string> listRows() const {
    return {"超清\t[超清]周杰伦 - 晴天.flv\t" + m_site.fileUrl("2001", "he"),
            "高清\t[高清]王菲 - 红豆.flv\t" + m_site.fileUrl("2002", "hd"),
            "普清\t[普清]林俊杰 - 江南.flv\t" + m_site.fileUrl("2003", "flv")};
  }

  std::map<std::string, std::string> m_files;  // "id/key" → bytes
  std::string m_playlist, m_fanClub;
};

TEST_F(CliTest, ResolvePrintsOneLinePerFileForEachKindOfAddress) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::vector<std::string> lines;
  };
  const std::string json2001he =
      R"({"videoId":"2001","title":"周杰伦 - 晴天","quality":"he","name":"[超清]周杰伦 - 晴天.flv","address":")" +
      m_site.fileUrl("2001", "he") + "\"}";
  const std::string json2002 =
      R"({"videoId":"2002","title":"王菲 - 红豆","quality":"hd","name":"[高清]王菲 - 红豆.flv","address":")" +
      m_site.fileUrl("2002", "hd") + "\"}";
  const std::string json2003 =
      R"({"videoId":"2003","title":"林俊杰 - 江南","quality":"flv","name":"[普清]林俊杰 - 江南.flv","address":")" +
      m_site.fileUrl("2003", "flv") + "\"}";
  const Case cases[] = {
      {"an MV page lists every quality",
       {"resolve", mvAddress("2001")},
       {"普清\t[普清]周杰伦 - 晴天.flv\t" + m_site.fileUrl("2001", "hc"),
        "高清\t[高清]周杰伦 - 晴天.flv\t" + m_site.fileUrl("2001", "hd"),
        "超清\t[超清]周杰伦 - 晴天.flv\t" + m_site.fileUrl("2001", "he")}},
      {"an MV page with -f high",
       {"resolve", "-f", "high", mvAddress("2001")},
       {"高清\t[高清]周杰伦 - 晴天.flv\t" + m_site.fileUrl("2001", "hd")}},
      {"a playlist in page order", {"resolve", m_playlist}, listRows()},
      {"a fan club over its listing pages", {"resolve", m_fanClub}, listRows()},
      {"an MV page as JSON", {"resolve", "--json", "-f", "super", mvAddress("2001")}, {json2001he}},
      {"a playlist as JSON", {"resolve", "--json", m_playlist}, {json2001he, json2002, json2003}},
      {"a fan club as JSON", {"resolve", m_fanClub, "--json"}, {json2001he, json2002, json2003}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliResult result = cli(c.arguments);
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(linesOf(result.out), c.lines);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(CliTest, GetDownloadsEveryFileOfEachKindOfAddressByteForByte) {
  struct Case {
    std::string name;
    std::string address;
    std::map<std::string, std::string> files;  // name → "id/key"
  };
  const Case cases[] = {
      {"an MV page in the default quality",
       mvAddress("2001"),
       {{"[超清]周杰伦 - 晴天.flv", "2001/he"}}},
      {"a playlist",
       m_playlist,
       {{"[超清]周杰伦 - 晴天.flv", "2001/he"},
        {"[高清]王菲 - 红豆.flv", "2002/hd"},
        {"[普清]林俊杰 - 江南.flv", "2003/flv"}}},
      {"a fan club",
       m_fanClub,
       {{"[超清]周杰伦 - 晴天.flv", "2001/he"},
        {"[高清]王菲 - 红豆.flv", "2002/hd"},
        {"[普清]林俊杰 - 江南.flv", "2003/flv"}}},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "out" + std::to_string(++run);
    const CliResult result = cli({"get", "-P", folder, c.address});
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(result.status, 0) << result.err;
    std::set<std::string> names;
    for (const auto& [name, file] : c.files) {
      names.insert(name);
      EXPECT_EQ(readFile(m_folder / folder / name), m_files[file]) << name;
    }
    // No partial file and no state is left behind.
    EXPECT_EQ(entriesOf(m_folder / folder), names);
  }
}

// Without -P or a folder in the settings, the files go where an installed window
// puts them: the user's download folder + "/MVGrab", never the current folder.
TEST_F(CliTest, AllQualitiesOfAnMvPageAndTheWindowsFolderByDefault) {
  const CliResult result = cli({"get", "-f", "all", "--quiet", mvAddress("2001")});
  ASSERT_TRUE(result.ended);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");  // quiet: failures only
  const fs::path folder = m_folder / "home" / "Downloads" / "MVGrab";
  EXPECT_EQ(readFile(folder / "[普清]周杰伦 - 晴天.flv"), m_files["2001/hc"]);
  EXPECT_EQ(readFile(folder / "[高清]周杰伦 - 晴天.flv"), m_files["2001/hd"]);
  EXPECT_EQ(readFile(folder / "[超清]周杰伦 - 晴天.flv"), m_files["2001/he"]);
  EXPECT_FALSE(fs::exists(m_folder / "[超清]周杰伦 - 晴天.flv"));
}

// get holds logind's sleep inhibitor while files come and lets go of it when it ends;
// --no-inhibit asks for none.
TEST_F(CliTest, GetKeepsTheComputerAwakeWhileFilesComeUnlessToldNot) {
  testing::PrivateSystemBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  testing::FakeLogind logind(bus.address());
  ASSERT_TRUE(logind.ready());
  for (const bool inhibit : {true, false}) {
    SCOPED_TRACE(inhibit ? "by default" : "--no-inhibit");
    std::vector<std::string> arguments = {"get", "-P", inhibit ? "a" : "b", mvAddress("2003")};
    if (!inhibit) arguments.insert(arguments.begin() + 1, "--no-inhibit");
    const CliResult result = cli(arguments, {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}});
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(result.status, 0) << result.err;
    // Asked for on the inhibitor's own thread: the call may reach logind after get ended.
    ASSERT_TRUE(logind.waitForCalls(1, 5000ms));
    ASSERT_EQ(logind.calls().size(), 1u);
    EXPECT_EQ(logind.calls()[0].what, "sleep");
    EXPECT_EQ(logind.calls()[0].who, "MVGrab");
    EXPECT_TRUE(logind.released(0, 5000ms));
  }
}

TEST_F(CliTest, TheRateLimitHoldsTheFileBack) {
  // 1.5 MB at 1 MB/s cannot come in under a second, whatever the machine.
  const auto started = std::chrono::steady_clock::now();
  const CliResult result = cli({"get", "-P", "out", "--limit-rate", "1M", mvAddress("2001")});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(m_folder / "out" / "[超清]周杰伦 - 晴天.flv"), m_files["2001/he"]);
  EXPECT_GE(took, 1s);
}

TEST_F(CliTest, AFileAlreadyThereIsSkippedAndAnotherOfItsNameKeptByTheWindowsClashRule) {
  ASSERT_EQ(cli({"get", "-P", "out", mvAddress("2002")}).status, 0);
  m_site.clearRequests();
  const CliResult again = cli({"get", "-P", "out", mvAddress("2002")});
  ASSERT_TRUE(again.ended);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("[高清]王菲 - 红豆.flv: already downloaded"), std::string::npos)
      << again.out;
  // The pages and the samples that prove the file the server's (here, being small,
  // the file's bytes once), no more: nothing downloaded again.
  const auto size = static_cast<std::int64_t>(m_files["2002/hd"].size());
  EXPECT_LE(m_site.bytesServed(), std::min<std::int64_t>(size, 8 * 64 * 1024) + 4096);

  // A different file under that name stays; the download takes the name + ".flv".
  {
    std::ofstream other(m_folder / "out" / "[高清]王菲 - 红豆.flv", std::ios::trunc);
    other << "a file of my own";
  }
  const CliResult clash = cli({"get", "-P", "out", mvAddress("2002")});
  EXPECT_EQ(clash.status, 0) << clash.err;
  EXPECT_EQ(readFile(m_folder / "out" / "[高清]王菲 - 红豆.flv"), "a file of my own");
  EXPECT_EQ(readFile(m_folder / "out" / "[高清]王菲 - 红豆.flv.flv"), m_files["2002/hd"]);
  EXPECT_NE(clash.out.find("finished [高清]王菲 - 红豆.flv.flv"), std::string::npos) << clash.out;
}

TEST_F(CliTest, ExitStatusSaysWhetherEverythingWasDoneAndNamesEachFailure) {
  // A video whose file the server does not have, one without a page, a refused port.
  addVideo("2404", "没有文件", {});
  m_site.setVideoInfo("2404", "{\"url\":\"http://hd.localhost:" + std::to_string(m_site.port()) +
                                  "/files/gone/hd.flv?sc=1&x=2\"}");
  const std::string brokenList = m_site.addPlaylist("broken", {{"2001"}, {"2999"}, {"2002"}});
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> inErrors;
  };
  const Case cases[] = {
      {"every file finished", {"get", "-P", "ok", mvAddress("2003")}, 0, {}},
      {"a file the server answers with 404",
       {"get", "-P", "bad", mvAddress("2404")},
       1,
       // A 404 may be an expired address: the page is asked once more, and gives the
       // same address again: the file is not on the server.
       {"failed [高清]没有文件.flv: the server does not have the file (HTTP 404)"}},
      {"a video without a page",
       {"resolve", mvAddress("2999")},
       1,
       {"video 2999: cannot resolve: HTTP 404"}},
      {"a list goes on past a video that fails",
       {"get", "-P", "list", brokenList},
       1,
       {"video 2999"}},
      {"a page that cannot be fetched",
       {"resolve", "http://127.0.0.1:" + std::to_string(testing::unusedPort()) + "/playlist/x"},
       1,
       {"cannot resolve: connection refused"}},
      {"an address of no known kind", {"get", m_site.address("/artist/7")}, 2, {"地址有误！"}},
      {"no command", {}, 2, {"no command"}},
      {"an unknown command", {"fetch", mvAddress("2001")}, 2, {"unknown command"}},
      {"an unknown option", {"get", "--fast", mvAddress("2001")}, 2, {"unknown option --fast"}},
      {"a quality of no known name", {"get", "-f", "best", mvAddress("2001")}, 2, {"-f takes"}},
      {"connections out of range", {"get", "-N", "0", mvAddress("2001")}, 2, {"-N takes"}},
      {"a rate that does not read",
       {"get", "--limit-rate", "fast", mvAddress("2001")},
       2,
       {"--limit-rate"}},
      {"no address", {"resolve"}, 2, {"no address"}},
      {"a host that is no host",
       {"resolve", "--video-host", "a b", mvAddress("2001")},
       2,
       {"--video-host \"a b\" is not usable"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliResult result = cli(c.arguments);
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    for (const std::string& text : c.inErrors) {
      EXPECT_NE(result.err.find(text), std::string::npos) << result.err;
    }
  }
  // The list's two good videos were fetched all the same.
  EXPECT_EQ(readFile(m_folder / "list" / "[高清]王菲 - 红豆.flv"), m_files["2002/hd"]);
  EXPECT_EQ(readFile(m_folder / "list" / "[超清]周杰伦 - 晴天.flv"), m_files["2001/he"]);
}

TEST_F(CliTest, HelpAndVersion) {
  const CliResult help = cli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: mvgrab-cli resolve", 0), 0u) << help.out;
  const CliResult version = cli({"get", "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("mvgrab-cli 1.5 ", 0), 0u) << version.out;
}

// Under a Chinese locale the help and the usage errors are Chinese too, like every
// other line the program prints there.
TEST_F(CliTest, HelpAndUsageErrorsSpeakTheLanguageOfTheLocale) {
  const std::map<std::string, std::string> chinese = {{"LC_ALL", "zh_CN.UTF-8"}};
  const CliResult help = cli({"--help"}, chinese);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("用法：mvgrab-cli resolve", 0), 0u) << help.out;
  const CliResult unknown = cli({"get", "--fast", mvAddress("2001")}, chinese);
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "mvgrab-cli: 未知的选项 --fast\n运行 \"mvgrab-cli --help\" 查看用法。\n");
  const CliResult notOurs = cli({"get", m_site.address("/artist/7")}, chinese);
  EXPECT_EQ(notOurs.status, 2);
  EXPECT_NE(notOurs.err.find("地址有误！（不是 MV、悦单或饭团地址）"), std::string::npos)
      << notOurs.err;
}

TEST_F(CliTest, AddressesComeFromAFileOrTheStandardInputToo) {
  {
    std::ofstream list(m_folder / "list.txt");
    list << "# my videos\n" << mvAddress("2002") << "\n\n  " << mvAddress("2003") << "  \n";
  }
  const CliResult result = cli({"resolve", "-i", "list.txt"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(linesOf(result.out),
            (std::vector<std::string>{
                "高清\t[高清]王菲 - 红豆.flv\t" + m_site.fileUrl("2002", "hd"),
                "普清\t[普清]林俊杰 - 江南.flv\t" + m_site.fileUrl("2003", "flv")}));
  EXPECT_EQ(cli({"resolve", "-i", "missing.txt"}).status, 2);

  const CliResult piped = testing::runCli(
      {"resolve", "-i", "-", "-f", "standard"}, m_folder.string(),
      {{"XDG_CONFIG_HOME", (m_folder / "config").string()}}, 60s, mvAddress("2001") + "\n");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, "普清\t[普清]周杰伦 - 晴天.flv\t" + m_site.fileUrl("2001", "hc") + "\n");
}

TEST_F(CliTest, TheHostsComeFromTheOptionsElseTheEnvironmentElseTheSettingsFile) {
  const std::string nowhere = "127.0.0.1:" + std::to_string(testing::unusedPort());
  const std::string site = m_site.hostAndPort();
  fs::create_directories(m_folder / "config" / "mvgrab");
  {
    std::ofstream settings(m_folder / "config" / "mvgrab" / "mvgrab.conf");
    settings << "[General]\nvideoHost=" << nowhere << "\n\n[site]\nvideoHost=" << site
             << "\nmainHost=\"" << site << "\"\n";
  }
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    int status;
  };
  const std::string address = "http://anywhere.example/video/2002";
  const Case cases[] = {
      {"the options over the environment",
       {"resolve", "--video-host", site, "--main-host=" + site, address},
       {{"MVGRAB_VIDEO_HOST", nowhere}, {"MVGRAB_MAIN_HOST", nowhere}},
       0},
      {"the environment over the settings file",
       {"resolve", address},
       {{"MVGRAB_VIDEO_HOST", nowhere}, {"MVGRAB_MAIN_HOST", nowhere}},
       1},
      {"the settings file when nothing else is set",
       {"resolve", address},
       {{"MVGRAB_VIDEO_HOST", ""}, {"MVGRAB_MAIN_HOST", ""}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliResult result = cli(c.arguments, c.environment);
    EXPECT_EQ(result.status, c.status) << result.err;
    if (c.status == 0) {
      EXPECT_EQ(linesOf(result.out).size(), 1u) << result.out;
    }
  }
}

TEST_F(CliTest, AHostileTitleStaysInsideTheOutputFolderAndOutputHasNoControlCharacters) {
  addVideo("2666", "../../逃出/..\t\x01", {{"he", contentOf(50 * 1024, 9)}});
  addVideo("2667", "..", {{"hd", contentOf(40 * 1024, 10)}});
  const std::string list = m_site.addPlaylist("hostile", {{"2666"}, {"2667"}});
  fs::create_directories(m_folder / "deep" / "er");
  const CliResult result =
      testing::runCli({"get", "-P", "out", list}, (m_folder / "deep" / "er").string(),
                      {{"XDG_CONFIG_HOME", (m_folder / "config").string()}});
  ASSERT_TRUE(result.ended);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(entriesOf(m_folder / "deep" / "er" / "out"),
            (std::set<std::string>{"[超清].._.._逃出_..__.flv", "[高清]...flv"}));
  // Nothing was written anywhere above the output folder.
  EXPECT_EQ(entriesOf(m_folder), (std::set<std::string>{"deep"}));
  EXPECT_EQ(entriesOf(m_folder / "deep"), (std::set<std::string>{"er"}));
  EXPECT_EQ(entriesOf(m_folder / "deep" / "er"), (std::set<std::string>{"out"}));
  EXPECT_FALSE(hasControlCharacter(result.out)) << result.out;
  EXPECT_FALSE(hasControlCharacter(result.err)) << result.err;
  // A start and an end per file, and the summary.
  EXPECT_EQ(linesOf(result.out).size(), 5u) << result.out;

  const CliResult json = cli({"resolve", "--json", list});
  EXPECT_FALSE(hasControlCharacter(json.out)) << json.out;
  EXPECT_NE(json.out.find(R"("title":"../../逃出/..\u0009\u0001")"), std::string::npos) << json.out;
}

TEST_F(CliTest, TheOptionsUsersKnowFromOtherDownloadProgramsAndTheOldLongOnes) {
  {
    std::ofstream list(m_folder / "list.txt");
    list << mvAddress("2002") << "\n";
  }
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string folder;  // where the file of 2002 lands
  };
  const Case cases[] = {
      {"short options",
       {"get", "-c", "-q", "-f", "high", "-N", "2", "-r", "4M", "-P", "a", "-a", "list.txt"},
       "a"},
      {"long options",
       {"get", "--continue", "--quiet", "--format=high", "--concurrent-fragments", "2",
        "--limit-rate", "4M", "--paths", "b", "--batch-file", "list.txt"},
       "b"},
      {"the earlier long spellings",
       {"get", "--quality", "high", "--connections=2", "--output", "c", "--input", "list.txt"},
       "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliResult result = cli(c.arguments);
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFile(m_folder / c.folder / "[高清]王菲 - 红豆.flv"), m_files["2002/hd"]);
  }
  const CliResult json = cli({"resolve", "-j", "-f", "high", mvAddress("2001")});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out.rfind("{\"videoId\":\"2001\"", 0), 0u) << json.out;
  EXPECT_EQ(cli({"get", "-o", "d", mvAddress("2002")}).status, 2);  // -o is gone
  const CliResult help = cli({"--help"});
  for (const char* option :
       {"-f, --format", "-P, --paths", "-N, --concurrent-fragments", "-r, --limit-rate",
        "-a, --batch-file", "-q, --quiet", "-j, --dump-json", "-c, --continue", "--proxy",
        "--ca-file", "--config"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

TEST_F(CliTest, ASummaryClosesTheRunInTheLanguageOfTheLocale) {
  addVideo("2404", "没有文件", {});
  m_site.setVideoInfo("2404", "{\"url\":\"http://hd.localhost:" + std::to_string(m_site.port()) +
                                  "/files/gone/hd.flv?sc=1&x=2\"}");
  const std::string list = m_site.addPlaylist("mixed", {{"2002"}, {"2404"}});
  const CliResult english = cli({"get", "-P", "en", list});
  EXPECT_EQ(english.status, 1);
  EXPECT_NE(english.out.find("[1/2] finished [高清]王菲 - 红豆.flv 300.0 KB\n"), std::string::npos)
      << english.out;
  EXPECT_NE(english.out.find("2 files: 1 finished, 1 failed, 300.0 KB in all\n"), std::string::npos)
      << english.out;
  EXPECT_NE(english.err.find("[2/2] failed [高清]没有文件.flv"), std::string::npos) << english.err;
  for (const auto& environment : std::vector<std::map<std::string, std::string>>{
           {{"LC_ALL", "zh_CN.UTF-8"}}, {{"LC_ALL", ""}, {"LANG", "zh_TW.UTF-8"}}}) {
    SCOPED_TRACE(environment.begin()->second);
    fs::remove_all(m_folder / "zh");
    const CliResult chinese = cli({"get", "-P", "zh", list}, environment);
    EXPECT_EQ(chinese.status, 1);
    EXPECT_NE(chinese.out.find("[1/2] 完成 [高清]王菲 - 红豆.flv 300.0 KB\n"), std::string::npos)
        << chinese.out;
    EXPECT_NE(chinese.out.find("2 个文件：1 完成，1 失败，共 300.0 KB\n"), std::string::npos)
        << chinese.out;
  }
  // A small file shows its size in bytes.
  addVideo("2005", "小", {{"hd", contentOf(1000, 6)}});
  const CliResult small = cli({"get", "-P", "small", mvAddress("2005")});
  EXPECT_NE(small.out.find("finished [高清]小.flv 1000 B\n"), std::string::npos) << small.out;
}

TEST_F(CliTest, TheSettingsFileOfTheWindowGivesTheFolderConnectionsAndSpeedLimit) {
  fs::create_directories(m_folder / "config" / "mvgrab");
  const fs::path window = m_folder / "from-window";
  {
    // As the window writes it, with a byte-order mark a hand editor may add.
    std::ofstream settings(m_folder / "config" / "mvgrab" / "mvgrab.conf");
    settings << "\xEF\xBB\xBF[download]\nfolder=" << window.string()
             << "\nconnectionsNew=1\nspeedLimitKiB=512\n";
  }
  // 1.5 MB at 512 KiB/s takes three seconds; without the limit the local server
  // sends it in a fraction of one.
  const auto started = std::chrono::steady_clock::now();
  const CliResult result = cli({"get", mvAddress("2001")});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(window / "[超清]周杰伦 - 晴天.flv"), m_files["2001/he"]);
  EXPECT_GE(took, 2s);
  std::printf("1.5 MB under speedLimitKiB=512 took %.2f s\n",
              std::chrono::duration<double>(took).count());

  // --config names another file; an option still wins over it.
  {
    std::ofstream other(m_folder / "other.conf");
    other << "[download]\nfolder=" << (m_folder / "from-other").string() << "\n";
  }
  EXPECT_EQ(cli({"get", "--config", "other.conf", mvAddress("2003")}).status, 0);
  EXPECT_EQ(readFile(m_folder / "from-other" / "[普清]林俊杰 - 江南.flv"), m_files["2003/flv"]);
  EXPECT_EQ(cli({"get", "--config", "other.conf", "-P", "mine", mvAddress("2003")}).status, 0);
  EXPECT_TRUE(fs::exists(m_folder / "mine" / "[普清]林俊杰 - 江南.flv"));
  EXPECT_EQ(cli({"get", "--config", "missing.conf", mvAddress("2003")}).status, 2);
}

TEST_F(CliTest, HostileInputAtTheEdges) {
  // Address lists: a stream without line ends, a folder, one too large.
  fs::create_directories(m_folder / "a-folder");
  {
    std::ofstream huge(m_folder / "huge.txt");
    const std::string line = mvAddress("2002") + "\n";
    for (std::size_t written = 0; written <= (16u << 20); written += line.size()) huge << line;
  }
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    int status;
    std::string inErrors;
  };
  const Case cases[] = {
      {"a device without line ends", {"resolve", "-a", "/dev/zero"}, 2, "longer than 64 KiB"},
      {"a folder", {"resolve", "-a", "a-folder"}, 2, "is a folder"},
      {"a list past 16 MiB", {"resolve", "-i", "huge.txt"}, 2, "larger than 16 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliResult result = cli(c.arguments);
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.inErrors), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }

  // A FIFO is read line by line as its writer writes.
  const fs::path fifo = m_folder / "list.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { std::ofstream(fifo) << mvAddress("2003") << "\n"; });
  const CliResult piped = cli({"resolve", "-a", "list.fifo"});
  writer.join();
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, "普清\t[普清]林俊杰 - 江南.flv\t" + m_site.fileUrl("2003", "flv") + "\n");

  // A settings file that is a FIFO holds nothing up: it is not read.
  fs::create_directories(m_folder / "config" / "mvgrab");
  ASSERT_EQ(::mkfifo((m_folder / "config" / "mvgrab" / "mvgrab.conf").c_str(), 0600), 0);
  const CliResult besideFifo = cli({"resolve", mvAddress("2003")});
  ASSERT_TRUE(besideFifo.ended);
  EXPECT_EQ(besideFifo.status, 0) << besideFifo.err;

  // A failed write to the standard output is a failure.
  const std::string command =
      "cd '" + m_folder.string() + "' && LC_ALL=C XDG_CONFIG_HOME=/nonexistent timeout 60 '" +
      MVGRAB_CLI_PROGRAM + "' resolve '" + mvAddress("2003") + "' > /dev/full 2> full.err";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(readFile(m_folder / "full.err")
                .find("cannot write to the standard output: " + std::string(std::strerror(ENOSPC))),
            std::string::npos)
      << readFile(m_folder / "full.err");

  // Direction controls in a title become "_" in the file name and the output.
  addVideo("2777", "abc\u202Egpj.exe\u2066", {{"hd", contentOf(4096, 12)}});
  const CliResult bidi = cli({"get", "-P", "bidi", mvAddress("2777")});
  EXPECT_EQ(bidi.status, 0) << bidi.err;
  EXPECT_EQ(entriesOf(m_folder / "bidi"), (std::set<std::string>{"[高清]abc_gpj.exe_.flv"}));
  EXPECT_EQ(bidi.out.find("\u202E"), std::string::npos) << bidi.out;
  const CliResult listed = cli({"resolve", mvAddress("2777")});
  EXPECT_EQ(listed.out.find("\u202E"), std::string::npos) << listed.out;
}

TEST_F(CliTest, AProxyCarriesThePageRequestsAndTheDownloads) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::string settings;  // [network] of the settings file
  };
  int run = 0;
  for (int kind = 0; kind < 3; ++kind) {
    testing::CountingProxy proxy;
    const std::string address = "http://user:secret@127.0.0.1:" + std::to_string(proxy.port());
    const Case cases[] = {
        {"--proxy", {"--proxy", address}, {}, ""},
        {"[network] proxy", {}, {}, "[network]\nproxy=" + address + "\n"},
        {"the environment when none is set", {}, {{"http_proxy", address}, {"no_proxy", ""}}, ""},
    };
    const Case& c = cases[kind];
    SCOPED_TRACE(c.name);
    fs::create_directories(m_folder / "config" / "mvgrab");
    std::ofstream(m_folder / "config" / "mvgrab" / "mvgrab.conf", std::ios::trunc) << c.settings;
    const std::string folder = "via" + std::to_string(++run);
    std::vector<std::string> arguments = {"get", "-P", folder, mvAddress("2002")};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const CliResult result = cli(arguments, c.environment);
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFile(m_folder / folder / "[高清]王菲 - 红豆.flv"), m_files["2002/hd"]);
    EXPECT_GE(proxy.countContaining("/video/2002"), 1);  // the page
    EXPECT_GE(proxy.countContaining("/files/"), 1);      // the file
    EXPECT_EQ((result.out + result.err).find("secret"), std::string::npos);
  }
  const CliResult bad = cli({"resolve", "--proxy", "ftp://127.0.0.1:1", mvAddress("2002")});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--proxy"), std::string::npos) << bad.err;
}

// Waits until `condition` holds, polling every 20 ms, for at most `timeout`.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST_F(CliTest, InterruptedItKeepsItsStateAndTheSameCommandResumesFetchingLittleAgain) {
  // 8 MB at 2 MB/s (four connections of 512 KB/s), interrupted once 3 s worth has come.
  constexpr std::size_t kSize = 8 << 20;
  const std::string big = contentOf(kSize, 77);
  addVideo("3001", "大文件", {{"he", big}});
  m_site.setFileRate(512 * 1024);
  m_site.clearRequests();
  const std::string name = "[超清]大文件.flv";
  const fs::path out = m_folder / "out";
  std::int64_t servedBefore = 0;
  std::string stoppedAt;
  {
    CliProcess first({"get", "-P", "out", mvAddress("3001")}, m_folder.string(),
                     {{"XDG_CONFIG_HOME", (m_folder / "config").string()}});
    ASSERT_TRUE(waitFor([&] { return m_site.bytesServed() >= 6 * (1 << 20); }, 30s));
    ASSERT_TRUE(fs::exists(out / (name + ".part.state")));  // written while bytes come
    first.sendSignal(SIGINT);
    ASSERT_TRUE(first.waitForExit(15s));
    EXPECT_EQ(first.exitStatus(), 130) << first.err();
    EXPECT_NE(first.err().find("stopped " + name), std::string::npos) << first.err();
    servedBefore = m_site.bytesServed();
    stoppedAt = first.err();
  }
  // What the stopped line names is what the state kept: the rerun goes on from there.
  const std::string marker = "stopped " + name + " at ";
  ASSERT_NE(stoppedAt.find(marker), std::string::npos);
  stoppedAt = stoppedAt.substr(stoppedAt.find(marker) + marker.size());
  stoppedAt = stoppedAt.substr(0, stoppedAt.find('/'));
  EXPECT_NE(stoppedAt, "0MB");
  EXPECT_TRUE(fs::exists(out / (name + ".part")));
  EXPECT_TRUE(fs::exists(out / (name + ".part.state")));

  m_site.clearRequests();
  const CliResult second = cli({"get", "-P", "out", mvAddress("3001")});
  ASSERT_TRUE(second.ended);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("resuming " + name + " from " + stoppedAt + "\n"), std::string::npos)
      << second.out << "\nstopped at: " << stoppedAt;
  EXPECT_EQ(readFile(out / name), big);
  EXPECT_EQ(entriesOf(out), (std::set<std::string>{name}));
  const double fetchedAgain =
      static_cast<double>(servedBefore + m_site.bytesServed() - static_cast<std::int64_t>(kSize)) /
      kSize;
  std::printf("fetched again after the interruption: %.2f%% of the file\n", fetchedAgain * 100);
  RecordProperty("fetchedAgainPercent", std::to_string(fetchedAgain * 100));
  EXPECT_LE(fetchedAgain, 0.20);
}

// Whatever the title's length, the record beside the ".part" is written each second
// while bytes come: a kill loses about a second of transfer (plus what the sockets
// held at the kill), and the bytes each resumed range asks for again to prove the
// server's bytes before its resume point. A title near the name limit used to leave
// no room for the record's name: a kill lost the whole file.
TEST_F(CliTest, KilledWhateverTheTitleLengthTheRerunLosesAboutASecond) {
  constexpr std::size_t kSize = 4 << 20;
  constexpr std::int64_t kRate = 4 * 256 * 1024;  // four connections of 256 KiB/s
  constexpr std::int64_t kProofBytes = 4 * (64 << 10);
  std::string chinese;
  for (int i = 0; i < 100; ++i) chinese += "长";
  struct Case {
    const char* name;
    std::string id;
    std::string title;
  } cases[] = {
      {"short", "3201", "短"},
      {"100 Chinese characters", "3202", chinese},
      {"255 bytes of ASCII", "3203", std::string(255, 'a')},
  };
  m_site.setFileRate(kRate / 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = contentOf(kSize, 80);
    addVideo(c.id, c.title, {{"he", content}});
    const fs::path out = m_folder / ("out" + c.id);
    const auto recordWritten = [&out] {
      if (!fs::exists(out)) return false;
      for (const auto& entry : fs::directory_iterator(out)) {
        if (entry.path().filename().string().ends_with(".part.state")) return true;
      }
      return false;
    };
    m_site.clearRequests();
    {
      CliProcess first({"get", "-N", "4", "-P", out.filename().string(), mvAddress(c.id)},
                       m_folder.string(), {{"XDG_CONFIG_HOME", (m_folder / "config").string()}});
      ASSERT_TRUE(
          waitFor([&] { return m_site.bytesServed() >= 2 * kRate && recordWritten(); }, 30s))
          << first.err();
      first.sendSignal(SIGKILL);
      ASSERT_TRUE(first.waitForExit(15s));
      EXPECT_EQ(first.err().find("too long"), std::string::npos) << first.err();
    }
    const std::int64_t servedBefore = m_site.bytesServed();
    m_site.clearRequests();
    const CliResult second =
        cli({"get", "-N", "4", "-P", out.filename().string(), mvAddress(c.id)});
    ASSERT_TRUE(second.ended);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("resuming "), std::string::npos) << second.out;
    const std::set<std::string> left = entriesOf(out);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_LE(left.begin()->size(), 255u);
    EXPECT_TRUE(readFile(out / *left.begin()) == content);
    const std::int64_t again =
        servedBefore + m_site.bytesServed() - static_cast<std::int64_t>(kSize);
    std::printf("%s: fetched again after a kill: %lld bytes (%.2f s of transfer)\n", c.name,
                static_cast<long long>(again), static_cast<double>(again) / kRate);
    // The second since the last record, what was on its way in the sockets and in
    // blocks not yet written at the kill, and the proof bytes.
    EXPECT_LE(again, kRate * 3 / 2 + kProofBytes);
  }
}

// A second mvgrab-cli on a file the first is downloading: it is told the file is
// being downloaded by another MVGrab and leaves it alone (its ".part" and record),
// and the first completes it. It used to write the same ".part" and end with
// "folder not found" when the other renamed it away.
TEST_F(CliTest, ASecondRunOnAFileInProgressLeavesItToTheFirst) {
  constexpr std::size_t kSize = 4 << 20;
  const std::string content = contentOf(kSize, 81);
  addVideo("3301", "同一个", {{"he", content}});
  m_site.setFileRate(256 * 1024);
  const std::string name = "[超清]同一个.flv";
  const fs::path out = m_folder / "out";
  CliProcess first({"get", "-P", "out", mvAddress("3301")}, m_folder.string(),
                   {{"XDG_CONFIG_HOME", (m_folder / "config").string()}});
  ASSERT_TRUE(waitFor([&] { return fs::exists(out / (name + ".part.state")); }, 30s));
  const CliResult second = cli({"get", "-P", "out", mvAddress("3301")});
  ASSERT_TRUE(second.ended);
  EXPECT_EQ(second.status, 1) << second.err;
  EXPECT_NE(second.err.find("being downloaded by another MVGrab"), std::string::npos) << second.err;
  EXPECT_EQ(second.err.find("folder not found"), std::string::npos) << second.err;
  EXPECT_TRUE(fs::exists(out / (name + ".part.state")));
  ASSERT_TRUE(first.waitForExit(60s));
  EXPECT_EQ(first.exitStatus(), 0) << first.err();
  EXPECT_TRUE(readFile(out / name) == content);
  EXPECT_EQ(entriesOf(out), (std::set<std::string>{name}));
}

TEST_F(CliTest, AStateOfAnotherFileIsRefusedAndThatFileFetchedWhole) {
  const std::string small = contentOf(256 * 1024, 31);
  addVideo("3101", "甲", {{"he", contentOf(4 << 20, 30)}});
  addVideo("3102", "乙", {{"he", small}});
  m_site.setFileRate(512 * 1024);
  const fs::path out = m_folder / "out";
  {
    CliProcess first({"get", "-N", "1", "-P", "out", mvAddress("3101")}, m_folder.string(),
                     {{"XDG_CONFIG_HOME", (m_folder / "config").string()}});
    ASSERT_TRUE(waitFor([&] { return fs::exists(out / "[超清]甲.flv.part.state"); }, 30s));
    first.sendSignal(SIGTERM);
    ASSERT_TRUE(first.waitForExit(15s));
    EXPECT_EQ(first.exitStatus(), 130);
  }
  // The state of 甲 put where the state of 乙 would be.
  fs::rename(out / "[超清]甲.flv.part.state", out / "[超清]乙.flv.part.state");
  m_site.setFileRate(0);
  const CliResult result = cli({"get", "-P", "out", mvAddress("3102")});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("cannot resume [超清]乙.flv"), std::string::npos)
      << result.err << result.out;
  EXPECT_EQ(readFile(out / "[超清]乙.flv"), small);
  EXPECT_FALSE(fs::exists(out / "[超清]乙.flv.part.state"));
}

TEST_F(CliTest, InterruptedWhileAListIsResolvedItEndsAtOnceWith130) {
  m_site.setDelay("/playlist/", 20s);
  CliProcess run({"get", "-P", "out", m_playlist}, m_folder.string(),
                 {{"XDG_CONFIG_HOME", (m_folder / "config").string()}});
  ASSERT_TRUE(waitFor([&] { return m_site.requestCount("/playlist/") >= 1; }, 15s));
  const auto signalled = std::chrono::steady_clock::now();
  run.sendSignal(SIGINT);
  ASSERT_TRUE(run.waitForExit(15s));
  EXPECT_EQ(run.exitStatus(), 130) << run.err();
  // The page's request is cancelled, not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 10s);
  EXPECT_EQ(m_site.requestCount("/video/"), 0);
}

// Whatever stood under the file's name: skipped only when its bytes are the
// server's; any other file stays exactly as it was and the download takes the
// clash name.
TEST_F(CliTest, AFileStandingUnderTheNameIsSkippedOnlyWhenItsBytesAreTheServers) {
  const std::string served = m_files["2002/hd"];
  const std::string name = "[高清]王菲 - 红豆.flv";
  const fs::path out = m_folder / "out";
  struct Case {
    const char* name;
    std::string standing;
    bool skipped;
  } cases[] = {
      {"the same size, other bytes", contentOf(served.size(), 9), false},
      {"zero-filled, the same size", std::string(served.size(), '\0'), false},
      {"the very file", served, true},
      {"another size", contentOf(served.size() - 1, 9), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out);
    fs::create_directories(out);
    std::ofstream(out / name, std::ios::binary) << c.standing;
    const CliResult result = cli({"get", "-P", "out", mvAddress("2002")});
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(readFile(out / name) == c.standing) << "the file that stood there was changed";
    EXPECT_EQ(result.out.find(name + ": already downloaded") != std::string::npos, c.skipped)
        << result.out;
    if (c.skipped) {
      EXPECT_EQ(entriesOf(out), (std::set<std::string>{name}));
    } else {
      EXPECT_TRUE(readFile(out / (name + ".flv")) == served);
      EXPECT_EQ(entriesOf(out), (std::set<std::string>{name, name + ".flv"}));
    }
  }
}

// Ctrl-C while the file standing under the name is compared with the server's:
// the comparison is cancelled and the program ends at once, the file untouched.
TEST_F(CliTest, InterruptedWhileAFileStandingThereIsComparedItEndsAtOnce) {
  const std::string name = "[高清]王菲 - 红豆.flv";
  const fs::path out = m_folder / "out";
  fs::create_directories(out);
  std::ofstream(out / name, std::ios::binary) << m_files["2002/hd"];
  const std::string file = FakeSite::filePath("2002", "hd");
  m_site.setDelay(file, 12s);
  CliProcess run({"get", "-P", "out", mvAddress("2002")}, m_folder.string(),
                 {{"XDG_CONFIG_HOME", (m_folder / "config").string()}});
  ASSERT_TRUE(waitFor([&] { return m_site.requestCount(file) >= 1; }, 15s));
  const auto signalled = std::chrono::steady_clock::now();
  run.sendSignal(SIGINT);
  ASSERT_TRUE(run.waitForExit(20s));
  EXPECT_EQ(run.exitStatus(), 130) << run.err();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
  EXPECT_TRUE(readFile(out / name) == m_files["2002/hd"]);
  EXPECT_EQ(entriesOf(out), (std::set<std::string>{name}));
}

}  // namespace
}  // namespace mvgrab::cli
