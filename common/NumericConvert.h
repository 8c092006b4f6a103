// Saturating conversions from floating point to 32-bit integers.
//
// Every floating-point value that becomes a frame position, an index or a
// search target goes through one of these, so an out-of-range or NaN input
// gives a defined result instead of undefined behaviour: NaN becomes 0,
// values beyond the int32 range become INT32_MIN or INT32_MAX.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace qtxNumeric {

// Truncation toward zero, the language's own float-to-int rule, saturated.
inline std::int32_t TruncToInt32(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (x <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(x);
}

// Largest integer not above x, saturated.
inline std::int32_t FloorToInt32(double x) { return TruncToInt32(std::floor(x)); }

// Nearest integer with ties to even, saturated.
inline std::int32_t RoundToInt32(double x) { return TruncToInt32(std::nearbyint(x)); }

}  // namespace qtxNumeric
