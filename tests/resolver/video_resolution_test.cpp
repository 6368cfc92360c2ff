/*
 * Drives resolveVideo against the fake site and checks what lands in the two result lists and the
 * status bar. The tests cover which qualities become rows in mode 1, which single row the
 * preference picks in the other modes, how the title and the file addresses are cut out of the
 * page and the answer, and how failed requests are reported. A closing test calls singleModeRows
 * and batchModeRow directly, without controls. Within a test each case gives its video a fresh id,
 * so pages and answers set for one case do not serve another.
 */
#include "resolver/video_resolution.h"

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "resolver/scratch_file.h"
#include "resolver_fixture.h"

namespace mvgrab::resolver {
namespace {

using QualityKey = std::pair<const char*, const char*>;  // quality name, key

// Maps each quality key to a body that names it. For example, {"hc"} gives {hc: "file of hc"};
// addVideo then lists an answer entry for each key.
std::map<std::string, std::string> filesFor(const std::vector<std::string>& keys) {
  std::map<std::string, std::string> files;
  for (const std::string& key : keys) files[key] = "file of " + key;
  return files;
}

// Copies the string's bytes, zero bytes included, for comparison with scratch-file contents.
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

class VideoResolutionTest : public ResolverFixture {
 protected:
  // Builds the rows one resolution should add, in the order given, through the fixture's
  // expectedRow for each quality name and key.
  std::vector<ResultRow> expectedRows(const std::string& id, const std::string& title,
                                      const std::vector<QualityKey>& rows) {
    std::vector<ResultRow> expected;
    for (const auto& [quality, key] : rows)
      expected.push_back(expectedRow(quality, title, id, key));
    return expected;
  }
};

TEST_F(VideoResolutionTest, SingleModeListsEveryQualityAndTheFallbackOnlyWithoutSuperHigh) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::vector<QualityKey> rows;
  };
  // The flv file appears as a 普清 row only when there is no he file. With he present, as in "he and
  // flv", only the he row is listed.
  const Case cases[] = {
      {"hc only", {"hc"}, {{"普清", "hc"}}},
      {"hc and flv", {"hc", "flv"}, {{"普清", "hc"}, {"普清", "flv"}}},
      {"flv only", {"flv"}, {{"普清", "flv"}}},
      {"hd and flv", {"hd", "flv"}, {{"高清", "hd"}, {"普清", "flv"}}},
      {"he and flv", {"he", "flv"}, {{"超清", "he"}}},
      {"all four", {"hc", "hd", "he", "flv"}, {{"普清", "hc"}, {"高清", "hd"}, {"超清", "he"}}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ids run s1, s2 and so on, so each case reads only its own page and answer.
    const std::string id = "s" + std::to_string(++number);
    const std::string title = "Single " + id;
    site.addVideo(id, title, filesFor(c.keys));
    results.clear(Control::超级列表框1);
    resolveVideo(context, id, 1);
    EXPECT_EQ(resultRows(Control::超级列表框1), expectedRows(id, title, c.rows));
    EXPECT_TRUE(resultRows(Control::超级列表框2).empty());
    EXPECT_EQ(controls.status(), cp("当前页解析完成！"));
  }
}

TEST_F(VideoResolutionTest, BatchModeAddsOneRowChosenByThePreference) {
  // The preference columns: "超清", "高清", "普清" and a text that is none of them.
  const char* const preferences[] = {"超清", "高清", "普清", "最佳"};
  // Marks a preference column for which no row must be added.
  const QualityKey none{nullptr, nullptr};
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    QualityKey rows[4];
  };
  // How to read a case: with he and hc, 高清 gets no row while 普清 gets hc. A lone hd serves both 超清
  // and 高清. hc alone, or flv alone, serves every column, including the unknown text.
  const Case cases[] = {
      {"he and hd", {"he", "hd"}, {{"超清", "he"}, {"高清", "hd"}, none, none}},
      {"he, hd and hc", {"he", "hd", "hc"}, {{"超清", "he"}, {"高清", "hd"}, {"普清", "hc"}, none}},
      {"he only", {"he"}, {{"超清", "he"}, none, none, none}},
      {"he and hc", {"he", "hc"}, {{"超清", "he"}, none, {"普清", "hc"}, none}},
      {"hd only", {"hd"}, {{"高清", "hd"}, {"高清", "hd"}, none, none}},
      {"hd and hc", {"hd", "hc"}, {{"高清", "hd"}, {"高清", "hd"}, {"普清", "hc"}, none}},
      {"hc only", {"hc"}, {{"普清", "hc"}, {"普清", "hc"}, {"普清", "hc"}, {"普清", "hc"}}},
      {"hc and flv",
       {"hc", "flv"},
       {{"普清", "hc"}, {"普清", "hc"}, {"普清", "hc"}, {"普清", "hc"}}},
      {"flv only", {"flv"}, {{"普清", "flv"}, {"普清", "flv"}, {"普清", "flv"}, {"普清", "flv"}}},
  };
  int number = 0;
  for (const Case& c : cases) {
    const std::string id = "b" + std::to_string(++number);
    const std::string title = "Batch " + id;
    site.addVideo(id, title, filesFor(c.keys));
    for (int column = 0; column < 4; ++column) {
      SCOPED_TRACE(std::string(c.name) + ", preference " + preferences[column]);
      controls.setText(Control::组合框1, cp(preferences[column]));
      results.clear(Control::超级列表框2);
      // A row added before the call must stay first, which shows that batch mode appends to the
      // list instead of replacing it.
      results.append(Control::超级列表框2, {recordShowing("earlier row")});
      resolveVideo(context, id, 2);

      // The earlier row shows its text with two empty columns.
      std::vector<ResultRow> expected{{"earlier row", "", ""}};
      if (c.rows[column].first != nullptr) {
        expected.push_back(expectedRow(c.rows[column].first, title, id, c.rows[column].second));
      }
      EXPECT_EQ(resultRows(Control::超级列表框2), expected);
      EXPECT_TRUE(resultRows(Control::超级列表框1).empty());
      EXPECT_EQ(controls.status(), cp("当前页解析完成！"));
    }
  }
}

TEST_F(VideoResolutionTest, EveryModeButOneTakesTheBatchList) {
  site.addVideo("m1", "Mode", filesFor({"he", "hd", "hc"}));
  // With he, hd and hc, mode 1 lists all three in 超级列表框1. Modes 0, 2 and 3 each add a single row
  // to 超级列表框2.
  for (int mode : {0, 1, 2, 3}) {
    SCOPED_TRACE(mode);
    results.clear(Control::超级列表框1);
    results.clear(Control::超级列表框2);
    resolveVideo(context, "m1", mode);
    EXPECT_EQ(controls.itemCount(Control::超级列表框1), mode == 1 ? 3 : 0);
    EXPECT_EQ(controls.itemCount(Control::超级列表框2), mode == 1 ? 0 : 1);
  }
}

TEST_F(VideoResolutionTest, TitleIsTheMetaContentAfterTheFirstTitleQuote) {
  struct Case {
    const char* name;
    std::string page;
    FakeSite::Encoding encoding;
    std::string title;
  };
  // As these cases pin it, the text comes from the first line after the title line that holds both
  // content=" and "/>. The title is what lies between content=" and the last "/> on that line, for
  // example A"/><meta name="b" content="B. Names match in any letter case, and a GBK page yields
  // the same title as a UTF-8 one.
  const Case cases[] = {
      {"meta line", "<meta name=\"title\" content=\"Plain\"/>\n", FakeSite::Encoding::Utf8,
       "Plain"},
      {"content on a later line",
       "<meta name=\"title\"\n  property=\"og\"\n  content=\"Across\"/>\n",
       FakeSite::Encoding::Utf8, "Across"},
      {"several endings on one line",
       "<meta name=\"title\" content=\"A\"/><meta name=\"b\" content=\"B\"/>\n",
       FakeSite::Encoding::Utf8, "A\"/><meta name=\"b\" content=\"B"},
      {"a content line without an ending is passed over",
       "<meta name=\"title\" content=\"Open\n<meta content=\"Closed\"/>\n",
       FakeSite::Encoding::Utf8, "Closed"},
      {"letters in any case", "<META NAME=\"TITLE\" CONTENT=\"Upper\"/>\n",
       FakeSite::Encoding::Utf8, "Upper"},
      {"Chinese title, UTF-8 page", "<meta name=\"title\" content=\"月光 MV\"/>\n",
       FakeSite::Encoding::Utf8, "月光 MV"},
      {"Chinese title, GBK page", "<meta name=\"title\" content=\"月光 MV\"/>\n",
       FakeSite::Encoding::Gbk, "月光 MV"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "t" + std::to_string(++number);
    // The title given to addVideo is never used, because setVideoPage replaces the generated page.
    site.addVideo(id, "unused", filesFor({"hc"}));
    site.setVideoPage(id, "<html>\n<head>\n" + c.page + "</head>\n</html>\n", c.encoding);
    results.clear(Control::超级列表框1);
    resolveVideo(context, id, 1);
    EXPECT_EQ(resultRows(Control::超级列表框1),
              (std::vector<ResultRow>{expectedRow("普清", c.title, id, "hc")}));
  }
}

TEST_F(VideoResolutionTest, FileAddressRunsFromTheKeyToTheFirstAmpersandAfterIt) {
  struct Case {
    const char* name;
    std::string answer;
    std::vector<std::pair<const char*, std::string>> rows;  // quality, address; none: failure
  };
  const Case cases[] = {
      {"key followed by more letters",
       "{\"u\":\"http://hcdn.cdn/v.flv?k=1&t=2\"}",
       {{"普清", "http://hcdn.cdn/v.flv?k=1"}}},
      {"first occurrence wins", "//hd.one/a&//hd.two/b&", {{"高清", "http://hd.one/a"}}},
      {"a query keeps its first parameter",
       "//hd.x/v.flv?p=1&q=2&r=3",
       {{"高清", "http://hd.x/v.flv?p=1"}}},
      {"a zero byte cuts the address",
       std::string("//hc.x/ab\0cd&", 13),
       {{"普清", "http://hc.x/ab"}}},
      {"an address without an ampersand after it is missing",
       "//hc.x/a&//he.y/b",
       {{"普清", "http://hc.x/a"}}},
      {"the only address has no ampersand after it", "//he.y/b", {}},
      {"an ampersand before the address does not count", "&&//hd.z/c", {}},
      {"the key must follow the two slashes", "x/hd.z/c&", {}},
      {"empty answer", "", {}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "x" + std::to_string(++number);
    // The video has no files, so the answer comes only from setVideoInfo.
    site.addVideo(id, "Answer", {});
    site.setVideoInfo(id, c.answer);
    results.clear(Control::超级列表框1);
    resolveVideo(context, id, 1);

    std::vector<ResultRow> expected;
    for (const auto& [quality, address] : c.rows) {
      // Each row's title is the quality in brackets before the video title, for example
      // [普清]Answer.
      expected.push_back({cp(quality), cp("[" + std::string(quality) + "]Answer"), address});
    }
    EXPECT_EQ(resultRows(Control::超级列表框1), expected);
    EXPECT_EQ(controls.status(), cp(c.rows.empty() ? "解析失败 地址无效！" : "当前页解析完成！"));
    // The scratch file holds the answer exactly as received.
    EXPECT_EQ(readScratchFile(scratchFilePath()), bytesOf(c.answer));
  }
}

TEST_F(VideoResolutionTest, PageWithoutTitleFailsWithoutAskingForTheVideoInfo) {
  struct Case {
    const char* name;
    std::string id;
    std::string page;  // empty: the site has no such page
    const char* status;
    const char* why;  // the status bar's tool tip
  };
  // A page that answered without a title is an address without a video; a request
  // that failed is named.
  const Case cases[] = {
      {"no title pattern", "n1", "<html><meta name=\"title\" value=\"x\"/></html>",
       "解析失败 地址无效！", "页面中没有找到要找的内容"},
      {"title quote but no content", "n2", "<meta name=\"title\"/>\n", "解析失败 地址无效！",
       "页面中没有找到要找的内容"},
      {"no page at all", "n3", "", "解析失败：HTTP 404", "原因：HTTP 404"},
  };
  const Text scratchPath = scratchFilePath();
  // An earlier answer is written first, so the test can show that a failed page leaves the scratch
  // file untouched.
  ASSERT_TRUE(writeScratchFile(scratchPath, bytesOf("earlier answer")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The third case adds no video, so its page request gets the site's 404.
    if (!c.page.empty()) {
      site.addVideo(c.id, "unused", filesFor({"hc"}));
      site.setVideoPage(c.id, c.page);
    }
    resolveVideo(context, c.id, 1);
    EXPECT_EQ(controls.status(), cp(c.status));
    EXPECT_EQ(controls.statusToolTip(), cp(c.why));
    // No request under /insite/ means the video info was never asked for once the page failed.
    EXPECT_EQ(site.requestCount("/insite/"), 0);
    EXPECT_EQ(controls.itemCount(Control::超级列表框1), 0);
    EXPECT_EQ(readScratchFile(scratchPath), bytesOf("earlier answer"));
  }
}

TEST_F(VideoResolutionTest, HostilePagesAndAnswersEndAsFailures) {
  // Tight bounds of 64 KiB and 500 ms: 100 KiB of padding exceeds the size bound, and a page that
  // drips every 20 ms runs past the time limit.
  web::setTransferSettings(
      {.maxBodyBytes = 64 * 1024, .timeLimit = std::chrono::milliseconds(500)});
  const std::string titleLine = "<meta name=\"title\" content=\"Hostile\"/>\n";
  const std::string padding(100 * 1024, ' ');
  struct Case {
    const char* name;
    std::function<void(const std::string& id)> arrange;
    bool answerAsked;
    const char* why;  // the status bar's tool tip
  };
  const Case cases[] = {
      {"a page past the size bound",
       [&](const std::string& id) { site.setVideoPage(id, titleLine + padding); }, false,
       "原因：页面过大"},
      {"an answer past the size bound",
       [&](const std::string& id) { site.setVideoInfo(id, "//hd.x/v.flv&" + padding); }, true,
       "原因：页面过大"},
      {"a page without end", [&](const std::string& id) { site.setEndlessPage("/video/" + id); },
       false, "原因：页面过大"},
      {"a page that drips past the time limit",
       [&](const std::string& id) {
         site.setDrippingPage("/video/" + id, titleLine, std::chrono::milliseconds(20));
       },
       false, "原因：超时"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "h" + std::to_string(++number);
    site.addVideo(id, "Hostile", filesFor({"hd"}));
    c.arrange(id);
    // Counts are reset for each case, so requestCount sees only this resolution's requests.
    site.clearRequests();
    const auto start = std::chrono::steady_clock::now();
    resolveVideo(context, id, 1);
    // Each failure must arrive well inside three seconds, which shows the bounds cut the transfer
    // short instead of waiting it out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // The request that failed is named in the status as in the tool tip.
    EXPECT_EQ(controls.status(),
              cp("解析失败：" + std::string(c.why).substr(std::string("原因：").size())));
    EXPECT_EQ(controls.statusToolTip(), cp(c.why));
    EXPECT_EQ(controls.itemCount(Control::超级列表框1), 0);
    // Only the oversized-answer case reaches the /insite/ request; a page that fails stops the
    // resolution before it.
    EXPECT_EQ(site.requestCount("/insite/"), c.answerAsked ? 1 : 0);
  }
}

// The rules as plain functions, for a front end without a window: each row names
// the key whose address it carries, so the fallback file is told from standard.
TEST(QualityRowsTest, EachRowNamesTheKeyOfItsAddress) {
  const QualityUrls all{"http://hc", "http://hd", "http://he", "http://flv"};
  const QualityUrls standardAndFallback{"http://hc", "", "", "http://flv"};
  const QualityUrls fallbackOnly{"", "", "", "http://flv"};
  const auto keysOf = [](const std::vector<QualityRow>& rows) {
    std::vector<std::string> keys;
    for (const QualityRow& row : rows) keys.emplace_back(row.key);
    return keys;
  };
  EXPECT_EQ(keysOf(singleModeRows(all)), (std::vector<std::string>{"hc", "hd", "he"}));
  EXPECT_EQ(keysOf(singleModeRows(standardAndFallback)), (std::vector<std::string>{"hc", "flv"}));
  // This row has the same quality name as the hc row; only its key and url differ.
  EXPECT_EQ(singleModeRows(standardAndFallback)[1].quality, "普清");

  struct Case {
    QualityUrls urls;
    std::string preference;  // UTF-8
    std::string key;         // empty: no row
  };
  // An empty preference matches no quality, so no row is made. The flv fallback serves 高清, and a
  // lone hd serves 超清 but not 普清.
  const Case cases[] = {
      {all, "超清", "he"},
      {all, "高清", "hd"},
      {all, "普清", "hc"},
      {all, "", ""},
      {fallbackOnly, "高清", "flv"},
      {{"", "http://hd", "", ""}, "超清", "hd"},
      {{"", "http://hd", "", ""}, "普清", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preference + " wants " + c.key);
    // The preference is supplied as a callable that returns the cp-converted text.
    const auto row = batchModeRow(c.urls, [&] { return cp(c.preference); });
    EXPECT_EQ(row ? std::string(row->key) : std::string(), c.key);
    if (row) {
      EXPECT_EQ(row->url, "http://" + c.key);
    }
  }
}

}  // namespace
}  // namespace mvgrab::resolver
