/*
 * Scales byte counts to KB or MB, rounds them with roundTo and prints them with formatNumber;
 * percents are floored through wholePercent.
 */
#include "download/progress_texts.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace mvgrab::download {

double roundTo(double value, int decimals) {
  if (value == 0) return 0;
  double scale = std::pow(10.0, decimals);
  double magnitude = std::fabs(value) * scale + 1e-12;
  double whole = std::floor(magnitude);
  // For sizeText(1234567): 1.17737 MB gives magnitude 117.737, floor 117, fraction 0.737 rounds
  // up, so the result is 1.18.
  if (magnitude - whole >= 0.5) whole += 1;
  double rounded = whole / scale;
  return value < 0 ? -rounded : rounded;
}

std::int64_t wholePercent(double value) {
  if (!std::isfinite(value)) return 0;
  double whole = std::trunc(value);
  // So 49.9999999999999 counts as 50 instead of flooring to 49.
  if (std::fabs(value - whole) > 0.999999999999) value = whole + (value < 0 ? -1 : 1);
  double floored = std::floor(value);
  if (floored >= static_cast<double>(std::numeric_limits<std::int64_t>::max()) ||
      floored <= static_cast<double>(std::numeric_limits<std::int64_t>::min())) {
    return 0;
  }
  return static_cast<std::int64_t>(floored);
}

Text formatNumber(double value) {
  char buffer[64];
  // Thirteen significant digits with trailing zeros dropped, so 150.0 prints as 150.
  std::snprintf(buffer, sizeof buffer, "%.13g", value);
  return buffer;
}

Text speedText(std::int64_t bytesInLastSecond) {
  return formatNumber(roundTo(static_cast<double>(bytesInLastSecond) / 1024, 1)) + "KB/S";
}

Text sizeText(std::int64_t totalBytes) {
  return formatNumber(roundTo(static_cast<double>(totalBytes) / 1048576, 2)) + "MB";
}

std::int64_t percentOf(std::int64_t done, std::int64_t total) {
  // A total of 0 gives infinity or NaN here, which wholePercent turns into 0.
  double ratio = static_cast<double>(done) / static_cast<double>(total) * 100;
  return wholePercent(ratio);
}

Text percentText(std::int64_t done, std::int64_t total) {
  return std::to_string(percentOf(done, total)) + "%";
}

}  // namespace mvgrab::download
