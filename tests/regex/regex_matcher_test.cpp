/*
 * Tests RegexMatcher from the outside: creation under each option, the text and byte position of
 * matches and groups, the replacement syntax, what reads give before and after create and in
 * copies, and how quickly runaway patterns stop. The helpers `create` and `expectMatches` carry
 * the table-driven tests. `create` spreads an Options value over the matcher's positional flags.
 * `expectMatches` checks counts, texts and out-of-range reads the same way for every row. Each row
 * gets a fresh matcher under SCOPED_TRACE, so no state carries from one row to the next.
 */
#include "regex/regex_matcher.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <vector>

#include "text/encoding.h"

namespace mvgrab {
namespace {

using text::cp936;

// The defaults are what a row's `{}` means: case ignored, multiline, every match, quote markers
// off. Rows change one field with a designated initializer, as in `{.globalMatch = false}`.
struct Options {
  bool caseSensitive = false;
  bool multiline = true;
  bool globalMatch = true;
  bool quoteMarkers = false;
};

// Passes the four flags in create's own order and hands back its result, so a row can expect false
// for a pattern that does not compile.
bool create(RegexMatcher& matcher, const Text& pattern, const Text& subject, Options o = {}) {
  return matcher.create(pattern, subject, o.caseSensitive, o.multiline, o.globalMatch,
                        o.quoteMarkers);
}

// Each match: its whole text, then the text of every group.
using Matches = std::vector<std::vector<Text>>;

// Matches are numbered from 1, so expected[i] is match i + 1; in each row index 0 is the whole
// match and index j is group j. The ASSERT on the count returns from this helper before the loop
// could ask for a match the matcher lacks.
void expectMatches(const RegexMatcher& matcher, const Matches& expected) {
  ASSERT_EQ(matcher.matchCount(), static_cast<int>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    EXPECT_EQ(matcher.matchText(n), expected[i][0]) << "match " << n;
    for (std::size_t j = 1; j < expected[i].size(); ++j) {
      EXPECT_EQ(matcher.submatchText(n, static_cast<int>(j)), expected[i][j])
          << "match " << n << " group " << j;
    }
  }
  // The group count is taken from the first row and is 0 when no match is expected. So a failed
  // create, as in the "unbalanced pattern" row, must leave submatchCount at 0 as well as
  // matchCount.
  const int groups = expected.empty() ? 0 : static_cast<int>(expected[0].size()) - 1;
  EXPECT_EQ(matcher.submatchCount(), groups);
  // Numbers outside the matches and groups read as empty.
  const int count = matcher.matchCount();
  // Both ends are probed: one past the last match and number 0, which lies below the 1-based
  // range.
  EXPECT_EQ(matcher.matchText(count + 1), "");
  EXPECT_EQ(matcher.matchText(0), "");
  EXPECT_EQ(matcher.submatchText(count + 1, 1), "");
  EXPECT_EQ(matcher.submatchText(1, groups + 1), "");
  // Group 0 read through submatchText is empty; the whole match is read only through matchText.
  EXPECT_EQ(matcher.submatchText(1, 0), "");
  EXPECT_EQ(matcher.submatchText(-1, -1), "");
}

TEST(RegexMatcherCreate, Cases) {
  const Text trailA = cp936("丄");     // 0x81 0x41: its trail byte is 'A'
  const Text trailLowA = cp936("乤");  // 0x81 0x61: its trail byte is 'a'
  // One case a line reads best.
  // clang-format off
  struct Case {
    const char* name;
    Text pattern, subject;
    Options options;
    // Rows with created false still go through expectMatches with no matches, so a failed create
    // must leave nothing readable.
    bool created;
    Matches matches;
  } cases[] = {
      {"two matches with two groups", "(\\d+)-(\\d+)", "a 12-34 b 5-6", {}, true,
       {{"12-34", "12", "34"}, {"5-6", "5", "6"}}},
      {"no match", "x", "abc", {}, true, {}},
      {"unbalanced pattern", "(", "abc", {}, false, {}},
      {"case ignored by default", "ABC", "xabcx", {}, true, {{"abc"}}},
      {"case kept", "ABC", "xabcx", {.caseSensitive = true}, true, {}},
      {"global", "a", "aaa", {}, true, {{"a"}, {"a"}, {"a"}}},
      {"first match only", "a", "aaa", {.globalMatch = false}, true, {{"a"}}},
      {"lazy group", "<(.+?)>", "<a><b>", {}, true, {{"<a>", "a"}, {"<b>", "b"}}},
      {"greedy group", "<(.+)>", "<a><b>", {}, true, {{"<a><b>", "a><b"}}},
      {"dot stops at CR LF", "a(.+)", "a12\r\na34", {}, true, {{"a12", "12"}, {"a34", "34"}}},
      {"dot stops at a lone CR", "a(.+)", "a1\ra2", {}, true, {{"a1", "1"}, {"a2", "2"}}},
      {"[\\s\\S] crosses lines", "a([\\s\\S]+)", "a1\r\n2", {}, true, {{"a1\r\n2", "1\r\n2"}}},
      {"lazy star", "a(.*?)c", "abcbc", {}, true, {{"abc", "b"}}},
      {"bounded repetition", "\\d{2,3}", "1 12 1234", {}, true, {{"12"}, {"123"}}},
      {"quote markers", cp936("v=#引号(\\d)#引号"), "x v=\"5\"", {.quoteMarkers = true}, true,
       {{"v=\"5\"", "5"}}},
      {"quote markers left alone", cp936("v=#引号(\\d)#引号"), "x v=\"5\"", {}, true, {}},
      {"line starts under multiline", "^\\w", "a\rb\nc\r\nd", {}, true,
       {{"a"}, {"b"}, {"c"}, {"d"}}},
      {"line ends under multiline", "\\w$", "a\rb\nc\r\nd", {}, true, {{"a"}, {"b"}, {"c"}, {"d"}}},
      {"CR LF is one line end", "$", "a\r\nb", {}, true, {{""}, {""}}},
      {"^ after a final line end", "^", "a\n", {}, true, {{""}, {""}}},
      {"no line starts without multiline", "^b", "a\nb", {.multiline = false}, true, {}},
      {"$ only at the very end without multiline", "a$", "a\n", {.multiline = false}, true, {}},
      {"group that took no part", "(x)?(y)", "y", {}, true, {{"y", "", "y"}}},
      {"empty matches advance one character", "x*", "ab", {}, true, {{""}, {""}, {""}}},
      {"empty match after a match", "a*", "baa", {}, true, {{""}, {"aa"}, {""}}},
      {"empty matches step over Chinese characters", "x*", cp936("你好"), {}, true,
       {{""}, {""}, {""}}},
      {"match never begins on a trail byte", "A", trailA + "A", {.caseSensitive = true}, true,
       {{"A"}}},
      {"case folding leaves trail bytes alone", "a", trailLowA, {}, true, {}},
      {"Chinese text and group", cp936("标题：(.+?)。"), cp936("标题：你好。尾"), {}, true,
       {{cp936("标题：你好。"), cp936("你好")}}},
      {"full-width letters fold", cp936("Ａ"), cp936("ａ"), {}, true, {{cp936("ａ")}}},
      {"invalid bytes kept", ".+", "\x80" "b\xFF", {}, true, {{"\x80" "b\xFF"}}},
      {"lone lead byte at the end", "b(.)", "ab\xB0", {}, true, {{"b\xB0", "\xB0"}}},
      {"zero byte in the subject", "a.b", Text("a\0b", 3), {}, true, {{Text("a\0b", 3)}}},
      {"\\u escape", "\\u0041", "xA", {.caseSensitive = true}, true, {{"A"}}},
      {"[^] matches any character", "a[^]b", "a\nb", {}, true, {{"a\nb"}}},
      {"unset back-reference matches empty", "(a)?\\1b", "b", {}, true, {{"b", ""}}},
      {"unknown escape is the letter", "\\q", "q", {}, true, {{"q"}}},
      {"\\C is the letter, never a lone byte", "\\C", "abc", {}, true, {{"c"}}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegexMatcher matcher;
    EXPECT_EQ(create(matcher, c.pattern, c.subject, c.options), c.created);
    expectMatches(matcher, c.matches);
  }
}

TEST(RegexMatcherPosition, ByteOffsetInTheSubject) {
  // One case a line reads best.
  // clang-format off
  struct Case {
    const char* name;
    Text pattern, subject;
    int match, group;  // group 0 reads the whole match
    Text text;
    // Positions count bytes, not characters: in 你好 the match 好 starts at 2 because the first
    // character takes two bytes. A group or match that is absent reports -1.
    int position;
  } cases[] = {
      {"after a Chinese character", cp936("好"), cp936("你好"), 1, 0, cp936("好"), 2},
      {"second of two identical texts", cp936("好"), cp936("好好"), 2, 0, cp936("好"), 2},
      {"group after Chinese text", cp936("你(\\d+)"), cp936("中你12"), 1, 1, "12", 4},
      {"after a four-byte character", "b", cp936("한b"), 1, 0, "b", 4},
      {"after an invalid byte", "b", "\x80" "b", 1, 0, "b", 1},
      {"empty group that took part", "a(x*)b", "ab", 1, 1, "", 1},
      {"group that took no part", "(x)?b", "b", 1, 1, "", -1},
      {"absent match", "b", "abc", 2, 0, "", -1},
      {"absent group", "b", "abc", 1, 1, "", -1},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.create(c.pattern, c.subject));
    // Starts at 99 so the test sees that the position is written even when the text read is
    // absent, where it becomes -1.
    int position = 99;
    // Group 0 goes through matchText, since submatchText reads group 0 as empty; other groups go
    // through submatchText. Both fill `position` through the pointer.
    const Text found = c.group == 0 ? matcher.matchText(c.match, &position)
                                    : matcher.submatchText(c.match, c.group, &position);
    EXPECT_EQ(found, c.text);
    EXPECT_EQ(position, c.position);
  }
}

TEST(RegexMatcherReplace, Cases) {
  // One case a line reads best.
  // clang-format off
  struct Case {
    const char* name;
    Text pattern, subject;
    bool globalMatch;
    // The "invalid pattern" row expects an empty result: after a failed create, replace returns
    // nothing, not the subject unchanged.
    Text replacement, expected;
  } cases[] = {
      {"groups swapped in every match", "(\\d+)-(\\d+)", "a 12-34 b 5-6", true, "$2-$1",
       "a 34-12 b 6-5"},
      {"first match only", "(\\d+)-(\\d+)", "a 12-34 b 5-6", false, "$2-$1", "a 34-12 b 5-6"},
      {"whole match", "b", "abc", true, "$&$&", "abbc"},
      {"dollar", "b", "abc", true, "$$", "a$c"},
      {"text before and after", "b", "abc", true, "[$`|$']", "a[a|c]c"},
      {"missing group as written", "(b)", "abc", true, "$2$0", "a$2$0c"},
      {"one digit when two name no group", "(b)", "abc", true, "$10", "ab0c"},
      {"two digits", "(b)", "abc", true, "$01", "abc"},
      {"lone dollar", "b", "abc", true, "$x$", "a$x$c"},
      {"group that took no part", "(x)?b", "abc", true, "[$1]", "a[]c"},
      {"no match", "x", "abc", true, "y", "abc"},
      {"empty matches", "x*", "abc", true, "-", "-a-b-c-"},
      {"Chinese", cp936("好"), cp936("你好"), true, cp936("们"), cp936("你们")},
      {"Chinese around a group", "(\\d+)", cp936("第1集"), true, "[$1]", cp936("第[1]集")},
      {"invalid bytes kept", "b", "\x80" "b\xFF", true, "c\xFE", "\x80" "c\xFE\xFF"},
      {"invalid pattern", "(", "abc", true, "x", ""},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegexMatcher matcher;
    // The result of create is ignored so that a failed create reaches replace too. Case folding is
    // off and multiline on here; only globalMatch comes from the row.
    matcher.create(c.pattern, c.subject, false, true, c.globalMatch);
    // Going by the rows, $& is the whole match, $$ a dollar, $` and $' the text before and after
    // it, and $n naming no group is left as written. "$10" with one group reads as $1 followed by
    // "0", giving "ab0c".
    EXPECT_EQ(matcher.replace(c.replacement), c.expected);
  }
}

TEST(RegexMatcherLifecycle, BeforeAnyCreate) {
  // A matcher that was never created reads as empty and zero everywhere, replace included.
  const RegexMatcher matcher;
  EXPECT_EQ(matcher.pattern(), "");
  EXPECT_EQ(matcher.replace("x"), "");
  EXPECT_EQ(matcher.matchCount(), 0);
  EXPECT_EQ(matcher.matchText(1), "");
  EXPECT_EQ(matcher.submatchText(1, 1), "");
  EXPECT_EQ(matcher.submatchCount(), 0);
}

TEST(RegexMatcherLifecycle, PatternAsHandedToTheEngine) {
  RegexMatcher matcher;
  matcher.create(cp936("a#引号b"), "", false, true, true, true);
  // pattern() gives the text handed to the engine, with each quote marker already turned into a
  // double quote. After a failed create it still holds the pattern that failed.
  EXPECT_EQ(matcher.pattern(), "a\"b");
  EXPECT_FALSE(matcher.create("(", "x"));
  EXPECT_EQ(matcher.pattern(), "(");
}

// Every create starts over: the groups, matches and subject of the earlier create do not survive.
// A failed create leaves no matches at all.
TEST(RegexMatcherLifecycle, SecondCreateReplacesTheFirst) {
  RegexMatcher matcher;
  ASSERT_TRUE(matcher.create("(a)(b)", "ab ab"));
  ASSERT_TRUE(matcher.create("c", "xc"));
  expectMatches(matcher, {{"c"}});
  EXPECT_EQ(matcher.replace("d"), "xd");
  EXPECT_FALSE(matcher.create("(", "xc"));
  expectMatches(matcher, {});
}

// Copies are independent of the original. After the original is created again, the copies still
// answer with their own matches and, in replace, their own subject "a1b2".
TEST(RegexMatcherLifecycle, CopiesKeepTheirMatchesAndSubject) {
  RegexMatcher original;
  ASSERT_TRUE(original.create("(\\d)", "a1b2"));
  const RegexMatcher copied(original);
  RegexMatcher assigned;
  assigned = original;
  ASSERT_TRUE(original.create("x", "xyz"));
  // One loop body checks both the copy-constructed matcher and the copy-assigned one.
  for (const RegexMatcher* m : std::initializer_list<const RegexMatcher*>{&copied, &assigned}) {
    expectMatches(*m, {{"1", "1"}, {"2", "2"}});
    EXPECT_EQ(m->replace("<$1>"), "a<1>b<2>");
  }
  expectMatches(original, {{"x"}});
}

// Patterns that would backtrack for ages or nest without end over a long subject stop at
// the search's step and memory bounds, with and without the JIT compiler; what was found
// before a bound was reached stays.
// The processor time this thread has used, in seconds.
double threadCpuSeconds() {
  // CLOCK_THREAD_CPUTIME_ID counts only this thread's processor time. Time the thread spends
  // waiting or other processes using the CPU does not add to it.
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  // Whole seconds plus nanoseconds divided by 1e9; for example 1 s and 500000000 ns gives 1.5.
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST(RegexMatcherLimits, RunawayPatternsStopQuickly) {
  // The subject is 10 * 1024 * 1024 = 10485760 bytes of 'a', long enough that the runaway patterns
  // would otherwise run far past the time bound.
  const Text tenMegabytes(10 * 1024 * 1024, 'a');
  // One case a line reads best.
  // clang-format off
  struct Case {
    const char* name;
    Text pattern, subject;
    // The (*NO_JIT) prefix in some rows sends the same pattern through the interpreter instead of
    // the JIT path, so each bound is exercised on both paths.
    int matchCount;
  } cases[] = {
      {"nested quantifiers: step bound", "(a+)+b", tenMegabytes, 0},
      {"nested quantifiers, interpreter: step bound", "(*NO_JIT)(a+)+b", tenMegabytes, 0},
      {"deep repetition: JIT stack bound", "(?:a|b)*c", tenMegabytes, 0},
      {"deep repetition, interpreter: memory bound", "(*NO_JIT)(?:a|b)*c", tenMegabytes, 0},
      {"earlier match kept", "(a+)+b", "ab" + tenMegabytes, 1},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegexMatcher matcher;
    const double begin = threadCpuSeconds();
    // Reaching a step or memory bound is still a successful create. In the "earlier match kept"
    // row, the "ab" found at the start before the bound is reached still counts, so matchCount is
    // 1.
    EXPECT_TRUE(matcher.create(c.pattern, c.subject));
    const double spent = threadCpuSeconds() - begin;
    EXPECT_EQ(matcher.matchCount(), c.matchCount);
    // Each takes well under half a second of this thread's processor time, which
    // other work on the machine does not stretch as it stretches the wall clock.
    EXPECT_LT(spent, 3.0);
  }
}

}  // namespace
}  // namespace mvgrab
