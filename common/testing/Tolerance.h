// Named tolerance helpers for tests: every inexact comparison goes through one
// of these, and each call site says where its bound comes from.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>

namespace qtxTest {

// Distance in units in the last place between two floats (0 for equal values,
// including +0 and -0). NaN against anything is "infinitely" far.
inline std::int64_t UlpDistance(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return INT64_MAX;
  auto ordered = [](float f) {
    std::int32_t i;
    std::memcpy(&i, &f, sizeof i);
    return i < 0 ? static_cast<std::int64_t>(INT32_MIN) - i : static_cast<std::int64_t>(i);
  };
  const std::int64_t d = ordered(a) - ordered(b);
  return d < 0 ? -d : d;
}

// Expects |actual - expected| to be at most maxUlps units in the last place.
inline void ExpectUlpNear(float actual, float expected, std::int64_t maxUlps) {
  EXPECT_LE(UlpDistance(actual, expected), maxUlps)
      << "actual " << actual << " expected " << expected;
}

// Expects |actual - expected| <= relTol * |expected| + absTol.
inline void ExpectRelNear(double actual, double expected, double relTol, double absTol = 0.0) {
  EXPECT_LE(std::fabs(actual - expected), relTol * std::fabs(expected) + absTol)
      << "actual " << actual << " expected " << expected;
}

// Signal-to-noise ratio in dB of actual against the reference: the energy of
// the reference over the energy of the difference. Equal signals give +inf.
inline double SnrDb(std::span<const float> actual, std::span<const double> reference) {
  double signal = 0.0;
  double noise = 0.0;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    const double d = static_cast<double>(actual[i]) - reference[i];
    signal += reference[i] * reference[i];
    noise += d * d;
  }
  if (noise == 0.0) return INFINITY;
  return 10.0 * std::log10(signal / noise);
}

inline void ExpectSnrDbAtLeast(std::span<const float> actual, std::span<const double> reference,
                               double minDb) {
  ASSERT_EQ(actual.size(), reference.size());
  EXPECT_GE(SnrDb(actual, reference), minDb);
}

}  // namespace qtxTest
