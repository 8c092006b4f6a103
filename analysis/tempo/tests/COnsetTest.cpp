// Tests of COnset: band bins, onset values, peaks, probes, the walk, the
// periodicity score and the beat phase.
#include "analysis/tempo/COnset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Tolerance.h"

namespace {

// Bin width of 2048-point frames at 44100 Hz, as the estimator stores it.
const float kBinWidth44k = static_cast<float>(44100.0 / 2048.0);

// A magnitude spectrum whose first `bins` entries all hold `level`.
std::vector<float> Flat(float level, int bins = 16) { return std::vector<float>(bins, level); }

// An onset curve of 200 frames repeating every 20: 1.0 with a valley of 0.5
// at 3 and a peak of 4.0 at 9. Its first period is 20 frames.
constexpr int kCurveFrames = 200;
constexpr int kCurvePeriod = 20;
std::vector<float> PeriodTwentyCurve() {
  std::vector<float> curve(kCurveFrames, 1.0f);
  for (int i = 0; i < kCurveFrames; ++i) {
    if (i % kCurvePeriod == 3) curve[static_cast<std::size_t>(i)] = 0.5f;
    if (i % kCurvePeriod == 9) curve[static_cast<std::size_t>(i)] = 4.0f;
  }
  return curve;
}

// Gives a band of kCurveFrames frames its first period of 20 frames.
void SetFirstPeriodTwenty(COnset& onset) {
  ASSERT_TRUE(onset.IsValid());
  onset.Periodicity(PeriodTwentyCurve().data());
  ASSERT_EQ(onset.GetPeriod(), kCurvePeriod);
}

}  // namespace

TEST(COnset, BandBinsFollowTheSampleRate) {
  struct Case {
    int sampleRate;
    int band;
    int start;
    int end;
  };
  // Bins of 2048-point frames: the low edge rounded and widened by one bin
  // below, the high edge rounded and made exclusive.
  const Case cases[] = {
      {44100, 0, 0, 10},   {44100, 1, 36, 103}, {44100, 2, 185, 698}, {44100, 5, 185, 698},
      {22050, 0, 0, 20},   {22050, 1, 73, 205}, {11025, 0, 0, 38},    {11025, 1, 148, 410},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sampleRate << " Hz band " << c.band);
    const float binWidth = static_cast<float>(c.sampleRate / 2048.0);
    COnset onset(c.band, binWidth, 4, 100);
    ASSERT_TRUE(onset.IsValid());
    EXPECT_EQ(onset.GetBandStart(), c.start);
    EXPECT_EQ(onset.GetBandEnd(), c.end);
    EXPECT_EQ(onset.GetBandWidth(), c.end - c.start);
    // Twice the next power of two at or above the curve length.
    EXPECT_EQ(onset.GetAutocorrelationSize(), 256);
  }
}

TEST(COnset, AutocorrelationSizeIsTwiceTheNextPowerOfTwo) {
  const int cases[][2] = {{8, 16}, {9, 32}, {100, 256}, {128, 256}, {4126, 16384}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    COnset onset(0, kBinWidth44k, 4, c[0]);
    ASSERT_TRUE(onset.IsValid());
    EXPECT_EQ(onset.GetAutocorrelationSize(), c[1]);
  }
}

TEST(COnset, OnsetValueNeedsARiseThatHoldsOverTwoFrames) {
  // Band 0 at 44100 Hz: bins 0 ... 9, interior positions 1 ... 8.
  struct Case {
    const char* name;
    std::vector<float> levels;    // flat spectrum level of frames 1, 2 ...
    std::vector<float> expected;  // onset values of those frames
  };
  const Case cases[] = {
      // Frames 1 and 2 give 0 whatever the spectrum does.
      {"first frames", {0, 10, 10}, {0, 0, 8 * 10}},
      // A step that persists: rises once both of the last two frames stand
      // above the reference of the frames two and three back.
      {"step", {1, 1, 1, 3, 3, 3}, {0, 0, 0, 0, 8 * 2, 0}},
      {"step, larger now", {1, 1, 1, 3, 5, 5}, {0, 0, 0, 0, 8 * 4, 8 * 2}},
      {"step, larger before", {1, 1, 1, 5, 3, 3}, {0, 0, 0, 0, 8 * 4, 0}},
      // A rise that falls back in the next frame gives nothing.
      {"blip", {1, 1, 1, 5, 1, 1}, {0, 0, 0, 0, 0, 0}},
      {"falling", {5, 4, 3, 2, 1, 0}, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    COnset onset(0, kBinWidth44k, 4, 100);
    ASSERT_TRUE(onset.IsValid());
    ASSERT_EQ(onset.GetBandWidth(), 10);
    for (std::size_t t = 0; t < c.levels.size(); ++t) {
      SCOPED_TRACE(t + 1);
      const std::vector<float> spectrum = Flat(c.levels[t]);
      EXPECT_EQ(onset.OnsetValue(spectrum.data(), static_cast<int>(t) + 1), c.expected[t]);
    }
  }
}

TEST(COnset, OnsetValueLooksAtTheBinsNeighbours) {
  // One bin rises alone: the floor of this frame (the minimum over the bin
  // and its neighbours) stays low, so nothing counts.
  COnset onset(0, kBinWidth44k, 4, 100);
  ASSERT_TRUE(onset.IsValid());
  std::vector<float> low = Flat(1.0f);
  std::vector<float> peak = low;
  peak[5] = 9.0f;
  EXPECT_EQ(onset.OnsetValue(low.data(), 1), 0.0f);
  EXPECT_EQ(onset.OnsetValue(low.data(), 2), 0.0f);
  EXPECT_EQ(onset.OnsetValue(low.data(), 3), 0.0f);
  EXPECT_EQ(onset.OnsetValue(peak.data(), 4), 0.0f);
  EXPECT_EQ(onset.OnsetValue(peak.data(), 5), 0.0f);
}

TEST(COnset, OnsetValueSumsTheRisesInDouble) {
  // Silence, then a spectrum that holds: at frame 4 every interior bin rises
  // by its own level, 2^24 and seven times 1. In double the sum is
  // 2^24 + 7, rounded once to 16777224; a float running sum would stay at
  // 2^24 (each + 1 rounds back to even).
  COnset onset(0, kBinWidth44k, 4, 100);
  ASSERT_TRUE(onset.IsValid());
  std::vector<float> level = Flat(1.0f);
  level[1] = 16777216.0f;
  const std::vector<float> silence = Flat(0.0f);
  EXPECT_EQ(onset.OnsetValue(silence.data(), 1), 0.0f);
  EXPECT_EQ(onset.OnsetValue(silence.data(), 2), 0.0f);
  EXPECT_EQ(onset.OnsetValue(level.data(), 3), 0.0f);
  EXPECT_EQ(onset.OnsetValue(level.data(), 4), 16777224.0f);
}

TEST(COnset, OnsetValueAddsTheRisesInBinOrder) {
  // Silence, then a spectrum that holds, as above: the interior bins rise
  // by 1, six times 2^-54 and 2^-24, in that order. In bin order each 2^-54
  // is lost against the 1 (half a double's ulp there is 2^-53), and
  // 1 + 2^-24 ties between two floats and rounds to even, 1. Summed in any
  // order that takes the small rises before the 1 (the reverse one, or
  // separate running sums) they survive, lift the sum above the tie and
  // give the float above 1.
  COnset onset(0, kBinWidth44k, 4, 100);
  ASSERT_TRUE(onset.IsValid());
  std::vector<float> level = Flat(1.0f);
  for (int j = 2; j <= 7; ++j) level[static_cast<std::size_t>(j)] = 0x1p-54f;
  level[8] = 0x1p-24f;
  const std::vector<float> silence = Flat(0.0f);
  EXPECT_EQ(onset.OnsetValue(silence.data(), 1), 0.0f);
  EXPECT_EQ(onset.OnsetValue(silence.data(), 2), 0.0f);
  EXPECT_EQ(onset.OnsetValue(level.data(), 3), 0.0f);
  EXPECT_EQ(onset.OnsetValue(level.data(), 4), 1.0f);
}

TEST(COnset, FindPeaksStartsAtTheFirstValley) {
  struct Case {
    const char* name;
    std::vector<float> x;
    std::vector<int> lags;
  };
  const Case cases[] = {
      {"peak before the valley is ignored", {0, 1, 2, 1, 3, 1}, {4}},
      {"no valley", {0, 1, 2, 3, 2, 1}, {}},
      {"plateaus are neither", {5, 4, 1, 3, 3, 1, 2, 1}, {6}},
      {"several peaks", {3, 2, 1, 2, 1, 4, 1, 5, 0}, {3, 5, 7}},
      {"too short", {1, 0, 1}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    COnset onset(0, kBinWidth44k, 4, 16);
    ASSERT_TRUE(onset.IsValid());
    int lags[16] = {};
    float values[16] = {};
    onset.FindPeaks(lags, static_cast<int>(c.x.size()), c.x.data(), values);
    ASSERT_EQ(onset.GetPeakCount(), static_cast<int>(c.lags.size()));
    for (std::size_t i = 0; i < c.lags.size(); ++i) {
      EXPECT_EQ(lags[i], c.lags[i]);
      EXPECT_EQ(values[i], c.x[static_cast<std::size_t>(c.lags[i])]);
    }
  }
}

TEST(COnset, PeriodScoreProbesSubMultiplesAndMultiples) {
  // An autocorrelation of ones with a valley at 10 and peaks at 60 and 120:
  // period 60 over 4126 frames gives c = 3 (probes 20 and 30) and m = 68
  // multiples 60 ... 4080, a mean over 70 probes.
  constexpr int kFrames = 4126;
  COnset onset(0, kBinWidth44k, 4, kFrames);
  ASSERT_TRUE(onset.IsValid());
  float* a = onset.Autocorrelation();
  for (int i = 0; i < onset.GetAutocorrelationSize(); ++i) a[i] = 1.0f;
  a[10] = 0.5f;
  a[60] = 5.0f;
  a[121] = 3.0f;  // a probe takes the largest of three neighbouring lags
  onset.FindPeaks(onset.PeakLags(), kFrames, a, onset.PeakValues());
  ASSERT_EQ(onset.GetPeakCount(), 2);

  const float score = onset.PeriodScore();
  EXPECT_EQ(onset.GetLastPeriod(), 60);
  ASSERT_EQ(onset.GetProbeCount(), 70);
  const int* probes = onset.ProbeLags();
  EXPECT_EQ(probes[0], 20);
  EXPECT_EQ(probes[1], 30);
  EXPECT_EQ(probes[2], 60);
  EXPECT_EQ(probes[3], 120);
  EXPECT_EQ(probes[69], 4080);
  // (1 + 1 + 5 + 3 + 66 x 1) / 70, formed in double and rounded once.
  qtxTest::ExpectUlpNear(score, static_cast<float>(76.0 / 70.0), 1);
}

TEST(COnset, WalkZeroesPeaksNearTheProbesAndNeverReadsPastThem) {
  struct Case {
    const char* name;
    std::vector<int> probes;
    std::vector<int> peaks;
    std::vector<bool> zeroed;
  };
  const Case cases[] = {
      {"family", {20, 30, 60, 120}, {20, 30, 45, 60, 90}, {true, true, false, true, false}},
      // For 61 the index first moves past 60, off the end of the probes.
      {"one above", {20, 30, 60}, {31, 61}, {true, false}},
      // One lag below its probe counts; one above moves on to the next probe.
      {"one below, one above", {20, 40}, {19, 41}, {true, false}},
      {"one above meets the next probe", {20, 40}, {21, 39}, {false, true}},
      {"falls behind", {20, 40, 60, 80}, {60, 80}, {false, false}},
      {"no probes", {}, {20, 30}, {false, false}},
      {"peaks beyond the probes", {20}, {20, 21, 22, 40}, {true, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> values(c.peaks.size(), 1.0f);
    COnset::ZeroProbedPeaks(c.peaks.data(), values.data(), static_cast<int>(c.peaks.size()),
                            c.probes.data(), static_cast<int>(c.probes.size()));
    for (std::size_t i = 0; i < c.peaks.size(); ++i) {
      SCOPED_TRACE(c.peaks[i]);
      EXPECT_EQ(values[i], c.zeroed[i] ? 0.0f : 1.0f);
    }
  }
}

TEST(COnset, SilentCurveHasNoPeriodAndScoresOne) {
  constexpr int kFrames = 200;
  COnset onset(1, kBinWidth44k, 4, kFrames);
  ASSERT_TRUE(onset.IsValid());
  const std::vector<float> curve(kFrames, 0.0f);
  EXPECT_EQ(onset.Periodicity(curve.data()), 1.0f);
  EXPECT_EQ(onset.GetPeriod(), -1);
  EXPECT_EQ(onset.BestPhase(curve.data()), 0);
  onset.PeriodToSamples(kFrames * 256 + 2048, 256);
  EXPECT_EQ(onset.GetPeriod(), -1);
}

TEST(COnset, PeriodicCurveGivesItsPeriodPhaseAndSpan) {
  // A pattern repeating every 40 frames: a valley at 3, the main bump peaking
  // at 7 and a smaller bump at 25.
  constexpr int kFrames = 400;
  constexpr int kPeriod = 40;
  std::vector<float> pattern(kPeriod, 1.0f);
  pattern[3] = 0.5f;
  pattern[5] = 2.0f;
  pattern[6] = 3.0f;
  pattern[7] = 4.0f;
  pattern[8] = 3.0f;
  pattern[9] = 2.0f;
  pattern[25] = 2.0f;
  std::vector<float> curve(kFrames);
  for (int i = 0; i < kFrames; ++i) curve[i] = pattern[i % kPeriod];

  struct Case {
    int excerptLength;
    int span;
  };
  // Phase 7 x 256 = 1792 samples, period 40 x 256 = 10240 samples.
  const Case cases[] = {
      {kFrames * 256 + 2048, 10 * 10240},  // 11 periods from the phase do not fit
      {11 * 10240 + 100, 11 * 10240},      // 11 periods from 0 fit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.excerptLength);
    COnset onset(0, kBinWidth44k, 4, kFrames);
    ASSERT_TRUE(onset.IsValid());
    const float score = onset.Periodicity(curve.data());
    EXPECT_GT(score, 1.0f);
    EXPECT_EQ(onset.GetPeriod(), kPeriod);
    EXPECT_EQ(onset.BestPhase(curve.data()), 7);
    EXPECT_EQ(onset.PeriodToSamples(c.excerptLength, 256), c.span);
    EXPECT_EQ(onset.GetPeriod(), kPeriod * 256);
    EXPECT_EQ(onset.GetPhase(), 7 * 256);
  }
}

TEST(COnset, CombSumsAreOnlyEverAddedTo) {
  // A second BestPhase adds the same comb again on top of the first.
  constexpr int kFrames = kCurveFrames;
  const std::vector<float> curve = PeriodTwentyCurve();
  COnset onset(0, kBinWidth44k, 4, kFrames);
  ASSERT_NO_FATAL_FAILURE(SetFirstPeriodTwenty(onset));
  EXPECT_EQ(onset.BestPhase(curve.data()), 9);
  const std::vector<float> first(onset.CombSums(), onset.CombSums() + kFrames);
  EXPECT_EQ(onset.BestPhase(curve.data()), 9);
  // Sums of halves and small whole numbers are exact in a float.
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(onset.CombSums()[i], 2.0f * first[static_cast<std::size_t>(i)]) << i;
  }
}

TEST(COnset, CombSumsAreRoundedToFloatAtEveryAddition) {
  // First period 20 over 200 frames: each comb sum adds 11 values, the last
  // one wrapping round to its start. At phase 0 they are 2^24, nine times 1
  // and 2^24 again: as a running float sum 2^25 (each + 1 rounds back to
  // 2^24), where a double sum would give 2^25 + 9, rounded to 2^25 + 8.
  COnset onset(0, kBinWidth44k, 4, kCurveFrames);
  ASSERT_NO_FATAL_FAILURE(SetFirstPeriodTwenty(onset));
  std::vector<float> curve(kCurveFrames, 0.0f);
  curve[0] = 16777216.0f;
  for (int i = kCurvePeriod; i < kCurveFrames; i += kCurvePeriod) curve[static_cast<std::size_t>(i)] = 1.0f;
  onset.BestPhase(curve.data());
  EXPECT_EQ(onset.CombSums()[0], 33554432.0f);
  // At phase 20: nine 1s, 2^24 (16777225 rounds to 16777224) and a last 1,
  // which rounds away; a double sum would give 2^24 + 10.
  EXPECT_EQ(onset.CombSums()[kCurvePeriod], 16777224.0f);
}

TEST(COnset, BestPhaseTakesTheEarliestOfEqualCombPeaks) {
  // First period 20; comb sums with a valley at 2 and two equal peaks at 5
  // and 12 within the period: the earlier one is the phase.
  COnset onset(0, kBinWidth44k, 4, kCurveFrames);
  ASSERT_NO_FATAL_FAILURE(SetFirstPeriodTwenty(onset));
  std::vector<float> curve(kCurveFrames, 1.0f);
  for (int i = 0; i < kCurveFrames; ++i) {
    if (i % kCurvePeriod == 2) curve[static_cast<std::size_t>(i)] = 0.5f;
    if (i % kCurvePeriod == 5 || i % kCurvePeriod == 12) curve[static_cast<std::size_t>(i)] = 3.0f;
  }
  EXPECT_EQ(onset.BestPhase(curve.data()), 5);
}

TEST(COnset, RatioIsOneWhenTheWalkLeavesNoOtherPeak) {
  // Peaks only at the probes of period 60 (20, 30, 60, 120 ...): the walk
  // removes them all, the second score repeats the first.
  constexpr int kFrames = 300;
  COnset onset(0, kBinWidth44k, 4, kFrames);
  ASSERT_TRUE(onset.IsValid());
  float* a = onset.Autocorrelation();
  for (int i = 0; i < onset.GetAutocorrelationSize(); ++i) a[i] = 1.0f;
  a[10] = 0.5f;
  for (const int lag : {20, 30, 60, 120, 180, 240}) a[lag] = lag == 60 ? 6.0f : 2.0f;
  onset.FindPeaks(onset.PeakLags(), kFrames, a, onset.PeakValues());
  ASSERT_EQ(onset.GetPeakCount(), 6);
  EXPECT_EQ(onset.PeriodicityRatio(), 1.0f);
  EXPECT_EQ(onset.GetPeriod(), 60);

  // A peak outside the family at 45 scores second.
  COnset other(0, kBinWidth44k, 4, kFrames);
  float* b = other.Autocorrelation();
  for (int i = 0; i < other.GetAutocorrelationSize(); ++i) b[i] = 1.0f;
  b[10] = 0.5f;
  b[45] = 3.0f;
  b[60] = 6.0f;
  other.FindPeaks(other.PeakLags(), kFrames, b, other.PeakValues());
  const float ratio = other.PeriodicityRatio();
  EXPECT_EQ(other.GetPeriod(), 60);
  EXPECT_EQ(other.GetLastPeriod(), 45);
  EXPECT_GT(ratio, 1.0f);
}
