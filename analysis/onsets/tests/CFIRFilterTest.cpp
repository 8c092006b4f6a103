// Tests of the onset tracker's FIR smoothing filter.
#include "analysis/onsets/CFIRFilter.h"

#include <gtest/gtest.h>

#include <vector>

using qtxOnsetTracking::CFIRFilter;

TEST(CFIRFilter, ImpulseResponseIsItsOwnCopyOfTheCoefficients) {
  std::vector<float> coefficients = {0.25f, 1.5f, -2.0f, 0.125f};
  CFIRFilter* filter = nullptr;
  ASSERT_EQ(CFIRFilter::CreateInstance(&filter, coefficients.data(), 4), ErrNone);
  ASSERT_NE(filter, nullptr);
  // The filter copied the array: changing the caller's copy changes nothing.
  const std::vector<float> expected = coefficients;
  coefficients.assign(4, 100.0f);
  // Every product and sum here is exact in binary floating point.
  EXPECT_EQ(filter->Process(1.0f), expected[0]);
  for (std::size_t j = 1; j < expected.size(); ++j) EXPECT_EQ(filter->Process(0.0f), expected[j]);
  EXPECT_EQ(filter->Process(0.0f), 0.0f);
  delete filter;
}

TEST(CFIRFilter, OutputIsTheSumOverTheDelayLineNewestFirst) {
  const float coefficients[] = {1.0f, 2.0f, 4.0f};
  CFIRFilter* filter = nullptr;
  ASSERT_EQ(CFIRFilter::CreateInstance(&filter, coefficients, 3), ErrNone);
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->Process(1.0f), 1.0f);
  EXPECT_EQ(filter->Process(10.0f), 10.0f + 2.0f);
  EXPECT_EQ(filter->Process(100.0f), 100.0f + 20.0f + 4.0f);
  EXPECT_EQ(filter->Process(0.0f), 200.0f + 40.0f);
  delete filter;
}

TEST(CFIRFilter, NegativeTapCountGivesNoFilterButErrNone) {
  const float coefficients[] = {1.0f};
  CFIRFilter* filter = reinterpret_cast<CFIRFilter*>(&filter);
  EXPECT_EQ(CFIRFilter::CreateInstance(&filter, coefficients, -1), ErrNone);
  EXPECT_EQ(filter, nullptr);
}
