// Tests of the saturating float-to-integer conversions.
#include "common/NumericConvert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using qtxNumeric::FloorToInt32;
using qtxNumeric::RoundToInt32;
using qtxNumeric::TruncToInt32;

TEST(NumericConvert, ConversionsFollowTheirRoundingRuleAndSaturate) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    double in;
    std::int32_t trunc, floor, round;
  };
  const Case cases[] = {
      {0.0, 0, 0, 0},           {2.5, 2, 2, 2},           {3.5, 3, 3, 4},
      {-2.5, -2, -3, -2},       {-0.25, 0, -1, 0},        {1e12, kMax, kMax, kMax},
      {-1e12, kMin, kMin, kMin}, {INFINITY, kMax, kMax, kMax}, {-INFINITY, kMin, kMin, kMin},
      {NAN, 0, 0, 0},           {2147483646.9, 2147483646, 2147483646, kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TruncToInt32(c.in), c.trunc);
    EXPECT_EQ(FloorToInt32(c.in), c.floor);
    EXPECT_EQ(RoundToInt32(c.in), c.round);
  }
}

}  // namespace
