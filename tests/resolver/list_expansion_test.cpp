/*
 * Drives the playlist and fan-club expansion of a resolver against the fake site and checks the
 * outcome seen through the fixture's `FakeControls`. Each test builds pages on `site`, runs
 * `expandPlaylist`, `expandFanClub` or `expandFanClubPage` with a context, and then compares the
 * status history, the rows of 超级列表框2, the requests the site recorded, and the `values` left
 * behind. Status texts are compared as cp936 `Text`, so expected UTF-8 strings go through `cp` or
 * `texts`. Several tests reuse one `site` and call `clearRequests` between cases so each check
 * sees only its own requests.
 */
#include "resolver/list_expansion.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "resolver_fixture.h"

namespace mvgrab::resolver {
namespace {

using Listed = FakeSite::ListedVideo;

// The status shown after each video resolves; `kFailed` is shown when a page gives nothing to
// expand.
constexpr const char* kDone = "当前页解析完成！";
constexpr const char* kFailed = "解析失败 地址无效！";
// A video the site has no page for: the request's failure is named.
constexpr const char* kMissing = "解析失败：HTTP 404";

class ListExpansionTest : public ResolverFixture {
 protected:
  // The action records `controls.status()` at the moment it is called, so a test can check it ran
  // exactly once and only after the final status.
  void SetUp() override {
    ResolverFixture::SetUp();
    // The batch-download action notes the status it was run after.
    context.batchDownload = [this](ControlOperations& c) {
      EXPECT_EQ(&c, &controls);
      batchDownloadStatuses.push_back(controls.status());
    };
  }

  // Each video gets the "hd" and "hc" qualities, so the chosen preference decides which row
  // appears.
  void addVideos(std::initializer_list<std::string> ids) {
    for (const std::string& id : ids) {
      site.addVideo(id, "MV " + id, {{"hd", "hd of " + id}, {"hc", "hc of " + id}});
    }
  }

  // The ids whose MV page was asked for, sorted: up to four are asked for at a time,
  // in no fixed order (the rows and texts keep page order).
  std::vector<std::string> resolvedIds() {
    std::vector<std::string> ids;
    for (const auto& request : site.requests()) {
      // An rfind at position 0 is a prefix test; substr(7) drops "/video/", so "/video/pv3" gives
      // "pv3".
      if (request.target.rfind("/video/", 0) == 0) ids.push_back(request.target.substr(7));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::vector<std::string> listingPagesAsked() {
    std::vector<std::string> targets;
    for (const auto& request : site.requests()) {
      // Only listing pages contain "/toNew/"; the artist page itself never does.
      if (request.target.find("/toNew/") != std::string::npos) targets.push_back(request.target);
    }
    return targets;
  }

  static std::vector<Text> texts(const std::vector<std::string>& utf8) {
    std::vector<Text> result;
    for (const std::string& t : utf8) result.push_back(cp(t));
    return result;
  }

  std::vector<Text> batchDownloadStatuses;
};

// Twelve listed videos with no page for pv5. Each video should add a "page i of 12" status
// followed by its own result, pv5 with kMissing, and only eleven rows.
TEST_F(ListExpansionTest, PlaylistResolvesEveryVideoWithProgressAndThenDownloads) {
  std::vector<Listed> listed;
  for (int i = 1; i <= 12; ++i) {
    const std::string id = "pv" + std::to_string(i);
    listed.push_back({id, ""});
    if (i != 5) addVideos({id});  // the fifth video cannot be resolved
  }
  const std::string address = site.addPlaylist("twelve", listed);
  // With 组合框1 set to "高清", `expectedRow` pairs that label with the "hd" file.
  controls.setText(Control::组合框1, cp("高清"));
  controls.check(Control::选择框3, true);
  // The row added here must survive, because playlist expansion adds to the list without emptying
  // it.
  results.append(Control::超级列表框2, {recordShowing("earlier row")});

  expandPlaylist(context, address);

  std::vector<std::string> statuses{"正在解析悦单页面信息..."};
  std::vector<ResultRow> rows{{"earlier row", "", ""}};
  for (int i = 1; i <= 12; ++i) {
    statuses.push_back("正在解析第" + std::to_string(i) + "页/共12页");
    statuses.push_back(i == 5 ? kMissing : kDone);
    const std::string id = "pv" + std::to_string(i);
    if (i != 5) rows.push_back(expectedRow("高清", "MV " + id, id, "hd"));
  }
  statuses.push_back("悦单解析完成！");
  EXPECT_EQ(controls.statusHistory(), texts(statuses));
  EXPECT_EQ(resultRows(Control::超级列表框2), rows);
  EXPECT_EQ(batchDownloadStatuses, texts({"悦单解析完成！"}));
  // The mode ends at 2, and the current id is the last listed one (pv12) even though fetches
  // finish in no fixed order.
  EXPECT_EQ(values.parseMode(), 2);
  EXPECT_EQ(values.currentVideoId(), "pv12");
}

TEST_F(ListExpansionTest, PlaylistTakesOneIdPerLineRunningToTheLinesLastDigit) {
  struct Case {
    const char* name;
    std::string lines;
    std::vector<std::string> ids;
    bool idsAreAddresses;  // the ids can be asked for as they stand
  };
  const Case cases[] = {
      {"one item per line",
       "<li data-index=\"0\" data-id=101>\n<li data-index=\"1\" data-id=102>\n",
       {"101", "102"},
       true},
      {"two items on one line: the second",
       "<li data-index=\"0\" data-id=111></li><li data-index=\"1\" data-id=222></li>\n",
       {"222"},
       true},
      {"digits after the item run into the id",
       "<li data-index=\"0\" data-id=333><i>7</i>\n",
       {"333><i>7"},
       false},
      {"letters in any case", "<LI DATA-INDEX=\"0\" DATA-ID=444>\n", {"444"}, true},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own path, so pages from earlier cases cannot answer it.
    const std::string path = "/playlist/lines" + std::to_string(++number);
    site.setPage(path, "<html>\n<ul>\n" + c.lines + "</ul>\n</html>\n");
    site.clearRequests();
    FakeControls fresh;
    expandPlaylist(ResolutionContext{fresh, {}, nullptr, &values}, site.address(path));
    const std::vector<Text> statuses = fresh.statusHistory();
    const std::string n = std::to_string(c.ids.size());
    ASSERT_GE(statuses.size(), 3u);
    // The last video's progress status is third from the end, before its result and the final
    // status; with two ids this is "正在解析第2页/共2页".
    EXPECT_EQ(statuses[statuses.size() - 3], cp("正在解析第" + n + "页/共" + n + "页"));
    EXPECT_EQ(values.currentVideoId(), c.ids.back());
    if (c.idsAreAddresses) {
      // The third case's id is not a real address, so its requests are not compared.
      EXPECT_EQ(resolvedIds(), c.ids);
    }
  }
}

TEST_F(ListExpansionTest, PlaylistWithoutItemsFailsAndDoesNotDownload) {
  // The item has no data-id, so the playlist yields no video at all.
  site.setPage("/playlist/empty", "<html><li data-index=\"0\">no id</li></html>");
  // Setting the mode to 1 first shows that a failed expansion still leaves mode 2.
  values.setParseMode(1);
  controls.check(Control::选择框3, true);
  expandPlaylist(context, site.address("/playlist/empty"));
  EXPECT_EQ(controls.statusHistory(), texts({"正在解析悦单页面信息...", kFailed}));
  EXPECT_TRUE(resolvedIds().empty());
  EXPECT_TRUE(batchDownloadStatuses.empty());
  EXPECT_EQ(values.parseMode(), 2);
}

// No videos were added for g1 and g2, so each page request fails. The run still ends with the
// playlist status and runs the download action, with no rows.
TEST_F(ListExpansionTest, PlaylistWhoseVideosAllFailStillFinishesAndDownloads) {
  const std::string address = site.addPlaylist("gone", {{"g1", "x"}, {"g2", "y"}});
  controls.check(Control::选择框3, true);
  expandPlaylist(context, address);
  EXPECT_EQ(controls.status(), cp("悦单解析完成！"));
  EXPECT_EQ(resolvedIds(), (std::vector<std::string>{"g1", "g2"}));
  EXPECT_EQ(controls.itemCount(Control::超级列表框2), 0);
  EXPECT_EQ(batchDownloadStatuses, texts({"悦单解析完成！"}));
}

TEST_F(ListExpansionTest, FanClubWalksEveryListingPageInBothPageEncodings) {
  for (FakeSite::Encoding encoding : {FakeSite::Encoding::Utf8, FakeSite::Encoding::Gbk}) {
    const bool gbk = encoding == FakeSite::Encoding::Gbk;
    SCOPED_TRACE(gbk ? "GBK" : "UTF-8");
    const std::string tag = gbk ? "g" : "u";
    const std::string a = tag + "101", b = tag + "102", c = tag + "301";
    for (const std::string& id : {a, b, c}) {
      // The videos and their pages are served in the same encoding as the fan-club pages.
      site.addVideo(id, "饭团 " + id, {{"he", "he"}, {"hc", "hc"}}, encoding);
    }
    // The second listing page has no links.
    const std::string address =
        site.addFanClub("artist-" + tag, {{{a, ""}, {b, ""}}, {}, {{c, ""}}}, encoding);
    FakeControls fresh;
    ResultLists freshResults(fresh);
    fresh.setText(Control::组合框1, cp("普清"));
    fresh.check(Control::选择框3, true);
    int downloads = 0;
    expandFanClub(ResolutionContext{fresh, [&downloads](ControlOperations&) { ++downloads; },
                                    nullptr, &values, nullptr, nullptr, &freshResults},
                  address);

    // "部分" counts listing pages and "页" counts videos within one page. The empty second page gives
    // kFailed, and the walk then continues with the third.
    EXPECT_EQ(fresh.statusHistory(),
              texts({"正在解析饭团页面信息...", "正在解析第1部分/共3部分", "正在解析第1页/共2页",
                     kDone, "正在解析第2页/共2页", kDone, "正在解析第2部分/共3部分", kFailed,
                     "正在解析第3部分/共3部分", "正在解析第1页/共1页", kDone, "饭团解析完成！"}));
    const std::string base = "/fanclub/mv-all/artist-" + tag + "/toNew/";
    EXPECT_EQ(listingPagesAsked(), (std::vector<std::string>{base + "1", base + "2", base + "3"}));
    std::vector<ResultRow> rows;
    for (const std::string& id : {a, b, c})
      rows.push_back(expectedRow("普清", "饭团 " + id, id, "hc"));
    EXPECT_EQ(resultRows(fresh, Control::超级列表框2), rows);
    EXPECT_EQ(downloads, 1);
    EXPECT_EQ(values.parseMode(), 2);
    EXPECT_EQ(values.currentVideoId(), c);
    // Clearing here keeps the second encoding's `listingPagesAsked` free of the first encoding's
    // requests.
    site.clearRequests();
  }
}

TEST_F(ListExpansionTest, FanClubPageCountIsReadAsAnInteger) {
  struct Case {
    const char* name;
    std::string count;
    int pages;
  };
  // Full-width digits and a leading blank still read as 2. A leading letter or zero gives no
  // listing pages, yet the run still finishes and downloads.
  const Case cases[] = {
      {"ASCII digits", "2", 2},
      {"full-width digits", "２", 2},
      {"a leading blank", " 2", 2},
      {"a count starting with a letter", "a2", 0},
      {"zero", "0", 0},
  };
  addVideos({"c101"});
  controls.check(Control::选择框3, true);
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string address =
        site.addFanClub("count" + std::to_string(++number), {{{"c101", ""}}, {{"c101", ""}}},
                        FakeSite::Encoding::Utf8, c.count);
    site.clearRequests();
    batchDownloadStatuses.clear();
    expandFanClub(context, address);
    EXPECT_EQ(static_cast<int>(listingPagesAsked().size()), c.pages);
    EXPECT_EQ(controls.status(), cp("饭团解析完成！"));
    EXPECT_EQ(batchDownloadStatuses, texts({"饭团解析完成！"}));
  }
}

TEST_F(ListExpansionTest, FanClubWithoutPageCountFailsAtOnce) {
  // None of these three forms has "共", digits and "页" in order, so no count is read.
  const char* const pages[] = {"<p>3页</p>", "<p>页 共3</p>", "<p>共页</p>"};
  for (const char* page : pages) {
    SCOPED_TRACE(page);
    site.setPage("/fanclub/mv-all/nocount/", page);
    FakeControls fresh;
    fresh.check(Control::选择框3, true);
    int downloads = 0;
    expandFanClub(ResolutionContext{fresh, [&downloads](ControlOperations&) { ++downloads; }},
                  site.address("/fanclub/mv-all/nocount/"));
    EXPECT_EQ(fresh.statusHistory(), texts({"正在解析饭团页面信息...", kFailed}));
    EXPECT_TRUE(listingPagesAsked().empty());
    EXPECT_EQ(downloads, 0);
  }
}

TEST_F(ListExpansionTest, FanClubWalkEndsAfterTenListingPagesInARowWithoutALink) {
  addVideos({"L01"});
  const std::vector<Listed> linked{{"L01", ""}};
  struct Case {
    const char* name;
    std::string count;                       // the count the artist page claims
    std::vector<std::vector<Listed>> pages;  // the listing pages the site has
    int asked;                               // listing pages asked for
  };
  // Nine empty pages, then one linked page in front and one at the back, make eleven pages with a
  // gap of nine.
  std::vector<std::vector<Listed>> gapOfNine(9);
  gapOfNine.insert(gapOfNine.begin(), linked);
  gapOfNine.push_back(linked);
  // Two real pages plus ten missing ones gives 12 requests; eleven pages plus ten gives 21. A
  // claimed count of 3 stops before any run of empty pages.
  const Case cases[] = {
      {"two real pages of two billion", "2000000000", {linked, linked}, 2 + 10},
      {"nine empty pages in a row do not end it", "2000000000", gapOfNine, 11 + 10},
      {"a true count ends it first", "3", {linked, {}, linked}, 3},
  };
  controls.check(Control::选择框3, true);
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string address = site.addFanClub("liar" + std::to_string(++number), c.pages,
                                                FakeSite::Encoding::Utf8, c.count);
    site.clearRequests();
    batchDownloadStatuses.clear();
    // The walk runs on a thread of its own with a stop, so it cannot run on for weeks.
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    ResolutionContext bounded{controls, context.batchDownload, &stop, &values};
    std::thread walk([&] {
      expandFanClub(bounded, address);
      done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // `done` is read before `stop` is set, so an end caused by the stop does not count as ending
    // by itself.
    const bool endedByItself = done;
    stop = true;
    walk.join();
    EXPECT_TRUE(endedByItself);
    EXPECT_EQ(static_cast<int>(listingPagesAsked().size()), c.asked);
    EXPECT_EQ(controls.status(), cp("饭团解析完成！"));
    EXPECT_EQ(batchDownloadStatuses, texts({"饭团解析完成！"}));
  }
}

TEST_F(ListExpansionTest, VideosAreFetchedFourAtATimeAndShownInPageOrder) {
  std::vector<Listed> listed;
  std::vector<std::string> ids;
  for (int i = 1; i <= 10; ++i) {
    ids.push_back("q" + std::to_string(i));
    listed.push_back({ids.back(), ""});
    if (i != 6) addVideos({ids.back()});  // the sixth cannot be resolved
  }
  const std::string address = site.addPlaylist("parallel", listed);
  // Every MV page waits 100 ms and q1 waits 400 ms, so q1 finishes last; statuses and rows must
  // still follow page order.
  site.setDelay("/video/", std::chrono::milliseconds(100));
  site.setDelay("/video/q1", std::chrono::milliseconds(400));  // the first comes in last
  site.clearRequests();

  expandPlaylist(context, address);

  std::vector<std::string> statuses{"正在解析悦单页面信息..."};
  std::vector<ResultRow> rows;
  for (int i = 1; i <= 10; ++i) {
    statuses.push_back("正在解析第" + std::to_string(i) + "页/共10页");
    statuses.push_back(i == 6 ? kMissing : kDone);
    if (i != 6) rows.push_back(expectedRow("高清", "MV " + ids[i - 1], ids[i - 1], "hd"));
  }
  statuses.push_back("悦单解析完成！");
  EXPECT_EQ(controls.statusHistory(), texts(statuses));
  EXPECT_EQ(resultRows(Control::超级列表框2), rows);
  // Each video: its page, then its answer (none for the one whose page has no title).
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    std::vector<std::string> asked;
    for (const auto& request : site.requests()) {
      // A page request matches the target exactly, while an answer is matched by its "videoId="
      // suffix.
      if (request.target == "/video/" + id) asked.push_back("page");
      if (request.target.ends_with("videoId=" + id)) asked.push_back("answer");
    }
    EXPECT_EQ(asked, (id == "q6" ? std::vector<std::string>{"page"}
                                 : std::vector<std::string>{"page", "answer"}));
  }
  // At least two fetches must overlap, which shows they run in parallel, and never more than four
  // at once.
  EXPECT_GE(site.mostRequestsAtOnce(), 2);
  EXPECT_LE(site.mostRequestsAtOnce(), 4);
}

// Every form of an artist's address fetches the page it names (without a share
// link's tail) and the listing pages beside it, against a site that serves the
// artist page only as its own links give it ("…/<artist>/index") and against one
// that serves the folder's address too.
TEST_F(ListExpansionTest, EveryFormOfAnArtistsAddressResolvesTheSamePages) {
  addVideos({"fa1", "fa2"});
  struct Case {
    const char* tail;                // after "/fanclub/mv-all/<artist>"
    std::vector<std::string> pages;  // the artist pages asked for, in order
  };
  const Case cases[] = {
      {"/index", {"index"}}, {"/index?from=share", {"index"}}, {"/index#top", {"index"}},
      {"/", {"", "index"}},  {"/?from=share", {"", "index"}},  {"/#top", {"", "index"}},
      {"", {"", "index"}},   {"?from=share", {"", "index"}},
  };
  for (const bool folderServed : {false, true}) {
    site.serveArtistFolders(folderServed);
    const std::string artist = folderServed ? "both" : "indexonly";
    site.addFanClub(artist, {{{"fa1", ""}}, {{"fa2", ""}}});
    const std::string base = "/fanclub/mv-all/" + artist + "/";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(folderServed ? "folder served: " : "index only: ") + c.tail);
      site.clearRequests();
      // Emptying the list lets each case expect exactly its own two rows.
      results.clear(Control::超级列表框2);
      expandFanClub(context, site.address("/fanclub/mv-all/" + artist + c.tail));
      std::vector<std::string> expectedPages;
      for (const std::string& page : c.pages) {
        expectedPages.push_back(base + page);
        // When the folder answers, only the first page in the case's list is asked for.
        if (folderServed) break;  // the folder answered: no second try
      }
      std::vector<std::string> pagesAsked;
      for (const auto& request : site.requests()) {
        // The artist's own pages are those under `base` that are not listing pages.
        if (request.target.starts_with(base) && request.target.find("/toNew/") == std::string::npos)
          pagesAsked.push_back(request.target);
      }
      EXPECT_EQ(pagesAsked, expectedPages);
      EXPECT_EQ(listingPagesAsked(),
                (std::vector<std::string>{base + "toNew/1", base + "toNew/2"}));
      EXPECT_EQ(controls.status(), cp("饭团解析完成！"));
      EXPECT_EQ(controls.itemCount(Control::超级列表框2), 2);
    }
  }
}

TEST_F(ListExpansionTest, ListingPageTakesTheLastLinkOfThreeToEightCharactersPerLine) {
  struct Case {
    const char* name;
    std::string lines;
    std::vector<std::string> ids;  // none: the page fails
  };
  // An id must be 3 to 8 characters long. When a line's last link fails that rule, an earlier
  // valid link on the same line is taken; when no link qualifies, the page fails.
  const Case cases[] = {
      {"ids of 3 and 8 characters",
       "<a title=\"t\" href=\"/video/abc\"><img/></a>\n<a title=\"t\" "
       "href=\"/video/abcd5678\"><img/>\n",
       {"abc", "abcd5678"}},
      {"an id of 9 characters is not taken",
       "<a title=\"t\" href=\"/video/123456789\"><img/>\n",
       {}},
      {"an id of 2 characters is not taken", "<a title=\"t\" href=\"/video/ab\"><img/>\n", {}},
      {"two links on one line: the last",
       "<a title=\"t\" href=\"/video/aaa\"><b/><a title=\"u\" href=\"/video/bbb\"><i/>\n",
       {"bbb"}},
      {"two links on one line, the last too long",
       "<a title=\"t\" href=\"/video/aaa\"><b/><a title=\"u\" href=\"/video/123456789\"><i/>\n",
       {"aaa"}},
      {"letters in any case", "<A TITLE=\"t\" HREF=\"/VIDEO/ccc\"><img/>\n", {"ccc"}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/fanclub/mv-all/links" + std::to_string(++number) + "/toNew/1";
    site.setPage(path, "<html>\n" + c.lines + "</html>\n");
    site.clearRequests();
    FakeControls fresh;
    // With a bare context, only the one listing page is expanded, and a page with no usable link
    // shows kFailed alone.
    expandFanClubPage(ResolutionContext{fresh}, site.address(path));
    EXPECT_EQ(resolvedIds(), c.ids);
    if (c.ids.empty()) {
      EXPECT_EQ(fresh.statusHistory(), texts({kFailed}));
    }
  }
}

}  // namespace
}  // namespace mvgrab::resolver
