// Tests of the lowpass design and cascade, in process (the exports' own
// process-wide filter, and the allocation-failure hook).
#include "effects/lowpass/LowpassDesign.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "Signals.h"
#include "Tolerance.h"
#include "effects/common/EffectAlloc.h"
#include "effects/lowpass/libmuffle.h"

namespace {

using qtxMuffle::CurrentCascade;
using qtxMuffle::iir_cascade;

class LowpassDesign : public ::testing::Test {
 protected:
  void TearDown() override {
    qtxEffects::FailAllocationForTesting(0);
    DestroyLowpassFilter();
  }
};

TEST_F(LowpassDesign, CoefficientArraysMatchTheNineDigitValuesFor1000And5000Hz) {
  struct Case {
    float cutoffHz;
    float expected[9];
  };
  const Case cases[] = {
      {1000.0f,
       {2.15209511e-05f, -1.87770271f, 0.896923304f, 2.0f, 1.0f, -1.7501415f, 0.768056393f, 2.0f,
        1.0f}},
      {5000.0f,
       {0.00737405242f, -1.21076262f, 0.599826157f, 2.0f, 1.0f, -0.943721831f, 0.246975183f, 2.0f,
        1.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cutoffHz);
    CreateLowpassFilter(c.cutoffHz);
    const iir_cascade& cascade = CurrentCascade();
    ASSERT_EQ(cascade.numSections, 2u);
    ASSERT_NE(cascade.coefficients, nullptr);
    for (int k = 0; k < 9; ++k) {
      SCOPED_TRACE(k);
      // Nine significant digits name a float exactly, so the stored value is
      // that float: no tolerance, on x87 as on SSE (a neighbouring float would
      // print differently at nine digits).
      qtxTest::ExpectUlpNear(cascade.coefficients[k], c.expected[k], 0);
    }
  }
}

TEST_F(LowpassDesign, MapSectionToZGivesUnityGainAtZeroHertz) {
  // With a pure constant numerator the transform gives ad = 1, c2 = 2, c3 = 1,
  // and the gain times (1 + c2 + c3) / (1 + c0 + c1) is 1 at z = 1.
  double a0 = 1, a1 = 0, a2 = 0, b0 = 1, b1 = 1.847759, b2 = 1;
  double gain = 1.0;
  float c[4];
  qtxMuffle::design_section(a0, a1, a2, b0, b1, b2, 3000.0, 44100.0, &gain, c);
  EXPECT_EQ(c[2], 2.0f);
  EXPECT_EQ(c[3], 1.0f);
  const double dc = gain * 4.0 / (1.0 + static_cast<double>(c[0]) + static_cast<double>(c[1]));
  // The coefficients are rounded to float: about 2^-24 relative each, and the
  // denominator 1 + c0 + c1 is small (about 0.03), which magnifies that.
  qtxTest::ExpectRelNear(dc, 1.0, 1e-5);
}

TEST_F(LowpassDesign, FullScaleStepOvershootsToAbout36335BeforeSaturation) {
  CreateLowpassFilter(1000.0f);
  const iir_cascade& current = CurrentCascade();
  float coefficients[9];
  for (int k = 0; k < 9; ++k) coefficients[k] = current.coefficients[k];
  float history[4] = {};
  iir_cascade cascade{2, history, coefficients};
  double peak = 0.0;
  for (int i = 0; i < 4410; ++i) {
    const float x = 32767.0f / 32768.0f;
    peak = std::fmax(peak, static_cast<double>(qtxMuffle::iir_filter(x, &cascade)) * 32768.0);
  }
  // A fourth-order Butterworth step overshoots by about 10.9 %.
  qtxTest::ExpectRelNear(peak, 36335.0, 0.002);
}

TEST_F(LowpassDesign, LowpassOutputIsTheCascadeOutputTruncatedTowardZero) {
  CreateLowpassFilter(3000.0f);
  float coefficients[9];
  for (int k = 0; k < 9; ++k) coefficients[k] = CurrentCascade().coefficients[k];
  float history[4] = {};
  iir_cascade copy{2, history, coefficients};

  const std::vector<float> noise = qtxTest::WhiteNoise(2000, 29u, 12000.0f);
  std::vector<int16_t> src(noise.size());
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<int16_t>(noise[i]);
  std::vector<int16_t> dst(src.size());
  Lowpass(src.data(), dst.data(), 0, static_cast<int32_t>(src.size()));

  int roundingWouldDiffer = 0;
  for (std::size_t i = 0; i < src.size(); ++i) {
    SCOPED_TRACE(i);
    const float x = static_cast<float>(src[i]) / 32768.0f;
    const double scaled = static_cast<double>(qtxMuffle::iir_filter(x, &copy)) * 32768.0;
    ASSERT_EQ(dst[i], static_cast<int16_t>(std::trunc(scaled)));
    roundingWouldDiffer += std::trunc(scaled) != std::nearbyint(scaled);
  }
  // The input is loud enough that about half the samples tell truncation
  // from rounding.
  EXPECT_GT(roundingWouldDiffer, 500);
}

TEST_F(LowpassDesign, LowpassMatchesIirFilterSampleForSampleAndLeavesTheSameHistory) {
  // Noise, full-scale square bursts (saturating overshoot), then seconds of
  // silence in which the history decays through float subnormals, fed in
  // calls of uneven lengths.
  std::vector<int16_t> src;
  const std::vector<float> noise = qtxTest::WhiteNoise(20000, 31u, 30000.0f);
  for (const float v : noise) src.push_back(static_cast<int16_t>(v));
  for (int k = 0; k < 20000; ++k) src.push_back((k / 300) % 2 ? int16_t{32767} : int16_t{-32768});
  src.resize(src.size() + 3 * 44100, 0);
  const std::int32_t lengths[] = {1, 2, 3, 1000, 4097, 44100};

  for (const float cutoffHz : {26.0f, 440.0f, 5000.0f, 20000.0f}) {
    SCOPED_TRACE(cutoffHz);
    CreateLowpassFilter(cutoffHz);
    float coefficients[9];
    for (int k = 0; k < 9; ++k) coefficients[k] = CurrentCascade().coefficients[k];
    float history[4] = {};
    iir_cascade copy{2, history, coefficients};

    std::vector<int16_t> dst(src.size());
    std::size_t done = 0;
    for (std::size_t call = 0; done < src.size(); ++call) {
      const auto n = static_cast<std::int32_t>(
          std::min<std::size_t>(static_cast<std::size_t>(lengths[call % 6]), src.size() - done));
      Lowpass(src.data(), dst.data() + done, static_cast<std::int32_t>(done), n);
      done += static_cast<std::size_t>(n);
    }
    bool reachedSubnormal = false;
    for (std::size_t i = 0; i < src.size(); ++i) {
      const float x = static_cast<float>(src[i]) / 32768.0f;
      const double scaled = static_cast<double>(qtxMuffle::iir_filter(x, &copy)) * 32768.0;
      const double expected = std::fmax(-32768.0, std::fmin(32767.0, std::trunc(scaled)));
      ASSERT_EQ(dst[i], static_cast<int16_t>(expected)) << i;
      reachedSubnormal = reachedSubnormal || std::fpclassify(history[0]) == FP_SUBNORMAL;
    }
    for (int k = 0; k < 4; ++k) EXPECT_EQ(CurrentCascade().history[k], history[k]) << k;
    EXPECT_TRUE(reachedSubnormal);
  }
}

TEST_F(LowpassDesign, IirFilterWithoutHistoryPassesTheSampleThrough) {
  float coefficients[9] = {0.5f};
  iir_cascade noHistory{2, nullptr, coefficients};
  EXPECT_EQ(qtxMuffle::iir_filter(0.25f, &noHistory), 0.25f);
  EXPECT_EQ(qtxMuffle::iir_filter(0.25f, nullptr), 0.25f);
}

TEST_F(LowpassDesign, FailedAllocationLeavesNoFilterAndLowpassCopies) {
  const std::vector<int16_t> src = {1000, -2000, 3000, 32767, -32768};
  for (int nth = 1; nth <= 2; ++nth) {
    SCOPED_TRACE(nth);
    CreateLowpassFilter(1000.0f);  // a working filter first: it must be freed
    qtxEffects::FailAllocationForTesting(nth);
    CreateLowpassFilter(2000.0f);
    qtxEffects::FailAllocationForTesting(0);
    EXPECT_EQ(CurrentCascade().coefficients, nullptr);
    EXPECT_EQ(CurrentCascade().history, nullptr);
    std::vector<int16_t> dst(src.size(), 7);
    Lowpass(src.data(), dst.data(), 0, static_cast<int32_t>(src.size()));
    EXPECT_EQ(dst, src);
  }
}

TEST_F(LowpassDesign, HistoryIsMadeWithTheCoefficientsAndStartsAtZero) {
  CreateLowpassFilter(1000.0f);
  const iir_cascade& cascade = CurrentCascade();
  ASSERT_NE(cascade.history, nullptr);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(cascade.history[k], 0.0f);
}

}  // namespace
