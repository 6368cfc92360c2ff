/*
 * These tests check the texts the progress display shows: speed in KB/S to one decimal, size in MB
 * to two decimals, and a percent that is floored, not rounded. Both the texts and the rounding
 * rules under them are checked with 64-bit figures.
 */
#include "download/progress_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mvgrab::download {
namespace {

// For example, 102/1024 ≈ 0.0996 rounds to "0.1", 51/1024 ≈ 0.0498 rounds to "0" and 52/1024 ≈
// 0.0508 to "0.1". A whole value drops its decimal point.
TEST(ProgressTexts, Speed) {
  struct Case {
    std::int64_t bytes;
    const char* expected;
  } cases[] = {{153600, "150KB/S"}, {102, "0.1KB/S"},  {0, "0KB/S"},         {51, "0KB/S"},
               {52, "0.1KB/S"},     {1536, "1.5KB/S"}, {1048576, "1024KB/S"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(speedText(c.bytes), c.expected);
  }
}

TEST(ProgressTexts, Size) {
  struct Case {
    std::int64_t bytes;
    const char* expected;
  } cases[] = {{1234567, "1.18MB"},
               {0, "0MB"},
               {1048576, "1MB"},
               {3LL * 1024 * 1024 * 1024, "3072MB"},  // beyond 32-bit figures
               {5LL * 1024 * 1024 * 1024 + 10486, "5120.01MB"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(sizeText(c.bytes), c.expected);
  }
}

// For example, 999/1000 gives "99%", not "100%", because the ratio is floored. Nothing caps the
// percent at 100, so 25/10 gives "250%".
TEST(ProgressTexts, Percent) {
  const std::int64_t GiB = 1024LL * 1024 * 1024;
  struct Case {
    std::int64_t done, total;
    const char* expected;
  } cases[] = {
      {5000000, 10000000, "50%"},
      {0, 0, "0%"},    // no size reported yet
      {500, 0, "0%"},  // infinite ratio
      {999, 1000, "99%"},
      {10, 10, "100%"},
      {3 * GiB, 3 * GiB, "100%"},  // 64-bit figures stay right
      {3 * GiB / 2, 3 * GiB, "50%"},
      {25, 10, "250%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.done) + "/" + std::to_string(c.total));
    EXPECT_EQ(percentText(c.done, c.total), c.expected);
  }
}

TEST(ProgressTexts, NumberRules) {
  // A value within 1e-12 below a whole number counts as that number.
  EXPECT_EQ(wholePercent(100 - 1e-13), 100);
  EXPECT_EQ(wholePercent(100 - 1e-9), 99);
  // Negative values floor too: −2.5 goes to −3. NaN and infinity both give 0.
  EXPECT_EQ(wholePercent(-2.5), -3);
  EXPECT_EQ(wholePercent(std::nan("")), 0);
  EXPECT_EQ(wholePercent(std::numeric_limits<double>::infinity()), 0);
  EXPECT_DOUBLE_EQ(roundTo(1.005, 2), 1.01);  // 1e-12 nudge rounds the half up
  EXPECT_DOUBLE_EQ(roundTo(-0.05, 1), -0.1);  // halves go away from zero
  EXPECT_EQ(formatNumber(1.0), "1");
  EXPECT_EQ(formatNumber(1.5), "1.5");
  EXPECT_EQ(formatNumber(1e20), "1e+20");
}

}  // namespace
}  // namespace mvgrab::download
