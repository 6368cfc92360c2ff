// Either front end goes on with what the other left: a row stopped in the window
// keeps its state beside its partial file, and mvgrab-cli, fetching the same
// address into the same folder, resumes from it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "cli/cli_fixture.h"
#include "download/download_fixture.h"
#include "download/unfinished_downloads.h"
#include "text/encoding.h"

namespace mvgrab::cli {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the window's download manager from DownloadFixture against the fake site, which also serves
// the resolver, so both front ends fetch the same files.
class CrossFrontEndTest : public download::testing::DownloadFixture {
 protected:
  CrossFrontEndTest() { m_site.useForResolver(); }

  // Names one level deep, used to check that only the finished file is left, with no .part or
  // .part.state beside it.
  static std::set<std::string> entriesOf(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  FakeSite m_site;
};

TEST_F(CrossFrontEndTest, ARowStoppedInTheWindowIsResumedByMvgrabCli) {
  constexpr std::size_t kSize = 4 << 20;
  const std::string content = contentOf(kSize, 61);
  m_site.addVideo("4001", "两头", {{"he", content}});
  m_site.setFileRate(1 << 20);
  const std::string name = "[超清]两头.flv";
  const fs::path mv = fs::path(folder()) / "mv";

  manager->addRow(text::cp936("[超清]两头"), m_site.fileUrl("4001", "he"));
  manager->startDownloading();
  ASSERT_TRUE(
      tickUntil([&] { return run().doneBytes > static_cast<std::int64_t>(kSize) * 2 / 5; }));
  manager->stopDownloading();
  // Saving on exit writes the .part.state file that the command line reads to resume.
  unfinished->saveOnExit();  // the window closes
  stopManager();
  const std::int64_t servedByTheWindow = m_site.bytesServed();
  ASSERT_TRUE(fs::exists(mv / (name + ".part")));
  ASSERT_TRUE(fs::exists(mv / (name + ".part.state")));

  m_site.clearRequests();
  m_site.setFileRate(0);
  // Same folder "mv" under the fixture's folder and the same address, so the command line finds
  // the window's partial file and its state.
  const CliResult result = testing::runCli({"get", "-P", "mv", m_site.address("/video/4001")},
                                           folder(), {{"XDG_CONFIG_HOME", folder() + "/config"}});
  ASSERT_TRUE(result.ended);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("resuming " + name), std::string::npos) << result.out << result.err;
  EXPECT_TRUE(readFile(mv / name) == content);
  EXPECT_EQ(entriesOf(mv), (std::set<std::string>{name}));
  // The bytes served to both runs, minus one file's size, over that size: with 4 MiB, 200 KiB
  // fetched twice gives about 4.9%, within the 5% bound.
  const double fetchedAgain = static_cast<double>(servedByTheWindow + m_site.bytesServed() -
                                                  static_cast<std::int64_t>(kSize)) /
                              kSize;
  std::printf("fetched again after the window's stop: %.2f%% of the file\n", fetchedAgain * 100);
  RecordProperty("fetchedAgainPercent", std::to_string(fetchedAgain * 100));
  EXPECT_LE(fetchedAgain, 0.05);
}

}  // namespace
}  // namespace mvgrab::cli
