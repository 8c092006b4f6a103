// Conversions from floating point to 32-bit integers, and the distance of
// two 32-bit frame positions.
//
// Every floating-point value that becomes a frame position, an index or a
// search target goes through one of these, so an out-of-range or NaN input
// gives a defined result instead of undefined behaviour: NaN becomes 0 and
// values beyond the int32 range become INT32_MIN or INT32_MAX, except in
// FloorToWrappedInt32, which carries a frame count on modulo 2^32.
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

// Largest integer not above x, modulo 2^32, as the signed 32-bit value of
// those bits: a frame count beyond 2^31 carries on in negative values, as a
// 32-bit position does. NaN becomes 0; infinities saturate.
inline std::int32_t FloorToWrappedInt32(double x) {
  if (std::isnan(x)) return 0;
  if (std::isinf(x)) return x > 0.0 ? std::numeric_limits<std::int32_t>::max()
                                    : std::numeric_limits<std::int32_t>::min();
  constexpr double kWrap = 4294967296.0;
  const double f = std::floor(x);
  const double wrapped = f - kWrap * std::floor(f / kWrap);  // 0 ... 2^32 - 1, exact
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(wrapped));
}

// The signed distance from position `from` to position `to`, both 32-bit
// frame positions that may have wrapped past 2^31: exact while the two lie
// less than 2^31 frames apart.
inline std::int32_t WrappedDifference(std::int32_t to, std::int32_t from) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(to) -
                                   static_cast<std::uint32_t>(from));
}

// Nearest integer with ties to even, saturated.
inline std::int32_t RoundToInt32(double x) { return TruncToInt32(std::nearbyint(x)); }

}  // namespace qtxNumeric
