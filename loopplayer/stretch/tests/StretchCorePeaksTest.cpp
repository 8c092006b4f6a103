// Tests of the phase wrap, the spectral peak picker, the transient measure,
// the peak phase rules and the harmonic mode of the time-stretch core.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>
#include <vector>

#include "Signals.h"
#include "StretchCoreTestSupport.h"
#include "Tolerance.h"

namespace {

using namespace qtxStretchCoreTestSupport;
using qtxStretchCore::WrapPhase;

constexpr float kPi = 3.1415927f;

TEST(WrapPhase, MapsIntoTheHalfOpenRangeAboveMinusPi) {
  struct Case {
    float x, expected;
    std::int64_t ulps;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 0},
      {-kPi, kPi, 0},               // odd multiples of pi give +pi
      {kPi, kPi, 0},
      {3.0f * kPi, kPi, 2},
      {4.712389f, -1.5707964f, 2},  // 3 pi / 2: the float sum x + pi costs an ulp of 8
      {7.0f, static_cast<float>(7.0 - 2.0 * std::numbers::pi), 8},
      {-7.0f, static_cast<float>(-7.0 + 2.0 * std::numbers::pi), 8},
      {1.0f, 1.0f, 4},              // the float sum 1 + pi costs half an ulp of 4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x = " << c.x);
    qtxTest::ExpectUlpNear(WrapPhase(c.x), c.expected, c.ulps);
  }
}

// A generic record of N = 256 (F = 512, B = 256, lowBound = 8), inHop 128,
// whose per-bin inputs the tests write directly.
class PeakPicker : public testing::Test {
 protected:
  PeakPicker() : core_(SelectForced(Level::Generic), 256, 128, 192, 1) {}

  // Deviations whose frequency estimates point at the given targets.
  void SetTargets(const std::vector<std::int32_t>& target) {
    const double scale = 512.0 / (128.0 * 6.2831854820251465);
    for (std::int32_t j = 0; j < 256; ++j) {
      core_->deviation[j] = static_cast<float>(target[static_cast<std::size_t>(j)] / scale);
    }
  }

  // Estimates that make exactly the given bins candidates: every bin points
  // at the next candidate at or above it, bins past the last at themselves.
  std::vector<std::int32_t> TargetsFor(const std::vector<std::int32_t>& candidates) {
    std::vector<std::int32_t> target(256);
    for (std::int32_t j = 0; j < 256; ++j) {
      std::int32_t t = j;
      for (std::int32_t c : candidates) {
        if (c >= j) {
          t = c;
          break;
        }
      }
      target[static_cast<std::size_t>(j)] = t;
    }
    return target;
  }

  Core core_;
};

TEST_F(PeakPicker, SelectsByTheLowRegionAndNeighbourRules) {
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    std::vector<std::int32_t> candidates;
    std::vector<std::pair<std::int32_t, float>> magnitudes;
    std::int32_t afterList;  // left in peakBins just after the candidates by an earlier frame
    std::vector<std::int32_t> expected;
  };
  const Case cases[] = {
      {"a single candidate at or above lowBound gives no peak", {40}, {{40, 1.0f}}, 0, {}},
      {"a low candidate at the largest magnitude passes", {5}, {{5, 1.0f}}, 0, {5}},
      {"a low candidate at exactly 0.03 of the largest fails the level test",
       {5, 100}, {{5, 3.0f}, {100, 100.0f}}, 0, {100}},
      {"a low candidate just above 0.03 of the largest passes",
       {5, 100}, {{5, 3.0001f}, {100, 100.0f}}, 0, {5, 100}},
      {"a low candidate in a distance-2 valley fails the shape test",
       {5, 100}, {{3, 2.0f}, {4, 1.0f}, {5, 1.5f}, {6, 1.0f}, {7, 2.0f}, {100, 10.0f}}, 0, {100}},
      {"local maxima among candidates, ties select",
       {40, 80, 120, 160, 200},
       {{40, 1.0f}, {80, 5.0f}, {120, 5.0f}, {160, 2.0f}, {200, 3.0f}}, 0, {80, 120, 200}},
      {"a second candidate below the first is selected",
       {40, 80, 120}, {{40, 5.0f}, {80, 1.0f}, {120, 3.0f}}, 0, {80, 120}},
      {"the last candidate is compared with the entry after the list",
       {40, 80}, {{40, 1.0f}, {80, 3.0f}, {200, 9.0f}}, 200, {}},
      {"a NaN magnitude passes the neighbour comparisons",
       {40, 80, 120}, {{40, 1.0f}, {80, nan}, {120, 1.0f}}, 0, {80, 120}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(core_->magnitude, 0, 257 * sizeof(float));
    std::memset(core_->peakBins, 0, 256 * sizeof(std::int32_t));
    for (const auto& [bin, m] : c.magnitudes) core_->magnitude[bin] = m;
    core_->peakBins[c.candidates.size()] = c.afterList;
    SetTargets(TargetsFor(c.candidates));
    const std::int32_t count = qtxStretchCore::FindSpectralPeaks(core_.get());
    ASSERT_EQ(count, static_cast<std::int32_t>(c.expected.size()));
    for (std::size_t k = 0; k < c.expected.size(); ++k) {
      EXPECT_EQ(core_->peakBins[k], c.expected[k]) << k;
    }
    EXPECT_EQ(core_->peakBins[count], 255);  // end marker L - 1
  }
}

TEST_F(PeakPicker, MapsEveryBinToTheNearestPeakWithTiesGoingLower) {
  auto target = TargetsFor({5, 40, 60});
  target[44] = 51;
  target[45] = 50;  // halfway between the peaks at 40 and 60
  SetTargets(target);
  std::memset(core_->magnitude, 0, 257 * sizeof(float));
  core_->magnitude[5] = 1.0f;
  core_->magnitude[40] = 3.0f;
  core_->magnitude[60] = 3.0f;
  ASSERT_EQ(qtxStretchCore::FindSpectralPeaks(core_.get()), 3);
  EXPECT_EQ(core_->peakBins[0], 5);
  EXPECT_EQ(core_->peakBins[1], 40);
  EXPECT_EQ(core_->peakBins[2], 60);
  struct Case {
    std::int32_t bin, owner;
  };
  const Case cases[] = {{0, 5}, {3, 5}, {6, 40}, {22, 40}, {44, 60}, {45, 40}, {59, 60},
                        {61, 60}, {255, 60}};
  for (const Case& c : cases) {
    EXPECT_EQ(core_->binToPeak[c.bin], c.owner) << "bin " << c.bin;
  }
}

TEST_F(PeakPicker, BinLimitBoundsTheSearch) {
  SetTargets(TargetsFor({40, 80, 120}));
  std::memset(core_->magnitude, 0, 257 * sizeof(float));
  core_->magnitude[80] = 2.0f;
  core_->magnitude[120] = 1.0f;
  StretchCoreSetBinLimit(core_.get(), 100);
  // Bin 120 lies past the limit: 80 is the last candidate, compared with the
  // entry after the list (0 here).
  ASSERT_EQ(qtxStretchCore::FindSpectralPeaks(core_.get()), 1);
  EXPECT_EQ(core_->peakBins[0], 80);
  EXPECT_EQ(core_->peakBins[1], 99);
}

class Transients : public PeakPicker {
 protected:
  void SetUp() override {
    for (std::int32_t j = 0; j < 256; ++j) {
      core_->binToPeak[j] = j <= 10 ? 10 : 20;
      core_->magnitude[j] = core_->prevMagnitude[j] = core_->prevPrevMagnitude[j] = 0.0f;
    }
    core_->peakBins[0] = 10;
    core_->peakBins[1] = 20;
  }
};

TEST_F(Transients, OnlyAFluxRatioAboveOneResetsThePhase) {
  // Stretch 150 % at inHop N/2 measures against one frame back.
  struct Case {
    float magnitude1;
    bool reset;
  };
  // E = ref[10]^2 = 1, D = magnitude[1]^2: a ratio of exactly 1 keeps the
  // stretched advance.
  const Case cases[] = {{1.0f, false}, {1.001f, true}, {0.5f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.magnitude1);
    core_->magnitude[10] = 1.0f;
    core_->prevMagnitude[10] = 1.0f;
    core_->magnitude[1] = c.magnitude1;
    EXPECT_EQ(qtxStretchCore::MeasurePeakTransients(core_.get(), 1), ErrNone);
    EXPECT_EQ(core_->refEnergy[0], 1.0f);
    EXPECT_EQ(core_->fluxRatio[0], c.magnitude1 * c.magnitude1);
    EXPECT_EQ(core_->phaseFactor[0], c.reset ? 1.0f : 1.5f);
  }
}

TEST_F(Transients, APeakAtOrBelowTheThresholdPassesItsRegionToTheNext) {
  core_->magnitude[10] = 0.004f;  // threshold 0.005 x the largest peak (1)
  core_->magnitude[20] = 1.0f;
  core_->prevMagnitude[5] = 2.0f;
  EXPECT_EQ(qtxStretchCore::MeasurePeakTransients(core_.get(), 2), ErrNone);
  EXPECT_EQ(core_->phaseFactor[0], 1.5f);
  // Peak 20 measures bins 1 ... 255 (all map to at most 20): E = 4.
  EXPECT_EQ(core_->refEnergy[1], 0.25f);
  EXPECT_EQ(core_->phaseFactor[1], 1.0f);  // D = 4 + 0.004^2 + 1 > E
}

TEST_F(Transients, TheReferenceFrameDependsOnStretchAndHop) {
  struct Case {
    float percent;
    std::int32_t inHop;
    bool oneBack;
  };
  const Case cases[] = {
      {80.0f, 128, false}, {80.5f, 128, true}, {50.0f, 64, false}, {50.5f, 64, true},
      {150.0f, 32, true},  {200.0f, 96, false}, {40.0f, 128, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.percent << " % at inHop " << c.inHop);
    core_->stretchPercent = c.percent;
    core_->inHop = c.inHop;
    // One frame back equals this frame (no flux); two back is silent (reset).
    core_->magnitude[10] = core_->prevMagnitude[10] = 1.0f;
    core_->prevPrevMagnitude[10] = 0.0f;
    qtxStretchCore::MeasurePeakTransients(core_.get(), 1);
    const float f0 = static_cast<float>(static_cast<double>(c.percent) * static_cast<double>(0.01f));
    EXPECT_EQ(core_->phaseFactor[0], c.oneBack ? f0 : 1.0f);
  }
}

TEST_F(Transients, UnitStretchGivesAFactorOfExactlyOne) {
  core_->stretchPercent = 100.0f;
  core_->magnitude[10] = core_->prevMagnitude[10] = 1.0f;
  qtxStretchCore::MeasurePeakTransients(core_.get(), 1);
  EXPECT_EQ(core_->phaseFactor[0], 1.0f);
}

TEST_F(PeakPicker, PeakPhaseRuleResetsOrAdvancesByTheFactor) {
  core_->peakBins[0] = 12;
  core_->peakBins[1] = 30;
  core_->phase[12] = 0.7f;
  core_->synthPhase[0][12] = 2.9f;
  core_->phaseFactor[0] = 1.0f;
  core_->phase[30] = -1.0f;
  core_->deviation[30] = 0.4f;
  core_->synthPhase[0][30] = 3.0f;
  core_->phaseFactor[1] = 1.5f;
  qtxStretchCore::ApplyPeakPhaseRule(core_.get(), 0, 2);
  // Reset: the synthesis phase lands on the analysis phase up to the float
  // rounding of the stored deviation, which lies near the expected advance
  // of bin 12 (12 pi / 2, ulp 1.9e-6).
  EXPECT_NEAR(core_->peakPhase[12], 0.7f, 4e-6);
  EXPECT_NEAR(core_->rotation[12], 0.0f, 4e-6);
  EXPECT_NEAR(core_->rotationCos[12], 1.0f, 1e-6);
  // Advance: wrap(0.4 x 1.5 + 3.0) = 3.6 - 2 pi.
  EXPECT_NEAR(core_->peakPhase[30], 3.6 - 2.0 * std::numbers::pi, 1e-6);
  EXPECT_NEAR(core_->rotation[30], 3.6 - 2.0 * std::numbers::pi + 1.0, 1e-6);
  EXPECT_NEAR(core_->rotationSin[30], std::sin(3.6 - 2.0 * std::numbers::pi + 1.0), 1e-6);
}

// The peak phase rule calls the float wrap: its argument is rounded to float
// before the wrap, and the reset's wrapped advance before the expected
// advance is added back. Wrapping the unrounded double difference instead
// gives the values in the comments, one or two ulps away.
TEST_F(PeakPicker, PeakPhaseRuleWrapsTheFloatRoundedArgument) {
  struct Case {
    const char* name;
    float phase, prevSynth, deviation, factor;
    float expectedDeviation, expectedPeakPhase;
  };
  const Case cases[] = {
      // Expected advance of bin 12: 12 x 128 x 2 pi / 512 = 0x1.2d97c8p+4.
      {"reset", 0x1.0002ap-1f, 0x1.733334p+1f, 0.0f, 1.0f,
       0x1.073176p+4f,   // double argument: 0x1.073178p+4
       0x1.000258p-1f},  // double argument: 0x1.0002d8p-1
      {"stretched advance", 0.0f, 3.0f, 0.4f, 1.5f, 0.4f,
       -0x1.5772a2p+1f},  // double argument: -0x1.57729ep+1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core_->peakBins[0] = 12;
    core_->phase[12] = c.phase;
    core_->synthPhase[0][12] = c.prevSynth;
    core_->deviation[12] = c.deviation;
    core_->phaseFactor[0] = c.factor;
    ASSERT_EQ(core_->expectedAdvance[12], 0x1.2d97c8p+4f);
    qtxStretchCore::ApplyPeakPhaseRule(core_.get(), 0, 1);
    EXPECT_EQ(core_->deviation[12], c.expectedDeviation);
    EXPECT_EQ(core_->peakPhase[12], c.expectedPeakPhase);
  }
}

TEST_F(PeakPicker, SecondChannelKeepsItsPhaseDifferenceWithoutWrapping) {
  core_->peakCount = 1;
  core_->peakBins[0] = 17;
  core_->phase[17] = 0.5f;
  core_->refPhase[17] = 0.2f;
  core_->refSynthPhase[17] = 3.0f;
  EXPECT_EQ(qtxStretchCore::DeriveSecondChannelPhases(core_.get()), ErrNone);
  EXPECT_EQ(core_->peakPhase[17], static_cast<float>(0.5 - static_cast<double>(0.2f) + 3.0));
  EXPECT_NEAR(core_->rotation[17], 2.8f, 1e-6);
  EXPECT_NEAR(core_->rotationCos[17], std::cos(2.8), 1e-6);
}

class HarmonicMode : public testing::TestWithParam<Level> {
 protected:
  void SetUp() override {
    if (!Runs(GetParam())) GTEST_SKIP() << "processor lacks the level";
    variant_ = SelectForced(GetParam());
  }
  Variant variant_{};
};

// A comb of bumps every 16 bins: the autocorrelation of its power spectrum
// peaks at lag F / 16, decaying with lag because the bumps are wide.
TEST_P(HarmonicMode, FinderFindsTheCombSpacing) {
  Core core(variant_, 256, 128, 128, 1);
  for (std::int32_t i = 0; i < 257; ++i) {
    const double d = static_cast<double>((i + 8) % 16 - 8);
    core->magnitude[i] = static_cast<float>(std::exp(-d * d / 4.5));
  }
  const std::int32_t count = variant_.harmonic(core.get());
  EXPECT_EQ(core->fundamentalBin, 16);
  ASSERT_EQ(count, 15);
  for (std::int32_t k = 0; k < count; ++k) EXPECT_EQ(core->peakBins[k], 16 * (k + 1));
  EXPECT_EQ(core->binToPeak[100], 96);
}

// The autocorrelation is formed in the record's fixed 8192-float scratch: a
// longer transform finds no harmonic peaks instead of writing past it.
TEST_P(HarmonicMode, FinderRefusesTransformsLongerThanItsScratch) {
  Core core(variant_, 8192, 4096, 4096, 1);
  ASSERT_EQ(core.initResult(), ErrNone);
  float* const scratchBefore = core->scratch;
  const auto fundamentalBefore = core->fundamentalBin;
  for (std::int32_t i = 0; i <= 8192; ++i) core->magnitude[i] = 1.0f;
  EXPECT_EQ(variant_.harmonic(core.get()), 0);
  EXPECT_EQ(core->scratch, scratchBefore);
  EXPECT_EQ(core->fundamentalBin, fundamentalBefore);
}

TEST_P(HarmonicMode, RunsWholeFramesOnAHarmonicSignal) {
  Core core(variant_, 1024, 512, 700, 1);
  core->harmonicMode = 1;
  const std::size_t length = 30 * 512;
  std::vector<float> x(length, 0.0f);
  for (int h = 1; h <= 12; ++h) {
    // Harmonics of bin 16 of the 2048-point transform.
    const auto s = qtxTest::SineOnBin(length, 8.0 * h * length / 1024.0, 0.3 / h);
    for (std::size_t i = 0; i < length; ++i) x[i] += s[i];
  }
  const auto out = core.Run({x});
  EXPECT_EQ(core->fundamentalBin, 16);
  EXPECT_GT(core->harmonicCount, 0);
  double energy = 0.0;
  for (float v : out[0]) {
    ASSERT_TRUE(std::isfinite(v));
    energy += static_cast<double>(v) * static_cast<double>(v);
  }
  EXPECT_GT(energy, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Variants, HarmonicMode,
                         testing::Values(Level::Generic, Level::Sse, Level::Sse2), LevelName);

}  // namespace
