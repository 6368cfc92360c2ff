#include "resolver/resolver.h"

#include <errno.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "resolver/site_hosts.h"
#include "resolver_fixture.h"
#include "support/fault_shim.h"

namespace mvgrab::resolver {
namespace {

// Both host variables set to `value`, or unset for null.
void setHostVariables(const char* value) {
  for (const char* variable : {"MVGRAB_VIDEO_HOST", "MVGRAB_MAIN_HOST"}) {
    if (value == nullptr) {
      ::unsetenv(variable);
    } else {
      ::setenv(variable, value, 1);
    }
  }
}

using namespace std::chrono_literals;

constexpr auto kRunTimeout = 10s;

class ResolverTest : public ResolverFixture {
 protected:
  // Waits until `done` holds, at most `bound`.
  static bool waitFor(const std::function<bool()>& done,
                      std::chrono::milliseconds bound = kRunTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  // Waits until every run has ended and the window's thread (this one) has taken the
  // rows they handed over; false on time-out. Posted work runs meanwhile, as the
  // window's event loop would run it.
  static bool settle(Resolver& resolver, FakeControls& window,
                     std::chrono::milliseconds bound = kRunTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!resolver.waitUntilIdle(0ms)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      window.waitAndRunPosted(2ms);
    }
    window.runPosted();
    return true;
  }
  // Waits, bounded, until the site has seen a request whose target starts with `prefix`.
  bool waitForRequest(const std::string& prefix) {
    return waitFor([&] { return site.requestCount(prefix) > 0; });
  }

  // Videos "<prefix>1".."<prefix><count>" with one quality each, titled `title`.
  std::vector<FakeSite::ListedVideo> addVideos(const std::string& prefix, int count,
                                               const std::string& title) {
    std::vector<FakeSite::ListedVideo> listed;
    for (int i = 1; i <= count; ++i) {
      const std::string id = prefix + std::to_string(i);
      site.addVideo(id, title, {{"hd", "hd"}});
      listed.push_back({id, ""});
    }
    return listed;
  }

  // Rows of 超级列表框2 whose title column is "[高清]" + `title`.
  static int rowsTitled(FakeControls& window, const std::string& title) {
    int count = 0;
    for (const ResultRow& row : resultRows(window, Control::超级列表框2)) {
      count += row[1] == cp("[高清]" + title) ? 1 : 0;
    }
    return count;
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
      {"MV address ending in a slash", false, "/video/v1/", Job::Video, "v1", 2},
      {"MV address without an id", false, "/video/", Job::Video, "", 2},
      {"a query ends the id", false, "/video/v1?from=home", Job::Video, "v1", 2},
      {"the bare word", true, "=video", Job::Video, "video", 0},
  };
  site.addVideo("v1", "One", {{"hc", "bytes"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Text address = c.path.rfind("=", 0) == 0 ? c.path.substr(1) : site.address(c.path);
    FakeControls window;
    ResultLists windowResults(window);
    Resolver resolver(windowResults);  // ends before the window it was given
    window.setCurrentPage(2);
    windowResults.append(Control::超级列表框2, {recordShowing("earlier row")});
    site.clearRequests();

    window.setText(c.batch ? Control::编辑框2 : Control::编辑框1, address);
    if (c.batch) {
      resolver.batchRequest(window);
    } else {
      resolver.singlePageRequest(window);
    }
    ASSERT_TRUE(settle(resolver, window));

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
      EXPECT_EQ(resolver.currentVideoId(), "");
      EXPECT_EQ(resolver.parseMode(), 0);
      continue;
    }
    EXPECT_TRUE(window.messageBoxes().empty());
    ASSERT_FALSE(requests.empty());
    if (c.job == Job::Video) {
      EXPECT_EQ(window.statusHistory().at(0), cp("正在解析..."));
      EXPECT_EQ(window.text(Control::编辑框1), address);
      EXPECT_EQ(requests[0].target, "/video/" + c.videoId);
      EXPECT_EQ(resolver.currentVideoId(), c.videoId);
      EXPECT_EQ(resolver.parseMode(), 1);
    } else {
      EXPECT_EQ(window.text(Control::编辑框2), address);
      EXPECT_EQ(requests[0].target, c.path);
      EXPECT_EQ(resolver.parseMode(), 2);
    }
  }
}

// A share link resolves like the plain address: the video id and the playlist's
// id end at "?", "#" or "/"; an artist's address loses only its "?…" or "#…", and its
// listing pages lie beside the page it names.
TEST(SiteAddressTest, IdsAndPathsEndAtAQueryAFragmentOrASlash) {
  enum class Kind { video, playlist, artist };
  struct Case {
    Kind kind;
    const char* typed;
    const char*
        expected;  // the video id, the playlist's page, the artist's page and listing prefix
  };
  const Case cases[] = {
      {Kind::video, "http://h/video/2501002", "2501002"},
      {Kind::video, "http://h/video/2501002?from=share", "2501002"},
      {Kind::video, "http://h/video/2501002#top", "2501002"},
      {Kind::video, "http://h/video/2501002/", "2501002"},
      {Kind::video, "http://h/video/2501002/?a=b/c#d/e", "2501002"},
      {Kind::video, "http://h/video/", ""},
      {Kind::video, "http://h/playlist/video-hits", "video-hits"},
      {Kind::video, "video", "video"},
      {Kind::playlist, "http://h/playlist/hits", "http://h/playlist/hits"},
      {Kind::playlist, "http://h/playlist/hits?from=share", "http://h/playlist/hits"},
      {Kind::playlist, "http://h/playlist/hits#top", "http://h/playlist/hits"},
      {Kind::playlist, "http://h/playlist/hits/?x=1/2", "http://h/playlist/hits"},
      {Kind::artist, "http://h/fanclub/mv-all/a1/",
       "http://h/fanclub/mv-all/a1/ http://h/fanclub/mv-all/a1/"},
      {Kind::artist, "http://h/fanclub/mv-all/a1/index",
       "http://h/fanclub/mv-all/a1/index http://h/fanclub/mv-all/a1/"},
      {Kind::artist, "http://h/fanclub/mv-all/a1/index?from=share#x/y",
       "http://h/fanclub/mv-all/a1/index http://h/fanclub/mv-all/a1/"},
      {Kind::artist, "http://h/fanclub/mv-all/a1",
       "http://h/fanclub/mv-all/a1/ http://h/fanclub/mv-all/a1/"},
      {Kind::artist, "http://h/fanclub/mv-all/a1?from=share",
       "http://h/fanclub/mv-all/a1/ http://h/fanclub/mv-all/a1/"},
      {Kind::artist, "http://h/fanclub/mv-all/a1/#top",
       "http://h/fanclub/mv-all/a1/ http://h/fanclub/mv-all/a1/"},
      {Kind::artist, "http://h/fanclub/mv-all/a1/toNew/3",
       "http://h/fanclub/mv-all/a1/toNew/3 http://h/fanclub/mv-all/a1/toNew/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    switch (c.kind) {
      case Kind::video:
        EXPECT_EQ(videoIdOf(c.typed), c.expected);
        break;
      case Kind::playlist:
        EXPECT_EQ(playlistPageOf(c.typed), c.expected);
        break;
      case Kind::artist: {
        const FanClubPages pages = fanClubPagesOf(c.typed);
        EXPECT_EQ(pages.page + " " + pages.listingPrefix, c.expected);
        EXPECT_EQ(pages.folderPage, pages.listingPrefix + "index");
        break;
      }
    }
  }
}

// Share links of the three kinds fetch the pages the plain addresses fetch.
TEST_F(ResolverTest, ShareLinksResolveLikeThePlainAddresses) {
  site.addVideo("sh1", "Shared", {{"hd", "hd"}});
  const std::string playlist = site.addPlaylist("shared", {{"sh1", ""}});
  const std::string artist = site.addFanClub("shared", {{{"sh1", ""}}});
  struct Case {
    bool batch;
    std::string typed;
    std::string firstTarget;
  };
  const Case cases[] = {
      {false, site.address("/video/sh1?from=share"), "/video/sh1"},
      {false, site.address("/video/sh1#top"), "/video/sh1"},
      {true, playlist + "?from=share", "/playlist/shared"},
      {true, playlist + "#top", "/playlist/shared"},
      {true, artist + "?from=share", "/fanclub/mv-all/shared/index"},
      {true, artist + "#top", "/fanclub/mv-all/shared/index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Resolver resolver(results);
    site.clearRequests();
    request(resolver, c.batch, c.typed);
    ASSERT_TRUE(settle(resolver, controls));
    const std::vector<FakeSite::Request> requests = site.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].target, c.firstTarget);
    EXPECT_EQ(rowsTitled(controls, "Shared"), c.batch ? 1 : 0);
    EXPECT_EQ(
        controls.status(),
        cp(c.batch ? (c.firstTarget.starts_with("/playlist") ? "悦单解析完成！" : "饭团解析完成！")
                   : "当前页解析完成！"));
  }
}

TEST_F(ResolverTest, RequestsStartedBackToBackEachRunAtOnceWithTheirOwnIdAndMode) {
  site.addVideo("slow1", "Slow", {{"hd", "hd"}, {"hc", "hc"}});
  site.addVideo("slow2", "Later", {{"hd", "hd"}, {"hc", "hc"}});
  site.addVideo("fast", "Fast", {{"he", "he"}});
  site.setDelay("/video/slow", 500ms);
  const std::string playlist = site.addPlaylist("two", {{"slow1", ""}, {"slow2", ""}});

  struct Case {
    const char* name;
    bool firstIsBatch;
    std::string firstAddress;
    // The later MV's row comes first: it is not held back by the slow run.
    std::vector<ResultRow> singleRows, batchRows;
  };
  const Case cases[] = {
      {"two MV addresses",
       false,
       site.address("/video/slow1"),
       {expectedRow("超清", "Fast", "fast", "he"), expectedRow("普清", "Slow", "slow1", "hc"),
        expectedRow("高清", "Slow", "slow1", "hd")},
       {}},
      {"a playlist, then an MV address",
       true,
       playlist,
       {expectedRow("超清", "Fast", "fast", "he")},
       {expectedRow("高清", "Slow", "slow1", "hd"), expectedRow("高清", "Later", "slow2", "hd")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    results.clear(Control::超级列表框1);
    results.clear(Control::超级列表框2);
    site.clearRequests();
    Resolver resolver(results);
    request(resolver, c.firstIsBatch, c.firstAddress);
    // The second click comes while the first run waits for its first MV page.
    ASSERT_TRUE(waitForRequest("/video/slow1"));
    request(resolver, false, site.address("/video/fast"));
    ASSERT_TRUE(settle(resolver, controls));

    EXPECT_EQ(resultRows(Control::超级列表框1), c.singleRows);
    EXPECT_EQ(resultRows(Control::超级列表框2), c.batchRows);
  }
}

TEST_F(ResolverTest, BatchDownloadActionRunsOnTheWorkerAfterATickedListRun) {
  site.addVideo("d1", "Download", {{"he", "he"}});
  const std::string playlist = site.addPlaylist("auto", {{"d1", ""}});
  controls.check(Control::选择框3, true);
  std::vector<std::thread::id> callers;
  std::vector<Text> statuses;
  Resolver resolver(results);
  resolver.setBatchDownloadAction([&](ControlOperations& window) {
    callers.push_back(std::this_thread::get_id());
    statuses.push_back(controls.status());
    // The window's action reads the rows on the window's thread, where every row the
    // run handed over is there before it.
    window.callOnWindowThread([&] { EXPECT_EQ(window.itemCount(Control::超级列表框2), 1); });
  });
  request(resolver, true, playlist);
  ASSERT_TRUE(settle(resolver, controls));
  ASSERT_EQ(callers.size(), 1u);
  EXPECT_NE(callers[0], std::this_thread::get_id());
  EXPECT_EQ(statuses, std::vector<Text>{cp("悦单解析完成！")});
}

TEST_F(ResolverTest, AnMvRequestIsNotHeldBackByARunThatDoesNotEnd) {
  site.addVideo("fast", "Fast", {{"he", "he"}});
  // A page that gives its title at once and then a byte every 50 ms, for a minute.
  site.setDrippingPage("/video/drip", "<meta name=\"title\" content=\"Drip\"/>\n", 50ms);
  // A fan club that claims two billion listing pages, each slow and each with a link.
  std::vector<std::vector<FakeSite::ListedVideo>> pages(40, addVideos("fc", 1, "Club"));
  const std::string fanClub =
      site.addFanClub("endless", pages, FakeSite::Encoding::Utf8, "2000000000");
  site.setDelay("/fanclub/mv-all/endless/toNew/", 200ms);
  struct Case {
    const char* name;
    bool batch;
    std::string address;
    std::string firstRequest;
  };
  const Case cases[] = {
      {"an MV page that drips", false, site.address("/video/drip"), "/video/drip"},
      {"a fan club that claims endless pages", true, fanClub, "/fanclub/mv-all/endless/toNew/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    results.clear(Control::超级列表框1);
    site.clearRequests();
    Resolver resolver(results);
    request(resolver, c.batch, c.address);
    ASSERT_TRUE(waitForRequest(c.firstRequest));
    request(resolver, false, site.address("/video/fast"));

    EXPECT_TRUE(waitFor(
        [&] {
          controls.runPosted();
          return controls.itemCount(Control::超级列表框1) == 1;
        },
        5s));
    EXPECT_EQ(resultRows(Control::超级列表框1),
              std::vector<ResultRow>{expectedRow("超清", "Fast", "fast", "he")});
    EXPECT_FALSE(resolver.waitUntilIdle(0ms));  // the first run goes on meanwhile
    EXPECT_TRUE(resolver.stopWithin(2s));
  }
}

TEST_F(ResolverTest, ANewListRequestEndsTheListRunBeforeItBeforeItsNextRow) {
  // The old run: four videos at once, then eight whose pages come after two seconds.
  std::vector<FakeSite::ListedVideo> oldVideos = addVideos("early", 4, "Old");
  for (const FakeSite::ListedVideo& video : addVideos("late", 8, "Old")) oldVideos.push_back(video);
  const std::string old = site.addPlaylist("old", oldVideos);
  site.setDelay("/video/late", 2s);
  const std::string next = site.addPlaylist("next", addVideos("new", 2, "New"));
  site.addVideo("mv", "Single", {{"hd", "hd"}});
  struct Case {
    const char* name;
    bool batch;
    std::string address;
    int newRows;          // rows of the new run in 超级列表框2
    bool oldRowsCleared;  // the batch request empties 超级列表框2
  };
  const Case cases[] = {
      {"a playlist by 按钮2", true, next, 2, true},
      {"a playlist typed on the single-page tab", false, next, 2, false},
      {"an MV address by 按钮2", true, site.address("/video/mv"), 0, true},
      {"a wrong address by 按钮2", true, "nothing", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeControls window;
    ResultLists windowResults(window);
    window.setText(Control::组合框1, cp("超清"));
    site.clearRequests();
    Resolver resolver(windowResults);
    window.setText(Control::编辑框2, old);
    resolver.batchRequest(window);
    // The first four rows come at once; the next are two seconds away.
    ASSERT_TRUE(waitFor([&] {
      window.runPosted();
      return window.itemCount(Control::超级列表框2) == 4;
    }));

    window.setText(c.batch ? Control::编辑框2 : Control::编辑框1, c.address);
    if (c.batch) {
      resolver.batchRequest(window);
    } else {
      resolver.singlePageRequest(window);
    }
    ASSERT_TRUE(settle(resolver, window));

    EXPECT_EQ(rowsTitled(window, "Old"), c.oldRowsCleared ? 0 : 4);
    EXPECT_EQ(rowsTitled(window, "New"), c.newRows);
    EXPECT_LE(site.requestCount("/video/late"), 4);  // the four in flight were cancelled
    for (const Text& status : window.statusHistory()) {
      EXPECT_NE(status, cp("正在解析第6页/共12页"));
    }
  }
}

TEST_F(ResolverTest, ProgramEndEndsEveryRunWithinTwoSeconds) {
  site.setDrippingPage("/video/drip", "<meta name=\"title\" content=\"Drip\"/>\n", 50ms);
  site.setDelay("/video/st", 300ms);
  const std::string playlist = site.addPlaylist("long", addVideos("st", 12, "Stop"));
  controls.check(Control::选择框3, true);
  int downloads = 0;
  Resolver resolver(results);
  resolver.setBatchDownloadAction([&downloads](ControlOperations&) { ++downloads; });
  request(resolver, true, playlist);
  request(resolver, false, site.address("/video/drip"));
  ASSERT_TRUE(waitForRequest("/video/st1"));
  ASSERT_TRUE(waitForRequest("/video/drip"));

  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(resolver.stopWithin(2s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

  EXPECT_LE(site.requestCount("/video/st"), 4);
  controls.runPosted();
  EXPECT_EQ(controls.itemCount(Control::超级列表框1), 0);
  EXPECT_NE(controls.status(), cp("悦单解析完成！"));
  EXPECT_EQ(downloads, 0);
  // A request after the end is not run.
  site.clearRequests();
  request(resolver, false, site.address("/video/st1"));
  EXPECT_TRUE(resolver.waitUntilIdle(1s));
  EXPECT_EQ(site.requestCount("/video/"), 0);
}

// A window whose every hand-over takes a moment, as a busy window's would: rows of
// runs that finish at the same time then overlap unless each video's go as one.
class SlowRowWindow : public FakeControls {
 public:
  void post(std::function<void()> work) override {
    std::this_thread::sleep_for(1ms);
    FakeControls::post(std::move(work));
  }
};

// 1000 quick requests used to make 1000 threads (and three descriptors each):
// at most 16 runs go on at once, the others wait their turn in order, and the
// status says so.
TEST_F(ResolverTest, AFloodOfRequestsRunsSixteenAtATime) {
  constexpr int kRequests = 40;
  addVideos("flood", kRequests, "Flood");
  site.setDelay("/video/flood", 200ms);
  Resolver resolver(results);
  for (int i = 1; i <= kRequests; ++i) {
    request(resolver, false, site.address("/video/flood" + std::to_string(i)));
    if (i == 17) {
      EXPECT_EQ(controls.status(), cp("等待解析：已有 16 个解析在进行，空出后依次开始..."));
    }
  }
  ASSERT_TRUE(settle(resolver, controls, 30s));
  EXPECT_LE(site.mostRequestsAtOnce(), 16);
  EXPECT_EQ(controls.itemCount(Control::超级列表框1), kRequests);
  // The first sixteen ran at once; the others waited for them.
  std::set<std::string> first;
  for (const auto& r : site.requests()) {
    if (r.target.starts_with("/video/flood") && first.size() < 16) first.insert(r.target);
  }
  std::set<std::string> expected;
  for (int i = 1; i <= 16; ++i) expected.insert("/video/flood" + std::to_string(i));
  EXPECT_EQ(first, expected);
}

// A thread that cannot be made (a process or memory limit) used to end the
// program with an uncaught exception; the request fails with its cause instead.
TEST_F(ResolverTest, ARequestWhoseThreadCannotBeMadeFails) {
  addVideos("later", 1, "Later");
  Resolver resolver(results);
  mvgrab_shim_fail_thread_creation(EAGAIN);
  EXPECT_NO_THROW(request(resolver, false, site.address("/video/later1")));
  mvgrab_shim_fail_thread_creation(0);
  EXPECT_EQ(controls.status(), cp("解析失败：无法创建线程，请稍后再试。"));
  EXPECT_TRUE(resolver.waitUntilIdle(0ms));
  request(resolver, false, site.address("/video/later1"));
  ASSERT_TRUE(settle(resolver, controls));
  EXPECT_EQ(controls.itemCount(Control::超级列表框1), 1);
}

TEST_F(ResolverTest, RowsOfOneMvAreNeverInterleavedWithAnothers) {
  SlowRowWindow window;
  ResultLists windowResults(window);
  Resolver resolver(windowResults);
  site.setDelay("/insite/", 100ms);  // every answer comes at about the same time
  for (int i = 1; i <= 4; ++i) {
    const std::string id = "g" + std::to_string(i);
    site.addVideo(id, "Group " + id, {{"hc", "c"}, {"hd", "d"}, {"he", "e"}});
    window.setText(Control::编辑框1, site.address("/video/" + id));
    resolver.singlePageRequest(window);
  }
  ASSERT_TRUE(settle(resolver, window));

  const std::vector<ResultRow> rows = resultRows(window, Control::超级列表框1);
  ASSERT_EQ(rows.size(), 12u);
  for (std::size_t first = 0; first < rows.size(); first += 3) {
    const std::string id = rows[first][2].substr(rows[first][2].rfind("?sc=") + 4, 2);
    SCOPED_TRACE(id);
    EXPECT_EQ(rows[first], expectedRow("普清", "Group " + id, id, "hc"));
    EXPECT_EQ(rows[first + 1], expectedRow("高清", "Group " + id, id, "hd"));
    EXPECT_EQ(rows[first + 2], expectedRow("超清", "Group " + id, id, "he"));
  }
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
    setHostVariables(c.value);
    EXPECT_EQ(videoHost(), c.videoHost);
    EXPECT_EQ(mainHost(), c.mainHost);
  }
}

// The settings give the hosts; a variable that is set still wins over them, and
// a host given by neither is its placeholder.
TEST_F(ResolverTest, EnvironmentOverridesTheConfiguredHosts) {
  struct Case {
    const char* name;
    const char* variable;  // both variables; null: not set
    Text configuredVideo, configuredMain;
    Text videoHost, mainHost;
    bool set;
  };
  const Case cases[] = {
      {"nothing", nullptr, "", "", "v.mvsite.example", "www.mvsite.example", false},
      {"configured", nullptr, "v.test:81", "www.test:82", "v.test:81", "www.test:82", true},
      {"only the video host", nullptr, "v.test", "", "v.test", "www.mvsite.example", false},
      {"the environment wins", "env.test:83", "v.test", "www.test", "env.test:83", "env.test:83",
       true},
      {"an empty variable is not set", "", "v.test", "www.test", "v.test", "www.test", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setHostVariables(c.variable);
    setConfiguredSiteHosts(c.configuredVideo, c.configuredMain);
    EXPECT_EQ(videoHost(), c.videoHost);
    EXPECT_EQ(mainHost(), c.mainHost);
    EXPECT_EQ(siteHostsSet(), c.set);
  }
  setConfiguredSiteHosts("", "");
  site.useForResolver();
}

// While the hosts are the placeholders, a request that would look the site up says
// what is missing instead, and nothing else changes; an address without a marker is
// refused as before.
TEST_F(ResolverTest, RequestsWithTheSiteUnsetSaySo) {
  struct Case {
    const char* name;
    bool batch;
    const char* address;
    bool refusedAsWrong;  // "地址有误！" rather than the unset-site status
  };
  const Case cases[] = {
      {"MV address, single", false, "http://v.mvsite.example/video/v1", false},
      {"MV address, batch", true, "http://v.mvsite.example/video/v1", false},
      {"playlist, single", false, "http://www.mvsite.example/playlist/7", false},
      {"playlist, batch", true, "http://www.mvsite.example/playlist/7", false},
      {"fan club, batch", true, "http://www.mvsite.example/fanclub/mv-all/a1/", false},
      {"no marker, single", false, "http://www.mvsite.example/", true},
      {"no marker, batch", true, "http://www.mvsite.example/", true},
  };
  ::unsetenv("MVGRAB_VIDEO_HOST");
  ::unsetenv("MVGRAB_MAIN_HOST");
  setConfiguredSiteHosts("", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeControls window;
    ResultLists windowResults(window);
    Resolver resolver(windowResults);
    window.setCurrentPage(2);
    windowResults.append(Control::超级列表框2, {recordShowing("earlier row")});
    window.setText(c.batch ? Control::编辑框2 : Control::编辑框1, c.address);
    if (c.batch) {
      resolver.batchRequest(window);
    } else {
      resolver.singlePageRequest(window);
    }
    ASSERT_TRUE(settle(resolver, window));
    if (c.refusedAsWrong) {
      ASSERT_EQ(window.messageBoxes().size(), 1u);
      EXPECT_EQ(window.messageBoxes()[0].text, cp("地址有误！"));
      continue;
    }
    EXPECT_TRUE(window.messageBoxes().empty());
    EXPECT_EQ(window.statusHistory(), std::vector<Text>{cp("站点未设置，请在“设置”页填写")});
    EXPECT_EQ(window.page(), 2);
    EXPECT_EQ(window.cell(Control::超级列表框2, 0, 0), "earlier row");
    EXPECT_EQ(window.text(Control::编辑框1), c.batch ? "" : c.address);
    EXPECT_EQ(window.text(Control::编辑框2), c.batch ? c.address : "");
    EXPECT_EQ(resolver.parseMode(), 0);
  }
  site.useForResolver();
}

// A host setting that does not parse is named, so the program can say so at start
// instead of sending every request astray.
TEST_F(ResolverTest, HostSettingsThatDoNotParseAreNamed) {
  const struct {
    const char* value;
    bool usable;
  } cases[] = {
      {"mv.test", true},          {"127.0.0.1:8080", true},
      {"[::1]:8080", true},       {"[::1]", true},
      {"v_host-1.example", true}, {"127.0.0.1:", false},  // an empty port would mean port 80
      {":8080", false},           {"host:0", false},
      {"host:65536", false},      {"host:80x", false},
      {"ho st", false},           {"host/path", false},
      {"http://host", false},     {"[::1", false},
      {"[]:80", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(isHostSetting(c.value), c.usable);
  }
  ::setenv("MVGRAB_VIDEO_HOST", "127.0.0.1:", 1);
  ::setenv("MVGRAB_MAIN_HOST", "127.0.0.1:8080", 1);
  const std::string problems = hostSettingProblems();
  EXPECT_NE(problems.find("MVGRAB_VIDEO_HOST"), std::string::npos);
  EXPECT_EQ(problems.find("MVGRAB_MAIN_HOST"), std::string::npos);
  site.useForResolver();
}

}  // namespace
}  // namespace mvgrab::resolver
