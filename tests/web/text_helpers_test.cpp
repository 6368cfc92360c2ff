#include "web/text_helpers.h"

#include <gtest/gtest.h>

#include "text/encoding.h"

namespace mvgrab::web {
namespace {

TEST(TextBetween, Cases) {
  const Text quote = text::cp936("#引号");
  struct Case {
    const char* name;
    Text text, left, right;
    int start;
    bool caseSensitive;
    Text expected;
  } cases[] = {
      {"tags", "a<b>c</b>d", "<b>", "</b>", 0, false, "c"},
      {"status line", "HTTP/1.1 301 Moved", "HTTP/1.1 ", " Moved", 0, false, "301"},
      {"case ignored by default", "User-agent: X\r\n", "User-Agent:", "\r\n", 0, false, " X"},
      {"case sensitive", "User-agent: X\r\n", "User-Agent:", "\r\n", 0, true, ""},
      {"from a start", "[a][b]", "[", "]", 2, false, "b"},
      {"start below 1 searches from the beginning", "[a][b]", "[", "]", -3, false, "a"},
      {"start past the end", "[a][b]", "[", "]", 7, false, ""},
      {"adjacent markers", "ab", "a", "b", 0, false, ""},
      {"empty left marker", "abc;def", "", ";", 0, false, "abc"},
      {"empty right marker", "abc", "a", "", 0, false, ""},
      {"left marker missing", "abc;", "x", ";", 0, false, ""},
      {"right marker missing", "abc", "a", ";", 0, false, ""},
      {"right marker only before the left", ";abc", "a", ";", 0, false, ""},
      {"quote marker in both", "<a href=\"v\">", "href=" + quote, quote, 0, false, "v"},
      {"Chinese markers", text::cp936("标题：你好。"), text::cp936("："), text::cp936("。"), 0,
       false, text::cp936("你好")},
      // 0x81 0x41 is a character whose trail byte is 'A': the marker "A" is not found inside it.
      {"marker on a trail byte", "\x81\x41xAyB", "A", "B", 0, true, "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(textBetween(c.text, c.left, c.right, c.start, c.caseSensitive), c.expected);
  }
}

TEST(HeaderValue, Cases) {
  struct Case {
    Text line, expected;
  } cases[] = {
      {"Location:   /a  ", "/a"},
      {"Location: ftp://h:21/", "ftp://h:21/"},
      {"NoColonHere", ""},
      {"Empty:", ""},
      {"Tabs:\tv\t", "\tv\t"},
      {text::cp936("X:　值　"), text::cp936("值")},  // full-width spaces go too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(headerValue(c.line), c.expected);
  }
}

TEST(UrlHost, Cases) {
  struct Case {
    Text url;
    bool lastTwoLabels, keepPort;
    Text expected;
  } cases[] = {
      {"HTTP://A.B.C/x/y", false, false, "a.b.c"},
      {"a.b.c", false, false, "a.b.c"},
      {"https://a.b.c.d:8443/x", true, false, "c.d"},
      {"https://a.b.c.d:8443/x", false, true, "a.b.c.d:8443"},
      {"http://a.b.c:8080/", true, true, "b.c:8080"},
      {"http://a.b.c:8080/", false, false, "a.b.c"},
      {"h/p?u=http://other/x", false, false, "other"},
      {"x https://h/", false, false, "x https"},
      {"http://user:secret@h.example/", false, false, "user"},
      {"http://localhost/", true, false, "localhost"},
      {"", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(urlHost(c.url, c.lastTwoLabels, c.keepPort), c.expected);
  }
}

TEST(UrlPort, Cases) {
  struct Case {
    Text url;
    int expected;
  } cases[] = {
      {"http://h:8080/x", 8080}, {"HTTPS://h/x", 443},   {"https://h:8443", 8443}, {"h/x", 80},
      {"http://h:/x", 0},        {"http://h:port/x", 0}, {"httpsx.example/", 443},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(urlPort(c.url), c.expected);
  }
}

TEST(UrlPath, Cases) {
  struct Case {
    Text url, expected;
  } cases[] = {
      {"http://A.B.C/Dir/f?x=1#top", "/Dir/f?x=1#top"},
      {"http://a.b.c", "/"},
      {"http://a.b.c:8080/x", "/x"},
      {"https://a.b.c/", "/"},
      {"a.b.c/p/q", "/p/q"},
      {"http://127.0.0.1:9/insite/get?id=1", "/insite/get?id=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(urlPath(c.url), c.expected);
  }
}

}  // namespace
}  // namespace mvgrab::web
