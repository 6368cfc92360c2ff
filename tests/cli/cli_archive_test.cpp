// mvgrab-cli and the archive of finished files: get passes over what it holds,
// history lists it, and an archive that cannot be used never stops a download.

#include <gtest/gtest.h>

#include "archive/download_archive.h"
#include "cli_fixture.h"

namespace mvgrab::cli {
namespace {

namespace fs = std::filesystem;

class CliArchiveTest : public CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    m_archive = true;
    m_sunny = contentOf(100 * 1024, 1);
    m_beans = contentOf(50 * 1024 + 3, 2);
    addVideo("2001", "周杰伦 - 晴天", {{"he", m_sunny}});
    addVideo("2002", "王菲 - 红豆", {{"hd", m_beans}});
    m_playlist = m_site.addPlaylist("hits", {{"2001"}, {"2002"}});
  }
  // What a front end records when it finishes a file.
  void recordFinished(const std::string& id, const std::string& quality, const std::string& title,
                      std::int64_t finishedAt) {
    archive::DownloadArchive archive(archivePath());
    archive::FinishedFile file;
    file.videoId = id;
    file.quality = quality;
    file.title = title;
    file.path = (m_folder / "moved-away" / (title + ".flv")).string();
    file.size = 1000;
    file.page = m_site.address("/video/" + id);
    file.address = "http://files.example/" + id + ".flv";
    file.digest = "0123456789abcdef0123456789abcdef";
    file.finishedAt = finishedAt;
    file.frontEnd = archive::FrontEnd::window;
    ASSERT_TRUE(archive.recordFinished(file));
  }

  std::string m_sunny, m_beans, m_playlist;
};

TEST_F(CliArchiveTest, GetPassesOverVideosTheArchiveHoldsUnlessToldNot) {
  // Fetched before, by the window, and its file moved away since.
  recordFinished("2001", "超清", "[超清]周杰伦 - 晴天", 1700000000);
  const CliResult result = cli({"get", "-P", "out", m_playlist});
  ASSERT_TRUE(result.ended);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("[1/2] [超清]周杰伦 - 晴天.flv: already downloaded (in the download "
                            "archive)\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("2 files: 1 finished, 1 downloaded before, 0 failed"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(entriesOf(m_folder / "out"), std::set<std::string>{"[高清]王菲 - 红豆.flv"});

  // The file this run fetched is remembered, in its quality only: the playlist got
  // again, after the file was moved away, fetches nothing.
  {
    archive::DownloadArchive archive(archivePath());
    EXPECT_TRUE(archive.holds("2002", "高清"));
    EXPECT_FALSE(archive.holds("2002", "超清"));
    ASSERT_EQ(archive.count(), 2);
    const archive::ArchivedFile newest = archive.newestFirst("", 0, 1).at(0);
    EXPECT_EQ(newest.file.size, static_cast<std::int64_t>(m_beans.size()));
    EXPECT_EQ(newest.file.frontEnd, archive::FrontEnd::cli);
  }
  fs::rename(m_folder / "out" / "[高清]王菲 - 红豆.flv", m_folder / "moved.flv");
  const CliResult again = cli({"get", "-P", "out", m_playlist});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("2 files: 0 finished, 2 downloaded before, 0 failed"), std::string::npos)
      << again.out;
  EXPECT_TRUE(entriesOf(m_folder / "out").empty());

  // In Chinese, as the summary counts it.
  const CliResult chinese = cli({"get", "-P", "zh", m_playlist}, {{"LC_ALL", "zh_CN.UTF-8"}});
  EXPECT_NE(chinese.out.find("[超清]周杰伦 - 晴天.flv：已下载过（见下载记录）"), std::string::npos)
      << chinese.out;
  EXPECT_NE(chinese.out.find("2 已下载过"), std::string::npos) << chinese.out;

  const CliResult anyway = cli({"get", "-P", "anyway", "--no-download-archive", m_playlist});
  EXPECT_EQ(anyway.status, 0) << anyway.err;
  EXPECT_EQ(readFile(m_folder / "anyway" / "[超清]周杰伦 - 晴天.flv"), m_sunny);
  EXPECT_EQ(anyway.out.find("downloaded before"), std::string::npos) << anyway.out;
}

TEST_F(CliArchiveTest, HistoryListsTheArchiveNewestFirstFilteredAndAsJson) {
  recordFinished("2001", "超清", "[超清]周杰伦 - 晴天", 1700000000);
  recordFinished("2002", "高清", "[高清]王菲 - 红豆", 1700000600);
  const CliResult all = cli({"history"});
  ASSERT_TRUE(all.ended);
  EXPECT_EQ(all.status, 0) << all.err;
  const auto red = all.out.find("\t高清\t1000 B\t[高清]王菲 - 红豆\t");
  const auto sunny = all.out.find("\t超清\t1000 B\t[超清]周杰伦 - 晴天\t");
  ASSERT_NE(red, std::string::npos) << all.out;
  ASSERT_NE(sunny, std::string::npos) << all.out;
  EXPECT_LT(red, sunny);  // newest first
  EXPECT_NE(all.out.find("(file no longer there)"), std::string::npos) << all.out;

  const CliResult filtered = cli({"history", "晴天"});
  EXPECT_EQ(filtered.out.find("红豆"), std::string::npos) << filtered.out;
  EXPECT_NE(filtered.out.find("晴天"), std::string::npos) << filtered.out;

  const CliResult json = cli({"history", "-j", "files.example/2002"});
  EXPECT_EQ(json.out.substr(0, 8), "{\"id\":2,") << json.out;
  EXPECT_NE(json.out.find("\"title\":\"[高清]王菲 - 红豆\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"finished\":\"2023-11-14T22:23:20Z\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"present\":false"), std::string::npos) << json.out;
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1);

  const CliResult none = cli({"history", "没有这首"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("no finished file recorded"), std::string::npos) << none.err;
}

TEST_F(CliArchiveTest, AnArchiveThatCannotBeUsedIsMovedAsideAndTheFilesStillCome) {
  {
    std::ofstream garbage(archivePath());
    garbage << std::string(4096, 'x');
  }
  const CliResult result = cli({"get", "-P", "out", m_playlist});
  ASSERT_TRUE(result.ended);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find(archivePath() + ".unusable"), std::string::npos) << result.err;
  EXPECT_EQ(readFile(m_folder / "out" / "[超清]周杰伦 - 晴天.flv"), m_sunny);
  EXPECT_TRUE(fs::exists(archivePath() + ".unusable"));
}

TEST_F(CliArchiveTest, UsageOfTheArchiveOptions) {
  const CliResult empty = cli({"get", "--download-archive=", m_playlist});
  EXPECT_EQ(empty.status, 2);
  EXPECT_NE(empty.err.find("--download-archive takes a database file"), std::string::npos)
      << empty.err;
}

}  // namespace
}  // namespace mvgrab::cli
