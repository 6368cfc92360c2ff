// The fake site's own promises that the resolver tests do not reach: the video
// files with Range support, and pages in GBK without a charset.
#include "support/fake_site.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "text/encoding.h"

namespace mvgrab::testing {
namespace {

TEST(FakeSiteTest, FilesAnswerRangesWithTheirBytes) {
  FakeSite site;
  const std::string content = "0123456789abcdefghij";
  site.addVideo("f1", "File", {{"hd", content}});
  httplib::Client client("127.0.0.1", site.port());
  client.set_connection_timeout(5);
  client.set_read_timeout(5);

  struct Case {
    const char* range;
    int status;
    std::string body;
    std::string contentRange;
  };
  const Case cases[] = {
      {"", 200, content, ""},
      {"bytes=5-9", 206, "56789", "bytes 5-9/20"},
      {"bytes=15-", 206, "fghij", "bytes 15-19/20"},
      {"bytes=-3", 206, "hij", "bytes 17-19/20"},
  };
  std::string etag;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    httplib::Headers headers;
    if (*c.range != '\0') headers.emplace("Range", c.range);
    const auto answer = client.Get(FakeSite::filePath("f1", "hd").c_str(), headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.body);
    EXPECT_EQ(answer->get_header_value("Content-Range"), c.contentRange);
    EXPECT_FALSE(answer->get_header_value("ETag").empty());
    if (etag.empty()) etag = answer->get_header_value("ETag");
    EXPECT_EQ(answer->get_header_value("ETag"), etag);
  }
  EXPECT_EQ(site.requests().back().range, "bytes=-3");
}

TEST(FakeSiteTest, PagesComeInTheirEncoding) {
  FakeSite site;
  site.setPage("/u", "共3页", FakeSite::Encoding::Utf8);
  site.setPage("/g", "共3页", FakeSite::Encoding::Gbk);
  httplib::Client client("127.0.0.1", site.port());
  const auto utf8 = client.Get("/u");
  const auto gbk = client.Get("/g");
  ASSERT_TRUE(utf8 && gbk);
  EXPECT_EQ(utf8->body, "共3页");
  EXPECT_EQ(utf8->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(gbk->body, text::cp936("共3页"));
  EXPECT_EQ(gbk->get_header_value("Content-Type"), "text/html");
}

}  // namespace
}  // namespace mvgrab::testing
