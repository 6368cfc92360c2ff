#include "web/cookies.h"

#include <gtest/gtest.h>

#include "text/encoding.h"

namespace mvgrab::web {
namespace {

TEST(MergeCookies, Cases) {
  struct Case {
    const char* name;
    Text cookies, newCookies;
    Text cookiesAfter, newCookiesAfter;
  } cases[] = {
      {"new value replaces old", "a=1; b=2", "b=3; c=4", "b=3; c=4; a=1", "b=3;c=4"},
      {"nothing kept yet", "", "a=1", "a=1", "a=1"},
      {"nothing new", "a=1", "", "a=1", ""},
      {"both empty", "", "", "", ""},
      {"deleted drops the old value", "a=1; b=2", "a=deleted", "b=2", "a=deleted"},
      {"deleted drops every old value", "k=v; k=w", "k=deleted", "", "k=deleted"},
      {"deleting an unknown cookie", "a=1", "b=deleted", "a=1", "b=deleted"},
      {"spaces around names", "a = 1 ; b=2", "c=3", "c=3; a=1; b=2", "c=3"},
      {"spaces inside values", "x=hello world", "y=1", "y=1; x=helloworld", "y=1"},
      {"full-width spaces", text::cp936("x=你　好"), "y= 1", text::cp936("y=1; x=你好"), "y=1"},
      {"first old piece of a name wins", "a=1; a=2", "", "a=1", ""},
      {"new pieces sharing a name stay", "a=1", "c=3; c=4", "c=3; c=4; a=1", "c=3;c=4"},
      {"identical pieces collapse", "a=1; b=2", "c=3; c=3", "c=3; a=1; b=2", "c=3;c=3"},
      {"names are case-sensitive", "a=1; b=2", "A=9", "A=9; a=1; b=2", "A=9"},
      {"piece without = names itself", "x; y=2", "x=1", "x=1; y=2", "x=1"},
      {"deleted needs the =", "deleted; a=1", "", "deleted; a=1", ""},
      {"one empty piece survives", "a=1;;b=2", "", "a=1; ; b=2", ""},
      {"leading empty piece", ";a=1", "", "; a=1", ""},
      {"trailing separator", "a=1;", "", "a=1", ""},
      {"value holding =", "t=a=b", "t=c=d", "t=c=d", "t=c=d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Text cookies = c.cookies;
    Text newCookies = c.newCookies;
    const Text result = mergeCookies(cookies, newCookies);
    EXPECT_EQ(cookies, c.cookiesAfter);
    EXPECT_EQ(newCookies, c.newCookiesAfter);
    EXPECT_EQ(result, c.cookiesAfter);
  }
}

}  // namespace
}  // namespace mvgrab::web
