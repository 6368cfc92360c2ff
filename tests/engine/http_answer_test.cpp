/*
 * Tests the parsing of HTTP answer heads and the helpers that check source addresses and build
 * target paths. Each HttpAnswer case feeds a status line and then header lines through takeLine,
 * and reads the parsed fields it expects back. Table-driven cases run in loops, with SCOPED_TRACE
 * naming the failing input. Lines are expected to parse with or without a trailing CRLF, and with
 * header names in any case.
 */
#include "engine/http_answer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/source_address.h"

namespace mvgrab::engine {
namespace {

// A reversed range, a unit other than bytes, a non-number or a negative start is expected to leave
// hasContentRange false. In those cases all three fields stay at -1.
TEST(HttpAnswerTest, ReadsContentRange) {
  const struct {
    const char* line;
    bool has;
    std::int64_t from, to, total;
  } cases[] = {
      {"Content-Range: bytes 0-99/100\r\n", true, 0, 99, 100},
      {"content-range:bytes 5000000000-5000000099/6000000000", true, 5000000000, 5000000099,
       6000000000},
      {"Content-Range: bytes 0-99/*", true, 0, 99, -1},
      {"Content-Range: bytes */100", true, -1, -1, 100},
      {"Content-Range: bytes 9-1/100", false, -1, -1, -1},
      {"Content-Range: items 0-1/2", false, -1, -1, -1},
      {"Content-Range: bytes 0-x/100", false, -1, -1, -1},
      {"Content-Range: bytes -1-5/100", false, -1, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    HttpAnswer answer;
    // Each case starts with its own status line, because a later status line begins a new answer,
    // as the next test shows.
    answer.takeLine("HTTP/1.1 206 Partial Content\r\n");
    answer.takeLine(c.line);
    EXPECT_EQ(answer.status, 206);
    EXPECT_EQ(answer.hasContentRange, c.has);
    EXPECT_EQ(answer.rangeFrom, c.from);
    EXPECT_EQ(answer.rangeTo, c.to);
    EXPECT_EQ(answer.rangeTotal, c.total);
  }
}

TEST(HttpAnswerTest, AStatusLineStartsANewAnswer) {
  HttpAnswer answer;
  answer.takeLine("HTTP/1.1 302 Found\r\n");
  answer.takeLine("Content-Length: 5\r\n");
  answer.takeLine("ETag: \"old\"\r\n");
  // This second status line is expected to drop the earlier Content-Length and ETag. The length
  // then reads 12 and the validator is empty.
  answer.takeLine("HTTP/1.1 200 OK\r\n");
  answer.takeLine("Content-Length: 12\r\n");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.contentLength, 12);
  EXPECT_EQ(answer.validator(), "");
}

TEST(HttpAnswerTest, PrefersAStrongETagAsValidator) {
  const struct {
    const char* etag;
    const char* lastModified;
    const char* validator;
  } cases[] = {{"\"abc\"", "Tue, 14 Nov 2023 22:13:20 GMT", "\"abc\""},
               {"W/\"abc\"", "Tue, 14 Nov 2023 22:13:20 GMT", "Tue, 14 Nov 2023 22:13:20 GMT"},
               {"W/\"abc\"", nullptr, ""},
               {nullptr, "Tue, 14 Nov 2023 22:13:20 GMT", "Tue, 14 Nov 2023 22:13:20 GMT"}};
  // A null entry leaves its header out. A weak "W/" ETag therefore never becomes the validator:
  // Last-Modified is used instead, or nothing at all.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.validator);
    HttpAnswer answer;
    answer.takeLine("HTTP/1.1 200 OK");
    if (c.etag) answer.takeLine(std::string("ETag: ") + c.etag);
    if (c.lastModified) answer.takeLine(std::string("Last-Modified: ") + c.lastModified);
    EXPECT_EQ(answer.validator(), c.validator);
  }
}

// The media type is expected in lower case with any ";" parameters cut, so "Text/HTML;
// charset=UTF-8" reads "text/html". A header with another name leaves the type empty.
TEST(HttpAnswerTest, ReadsTheMediaTypeAndTellsTextFromFiles) {
  const struct {
    const char* line;
    const char* type;
    bool text;
  } cases[] = {{"Content-Type: video/x-flv", "video/x-flv", false},
               {"content-type: Text/HTML; charset=UTF-8\r\n", "text/html", true},
               {"Content-Type:text/plain", "text/plain", true},
               {"Content-Type: application/octet-stream", "application/octet-stream", false},
               {"X-Other: text/html", "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    HttpAnswer answer;
    answer.takeLine("HTTP/1.1 200 OK");
    answer.takeLine(c.line);
    EXPECT_EQ(answer.contentType, c.type);
    EXPECT_EQ(isTextType(answer.contentType), c.text);
  }
}

// The coding is expected in lower case, but a list such as "gzip, br" is kept whole. A prefixed
// header name does not match.
TEST(HttpAnswerTest, ReadsTheContentCodingInLowerCase) {
  const struct {
    const char* line;
    const char* coding;
  } cases[] = {{"Content-Encoding: gzip", "gzip"},
               {"content-encoding: GZIP\r\n", "gzip"},
               {"Content-Encoding: identity", "identity"},
               {"Content-Encoding: gzip, br", "gzip, br"},
               {"X-Content-Encoding: gzip", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    HttpAnswer answer;
    answer.takeLine("HTTP/1.1 200 OK");
    answer.takeLine(c.line);
    EXPECT_EQ(answer.contentEncoding, c.coding);
  }
}

TEST(SourceAddressTest, AcceptsOnlyHttpAndHttpsWithAHost) {
  const struct {
    const char* address;
    bool fetchable;
  } cases[] = {{"http://127.0.0.1:8080/a.flv", true},
               {"HTTPS://example.org/a", true},
               {"http:///a.flv", false},
               {"ftp://example.org/a", false},
               {"file:///etc/passwd", false},
               {"example.org/a.flv", false},
               {"", false},
               {"http://", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(isFetchableAddress(c.address), c.fetchable);
  }
}

TEST(SourceAddressTest, BuildsPathsAndNames) {
  EXPECT_EQ(fullPathOf("/mv/a.flv"), "/mv/a.flv");
  // A relative path is expected to be joined to the current working directory.
  EXPECT_EQ(fullPathOf("mv/a.flv"), (std::filesystem::current_path() / "mv/a.flv").string());
  EXPECT_EQ(resolveTargetPath("/mv/a.flv", "http://h/x/y.flv"), "/mv/a.flv");
  // A folder target, shown by its trailing slash, takes the address's last path segment without
  // its query. With no segment, or with "..", the name falls back to "download".
  EXPECT_EQ(resolveTargetPath("/mv/", "http://h/x/y.flv?k=1"), "/mv/y.flv");
  EXPECT_EQ(resolveTargetPath("/mv/", "http://h"), "/mv/download");
  EXPECT_EQ(resolveTargetPath("/mv/", "http://h/x/.."), "/mv/download");
  // The referer is expected to be the address cut just after its last slash.
  EXPECT_EQ(defaultReferer("http://h/x/y.flv"), "http://h/x/");
  EXPECT_EQ(withoutLineBreaks("a\r\nb\n"), "ab");
  EXPECT_EQ(replaceFileName("/mv/a.flv", "a.flv.flv"), "/mv/a.flv.flv");
  // The number is expected before the extension. A dot in a folder name ("/m.v/a") or a leading
  // dot (".hidden") is not taken as an extension, so the number goes at the end.
  EXPECT_EQ(numberedCandidate("/mv/a.flv", 2), "/mv/a (2).flv");
  EXPECT_EQ(numberedCandidate("/m.v/a", 1), "/m.v/a (1)");
  EXPECT_EQ(numberedCandidate("/mv/.hidden", 1), "/mv/.hidden (1)");
  EXPECT_EQ(fileNameOf("/mv/a.flv"), "a.flv");
  EXPECT_EQ(partPathOf("/mv/a.flv"), "/mv/a.flv.part");
}

}  // namespace
}  // namespace mvgrab::engine
