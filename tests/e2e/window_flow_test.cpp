// The whole flow in the real window: addresses typed, buttons clicked, pages of the
// fake site resolved into rows, files downloaded by the engine into <folder>/mv and
// compared byte for byte, and a stopped download taken up again after a restart.

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QLocalSocket>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>

#include "app/address_hand_over.h"
#include "app/child_process.h"
#include "app/form_widgets.h"
#include "app/settings_page.h"
#include "app/single_instance.h"
#include "demo_catalog.h"
#include "e2e/program_fixture.h"
#include "text/encoding.h"

namespace mvgrab::e2e {
namespace {

const auto kResolveTimeout = 15s;
const auto kDownloadTimeout = 30s;

using Rows = std::vector<std::vector<std::string>>;

// A result row: quality, "[quality]title", file address.
std::vector<std::string> resultRow(const std::string& quality, const std::string& title,
                                   const std::string& url) {
  return {quality, "[" + quality + "]" + title, url};
}

// The download list's rows without their size column (its rounding is not what
// these tests are about).
Rows withoutSizes(Rows rows) {
  for (auto& row : rows) row.erase(row.begin() + 2);
  return rows;
}

class WindowFlowTest : public ProgramTest {
 protected:
  // The file of a download-list row with this title holds `bytes`.
  void expectDownloaded(const std::string& title, const std::string& bytes) {
    SCOPED_TRACE(title);
    std::string onDisk = readFile(downloaded(title));
    EXPECT_EQ(onDisk.size(), bytes.size());
    EXPECT_TRUE(onDisk == bytes) << "the file differs from the one served";
  }

  // Waits for a status text; false (with the status seen last) when it never came.
  ::testing::AssertionResult waitForStatus(const app::MainWindow& window, const std::string& text,
                                           std::chrono::milliseconds timeout) {
    if (waitUntil([&] { return statusOf(window) == text; }, timeout)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "status \"" << statusOf(window) << "\", waited for \"" << text << "\"";
  }
};

TEST_F(WindowFlowTest, MvAddressWithEnterListsEveryQualityAndDownloadsAllOfThem) {
  const std::string title = "周杰伦 - 晴天";
  const std::map<std::string, std::string> files = {
      {"hc", sampleFile(120 * 1024, 1)},
      {"hd", sampleFile(200 * 1024 + 17, 2)},
      {"he", sampleFile(310 * 1024 + 5, 3)},
  };
  site.addVideo("2001", title, files);

  runProgram([&](app::MainWindow& window) {
    const auto& form = window.form();
    QTest::keyClicks(form.编辑框1, QString::fromStdString(site.address("/video/2001")));
    QTest::keyClick(form.编辑框1, Qt::Key_Return);
    ASSERT_TRUE(waitForStatus(window, "当前页解析完成！", kResolveTimeout));
    EXPECT_EQ(cellsOf(*form.超级列表框1),
              (Rows{resultRow("普清", title, site.fileUrl("2001", "hc")),
                    resultRow("高清", title, site.fileUrl("2001", "hd")),
                    resultRow("超清", title, site.fileUrl("2001", "he"))}));

    QTest::mouseClick(form.单选框4, Qt::LeftButton);
    ASSERT_TRUE(form.单选框4->isChecked());
    QTest::mouseClick(form.按钮3, Qt::LeftButton);
    EXPECT_EQ(form.选择夹1->currentIndex(), 2);
    ASSERT_TRUE(waitForStatus(window, "下载项目已完成！", kDownloadTimeout));

    EXPECT_EQ(withoutSizes(cellsOf(*form.超级列表框3)),
              (Rows{{"[普清]" + title, site.fileUrl("2001", "hc"), "100%"},
                    {"[高清]" + title, site.fileUrl("2001", "hd"), "100%"},
                    {"[超清]" + title, site.fileUrl("2001", "he"), "100%"}}));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "下载完成");
    EXPECT_EQ(messages[0].title, "ok");
    EXPECT_EQ(messages[0].icon, MessageIcon::Information);
  });

  expectDownloaded("[普清]" + title, files.at("hc"));
  expectDownloaded("[高清]" + title, files.at("hd"));
  expectDownloaded("[超清]" + title, files.at("he"));
  // Every row finished: nothing is left to restore at the next start.
  EXPECT_EQ(readFile(folder() / "data" / "download.dat"), "");
}

// The README's "Try it": the demo site's MV address, its 普清 file downloaded
// through the window as a newcomer would, byte for byte.
TEST_F(WindowFlowTest, TheDemoSitesMvDownloadsThroughTheWindow) {
  demo::DemoSite demo;
  demo.site().useForResolver();
  const std::string title = demo::demoVideos()[0].title;

  runProgram([&](app::MainWindow& window) {
    const auto& form = window.form();
    QTest::keyClicks(form.编辑框1, QString::fromStdString(demo.mvAddress()));
    QTest::keyClick(form.编辑框1, Qt::Key_Return);
    ASSERT_TRUE(waitForStatus(window, "当前页解析完成！", kResolveTimeout));
    ASSERT_EQ(form.超级列表框1->rowCount(), 3);
    QTest::mouseClick(form.单选框3, Qt::LeftButton);
    QTest::mouseClick(form.按钮3, Qt::LeftButton);
    ASSERT_TRUE(waitForStatus(window, "下载项目已完成！", kDownloadTimeout));
  });

  expectDownloaded("[普清]" + title, demo::demoFileBytes(0, "hc"));
}

// A completed run is over: rows queued after it start a run of their own.
TEST_F(WindowFlowTest, RowsQueuedAfterACompletedRunStartARunOfTheirOwn) {
  const std::map<std::string, std::string> first = {{"he", sampleFile(90 * 1024, 11)}};
  const std::map<std::string, std::string> second = {{"he", sampleFile(110 * 1024, 12)}};
  site.addVideo("2101", "五月天 - 倔强", first);
  site.addVideo("2102", "TWICE - CHEER UP", second);

  runProgram([&](app::MainWindow& window) {
    const auto& form = window.form();
    for (const char* id : {"2101", "2102"}) {
      SCOPED_TRACE(id);
      form.选择夹1->setCurrentIndex(0);
      form.编辑框1->clear();
      QTest::keyClicks(form.编辑框1, QString::fromStdString(site.address("/video/") + id));
      QTest::keyClick(form.编辑框1, Qt::Key_Return);
      ASSERT_TRUE(waitForStatus(window, "当前页解析完成！", kResolveTimeout));
      QTest::mouseClick(form.按钮3, Qt::LeftButton);
      // The result list keeps the first MV's row, which the download list holds.
      ASSERT_TRUE(waitForStatus(window,
                                std::string(id) == "2101"
                                    ? "下载项目已添加！"
                                    : "下载项目已添加！另有1个已在下载列表中，未重复添加",
                                kResolveTimeout));
      ASSERT_TRUE(waitForStatus(window, "下载项目已完成！", kDownloadTimeout));
    }
    EXPECT_EQ(messages.size(), 2u);
  });

  expectDownloaded("[超清]五月天 - 倔强", first.at("he"));
  expectDownloaded("[超清]TWICE - CHEER UP", second.at("he"));
}

// A site that refuses the connection: the status names the cause, in the words
// the rest of the program uses.
TEST_F(WindowFlowTest, ARefusedSiteShowsItsCause) {
  const std::string refused = "127.0.0.1:" + std::to_string(testing::unusedPort());
  ::setenv("MVGRAB_VIDEO_HOST", refused.c_str(), 1);
  ::setenv("MVGRAB_MAIN_HOST", refused.c_str(), 1);
  runProgram([&](app::MainWindow& window) {
    const auto& form = window.form();
    QTest::keyClicks(form.编辑框1, QString::fromStdString("http://" + refused + "/video/2201"));
    QTest::keyClick(form.编辑框1, Qt::Key_Return);
    EXPECT_TRUE(waitForStatus(window, "解析失败：连接被拒绝", kResolveTimeout));
  });
  site.useForResolver();
}

// A video of a list page and the row that batch mode with a preference gives it.
struct ListedCase {
  std::string id, title;
  std::vector<std::string> keys;  // the qualities the video offers
  FakeSite::Encoding encoding;
  std::string quality, key;  // the expected row's quality and file; empty: no row
};

// Adds the videos to the site, each file with bytes of its own; returns the files by
// "<id>/<key>".
std::map<std::string, std::string> addVideos(FakeSite& site, const std::vector<ListedCase>& cases) {
  std::map<std::string, std::string> all;
  std::uint32_t seed = 100;
  for (const ListedCase& video : cases) {
    std::map<std::string, std::string> files;
    for (const std::string& key : video.keys) {
      files[key] = sampleFile(60 * 1024 + seed * 1031, seed);
      all[video.id + "/" + key] = files[key];
      ++seed;
    }
    site.addVideo(video.id, video.title, files, video.encoding);
  }
  return all;
}

std::vector<FakeSite::ListedVideo> listed(const std::vector<ListedCase>& cases) {
  std::vector<FakeSite::ListedVideo> videos;
  for (const ListedCase& video : cases) videos.push_back({video.id, ""});
  return videos;
}

// The result rows the cases should give, in list order.
Rows expectedResults(const FakeSite& site, const std::vector<ListedCase>& cases) {
  Rows rows;
  for (const ListedCase& video : cases) {
    if (!video.quality.empty()) {
      rows.push_back(resultRow(video.quality, video.title, site.fileUrl(video.id, video.key)));
    }
  }
  return rows;
}

TEST_F(WindowFlowTest, PlaylistWithHighPreferenceAndAutomaticDownloadGetsTheRightFileOfEachVideo) {
  using enum FakeSite::Encoding;
  const std::vector<ListedCase> cases = {
      {"3001", "아이유 - 좋은 날", {"hc", "hd", "he"}, Utf8, "高清", "hd"},
      {"3002", "王菲 - 红豆", {"hc"}, Gbk, "普清", "hc"},
      {"3003", "林俊杰 - 江南", {"flv"}, Utf8, "普清", "flv"},
      // Only super-high: the high preference finds nothing to list.
      {"3004", "TWICE - CHEER UP", {"he"}, Gbk, "", ""},
      {"3005", "BIGBANG - 거짓말", {"hd", "he"}, Gbk, "高清", "hd"},
  };
  const auto files = addVideos(site, cases);
  const std::string playlist = site.addPlaylist("hits", listed(cases));

  runProgram([&](app::MainWindow& window) {
    const auto& form = window.form();
    form.选择夹1->setCurrentIndex(1);
    form.组合框1->setCurrentIndex(form.组合框1->findText(QStringLiteral("高清")));
    QTest::mouseClick(form.选择框3, Qt::LeftButton);
    ASSERT_TRUE(form.选择框3->isChecked());
    QTest::keyClicks(form.编辑框2, QString::fromStdString(playlist));
    QTest::keyClick(form.编辑框2, Qt::Key_Return);
    ASSERT_TRUE(waitForStatus(window, "下载项目已完成！", kResolveTimeout + kDownloadTimeout));

    const Rows results = expectedResults(site, cases);
    EXPECT_EQ(cellsOf(*form.超级列表框2), results);
    Rows queued;
    for (const auto& row : results) queued.push_back({row[1], row[2], "100%"});
    EXPECT_EQ(withoutSizes(cellsOf(*form.超级列表框3)), queued);
  });

  for (const ListedCase& video : cases) {
    if (video.quality.empty()) continue;
    expectDownloaded("[" + video.quality + "]" + video.title, files.at(video.id + "/" + video.key));
  }
}

// After a completed run, a list resolved with "解析完成后自动下载" ticked downloads its
// rows by itself, without 开始下载.
TEST_F(WindowFlowTest, AfterACompletedRunAnAutomaticListDownloadsWithoutStart) {
  using enum FakeSite::Encoding;
  const std::string first = sampleFile(70 * 1024, 21);
  site.addVideo("3201", "First", {{"he", first}});
  const std::vector<ListedCase> cases = {
      {"3202", "Listed A", {"he"}, Utf8, "超清", "he"},
      {"3203", "Listed B", {"hd"}, Gbk, "高清", "hd"},
  };
  const auto files = addVideos(site, cases);
  const std::string playlist = site.addPlaylist("after", listed(cases));

  runProgram([&](app::MainWindow& window) {
    const auto& form = window.form();
    QTest::keyClicks(form.编辑框1, QString::fromStdString(site.address("/video/3201")));
    QTest::keyClick(form.编辑框1, Qt::Key_Return);
    ASSERT_TRUE(waitForStatus(window, "当前页解析完成！", kResolveTimeout));
    QTest::mouseClick(form.按钮3, Qt::LeftButton);
    ASSERT_TRUE(waitForStatus(window, "下载项目已完成！", kDownloadTimeout));

    form.选择夹1->setCurrentIndex(1);
    QTest::mouseClick(form.选择框3, Qt::LeftButton);
    ASSERT_TRUE(form.选择框3->isChecked());
    QTest::keyClicks(form.编辑框2, QString::fromStdString(playlist));
    QTest::keyClick(form.编辑框2, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return form.超级列表框3->rowCount() == 3; }, kResolveTimeout));
    ASSERT_TRUE(waitForStatus(window, "下载项目已完成！", kDownloadTimeout));
    EXPECT_EQ(messages.size(), 2u);
  });

  expectDownloaded("[超清]First", first);
  expectDownloaded("[超清]Listed A", files.at("3202/he"));
  expectDownloaded("[高清]Listed B", files.at("3203/hd"));
}

// A list run that ends with the batch-download action while a file downloads and
// the progress tick saves snapshots: the action runs on the window's thread, which
// never waits on the list run, so the window never freezes.
TEST_F(WindowFlowTest, BatchActionOfListRunsDuringADownloadNeverFreezesTheWindow) {
  using enum FakeSite::Encoding;
  const std::vector<ListedCase> cases = {
      {"3101", "Song A", {"hd"}, Utf8, "高清", "hd"},
      {"3102", "Song B", {"hd"}, Gbk, "高清", "hd"},
  };
  addVideos(site, cases);
  const std::string playlist = site.addPlaylist("auto", listed(cases));
  testing::TestHttpServer server;
  server.setFile("/slow.flv", testing::makeContent(3 << 20, 5));
  server.setBehaviour("/slow.flv", {.bytesPerSecond = 512 * 1024});
  std::filesystem::create_directory(folder() / "data");
  std::ofstream(folder() / "data" / "download.dat", std::ios::binary)
      << "filename=slow&fileurl=" << server.url("/slow.flv") << "\r\n";

  runProgram([&](app::MainWindow& window) {
    const auto& form = window.form();
    // The longest the window's thread went without handling its own timer.
    QElapsedTimer sinceLast;
    qint64 longestGap = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout,
                     [&] { longestGap = std::max(longestGap, sinceLast.restart()); });
    sinceLast.start();
    watch.start(10);
    QTest::mouseClick(form.按钮5, Qt::LeftButton);
    form.选择夹1->setCurrentIndex(1);
    form.组合框1->setCurrentIndex(form.组合框1->findText(QStringLiteral("高清")));
    QTest::mouseClick(form.选择框3, Qt::LeftButton);
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(round);
      form.选择夹1->setCurrentIndex(1);
      form.编辑框2->clear();
      form.statusPart->clear();
      QTest::keyClicks(form.编辑框2, QString::fromStdString(playlist));
      QTest::keyClick(form.编辑框2, Qt::Key_Return);
      // The first round queues the list's two files; later rounds find them queued.
      if (round == 0) {
        ASSERT_TRUE(waitUntil([&] { return form.超级列表框3->rowCount() == 3; }, kResolveTimeout));
      } else {
        ASSERT_TRUE(
            waitForStatus(window, "2个下载项目已在下载列表中，未重复添加", kResolveTimeout));
      }
    }
    EXPECT_EQ(form.超级列表框3->rowCount(), 3);
    watch.stop();
    EXPECT_LT(longestGap, 1000) << "the window's thread was held for " << longestGap << " ms";
    EXPECT_EQ(form.超级列表框3->cellText(0, 0), QStringLiteral("slow"));
  });
}

// A host setting that does not parse is named in a message box at start.
TEST_F(WindowFlowTest, BrokenHostSettingIsReportedAtStart) {
  ::setenv("MVGRAB_VIDEO_HOST", "127.0.0.1:", 1);
  runProgram([&](app::MainWindow&) {});
  site.useForResolver();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].text.find("MVGRAB_VIDEO_HOST"), std::string::npos) << messages[0].text;
}

// Without hosts a request says the site is unset; hosts typed on the page "设置" and
// saved serve the very next request, and land in the settings file beside the list.
TEST_F(WindowFlowTest, TheSiteSetOnTheSettingsPageServesTheNextRequest) {
  site.addVideo("5001", "设置 - 测试", {{"hc", sampleFile(50 * 1024, 9)}});
  ::unsetenv("MVGRAB_VIDEO_HOST");
  ::unsetenv("MVGRAB_MAIN_HOST");
  runProgram([&](app::MainWindow& window) {
    const auto& form = window.form();
    QTest::keyClicks(form.编辑框1, QString::fromStdString(site.address("/video/5001")));
    QTest::mouseClick(form.按钮1, Qt::LeftButton);
    EXPECT_EQ(statusOf(window), "站点未设置，请在“设置”页填写");
    EXPECT_EQ(form.超级列表框1->rowCount(), 0);

    form.选择夹1->setCurrentIndex(4);
    const QString host = QString::fromStdString(site.hostAndPort());
    QTest::keyClicks(form.设置页->videoHostBox(), host);
    QTest::keyClicks(form.设置页->mainHostBox(), host);
    QTest::mouseClick(form.设置页->saveButton(), Qt::LeftButton);
    EXPECT_TRUE(form.设置页->problemText(app::SettingsField::videoHost).isEmpty());

    form.选择夹1->setCurrentIndex(0);
    QTest::mouseClick(form.按钮1, Qt::LeftButton);
    ASSERT_TRUE(waitForStatus(window, "当前页解析完成！", kResolveTimeout));
    EXPECT_EQ(form.超级列表框1->rowCount(), 1);
  });
  site.useForResolver();
  const std::string settings = readFile(folder() / "data" / "mvgrab.conf");
  EXPECT_NE(settings.find("videoHost=" + site.hostAndPort() + "\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("mainHost=" + site.hostAndPort() + "\n"), std::string::npos);
}

TEST_F(WindowFlowTest, FanClubAddressWalksEveryListingPage) {
  using enum FakeSite::Encoding;
  const std::vector<ListedCase> cases = {
      {"4001", "邓丽君 - 月亮代表我的心", {"hc", "hd", "he"}, Gbk, "超清", "he"},
      {"4002", "张学友 - 吻别", {"hc", "hd"}, Utf8, "高清", "hd"},
      {"4003", "少女时代 - Gee (소녀시대)", {"he"}, Gbk, "超清", "he"},
      {"4004", "陈奕迅 - 十年", {"hc"}, Utf8, "普清", "hc"},
      {"4005", "EXO - 으르렁 (咆哮)", {"hd", "he"}, Gbk, "超清", "he"},
  };
  addVideos(site, cases);
  const auto videos = listed(cases);
  const std::string artist =
      site.addFanClub("artist", {{videos[0], videos[1]}, {videos[2], videos[3]}, {videos[4]}}, Gbk);

  runProgram([&](app::MainWindow& window) {
    const auto& form = window.form();
    form.选择夹1->setCurrentIndex(1);
    QTest::keyClicks(form.编辑框2, QString::fromStdString(artist));
    QTest::mouseClick(form.按钮2, Qt::LeftButton);
    ASSERT_TRUE(waitForStatus(window, "饭团解析完成！", kResolveTimeout));

    EXPECT_EQ(cellsOf(*form.超级列表框2), expectedResults(site, cases));
    // Without 选择框3 nothing is queued.
    EXPECT_EQ(form.超级列表框3->rowCount(), 0);
  });

  std::vector<std::string> listingPages;
  for (const auto& request : site.requests()) {
    if (request.target.find("/toNew/") != std::string::npos) listingPages.push_back(request.target);
  }
  EXPECT_EQ(listingPages, (std::vector<std::string>{"/fanclub/mv-all/artist/toNew/1",
                                                    "/fanclub/mv-all/artist/toNew/2",
                                                    "/fanclub/mv-all/artist/toNew/3"}));
}

// `mvgrab ADDRESS...` beside the running window: the second start hands its
// addresses over and ends with 0; the MV address is resolved from 编辑框1 and the
// playlist's from 编辑框2, as Enter in them would.
TEST_F(WindowFlowTest, AddressesGivenToASecondStartAreResolvedInTheRunningWindow) {
  using enum FakeSite::Encoding;
  const std::vector<ListedCase> single = {{"6001", "莫文蔚 - 阴天", {"hc", "hd"}, Utf8, "", ""}};
  const std::vector<ListedCase> cases = {
      {"6002", "王菲 - 流年", {"hc", "hd"}, Gbk, "高清", "hd"},
      {"6003", "张惠妹 - 听海", {"hc"}, Utf8, "普清", "hc"},
  };
  addVideos(site, single);
  addVideos(site, cases);
  const std::string mv = site.address("/video/6001");
  const std::string playlist = site.addPlaylist("handed", listed(cases));
  // The real program, portable in the test's program folder: its data folder is the
  // window's.
  const QString program = QString::fromStdString((folder() / "mvgrab").string());
  ASSERT_TRUE(QFile::copy(QStringLiteral(MVGRAB_PROGRAM), program));
  ASSERT_TRUE(QFile::copy(QStringLiteral(MVGRAB_PROGRAM_FOLDER "/README.md"),
                          QString::fromStdString((folder() / "README.md").string())));

  runProgram([&](app::MainWindow& window) {
    const auto& form = window.form();
    // What main() sets up for the window.
    std::filesystem::create_directories(folder() / "data");
    app::SingleInstance instance((folder() / "data").string());
    ASSERT_EQ(instance.take(), app::SingleInstance::Lock::Held);
    ASSERT_TRUE(
        instance.listenForRequests(app::raiseProgramWindow, app::enterAddressesInProgramWindow));

    const testing::ChildRun second = testing::runChild(
        program, {QString::fromStdString(mv), QString::fromStdString(playlist)},
        testing::environmentWith({{"QT_QPA_PLATFORM", QStringLiteral("offscreen")}}), 20000);
    ASSERT_TRUE(second.finished) << "the second start opened a window of its own";
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_EQ(form.编辑框1->text().toStdString(), mv);
    EXPECT_EQ(form.编辑框2->text().toStdString(), playlist);
    const Rows mvRows = {resultRow("普清", "莫文蔚 - 阴天", site.fileUrl("6001", "hc")),
                         resultRow("高清", "莫文蔚 - 阴天", site.fileUrl("6001", "hd"))};
    const Rows listRows = {resultRow("高清", "王菲 - 流年", site.fileUrl("6002", "hd")),
                           resultRow("普清", "张惠妹 - 听海", site.fileUrl("6003", "hc"))};
    // A row is added before its cells are written: waited for whole.
    waitUntil(
        [&] {
          return cellsOf(*form.超级列表框1) == mvRows && cellsOf(*form.超级列表框2) == listRows;
        },
        kResolveTimeout);
    EXPECT_EQ(cellsOf(*form.超级列表框1), mvRows);
    EXPECT_EQ(cellsOf(*form.超级列表框2), listRows);
  });
}

// `mvgrab ADDRESS...` with no window running: the start opens the window and
// resolves the MV address and the playlist's as Enter in their boxes would (the
// site sees each page and video-info request), and ends the normal way.
TEST_F(WindowFlowTest, AddressesGivenToAFirstStartAreResolvedInTheWindowItOpens) {
  using enum FakeSite::Encoding;
  const std::vector<ListedCase> cases = {
      {"6101", "刘若英 - 后来", {"hc", "hd"}, Utf8, "", ""},
      {"6102", "李宗盛 - 山丘", {"hc"}, Gbk, "", ""},
      {"6103", "朴树 - 平凡之路", {"hd"}, Utf8, "", ""},
  };
  addVideos(site, cases);
  const std::string mv = site.address("/video/6101");
  const std::string playlist =
      site.addPlaylist("first-start", listed({cases.begin() + 1, cases.end()}));
  // The real program, portable in the test's program folder, with its data folder
  // of its own; the site's hosts come from the environment.
  const QString program = QString::fromStdString((folder() / "mvgrab").string());
  ASSERT_TRUE(QFile::copy(QStringLiteral(MVGRAB_PROGRAM), program));
  ASSERT_TRUE(QFile::copy(QStringLiteral(MVGRAB_PROGRAM_FOLDER "/README.md"),
                          QString::fromStdString((folder() / "README.md").string())));

  QProcess first;
  first.setProcessEnvironment(
      testing::environmentWith({{"QT_QPA_PLATFORM", QStringLiteral("offscreen")}}));
  first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  first.start(program, {QString::fromStdString(mv), QString::fromStdString(playlist)});
  ASSERT_TRUE(first.waitForStarted(5000));
  // The video-info answer of the video was asked for.
  const auto infoAsked = [&](const std::string& id) {
    for (const auto& request : site.requests()) {
      if (request.target.starts_with("/insite/get-video-info?") &&
          request.target.find("videoId=" + id) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  const bool resolved = waitUntil(
      [&] {
        return site.requestCount("/video/6101") > 0 &&
               site.requestCount("/playlist/first-start") > 0 && infoAsked("6101") &&
               infoAsked("6102") && infoAsked("6103");
      },
      kResolveTimeout);
  EXPECT_TRUE(resolved) << "the addresses of the command line were not resolved";
  EXPECT_EQ(first.state(), QProcess::Running) << "no window stayed open";
  // The window it opened listens for later starts, as any first start's does.
  const QString socket = app::SingleInstance::socketPath((folder() / "data").string());
  EXPECT_TRUE(waitUntil(
      [&] {
        QLocalSocket probe;
        probe.connectToServer(socket);
        return probe.waitForConnected(100);
      },
      10s));
  first.terminate();
  ASSERT_TRUE(first.waitForFinished(10000));
  EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first.exitCode(), 0);
}

// Ten thousand addresses handed over at once (the hand-over's own cap), three MV
// addresses and a playlist over and over: the call returns before entering them,
// and each distinct address is resolved once (its page fetched once).
TEST_F(WindowFlowTest, ManyAddressesHandedOverAreEachResolvedOnce) {
  using enum FakeSite::Encoding;
  const std::vector<ListedCase> cases = {
      {"7201", "林俊杰 - 江南", {"hc"}, Utf8, "", ""},
      {"7202", "陈奕迅 - 十年", {"hd"}, Gbk, "", ""},
      {"7203", "张学友 - 吻别", {"hc", "hd"}, Utf8, "", ""},
  };
  addVideos(site, cases);
  const std::string playlist =
      site.addPlaylist("flood", listed({cases.begin(), cases.begin() + 1}));
  std::vector<std::string> addresses;
  for (int i = 0; i < 10000; ++i) {
    addresses.push_back(i % 4 == 3 ? playlist : site.address("/video/" + cases[i % 4].id));
  }
  runProgram([&](app::MainWindow& window) {
    const auto& form = window.form();
    site.clearRequests();
    app::enterAddressesInProgramWindow(addresses);
    EXPECT_EQ(form.编辑框1->text(), QString()) << "entered inside the call";
    // 7201 twice: on its own page and in the playlist.
    const auto allAsked = [&] {
      return site.requestCount("/video/7201") >= 1 && site.requestCount("/video/7202") >= 1 &&
             site.requestCount("/video/7203") >= 1 && site.requestCount("/playlist/flood") >= 1 &&
             form.超级列表框1->rowCount() == 4 && form.超级列表框2->rowCount() == 1;
    };
    ASSERT_TRUE(waitUntil(allAsked, kResolveTimeout));
    // Whatever else would come, comes soon.
    waitUntil([] { return false; }, 500ms);
    // Each video's answer asked once per resolution: 7201 on its own and in the list.
    const auto infoRequests = [&](const std::string& id) {
      int count = 0;
      for (const auto& request : site.requests()) {
        if (request.target.starts_with("/insite/get-video-info?") &&
            request.target.ends_with("videoId=" + id)) {
          ++count;
        }
      }
      return count;
    };
    EXPECT_EQ(site.requestCount("/video/7202"), 1);
    EXPECT_EQ(site.requestCount("/video/7203"), 1);
    EXPECT_EQ(infoRequests("7201"), 2);
    EXPECT_EQ(infoRequests("7202"), 1);
    EXPECT_EQ(infoRequests("7203"), 1);
    EXPECT_EQ(form.超级列表框1->rowCount(), 4);
  });
}

// Several list addresses handed over together, or one right after another, each
// have their list resolved in turn: the next goes into 编辑框2 once the list before
// it was resolved, so none ends another's resolution. With "解析完成后自动下载"
// ticked every list's rows come to the download list, in the order handed over.
TEST_F(WindowFlowTest, ListAddressesHandedOverTogetherAreEachResolvedInTurn) {
  using enum FakeSite::Encoding;
  const std::vector<ListedCase> one = {{"7001", "梁静茹 - 勇气", {"hd"}, Utf8, "高清", "hd"},
                                       {"7002", "五月天 - 倔强", {"hc"}, Gbk, "普清", "hc"}};
  const std::vector<ListedCase> two = {{"7003", "孙燕姿 - 遇见", {"hc", "hd"}, Utf8, "高清", "hd"}};
  const std::vector<ListedCase> three = {{"7004", "周杰伦 - 稻香", {"he"}, Gbk, "超清", "he"}};
  const std::vector<ListedCase> four = {{"7005", "蔡依林 - 日不落", {"hc"}, Utf8, "普清", "hc"}};
  for (const auto* cases : {&one, &two, &three, &four}) addVideos(site, *cases);
  const std::string playlistOne = site.addPlaylist("one", listed(one));
  const std::string fanClubTwo = site.addFanClub("two", {listed(two)}, Gbk);
  const std::string playlistThree = site.addPlaylist("three", listed(three));
  const std::string playlistFour = site.addPlaylist("four", listed(four));
  const struct {
    const char* name;
    std::function<void()> handOver;
    std::vector<const std::vector<ListedCase>*> lists;  // as they come to the download list
  } rounds[] = {
      {"together",
       [&] {
         app::enterAddressesInProgramWindow({playlistOne, fanClubTwo});
       },
       {&one, &two}},
      {"one right after another",
       [&] {
         app::enterAddressesInProgramWindow({playlistThree});
         app::enterAddressesInProgramWindow({playlistFour});
       },
       {&three, &four}},
  };

  runProgram([&](app::MainWindow& window) {
    const auto& form = window.form();
    QTest::mouseClick(form.选择框3, Qt::LeftButton);
    ASSERT_TRUE(form.选择框3->isChecked());
    // The download list's rows by title and address.
    const auto queued = [&form] {
      Rows rows;
      for (const auto& cells : cellsOf(*form.超级列表框3)) rows.push_back({cells[0], cells[1]});
      return rows;
    };
    Rows expected;
    for (const auto& round : rounds) {
      SCOPED_TRACE(round.name);
      round.handOver();
      for (const auto* list : round.lists) {
        for (const auto& row : expectedResults(site, *list)) expected.push_back({row[1], row[2]});
      }
      waitUntil([&] { return queued() == expected; }, kResolveTimeout);
      EXPECT_EQ(queued(), expected);
    }
    EXPECT_EQ(form.编辑框2->text().toStdString(), playlistFour);
    EXPECT_EQ(cellsOf(*form.超级列表框2), expectedResults(site, four));
    EXPECT_TRUE(waitForStatus(window, "下载项目已完成！", kDownloadTimeout));
  });
}

// A road by which a running download is interrupted in the first run.
struct Interruption {
  std::string name;
  std::string id, title;
  std::function<void(app::MainWindow&)> interrupt;
};

TEST_F(WindowFlowTest, InterruptedDownloadIsRestoredAfterARestartAndEndsWithoutBeingFetchedAgain) {
  const std::vector<Interruption> roads = {
      {"stopped with 按钮6, then the window closed", "5001", "王菲 - 容易受伤的女人",
       [](app::MainWindow& window) {
         QTest::mouseClick(window.form().按钮6, Qt::LeftButton);
         EXPECT_EQ(statusOf(window), "下载已停止");
         EXPECT_EQ(window.form().标签8->text().toStdString(), "暂停");
       }},
      {"the window closed with Esc while downloading", "5002", "아이유 - 밤편지",
       [](app::MainWindow& window) { QTest::keyClick(&window, Qt::Key_Escape); }},
  };
  for (const Interruption& road : roads) {
    SCOPED_TRACE(road.name);
    const std::string row = "[超清]" + road.title;
    // The file comes from a server that holds each answer back, so the
    // interruption lands in the middle of it.
    testing::TestHttpServer server;
    const std::string path = "/slow/" + road.id + ".flv";
    const testing::FileBytes bytes = testing::makeContent(768 * 1024, std::stoi(road.id));
    const auto size = static_cast<std::int64_t>(bytes.size());
    server.setFile(path, bytes);
    server.setBehaviour(path, {.bytesPerSecond = 256 * 1024});
    const std::string url =
        "http://he.localhost:" + std::to_string(server.port()) + path + "?sc=" + road.id + "he";
    site.addVideo(road.id, road.title, {});
    site.setVideoInfo(
        road.id, R"({"videoUrlModels":[{"qualityLevel":"he","url":")" + url + R"(&br=800"}]})");

    std::int64_t servedBeforeStop = 0;
    runProgram([&](app::MainWindow& window) {
      const auto& form = window.form();
      QTest::keyClicks(form.编辑框1, QString::fromStdString(site.address("/video/" + road.id)));
      QTest::keyClick(form.编辑框1, Qt::Key_Return);
      ASSERT_TRUE(waitForStatus(window, "当前页解析完成！", kResolveTimeout));
      QTest::mouseClick(form.按钮3, Qt::LeftButton);  // 选择超清 is checked at start
      ASSERT_TRUE(waitUntil([&] { return server.bytesServed() >= size / 3; }, kDownloadTimeout));
      road.interrupt(window);
      servedBeforeStop = server.bytesServed();
    });
    ASSERT_GT(servedBeforeStop, 0);
    ASSERT_LT(servedBeforeStop, size) << "the interruption came after the whole file";
    // The row's page and quality follow a lone CR, which the earlier reading skips.
    EXPECT_EQ(readFile(folder() / "data" / "download.dat"),
              text::utf8ToCp936("filename=" + row + "&fileurl=" + url +
                                "\rpage=" + site.address("/video/" + road.id) + "&quality=3\r\n"));
    EXPECT_FALSE(readFile(folder() / "data" / "temp.dat").empty());

    server.setBehaviour(path, {});
    server.resetCounts();
    runProgram([&](app::MainWindow& window) {
      const auto& form = window.form();
      // The restored row waits, showing how far its kept state got.
      const Rows restored = cellsOf(*form.超级列表框3);
      ASSERT_EQ(restored.size(), 1u);
      EXPECT_EQ(restored[0][0], row);
      EXPECT_EQ(restored[0][1], url);
      EXPECT_EQ(restored[0][2], "0.75MB");
      EXPECT_TRUE(restored[0][3].starts_with("等待 ")) << restored[0][3];
      EXPECT_NE(restored[0][3], "等待 0%");
      EXPECT_EQ(statusOf(window), "存在未完成的下载项目！");
      EXPECT_EQ(form.选择夹1->currentIndex(), 2);
      QTest::mouseClick(form.按钮5, Qt::LeftButton);
      ASSERT_TRUE(waitForStatus(window, "下载项目已完成！", kDownloadTimeout));
    });

    expectDownloaded(row, asString(bytes));
    const std::int64_t servedAfterRestart = server.bytesServed();
    EXPECT_LT(servedAfterRestart, size);
    // What was fetched twice: at most what was in flight when the task stopped,
    // and the 64 KiB before the resume point that the resume compares with the file.
    EXPECT_LE(servedBeforeStop + servedAfterRestart - size, 2 * 64 * 1024)
        << "before the stop " << servedBeforeStop << ", after the restart " << servedAfterRestart;
  }
}

}  // namespace
}  // namespace mvgrab::e2e
