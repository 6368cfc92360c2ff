// mvgrab-cli and a file address that expired: a `get` interrupted part way, the
// site's file addresses expired, and the same command run again goes on from the
// file's record with the address its page gives now; a file whose new address
// fails too fails with both causes, in the program's language.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "cli/cli_fixture.h"

namespace mvgrab::cli {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class CliRenewalTest : public CliFixture {
 protected:
  static constexpr std::size_t kSize = 8 << 20;
  const std::string kName = "[超清]续传.flv";

  void SetUp() override {
    CliFixture::SetUp();
    addVideo("5001", "续传", {{"he", m_first}});
  }
  std::string mvAddress() const { return m_site.address("/video/5001"); }
  // `get` into the folder "out" over two connections.
  std::vector<std::string> getArguments() const {
    return {"get", "-N", "2", "-P", "out", mvAddress()};
  }

  // `get` interrupted (SIGINT) once 40% of the file has been served; the bytes served.
  std::int64_t interruptAtFortyPercent() {
    m_site.setFileRate(512 * 1024);  // each of the two connections
    CliProcess first(getArguments(), m_folder.string(),
                     {{"XDG_CONFIG_HOME", (m_folder / "config").string()}, {"LC_ALL", "C"}});
    EXPECT_TRUE(waitFor(
        [&] { return m_site.bytesServed() >= static_cast<std::int64_t>(kSize * 4 / 10); }, 30s));
    first.sendSignal(SIGINT);
    EXPECT_TRUE(first.waitForExit(15s));
    EXPECT_EQ(first.exitStatus(), 130) << first.err();
    EXPECT_TRUE(fs::exists(m_folder / "out" / (kName + ".part.state")));
    m_site.setFileRate(0);
    return m_site.bytesServed();
  }

  const std::string m_first = contentOf(kSize, 61);
};

TEST_F(CliRenewalTest, TheRerunAfterTheAddressExpiredGoesOnFromTheRecordWithTheNewAddress) {
  const std::int64_t servedBefore = interruptAtFortyPercent();
  m_site.expireFileAddresses("5001");
  m_site.clearRequests();
  const CliResult second = cli(getArguments());
  ASSERT_TRUE(second.ended);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("resuming " + kName + " from "), std::string::npos) << second.out;
  EXPECT_EQ(second.err.find("cannot resume"), std::string::npos) << second.err;
  EXPECT_EQ(readFile(m_folder / "out" / kName), m_first);
  EXPECT_EQ(entriesOf(m_folder / "out"), (std::set<std::string>{kName}));
  const double again =
      static_cast<double>(servedBefore + m_site.bytesServed() - static_cast<std::int64_t>(kSize)) /
      kSize;
  std::printf("mvgrab-cli: fetched again after the address expired: %.2f%% of the file\n",
              again * 100);
  RecordProperty("fetchedAgainPercent", std::to_string(again * 100));
  EXPECT_LE(again, 0.10);
}

TEST_F(CliRenewalTest, AnotherFileBehindTheNewAddressIsFetchedFromZero) {
  interruptAtFortyPercent();
  const std::string second = contentOf(kSize, 62);
  m_site.expireFileAddresses("5001");
  m_site.replaceFile("5001", "he", second);
  m_site.clearRequests();
  const CliResult rerun = cli(getArguments());
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_EQ(readFile(m_folder / "out" / kName), second);
  EXPECT_GE(m_site.bytesServed(), static_cast<std::int64_t>(kSize));
}

// The address the run resolved stops working under way, and the page, asked
// again, gives that same address: nothing expired, the server no longer has the
// file. It fails with that cause, in the language of the locale, its partial file kept.
TEST_F(CliRenewalTest, AFileThePageStillGivesButTheServerLostIsNamedInTheLanguageOfTheLocale) {
  interruptAtFortyPercent();
  m_site.refuseFiles("5001", 404);
  struct Case {
    const char* locale;
    std::string note;  // of a renewal, which must not be said
    std::string failure;
  };
  const Case cases[] = {
      {"C", "had expired", "failed " + kName + ": the server does not have the file (HTTP 404)"},
      {"zh_CN.UTF-8", "地址已失效", "失败 " + kName + "：服务器上没有这个文件（HTTP 404）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    m_site.clearRequests();
    const CliResult result = cli(getArguments(), {{"LC_ALL", c.locale}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.find(c.note), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.failure), std::string::npos) << result.err;
    // The run's own resolution, and the one renewal.
    EXPECT_EQ(m_site.requestCount("/insite/get-video-info"), 2);
    EXPECT_TRUE(fs::exists(m_folder / "out" / (kName + ".part")));
  }
}

}  // namespace
}  // namespace mvgrab::cli
