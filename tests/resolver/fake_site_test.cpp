// The fake site's own promises that the resolver tests do not reach: the video
// files with Range support, and pages in GBK without a charset.
#include "support/fake_site.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <strings.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "text/encoding.h"

namespace mvgrab::testing {
namespace {

// One answer of the site as a plain client sees it.
struct Fetched {
  // Stays 0 unless curl reports a response code; `get` reads it even when the transfer failed, but
  // then drops the whole answer.
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  // Header names match without regard to case, and the first match wins. An absent header and an
  // empty value both give "", which lets a case expect "" for "no Content-Range".
  std::string headerValue(const std::string& name) const {
    for (const auto& [n, value] : headers) {
      if (strcasecmp(n.c_str(), name.c_str()) == 0) return value;
    }
    return {};
  }
};

// Returning the full byte count tells curl every byte was taken; any smaller return would make
// curl abort the transfer.
std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// Lines without a colon, such as the status line and the blank line after the headers, are
// skipped.
std::size_t keepHeader(char* data, std::size_t size, std::size_t count, void* fetched) {
  const std::string line(data, size * count);
  const std::size_t colon = line.find(':');
  if (colon != std::string::npos) {
    const std::size_t start = line.find_first_not_of(' ', colon + 1);
    // A bare "X:\r\n" gives start 2 and end 1, and "X:" alone gives start npos; both cases give an
    // empty value through the start > end check.
    const std::size_t end = line.find_last_not_of("\r\n");
    static_cast<Fetched*>(fetched)->headers.emplace_back(
        line.substr(0, colon), start > end ? "" : line.substr(start, end - start + 1));
  }
  return size * count;
}

// A GET of `path` on the site with an optional Range line; nothing when it failed.
std::optional<Fetched> get(const FakeSite& site, const std::string& path,
                           const std::string& range = "") {
  Fetched fetched;
  CURL* curl = curl_easy_init();
  const std::string url = site.address(path);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
  // A non-empty `range` must begin with "bytes=" because curl takes only the span: "bytes=5-9" is
  // passed as "5-9".
  if (!range.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, range.substr(6).c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fetched.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, keepHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &fetched);
  const bool done = curl_easy_perform(curl) == CURLE_OK;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &fetched.status);
  curl_easy_cleanup(curl);
  if (!done) return std::nullopt;
  return fetched;
}

TEST(FakeSiteTest, FilesAnswerRangesWithTheirBytes) {
  FakeSite site;
  const std::string content = "0123456789abcdefghij";
  site.addVideo("f1", "File", {{"hd", content}});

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
    const auto answer = get(site, FakeSite::filePath("f1", "hd"), c.range);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.body);
    EXPECT_EQ(answer->headerValue("Content-Range"), c.contentRange);
    EXPECT_FALSE(answer->headerValue("ETag").empty());
    // The first answer fixes the ETag, and the full answer and every partial one must then carry
    // that same value.
    if (etag.empty()) etag = answer->headerValue("ETag");
    EXPECT_EQ(answer->headerValue("ETag"), etag);
  }
  // The site records the Range line as it arrived, with curl's "bytes=" put back.
  EXPECT_EQ(site.requests().back().range, "bytes=-3");
}

TEST(FakeSiteTest, PagesComeInTheirEncoding) {
  FakeSite site;
  site.setPage("/u", "共3页", FakeSite::Encoding::Utf8);
  site.setPage("/g", "共3页", FakeSite::Encoding::Gbk);
  const auto utf8 = get(site, "/u");
  const auto gbk = get(site, "/g");
  ASSERT_TRUE(utf8 && gbk);
  EXPECT_EQ(utf8->body, "共3页");
  EXPECT_EQ(utf8->headerValue("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(gbk->body, text::cp936("共3页"));
  // The GBK page names no charset, and its body is the cp936 bytes of the text.
  EXPECT_EQ(gbk->headerValue("Content-Type"), "text/html");
}

}  // namespace
}  // namespace mvgrab::testing
