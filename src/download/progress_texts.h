#pragma once
// The texts the progress tick shows: speed, size and percent.

#include <cstdint>

#include "text/text.h"

namespace mvgrab::download {

// Rounds half away from zero to `decimals` places, after adding 1e-12 to the
// magnitude so a value a hair below a half still rounds up.
double roundTo(double value, int decimals);
// The whole number below `value`, where a fraction within 1e-12 of the next whole
// number counts as that number; not-a-number and infinities give 0.
std::int64_t wholePercent(double value);
// As the C format "%.13g" writes it.
Text formatNumber(double value);

Text speedText(std::int64_t bytesInLastSecond);  // "150KB/S"
Text sizeText(std::int64_t totalBytes);          // "1.18MB"
// The whole percent of `done` in `total` (0 for a total of 0), and its text "50%".
std::int64_t percentOf(std::int64_t done, std::int64_t total);
Text percentText(std::int64_t done, std::int64_t total);  // "50%"

}  // namespace mvgrab::download
