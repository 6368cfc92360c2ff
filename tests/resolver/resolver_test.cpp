#include "resolver/resolver.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "resolver/site_hosts.h"
#include "resolver_fixture.h"

namespace mvgrab::resolver {
namespace {

using namespace std::chrono_literals;

constexpr auto kRunTimeout = 10s;

class ResolverTest : public ResolverFixture {
 protected:
  // Waits, bounded, until the site has seen a request whose target starts with `prefix`.
  bool waitForRequest(const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
    while (site.requestCount(prefix) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  void request(Resolver& resolver, bool batch, const Text& address) {
    controls.setText(batch ? Control::编辑框2 : Control::编辑框1, address);
    if (batch) {
      resolver.batchRequest(controls);
    } else {
      resolver.singlePageRequest(controls);
    }
  }
};

TEST_F(ResolverTest, RequestsDispatchByTheirOwnMarkerOrder) {
  enum class Job { Video, Playlist, FanClub, Refused };
  struct Case {
    const char* name;
    bool batch;        // 按钮2 with 编辑框2, else 按钮1 with 编辑框1
    std::string path;  // on the site; a leading "=" takes the rest as the whole address
    Job job;
    std::string videoId;  // for a video job
    int page;             // the tab shown afterwards (2 beforehand)
  };
  const Case cases[] = {
      {"MV address, single", false, "/video/v1", Job::Video, "v1", 2},
      {"MV address, batch", true, "/video/v1", Job::Video, "v1", 0},
      {"both markers, single: the video", false, "/playlist/video-hits", Job::Video, "video-hits",
       2},
      {"both markers, batch: the playlist", true, "/playlist/video-hits", Job::Playlist, "", 2},
      {"playlist, single", false, "/playlist/hits", Job::Playlist, "", 1},
      {"playlist, batch", true, "/playlist/hits", Job::Playlist, "", 2},
      {"fan club, single", false, "/fanclub/mv-all/a1/", Job::FanClub, "", 1},
      {"fan club, batch", true, "/fanclub/mv-all/a1/", Job::FanClub, "", 2},
      {"capital marker, single", false, "/VIDEO/v1", Job::Refused, "", 2},
      {"capital marker, batch", true, "/PlayList/x", Job::Refused, "", 2},
      {"empty box", false, "=", Job::Refused, "", 2},
      {"MV address ending in a slash", false, "/video/v1/", Job::Video, "", 2},
      {"a query stays in the id", false, "/video/v1?from=home", Job::Video, "v1?from=home", 2},
      {"the bare word", true, "=video", Job::Video, "video", 0},
  };
  site.addVideo("v1", "One", {{"hc", "bytes"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Text address = c.path.rfind("=", 0) == 0 ? c.path.substr(1) : site.address(c.path);
    FakeControls window;
    Resolver resolver;  // ends before the window it was given
    window.setCurrentPage(2);
    window.appendRow(Control::超级列表框2, "earlier row");
    globals().currentVideoId.set("before");
    globals().parseMode = 7;
    site.clearRequests();

    window.setText(c.batch ? Control::编辑框2 : Control::编辑框1, address);
    if (c.batch) {
      resolver.batchRequest(window);
    } else {
      resolver.singlePageRequest(window);
    }
    ASSERT_TRUE(resolver.waitUntilIdle(kRunTimeout));

    EXPECT_EQ(window.page(), c.page);
    // Only the batch request empties the batch list, whatever the address.
    EXPECT_EQ(window.cell(Control::超级列表框2, 0, 0) == "earlier row", !c.batch);
    const std::vector<FakeSite::Request> requests = site.requests();
    if (c.job == Job::Refused) {
      ASSERT_EQ(window.messageBoxes().size(), 1u);
      EXPECT_EQ(window.messageBoxes()[0].text, cp("地址有误！"));
      EXPECT_EQ(window.messageBoxes()[0].title, "no");
      EXPECT_EQ(window.messageBoxes()[0].icon, MessageIcon::Exclamation);
      EXPECT_TRUE(requests.empty());
      EXPECT_TRUE(window.statusHistory().empty());
      EXPECT_EQ(globals().currentVideoId.get(), "before");
      EXPECT_EQ(globals().parseMode, 7);
      continue;
    }
    EXPECT_TRUE(window.messageBoxes().empty());
    ASSERT_FALSE(requests.empty());
    if (c.job == Job::Video) {
      EXPECT_EQ(window.statusHistory().at(0), cp("正在解析..."));
      EXPECT_EQ(window.text(Control::编辑框1), address);
      EXPECT_EQ(requests[0].target, "/video/" + c.videoId);
      EXPECT_EQ(globals().currentVideoId.get(), c.videoId);
      EXPECT_EQ(globals().parseMode, 1);
    } else {
      EXPECT_EQ(window.text(Control::编辑框2), address);
      EXPECT_EQ(requests[0].target, c.path);
      EXPECT_EQ(globals().parseMode, 2);
    }
  }
}

TEST_F(ResolverTest, RequestsStartedBackToBackEachProduceTheirOwnRows) {
  site.addVideo("slow1", "Slow", {{"hd", "hd"}, {"hc", "hc"}});
  site.addVideo("slow2", "Later", {{"hd", "hd"}, {"hc", "hc"}});
  site.addVideo("fast", "Fast", {{"he", "he"}});
  site.setDelay("/video/slow", 300ms);
  const std::string playlist = site.addPlaylist("two", {{"slow1", ""}, {"slow2", ""}});

  struct Case {
    const char* name;
    bool firstIsBatch;
    std::string firstAddress;
    std::vector<ResultRow> singleRows, batchRows;
  };
  const Case cases[] = {
      {"two MV addresses",
       false,
       site.address("/video/slow1"),
       {expectedRow("普清", "Slow", "slow1", "hc"), expectedRow("高清", "Slow", "slow1", "hd"),
        expectedRow("超清", "Fast", "fast", "he")},
       {}},
      {"a playlist, then an MV address",
       true,
       playlist,
       {expectedRow("超清", "Fast", "fast", "he")},
       {expectedRow("高清", "Slow", "slow1", "hd"), expectedRow("高清", "Later", "slow2", "hd")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controls.deleteAllRows(Control::超级列表框1);
    controls.deleteAllRows(Control::超级列表框2);
    site.clearRequests();
    Resolver resolver;
    request(resolver, c.firstIsBatch, c.firstAddress);
    // The second click comes while the first run waits for its first MV page.
    ASSERT_TRUE(waitForRequest("/video/slow1"));
    request(resolver, false, site.address("/video/fast"));
    ASSERT_TRUE(resolver.waitUntilIdle(kRunTimeout));

    EXPECT_EQ(resultRows(Control::超级列表框1), c.singleRows);
    EXPECT_EQ(resultRows(Control::超级列表框2), c.batchRows);
    EXPECT_EQ(controls.status(), cp("当前页解析完成！"));
    EXPECT_EQ(globals().currentVideoId.get(), "fast");
    EXPECT_EQ(globals().parseMode, 1);
  }
}

TEST_F(ResolverTest, BatchDownloadActionRunsOnTheWorkerAfterATickedListRun) {
  site.addVideo("d1", "Download", {{"he", "he"}});
  const std::string playlist = site.addPlaylist("auto", {{"d1", ""}});
  controls.check(Control::选择框3, true);
  std::vector<std::thread::id> callers;
  std::vector<Text> statuses;
  Resolver resolver;
  resolver.setBatchDownloadAction([&](ControlOperations& window) {
    callers.push_back(std::this_thread::get_id());
    statuses.push_back(controls.status());
    EXPECT_EQ(window.itemCount(Control::超级列表框2), 1);
  });
  request(resolver, true, playlist);
  ASSERT_TRUE(resolver.waitUntilIdle(kRunTimeout));
  ASSERT_EQ(callers.size(), 1u);
  EXPECT_NE(callers[0], std::this_thread::get_id());
  EXPECT_EQ(statuses, std::vector<Text>{cp("悦单解析完成！")});
}

TEST_F(ResolverTest, StopEndsTheRunningListBeforeItsNextRequestAndDropsQueuedRuns) {
  std::vector<FakeSite::ListedVideo> listed;
  for (int i = 1; i <= 12; ++i) {
    const std::string id = "st" + std::to_string(i);
    site.addVideo(id, "Stop", {{"hc", "hc"}});
    listed.push_back({id, ""});
  }
  site.addVideo("queued1", "Queued", {{"hc", "hc"}});
  site.setDelay("/video/st", 300ms);
  controls.check(Control::选择框3, true);
  int downloads = 0;
  Resolver resolver;
  resolver.setBatchDownloadAction([&downloads](ControlOperations&) { ++downloads; });
  request(resolver, true, site.addPlaylist("long", listed));
  ASSERT_TRUE(waitForRequest("/video/st1"));
  request(resolver, false, site.address("/video/queued1"));

  const auto started = std::chrono::steady_clock::now();
  resolver.stop();
  const auto took = std::chrono::steady_clock::now() - started;

  EXPECT_LT(took, 2s);  // all twelve pages would take 3.6 s
  EXPECT_LE(site.requestCount("/video/st"), 2);
  EXPECT_EQ(site.requestCount("/video/queued1"), 0);
  EXPECT_NE(controls.status(), cp("悦单解析完成！"));
  EXPECT_EQ(downloads, 0);
  // A request after the stop is not run.
  request(resolver, false, site.address("/video/queued1"));
  EXPECT_TRUE(resolver.waitUntilIdle(1s));
  EXPECT_EQ(site.requestCount("/video/queued1"), 0);
}

TEST_F(ResolverTest, HostSettingsAreReadAtEveryUse) {
  struct Case {
    const char* name;
    const char* value;  // null: not set
    Text videoHost, mainHost;
  };
  const Case cases[] = {
      {"not set", nullptr, "v.mvsite.example", "www.mvsite.example"},
      {"empty", "", "v.mvsite.example", "www.mvsite.example"},
      {"host", "mv.test", "mv.test", "mv.test"},
      {"host and port", "127.0.0.1:8080", "127.0.0.1:8080", "127.0.0.1:8080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* variable : {"MVGRAB_VIDEO_HOST", "MVGRAB_MAIN_HOST"}) {
      if (c.value == nullptr) {
        ::unsetenv(variable);
      } else {
        ::setenv(variable, c.value, 1);
      }
    }
    EXPECT_EQ(videoHost(), c.videoHost);
    EXPECT_EQ(mainHost(), c.mainHost);
  }
}

}  // namespace
}  // namespace mvgrab::resolver
