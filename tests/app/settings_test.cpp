// The settings: their rules, the file, the override by the environment, the page
// "设置" in the window, their effect on the next download, and the clipboard watch.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/app_settings.h"
#include "app/clipboard_watch.h"
#include "app/settings_keeper.h"
#include "app/settings_page.h"
#include "app/settings_store.h"
#include "download/download_fixture.h"
#include "resolver/settings_file.h"
#include "resolver/site_hosts.h"
#include "support/test_http_server.h"
#include "temporary_folders.h"
#include "text/encoding.h"
#include "window_fixture.h"

namespace mvgrab::app {
namespace {

using namespace std::chrono_literals;
using mvgrab::testing::ScopedEnvironment;
using mvgrab::testing::TemporaryTree;

QByteArray fileText(const std::string& path) {
  QFile file(QString::fromStdString(path));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

AppSettings someSettings() {
  AppSettings s;
  s.videoHost = "127.0.0.1:8081";
  s.mainHost = "www.example.com";
  s.folder = "/srv/影音 下载";
  s.connectionsNew = 4;
  s.connectionsResume = 16;
  s.speedLimitKiB = 512;
  s.lowestSpeedKiB = 4;
  s.lowestSpeedSeconds = 30;
  s.watchClipboard = true;
  s.actWhenFailed = false;
  return s;
}

// The hosts the requests use start from nothing in every test.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment.set("MVGRAB_VIDEO_HOST", std::nullopt);
    environment.set("MVGRAB_MAIN_HOST", std::nullopt);
    resolver::setConfiguredSiteHosts("", "");
  }
  void TearDown() override { resolver::setConfiguredSiteHosts("", ""); }

  ScopedEnvironment environment;
  TemporaryTree tree;
};

TEST(SettingsRulesTest, EachUnusableValueIsNamedWithItsField) {
  struct Case {
    const char* name;
    void (*change)(AppSettings&);
    std::vector<SettingsField> fields;
  };
  const Case cases[] = {
      {"defaults", [](AppSettings&) {}, {}},
      {"everything set", [](AppSettings& s) { s = someSettings(); }, {}},
      {"IPv6 host with port", [](AppSettings& s) { s.videoHost = "[::1]:8080"; }, {}},
      {"address instead of a host",
       [](AppSettings& s) { s.videoHost = "http://v.example.com"; },
       {SettingsField::videoHost}},
      {"host with a path",
       [](AppSettings& s) { s.mainHost = "www.example.com/x"; },
       {SettingsField::mainHost}},
      {"empty port",
       [](AppSettings& s) { s.mainHost = "www.example.com:"; },
       {SettingsField::mainHost}},
      {"port out of range",
       [](AppSettings& s) { s.videoHost = "v.example.com:65536"; },
       {SettingsField::videoHost}},
      {"relative folder", [](AppSettings& s) { s.folder = "mv"; }, {SettingsField::folder}},
      {"a NUL in the folder",
       [](AppSettings& s) { s.folder = std::string("/tmp/mine\0/x", 11); },
       {SettingsField::folder}},
      {"a tab in the folder",
       [](AppSettings& s) { s.folder = "/tmp/a\tb"; },
       {SettingsField::folder}},
      {"no connections",
       [](AppSettings& s) { s.connectionsNew = 0; },
       {SettingsField::connectionsNew}},
      {"17 connections on resume",
       [](AppSettings& s) { s.connectionsResume = 17; },
       {SettingsField::connectionsResume}},
      {"16 connections", [](AppSettings& s) { s.connectionsNew = s.connectionsResume = 16; }, {}},
      {"negative limit", [](AppSettings& s) { s.speedLimitKiB = -1; }, {SettingsField::speedLimit}},
      {"limit past 1 GiB/s",
       [](AppSettings& s) { s.speedLimitKiB = kMostSpeedLimitKiB + 1; },
       {SettingsField::speedLimit}},
      {"proxies of the three kinds",
       [](AppSettings& s) { s.proxy = "socks5h://me:pw@127.0.0.1:1080"; },
       {}},
      {"a proxy without its scheme",
       [](AppSettings& s) { s.proxy = "127.0.0.1:3128"; },
       {SettingsField::proxy}},
      {"a proxy of another scheme",
       [](AppSettings& s) { s.proxy = "ftp://127.0.0.1:21"; },
       {SettingsField::proxy}},
      {"a relative CA file", [](AppSettings& s) { s.caFile = "ca.pem"; }, {SettingsField::caFile}},
      {"a CA file that is not there",
       [](AppSettings& s) { s.caFile = "/nonexistent/ca.pem"; },
       {SettingsField::caFile}},
      {"a CA file that is no file",
       [](AppSettings& s) { s.caFile = "/dev/null"; },
       {SettingsField::caFile}},
      {"two at once, in field order",
       [](AppSettings& s) {
         s.speedLimitKiB = -5;
         s.videoHost = "a b";
       },
       {SettingsField::videoHost, SettingsField::speedLimit}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppSettings settings;
    c.change(settings);
    std::vector<SettingsField> fields;
    for (const SettingsProblem& problem : settingsProblems(settings)) {
      fields.push_back(problem.field);
      EXPECT_FALSE(problem.message.empty());
    }
    EXPECT_EQ(fields, c.fields);
  }
}

TEST_F(SettingsTest, TheNetworkValuesAreKeptAndACaFileMustHoldACertificate) {
  const std::string pem =
      tree.file("ca.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
  const std::string notPem = tree.file("not.pem", "hello");
  AppSettings settings = someSettings();
  settings.proxy = "http://me:secret@127.0.0.1:3128";
  settings.caFile = pem;
  EXPECT_TRUE(settingsProblems(settings).empty());
  const std::string path = tree.path("net.conf");
  ASSERT_TRUE(saveSettings(path, settings));
  EXPECT_EQ(loadSettings(path), settings);
  EXPECT_EQ(resolver::settingsValue(path, "network", "proxy"), settings.proxy);
  EXPECT_EQ(resolver::settingsValue(path, "network", "caFile"), pem);
  settings.caFile = notPem;
  const std::vector<SettingsProblem> problems = settingsProblems(settings);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].field, SettingsField::caFile);
  EXPECT_NE(problems[0].message.find("PEM"), std::string::npos) << problems[0].message;
}

// A FIFO where the file should be holds the start up no more than a missing file;
// a byte-order mark a hand editor left is no part of the first section's name.
TEST_F(SettingsTest, OnlyARegularFileIsReadWithOrWithoutAByteOrderMark) {
  const std::string fifo = tree.path("fifo.conf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(loadSettings(fifo), AppSettings{});
  const std::string marked =
      tree.file("marked.conf", "\xEF\xBB\xBF[site]\nvideoHost=v.example.com\n");
  EXPECT_EQ(loadSettings(marked).videoHost, "v.example.com");
}

// Saving replaces a symbolic link with the saved file, as the data files are
// written, and says so; the file the link pointed at stays as it was.
TEST_F(SettingsTest, SavingThroughASymbolicLinkReplacesTheLinkAndSaysSo) {
  const std::string target = tree.file("elsewhere.conf", "[site]\nvideoHost=old.example.com\n");
  const std::string link = tree.path("mvgrab.conf");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  SettingsKeeper keeper(link, {});
  EXPECT_EQ(keeper.current().videoHost, "old.example.com");
  EXPECT_EQ(keeper.save(someSettings()), "");
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(loadSettings(link), someSettings());
  EXPECT_EQ(fileText(target), QByteArray("[site]\nvideoHost=old.example.com\n"));
  EXPECT_NE(keeper.lastSaveNote().find(target), std::string::npos) << keeper.lastSaveNote();
  EXPECT_EQ(keeper.save(someSettings()), "");
  EXPECT_EQ(keeper.lastSaveNote(), "");
}

// Written in the INI form QSettings keeps, read back the same, and its hosts read by
// the terminal program's reader too.
TEST_F(SettingsTest, SavedSettingsReadBackAndShareTheIniForm) {
  const std::string path = tree.path("config/mvgrab/mvgrab.conf");
  ASSERT_TRUE(saveSettings(path, someSettings()));
  EXPECT_EQ(loadSettings(path), someSettings());
  const QByteArray text = fileText(path);
  for (const char* line : {"[site]\n", "videoHost=127.0.0.1:8081\n", "mainHost=www.example.com\n",
                           "[download]\n", "connectionsNew=4\n", "connectionsResume=16\n",
                           "speedLimitKiB=512\n", "lowestSpeedKiB=4\n", "lowestSpeedSeconds=30\n",
                           "actWhenFailed=false\n", "[window]\n", "watchClipboard=true\n"}) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(text.contains(line)) << text.toStdString();
  }
  EXPECT_EQ(resolver::settingsValue(path, "site", "videoHost"), "127.0.0.1:8081");
  EXPECT_EQ(resolver::settingsValue(path, "site", "mainHost"), "www.example.com");

  // Saving again replaces every value.
  ASSERT_TRUE(saveSettings(path, AppSettings{}));
  EXPECT_EQ(loadSettings(path), AppSettings{});
}

TEST_F(SettingsTest, MissingOrUnusableValuesReadAsTheirDefaults) {
  struct Case {
    const char* name;
    const char* content;  // null: no file
    void (*expected)(AppSettings&);
  };
  const Case cases[] = {
      {"no file", nullptr, [](AppSettings&) {}},
      {"empty file", "", [](AppSettings&) {}},
      {"hosts only", "[site]\nvideoHost=v.example.com\nmainHost=127.0.0.1:9000\n",
       [](AppSettings& s) {
         s.videoHost = "v.example.com";
         s.mainHost = "127.0.0.1:9000";
       }},
      {"a bad host goes, the good one stays",
       "[site]\nvideoHost=http://v.example.com/\nmainHost=www.example.com\n",
       [](AppSettings& s) { s.mainHost = "www.example.com"; }},
      {"numbers out of range or not numbers",
       "[download]\nconnectionsNew=0\nconnectionsResume=99999999999\nspeedLimitKiB=fast\n"
       "lowestSpeedKiB=-1\nlowestSpeedSeconds=0\n",
       [](AppSettings&) {}},
      {"numbers in range",
       "[download]\nconnectionsNew=16\nconnectionsResume=1\nspeedLimitKiB=100\n"
       "lowestSpeedKiB=0\nlowestSpeedSeconds=120\n",
       [](AppSettings& s) {
         s.connectionsNew = 16;
         s.connectionsResume = 1;
         s.speedLimitKiB = 100;
         s.lowestSpeedKiB = 0;
         s.lowestSpeedSeconds = 120;
       }},
      {"relative folder", "[download]\nfolder=mv\n", [](AppSettings&) {}},
      // Not cut at the NUL into another folder: the default one.
      {"a folder with an escaped NUL", "[download]\nfolder=/tmp/mine\\0/../x\n",
       [](AppSettings&) {}},
      {"a folder with an escaped line break", "[download]\nfolder=/tmp/a\\nb\n",
       [](AppSettings&) {}},
      {"a flag that is no flag", "[window]\nwatchClipboard=maybe\n", [](AppSettings&) {}},
      {"a flag", "[window]\nwatchClipboard=true\n",
       [](AppSettings& s) { s.watchClipboard = true; }},
      {"failed rows stop the exit and the power-off", "[download]\nactWhenFailed=false\n",
       [](AppSettings& s) { s.actWhenFailed = false; }},
      {"keys in the wrong section", "[window]\nvideoHost=v.example.com\nconnectionsNew=3\n",
       [](AppSettings&) {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tree.path("case" + std::to_string(n++) + ".conf");
    if (c.content) tree.file("case" + std::to_string(n - 1) + ".conf", c.content);
    AppSettings expected;
    c.expected(expected);
    EXPECT_EQ(loadSettings(path), expected);
  }
}

TEST_F(SettingsTest, TheFileLiesBesideThePortableListOrInTheConfigFolder) {
  const std::string data = tree.folder("program/data");
  const std::string home = tree.folder("home");
  environment.set("HOME", home);
  struct Case {
    const char* name;
    bool portable;
    std::optional<std::string> xdgConfig;
    std::string expected;
  };
  const Case cases[] = {
      {"portable", true, tree.path("xdg"), data + "/mvgrab.conf"},
      {"installed", false, tree.path("xdg"), tree.path("xdg") + "/mvgrab/mvgrab.conf"},
      {"installed, no XDG_CONFIG_HOME", false, std::nullopt, home + "/.config/mvgrab/mvgrab.conf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    environment.set("XDG_CONFIG_HOME", c.xdgConfig);
    EXPECT_EQ(settingsFileFor({data, tree.path("mv"), c.portable}), c.expected);
  }
}

// The file gives the hosts; the environment variables win over it.
TEST_F(SettingsTest, EnvironmentOverridesTheFile) {
  const std::string path = tree.path("mvgrab.conf");
  ASSERT_TRUE(saveSettings(path, someSettings()));
  std::vector<AppSettings> applied;
  SettingsKeeper keeper(path, [&applied](const AppSettings& s) {
    resolver::setConfiguredSiteHosts(s.videoHost, s.mainHost);
    applied.push_back(s);
  });
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(keeper.current(), someSettings());
  EXPECT_EQ(resolver::videoHost(), "127.0.0.1:8081");
  EXPECT_EQ(resolver::mainHost(), "www.example.com");

  environment.set("MVGRAB_VIDEO_HOST", "127.0.0.1:9999");
  EXPECT_EQ(resolver::videoHost(), "127.0.0.1:9999");
  EXPECT_EQ(resolver::mainHost(), "www.example.com");

  // A save applies at once, still under the variable.
  AppSettings changed = someSettings();
  changed.videoHost = "v2.example.com";
  changed.mainHost = "www2.example.com";
  EXPECT_EQ(keeper.save(changed), "");
  EXPECT_EQ(resolver::videoHost(), "127.0.0.1:9999");
  EXPECT_EQ(resolver::mainHost(), "www2.example.com");
  environment.set("MVGRAB_VIDEO_HOST", std::nullopt);
  EXPECT_EQ(resolver::videoHost(), "v2.example.com");
  EXPECT_EQ(loadSettings(path), changed);
}

TEST_F(SettingsTest, ASaveThatCannotBeDoneChangesNothing) {
  const std::string blocker = tree.file("a-file");
  struct Case {
    const char* name;
    std::string settingsFile;
    std::string folder;
  };
  const Case cases[] = {
      {"the download folder cannot be made", tree.path("ok.conf"), blocker + "/mv"},
      {"the settings file cannot be written", blocker + "/mvgrab.conf", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int applies = 0;
    SettingsKeeper keeper(c.settingsFile, [&applies](const AppSettings&) { ++applies; });
    AppSettings wanted = someSettings();
    wanted.folder = c.folder;
    EXPECT_NE(keeper.save(wanted), "");
    EXPECT_EQ(applies, 1);  // the start's only
    EXPECT_EQ(keeper.current(), AppSettings{});
    EXPECT_EQ(loadSettings(c.settingsFile), AppSettings{});
  }
}

// A download started after the settings are saved runs with their connections and
// speed limit, into their folder.
class SettingsDownloadTest : public download::testing::DownloadFixture {
 protected:
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      controls.runPosted();
      if (done()) return true;
      if (controls.timerPeriod() > 0) manager->progressTick();
      controls.waitAndRunPosted(50ms);
    }
    return done();
  }
  mvgrab::testing::TestHttpServer server;
};

TEST_F(SettingsDownloadTest, TheNextTaskTakesTheSavedConnectionsLimitAndFolder) {
  constexpr std::size_t kSize = 768 << 10;
  constexpr int kLimitKiB = 256;
  const auto content = mvgrab::testing::makeContent(kSize, 5);
  server.setFile("/clip.flv", content);
  SettingsKeeper keeper(folder() + "/mvgrab.conf", [this](const AppSettings& s) {
    downloads->applySettings(downloadSettingsOf(s, folder() + "/mv"));
  });
  AppSettings settings;
  settings.folder = folder() + "/chosen";
  settings.connectionsNew = 4;
  settings.speedLimitKiB = kLimitKiB;
  ASSERT_EQ(keeper.save(settings), "");

  addRow(text::cp936("甲"), server.url("/clip.flv"));
  const auto started = std::chrono::steady_clock::now();
  manager->startDownloading();
  EXPECT_EQ(nextTask().connections, 4);
  EXPECT_EQ(nextTask().maxBytesPerSecond, kLimitKiB * 1024);
  EXPECT_EQ(nextTask().lowestBytesPerSecond, 1024);  // the default lowest speed
  EXPECT_EQ(nextTask().lowestSpeedSeconds, 60);
  ASSERT_TRUE(
      runUntil([&] { return text::contains(controls.cell(Control::超级列表框3, 0, 3), "100"); }));
  const auto took = std::chrono::steady_clock::now() - started;

  std::ifstream in(settings.folder + "/" + text::cp936ToUtf8(text::cp936("甲")) + ".flv",
                   std::ios::binary);
  EXPECT_EQ(mvgrab::testing::FileBytes(std::istreambuf_iterator<char>(in), {}), content);
  EXPECT_FALSE(std::filesystem::exists(folder() + "/mv/" + "甲.flv"));
  EXPECT_GE(server.connectionCount(), 2u);
  // Three seconds' worth at the limit cannot arrive in much less than that; without
  // the limit it takes milliseconds here.
  EXPECT_GE(took, 1500ms);
}

// The page in the window, with the settings kept in a file of the test's own.
class SettingsPageTest : public mvgrab::testing::WindowTest {
 protected:
  void SetUp() override {
    environment.set("MVGRAB_VIDEO_HOST", std::nullopt);
    environment.set("MVGRAB_MAIN_HOST", std::nullopt);
    resolver::setConfiguredSiteHosts("", "");
    path = tree.path("mvgrab.conf");
    ASSERT_TRUE(saveSettings(path, someSettings()));
    open();
  }
  void TearDown() override {
    WindowTest::TearDown();
    keeper.reset();
    resolver::setConfiguredSiteHosts("", "");
  }
  void open() {
    if (window) delete window.data();
    keeper = std::make_unique<SettingsKeeper>(path, [this](const AppSettings& s) {
      resolver::setConfiguredSiteHosts(s.videoHost, s.mainHost);
      applied.push_back(s);
    });
    WindowActions hooks;
    hooks.currentSettings = [this] { return keeper->current(); };
    hooks.saveSettings = [this](const AppSettings& s) { return keeper->save(s); };
    hooks.settingsSaveNote = [this] { return keeper->lastSaveNote(); };
    hooks.settingsFile = path;
    hooks.defaultFolder = "/home/someone/Downloads/MVGrab";
    openWindow(hooks);
    form().选择夹1->setCurrentIndex(4);
  }
  SettingsPage& page() const { return *form().设置页; }
  void retype(QLineEdit* box, const QString& text) {
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
  }
  void retype(QSpinBox* box, int value) {
    box->selectAll();
    QTest::keyClicks(box, QString::number(value));
  }

  ScopedEnvironment environment;
  TemporaryTree tree;
  std::string path;
  std::unique_ptr<SettingsKeeper> keeper;
  std::vector<AppSettings> applied;
};

TEST_F(SettingsPageTest, TheFifthPageShowsTheFileAndSavesWhatIsEdited) {
  EXPECT_EQ(form().选择夹1->tabText(4), QStringLiteral("设置"));
  EXPECT_EQ(page().values(), someSettings());
  EXPECT_EQ(page().videoHostBox()->text(), QStringLiteral("127.0.0.1:8081"));
  EXPECT_TRUE(page().folderBox()->placeholderText().contains("/home/someone/Downloads/MVGrab"));

  retype(page().videoHostBox(), QStringLiteral("v.example.org:8080"));
  retype(page().mainHostBox(), QStringLiteral("  www.example.org "));
  retype(page().folderBox(), QString::fromStdString(tree.path("downloads")));
  retype(page().connectionsNewBox(), 8);
  retype(page().connectionsResumeBox(), 3);
  retype(page().speedLimitBox(), 0);
  QTest::mouseClick(page().watchClipboardBox(), Qt::LeftButton);
  EXPECT_EQ(page().actWhenFailedBox()->text(), QStringLiteral("有项目失败时也执行关机/退出"));
  // On its box: its short text leaves the middle of the row empty.
  QTest::mouseClick(page().actWhenFailedBox(), Qt::LeftButton, {},
                    QPoint(6, page().actWhenFailedBox()->height() / 2));
  QTest::mouseClick(page().saveButton(), Qt::LeftButton);

  AppSettings expected;
  expected.videoHost = "v.example.org:8080";
  expected.mainHost = "www.example.org";
  expected.folder = tree.path("downloads");
  expected.connectionsNew = 8;
  expected.connectionsResume = 3;
  expected.speedLimitKiB = 0;
  expected.watchClipboard = false;
  // The lowest-speed fields were left as shown: a save keeps the file's values.
  expected.lowestSpeedKiB = someSettings().lowestSpeedKiB;
  expected.lowestSpeedSeconds = someSettings().lowestSpeedSeconds;
  expected.actWhenFailed = true;
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_EQ(applied.back(), expected);
  EXPECT_EQ(loadSettings(path), expected);
  EXPECT_TRUE(std::filesystem::is_directory(expected.folder));
  EXPECT_EQ(resolver::videoHost(), "v.example.org:8080");
  EXPECT_FALSE(page().outcomeText().isEmpty());
  EXPECT_FALSE(window->form().设置页->outcomeText().startsWith(QStringLiteral("未保存")));

  EXPECT_EQ(ranActions(), (std::map<std::string, int>{}));

  // Read back by a new start.
  open();
  EXPECT_EQ(page().values(), expected);
}

TEST_F(SettingsPageTest, UnusableHostsAreRefusedBesideTheirFields) {
  struct Case {
    const char* name;
    QString video, main;
    std::vector<SettingsField> refused;
  };
  const Case cases[] = {
      {"a path typed after the video host",
       "v.example.org/video/1",
       "www.example.org",
       {SettingsField::videoHost}},
      {"main host with a space", "v.example.org", "www example", {SettingsField::mainHost}},
      {"both",
       "v.example.org:",
       "www.example.org:0",
       {SettingsField::videoHost, SettingsField::mainHost}},
      {"both cleared: not set, usable", "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    applied.clear();
    const QByteArray before = fileText(path);
    retype(page().videoHostBox(), c.video);
    retype(page().mainHostBox(), c.main);
    page().saveButton()->click();
    for (SettingsField field : {SettingsField::videoHost, SettingsField::mainHost}) {
      const bool refused = std::find(c.refused.begin(), c.refused.end(), field) != c.refused.end();
      EXPECT_EQ(!page().problemText(field).isEmpty(), refused);
    }
    if (c.refused.empty()) {
      EXPECT_EQ(applied.size(), 1u);
      EXPECT_FALSE(page().outcomeText().startsWith(QStringLiteral("未保存")));
      continue;
    }
    EXPECT_TRUE(page().problemText(c.refused.front()).contains(QStringLiteral("主机:端口")));
    EXPECT_TRUE(page().outcomeText().startsWith(QStringLiteral("未保存")));
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(fileText(path), before);
    EXPECT_EQ(resolver::videoHost(), "127.0.0.1:8081");
  }
}

TEST_F(SettingsPageTest, TheNetworkFieldsAreSavedAndBadValuesNamedUnderThem) {
  const std::string pem =
      tree.file("ca.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
  retype(page().proxyBox(), QStringLiteral("127.0.0.1:3128"));
  retype(page().caFileBox(), QStringLiteral("relative.pem"));
  page().saveButton()->click();
  EXPECT_TRUE(page().problemText(SettingsField::proxy).contains(QStringLiteral("socks5h://")));
  EXPECT_TRUE(page().problemText(SettingsField::caFile).contains(QStringLiteral("/")));
  EXPECT_TRUE(page().outcomeText().startsWith(QStringLiteral("未保存")));

  retype(page().proxyBox(), QStringLiteral("http://me:secret@127.0.0.1:3128"));
  retype(page().caFileBox(), QString::fromStdString(pem));
  page().saveButton()->click();
  EXPECT_TRUE(page().problemText(SettingsField::proxy).isEmpty());
  EXPECT_TRUE(page().problemText(SettingsField::caFile).isEmpty());
  EXPECT_EQ(loadSettings(path).proxy, "http://me:secret@127.0.0.1:3128");
  EXPECT_EQ(loadSettings(path).caFile, pem);
  EXPECT_FALSE(page().outcomeText().contains(QStringLiteral("secret")));
}

// The lowest-speed rule has its fields on the page: shown as the file has it, saved,
// applied to the next download, and bounded as the file reads it.
TEST_F(SettingsPageTest, TheLowestSpeedRuleIsShownAndSaved) {
  EXPECT_EQ(page().lowestSpeedBox()->value(), 4);
  EXPECT_EQ(page().lowestSpeedSecondsBox()->value(), 30);
  EXPECT_EQ(page().lowestSpeedBox()->minimum(), 0);
  EXPECT_EQ(page().lowestSpeedSecondsBox()->minimum(), 1);
  EXPECT_EQ(page().lowestSpeedSecondsBox()->maximum(), 3600);
  for (QSpinBox* box : {page().lowestSpeedBox(), page().lowestSpeedSecondsBox()}) {
    EXPECT_FALSE(box->accessibleName().isEmpty());
    EXPECT_TRUE(box->focusPolicy() & Qt::TabFocus);
  }

  struct Case {
    const char* name;
    int kib, seconds;
  };
  const Case cases[] = {{"a lowest speed", 16, 90}, {"none (0)", 0, 1}, {"an hour", 2, 3600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    applied.clear();
    retype(page().lowestSpeedBox(), c.kib);
    retype(page().lowestSpeedSecondsBox(), c.seconds);
    page().saveButton()->click();
    ASSERT_EQ(applied.size(), 1u) << page().outcomeText().toStdString();
    EXPECT_EQ(applied.back().lowestSpeedKiB, c.kib);
    EXPECT_EQ(applied.back().lowestSpeedSeconds, c.seconds);
    const AppSettings stored = loadSettings(path);
    EXPECT_EQ(stored.lowestSpeedKiB, c.kib);
    EXPECT_EQ(stored.lowestSpeedSeconds, c.seconds);
    const download::DownloadSettings next = downloadSettingsOf(stored, "/unused");
    EXPECT_EQ(next.lowestSpeedKiB, c.kib);
    EXPECT_EQ(next.lowestSpeedSeconds, c.seconds);
  }
  // Read back by a new start.
  open();
  EXPECT_EQ(page().lowestSpeedBox()->value(), 2);
  EXPECT_EQ(page().lowestSpeedSecondsBox()->value(), 3600);
}

// A control character in a text field (a NUL, a tab or line break pasted along, an
// escape) is refused beside its field: nothing is saved or applied. Blanks around
// a value are trimmed as before and are no control characters left in it.
TEST_F(SettingsPageTest, AControlCharacterInAnyTextFieldIsRefused) {
  const std::string pem =
      tree.file("ca.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
  const std::string folder = tree.folder("mv");
  struct Case {
    const char* name;
    QLineEdit* (SettingsPage::*box)() const;
    SettingsField field;
    QString typed;
    const char* code;  // in the message; null: the value is usable
  };
  auto with = [](const char* before, QChar control, const char* after) {
    return QString::fromUtf8(before) + control + QString::fromUtf8(after);
  };
  const QString pemPath = QString::fromStdString(pem);
  const QString folderPath = QString::fromStdString(folder);
  const Case cases[] = {
      {"NUL in the folder", &SettingsPage::folderBox, SettingsField::folder,
       folderPath + QChar(0) + "/x", "U+0000"},
      {"tab in the video host", &SettingsPage::videoHostBox, SettingsField::videoHost,
       with("v.example", u'\t', ".org"), "U+0009"},
      {"line feed in the main host", &SettingsPage::mainHostBox, SettingsField::mainHost,
       with("www.example.org", u'\n', "evil.example"), "U+000A"},
      {"escape in the proxy", &SettingsPage::proxyBox, SettingsField::proxy,
       with("http://127.0.0.1:3128", QChar(0x1B), "[0m"), "U+001B"},
      {"DEL in the CA file", &SettingsPage::caFileBox, SettingsField::caFile, pemPath + QChar(0x7F),
       "U+007F"},
      {"C1 control (NEL) inside the folder", &SettingsPage::folderBox, SettingsField::folder,
       folderPath + QChar(0x85) + "x", "U+0085"},
      {"NUL right after a usable CA file", &SettingsPage::caFileBox, SettingsField::caFile,
       pemPath + QChar(0), "U+0000"},
      {"a line break after the proxy is trimmed", &SettingsPage::proxyBox, SettingsField::proxy,
       QStringLiteral("http://127.0.0.1:3128\r\n"), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open();
    applied.clear();
    const QByteArray before = fileText(path);
    (page().*c.box)()->setText(c.typed);
    page().saveButton()->click();
    if (!c.code) {
      EXPECT_TRUE(page().problemText(c.field).isEmpty())
          << page().problemText(c.field).toStdString();
      EXPECT_EQ(applied.size(), 1u);
      continue;
    }
    const QString problem = page().problemText(c.field);
    EXPECT_TRUE(problem.contains(QStringLiteral("控制字符"))) << problem.toStdString();
    EXPECT_TRUE(problem.contains(QString::fromLatin1(c.code))) << problem.toStdString();
    EXPECT_TRUE(page().outcomeText().startsWith(QStringLiteral("未保存")));
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(fileText(path), before);
    EXPECT_EQ(window->focusWidget(), (page().*c.box)());
  }
}

TEST_F(SettingsPageTest, ASaveThroughASymbolicLinkSaysWhatItDid) {
  const std::string target = tree.file("elsewhere.conf", "");
  std::filesystem::remove(path);
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  open();
  page().saveButton()->click();
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_TRUE(page().outcomeText().contains(QString::fromStdString(target)))
      << page().outcomeText().toStdString();
}

// The page takes what the user meant: a pasted site address gives its host and
// port, "~" is the home folder, Enter in a field saves, and a saved site clears the
// status that said it was missing.
TEST_F(SettingsPageTest, PastedAddressesHomeAndEnterAreTakenAsMeant) {
  const std::string home = tree.folder("home");
  environment.set("HOME", home);
  const Text unset = text::cp936("站点未设置，请在“设置”页填写");
  controls->setStatusText(unset);
  retype(page().videoHostBox(),
         QStringLiteral("http://v.example.org:8080/video/2501002?from=share"));
  retype(page().mainHostBox(), QStringLiteral(" https://www.example.org/ "));
  retype(page().folderBox(), QStringLiteral("~/MV"));
  applied.clear();
  QTest::keyClick(page().folderBox(), Qt::Key_Return);

  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied.back().videoHost, "v.example.org:8080");
  EXPECT_EQ(applied.back().mainHost, "www.example.org");
  EXPECT_EQ(applied.back().folder, home + "/MV");
  EXPECT_EQ(loadSettings(path).videoHost, "v.example.org:8080");
  // The fields show what was saved.
  EXPECT_EQ(page().videoHostBox()->text(), QStringLiteral("v.example.org:8080"));
  EXPECT_EQ(page().folderBox()->text(), QString::fromStdString(home + "/MV"));
  EXPECT_NE(controls->text(Control::状态条1), unset);

  struct Case {
    const char* typed;
    const char* folder;
  };
  const Case folders[] = {{"~", ""}, {"~/", "/"}, {"/abs/~x", nullptr}};
  for (const Case& c : folders) {
    SCOPED_TRACE(c.typed);
    retype(page().folderBox(), QString::fromUtf8(c.typed));
    QTest::keyClick(page().videoHostBox(), Qt::Key_Enter);
    EXPECT_EQ(applied.back().folder, c.folder ? home + c.folder : std::string(c.typed));
  }
}

TEST_F(SettingsPageTest, AHostSetByItsVariableIsShownAndKeptAsStored) {
  environment.set("MVGRAB_MAIN_HOST", "127.0.0.1:7000");
  open();
  EXPECT_EQ(page().mainHostBox()->text(), QStringLiteral("127.0.0.1:7000"));
  EXPECT_TRUE(page().mainHostBox()->isReadOnly());
  EXPECT_FALSE(page().videoHostBox()->isReadOnly());
  EXPECT_TRUE(page().problemText(SettingsField::mainHost).isEmpty());
  retype(page().connectionsNewBox(), 2);
  page().saveButton()->click();
  AppSettings expected = someSettings();
  expected.connectionsNew = 2;
  EXPECT_EQ(loadSettings(path), expected);
  EXPECT_EQ(resolver::mainHost(), "127.0.0.1:7000");
}

TEST_F(SettingsPageTest, EveryFieldHasAnAccessibleName) {
  for (QWidget* field : std::initializer_list<QWidget*>{
           page().videoHostBox(), page().mainHostBox(), page().folderBox(), page().browseButton(),
           page().connectionsNewBox(), page().connectionsResumeBox(), page().speedLimitBox(),
           page().lowestSpeedBox(), page().lowestSpeedSecondsBox(), page().proxyBox(),
           page().caFileBox(), page().watchClipboardBox(), page().actWhenFailedBox(),
           page().saveButton()}) {
    SCOPED_TRACE(field->objectName().toStdString());
    EXPECT_FALSE(field->accessibleName().isEmpty());
    EXPECT_TRUE(field->focusPolicy() & Qt::TabFocus);
  }
}

TEST_F(SettingsTest, OnlyAnAddressOfTheSiteFindsAnAddressBox) {
  resolver::setConfiguredSiteHosts("v.example.com", "127.0.0.1:8080");
  struct Case {
    const char* text;
    std::optional<Control> box;
  };
  const Case cases[] = {
      {"http://v.example.com/video/123", Control::编辑框1},
      {"  https://V.Example.com/video/123\n", Control::编辑框1},
      {"http://127.0.0.1:8080/playlist/7", Control::编辑框2},
      {"http://127.0.0.1:8080/fanclub/mv-all/a1/", Control::编辑框2},
      {"http://127.0.0.1:8080/", std::nullopt},            // no marker
      {"http://127.0.0.1:8081/video/1", std::nullopt},     // another port
      {"http://other.example.com/video/1", std::nullopt},  // another site
      {"ftp://v.example.com/video/1", std::nullopt},
      {"v.example.com/video/1", std::nullopt},
      {"see http://v.example.com/video/1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(addressBoxForCopiedText(QString::fromUtf8(c.text)), c.box);
  }
}

// With the watch on, a copied address of the site lands in its page's box and
// nothing starts; with it off, or for what the program copies itself, nothing moves.
TEST_F(SettingsPageTest, CopiedSiteAddressesFillTheirBoxWhileTheWatchIsOn) {
  resolver::setConfiguredSiteHosts("v.example.com", "www.example.com");
  QClipboard* clipboard = QGuiApplication::clipboard();
  auto copy = [&](const char* text) {
    clipboard->setText(QString::fromUtf8(text));
    QCoreApplication::processEvents();
  };
  ASSERT_TRUE(window->clipboardWatch().enabled());  // as the file has it

  copy("http://v.example.com/video/42");
  EXPECT_EQ(form().编辑框1->text(), QStringLiteral("http://v.example.com/video/42"));
  copy("http://www.example.com/playlist/9");
  EXPECT_EQ(form().编辑框2->text(), QStringLiteral("http://www.example.com/playlist/9"));
  EXPECT_EQ(form().编辑框1->text(), QStringLiteral("http://v.example.com/video/42"));
  copy("some other text");
  EXPECT_EQ(form().编辑框1->text(), QStringLiteral("http://v.example.com/video/42"));

  // "复制地址" puts a row's address there: it is no address the user brought.
  controls->setClipboardText(text::cp936("http://v.example.com/video/own"));
  QCoreApplication::processEvents();
  EXPECT_EQ(form().编辑框1->text(), QStringLiteral("http://v.example.com/video/42"));

  // Turned off on the page.
  QTest::mouseClick(page().watchClipboardBox(), Qt::LeftButton);
  page().saveButton()->click();
  EXPECT_FALSE(window->clipboardWatch().enabled());
  copy("http://v.example.com/video/43");
  EXPECT_EQ(form().编辑框1->text(), QStringLiteral("http://v.example.com/video/42"));
  EXPECT_EQ(ranActions(), (std::map<std::string, int>{}));
}

}  // namespace
}  // namespace mvgrab::app
