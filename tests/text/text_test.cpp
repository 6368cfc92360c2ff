/*
 * Tests the text helpers on double-byte text: find and findLast with 1-based positions,
 * left/right/mid cuts, split, trim, replace, lower, toInteger, byte search and the UTF-8
 * conversions. Many cases check that a trail byte equal to an ASCII letter never starts a match or
 * a split. BlockPast2GiB builds a block past 2 GiB cheaply, so that a byte position beyond the int
 * range can be checked.
 */
#include "text/text.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <span>

#include "text/encoding.h"

namespace mvgrab::text {
namespace {

// 0x81 0x41 is a double-byte character whose trail byte is the ASCII letter 'A':
// a search for "A" must never start there.
const Text kTrailA = "\x81\x41";

// Positions are 1-based and -1 means no match; "abcabc" for "bc" from 3 skips the match at 2 and
// finds 5.
TEST(TextFind, Cases) {
  struct Case {
    const char* name;
    Text text, search;
    int start;
    bool ignoreCase;
    int expected;
  } cases[] = {
      {"plain", "abcabc", "bc", 1, false, 2},
      {"from start", "abcabc", "bc", 3, false, 5},
      {"start below 1", "abc", "a", -5, false, 1},
      {"start past end", "abc", "a", 4, false, -1},
      {"missing", "abc", "x", 1, false, -1},
      {"case kept", "ABC", "b", 1, false, -1},
      {"case folded", "ABC", "b", 1, true, 2},
      {"empty search", "abc", "", 1, false, 1},
      {"empty search in empty text", "", "", 1, false, -1},
      {"empty search from a later start", "abc", "", 2, false, 1},
      {"trail byte is not a start", kTrailA + "A", "A", 1, false, 3},
      {"folding is ASCII only", cp936("中"), "\xF6\xD0", 1, true, -1},
      // 丄 is 0x81 0x41 and 乤 is 0x81 0x61: their second bytes are 'A' and 'a'.
      {"second bytes are never folded", cp936("丄"), cp936("乤"), 1, true, -1},
      {"letters around a double-byte character fold", "X" + cp936("丄") + "Y",
       "x" + cp936("丄") + "y", 1, true, 1},
      {"a search ending on a lead byte", cp936("丄"), "\x81", 1, true, 1},
      {"Chinese needle", cp936("你好中国"), cp936("中"), 1, false, 5},
      {"lone lead byte at end", "ab\xB0", "\xB0", 1, false, 3},
      {"needle longer than text", "ab", "abc", 1, false, -1},
  };
  // SCOPED_TRACE names the failing case in the message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find(c.text, c.search, c.start, c.ignoreCase), c.expected);
  }
}

TEST(TextFindLast, Cases) {
  // The last '/' sits at index 3, so the 1-based answer is 4.
  EXPECT_EQ(findLast("a/b/c", "/"), 4);
  EXPECT_EQ(findLast("abc", "/"), -1);
  EXPECT_EQ(findLast("xAxa", "a", true), 4);
  // Both 'A' bytes are trail bytes, so nothing matches.
  EXPECT_EQ(findLast(kTrailA + kTrailA, "A"), -1);
  EXPECT_EQ(findLast(cp936("丄乤"), cp936("丄"), true), 1);
}

// mid() counts its start from 1; a start of 0 or past the end, or a length of 0, gives empty text.
TEST(TextCut, LeftRightMid) {
  EXPECT_EQ(left("abcdef", 2), "ab");
  EXPECT_EQ(left("ab", 9), "ab");
  EXPECT_EQ(left("ab", 0), "");
  EXPECT_EQ(left("ab", -1), "");
  EXPECT_EQ(right("abcdef", 2), "ef");
  EXPECT_EQ(right("ab", 9), "ab");
  EXPECT_EQ(right("ab", -3), "");
  EXPECT_EQ(mid("abcdef", 2, 3), "bcd");
  EXPECT_EQ(mid("abcdef", 5, 9), "ef");
  EXPECT_EQ(mid("abcdef", 0, 2), "");
  EXPECT_EQ(mid("abcdef", 7, 2), "");
  EXPECT_EQ(mid("abcdef", 2, 0), "");
  // Byte cuts do not respect characters.
  EXPECT_EQ(left(cp936("中"), 1), "\xD6");
}

TEST(TextSplit, Cases) {
  using V = std::vector<Text>;
  EXPECT_EQ(split("", ";"), V{});
  EXPECT_EQ(split("abc", ""), V{"abc"});
  EXPECT_EQ(split("a;b", ";"), (V{"a", "b"}));
  // A trailing delimiter adds no empty item, while a leading one does.
  EXPECT_EQ(split("a;", ";"), V{"a"});
  EXPECT_EQ(split(";a", ";"), (V{"", "a"}));
  EXPECT_EQ(split("a;;b", ";"), (V{"a", "", "b"}));
  EXPECT_EQ(split("a; b; c", "; "), (V{"a", "b", "c"}));
  // A delimiter byte that is the trail byte of a character does not split.
  EXPECT_EQ(split(kTrailA + "A" + kTrailA, "A"), (V{kTrailA, kTrailA}));
}

TEST(TextSpaces, TrimAndRemove) {
  const Text fw = "\xA1\xA1";
  EXPECT_EQ(trim("  a b  "), "a b");
  EXPECT_EQ(trim(fw + " a " + fw), "a");
  // trim removes only blanks and the full-width ones; tab, CR and LF stay.
  EXPECT_EQ(trim("\ta\r\n"), "\ta\r\n");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(removeSpaces("a b" + fw + "c\t"), "abc\t");
  // 0xB0 0xA1 ("啊") ends in A1 but is no full-width space.
  EXPECT_EQ(trim("\xB0\xA1\xA1\xA1"), "\xB0\xA1");
  EXPECT_EQ(removeSpaces("\xB0\xA1\xA1\xA1"), "\xB0\xA1");
}

TEST(TextReplaceLower, Cases) {
  // Matches are replaced left to right without overlap, so "aaa" keeps its last 'a'.
  EXPECT_EQ(replace("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replace("abc", "", "x"), "abc");
  EXPECT_EQ(replace(kTrailA + "A", "A", "z"), kTrailA + "z");
  EXPECT_EQ(lower("AbC" + kTrailA), "abc" + kTrailA);
  EXPECT_EQ(lower("\xC1\x41"), "\xC1\x41");
}

// Leading blanks and a sign are taken, reading stops at the first non-digit, no digits gives 0,
// and values outside int are clamped.
TEST(TextToInteger, Cases) {
  struct Case {
    Text text;
    int expected;
  } cases[] = {
      {"42", 42},
      {"  -7x", -7},
      {"+3", 3},
      {"x3", 0},
      {"", 0},
      {"\xA3\xB3", 3},                            // full-width 3
      {"\xA1\xA1\xA3\xAD\xA3\xB1\xA3\xB2", -12},  // full-width blank, -, 1, 2
      {"99999999999", 2147483647},
      {"-99999999999", -2147483647 - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(toInteger(c.text), c.expected);
  }
}

TEST(TextBytes, FindAndConvert) {
  Bytes b = {'a', 0, 'b', 'c'};
  EXPECT_EQ(findInBytes(b, "bc"), 3);
  // Unlike find(), an empty search here gives -1.
  EXPECT_EQ(findInBytes(b, ""), -1);
  EXPECT_EQ(findInBytes(b, "x"), -1);
  // fromBytes stops at the first zero byte.
  EXPECT_EQ(fromBytes(b), "a");
  EXPECT_EQ(fromBytes({}), "");
  EXPECT_EQ(toBytes("ab"), (Bytes{'a', 'b'}));
}

// A byte block a little past 2 GiB that costs about 2 MiB of memory: one zero-filled
// 1 MiB block mapped over and over, then a writable block of its own at the end.
class BlockPast2GiB {
 public:
  static constexpr std::size_t kPiece = std::size_t{1} << 20;
  // 2^31 + 2^20 = 2148532224 bytes.
  static constexpr std::size_t kSize = (std::size_t{1} << 31) + kPiece;

  BlockPast2GiB() {
    // PROT_NONE with MAP_NORESERVE reserves the address range without backing memory.
    m_base = static_cast<std::uint8_t*>(
        ::mmap(nullptr, kSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    const int zeros = ::memfd_create("zeros", MFD_CLOEXEC);
    bool mapped = m_base != MAP_FAILED && zeros >= 0 && ::ftruncate(zeros, kPiece) == 0;
    // at + kPiece < kSize stops at kSize - kPiece, so every piece but the last maps the same 1 MiB
    // file read-only and they share its pages.
    for (std::size_t at = 0; mapped && at + kPiece < kSize; at += kPiece) {
      mapped = ::mmap(m_base + at, kPiece, PROT_READ, MAP_SHARED | MAP_FIXED | MAP_POPULATE, zeros,
                      0) != MAP_FAILED;
    }
    // The last piece is private and writable, so the test can write into it.
    mapped = mapped && ::mmap(m_base + kSize - kPiece, kPiece, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
    // Closing the descriptor leaves the mappings in place.
    if (zeros >= 0) ::close(zeros);
    if (!mapped) m_base = nullptr;
  }
  ~BlockPast2GiB() {
    if (m_base != nullptr && m_base != MAP_FAILED) ::munmap(m_base, kSize);
  }
  bool ready() const { return m_base != nullptr && m_base != MAP_FAILED; }
  std::span<std::uint8_t> bytes() { return {m_base, kSize}; }

 private:
  std::uint8_t* m_base = nullptr;
};

TEST(TextBytes, FindPositionsPast2GiB) {
  BlockPast2GiB block;
  ASSERT_TRUE(block.ready());
  // at = 2148532124, so the expected 1-based position 2148532125 is above 2147483647, the largest
  // int.
  const std::size_t at = BlockPast2GiB::kSize - 100;
  // 100 bytes before the end lies inside the writable last piece.
  std::memcpy(block.bytes().data() + at, "//hd", 4);
  EXPECT_EQ(findInBytes(block.bytes(), "//hd"), static_cast<std::int64_t>(at) + 1);
  // A miss has to scan all of the 2 GiB of zeros.
  EXPECT_EQ(findInBytes(block.bytes(), "//he"), -1);
}

TEST(Encoding, RoundTrips) {
  struct Case {
    const char* name;
    std::string utf8;
  } cases[] = {
      {"ASCII", "hello"},
      {"Chinese", "你好，世界"},
      {"Korean is kept, not turned into ?", "소녀시대 Gee"},
      {"emoji", "mv 🎵"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Text t = utf8ToCp936(c.utf8);
    // A '?' would mark a character the conversion could not map.
    EXPECT_EQ(t.find('?'), Text::npos);
    EXPECT_EQ(cp936ToUtf8(t), c.utf8);
  }
  EXPECT_EQ(utf8ToCp936("中"), "\xD6\xD0");
}

TEST(Encoding, BadInput) {
  EXPECT_EQ(utf8ToCp936("a\xFF"
                        "b"),
            "a?b");
  EXPECT_EQ(utf8ToCp936("a\xE4\xBD"), "a??");  // truncated sequence at the end
  EXPECT_EQ(cp936ToUtf8("a\xFF"), "a\xEF\xBF\xBD");
  EXPECT_EQ(cp936ToUtf8("a\xD6"), "a\xEF\xBF\xBD");  // lone lead byte at the end
  // The lossless pair must bring back raw bytes exactly, invalid and lone lead bytes included.
  for (Text raw : {Text("a\xFF\x80z"), Text("\xD6"), Text("x\xD6\xD0\x81")}) {
    EXPECT_EQ(cp936FromUtf8Lossless(cp936ToUtf8Lossless(raw)), raw);
  }
}

}  // namespace
}  // namespace mvgrab::text
