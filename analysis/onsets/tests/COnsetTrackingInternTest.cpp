// Tests of the onset tracker's inner steps on hand-filled state: band rise,
// peak picking, the onset decision, clustering and the automatic bands.
#include "analysis/onsets/COnsetTrackingIntern.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "Signals.h"
#include "Tolerance.h"
#include "analysis/marks/tests/MarkHeapFailure.h"

namespace {

// A fresh tracker, viewed as its implementation.
struct Fixture {
  explicit Fixture(std::int32_t sampleRate = 44100, std::int32_t mode = 0,
                   std::int32_t bands = 1, std::int32_t periodMs = 0) {
    result = COnsetTracking::CreateInstance(&tracker, sampleRate, 1, mode, bands, nullptr,
                                            periodMs);
    in = static_cast<COnsetTrackingIntern*>(tracker);
  }
  ~Fixture() {
    if (tracker != nullptr) COnsetTracking::DestroyInstance(&tracker);
  }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  // The judged value of band b and its two neighbours in the ring.
  void SetCentre(std::int32_t b, float before, float r0, float after) {
    in->smoothCentre[b][-1] = before;
    in->smoothCentre[b][0] = r0;
    in->smoothCentre[b][1] = after;
  }

  // Amplitudes of the first W hops of the window; hop j sits at
  // 256 * (100 + j) + 7.
  void SetWindow(const std::vector<float>& amps) {
    for (std::int32_t j = 0; j < in->ampRingLength; ++j) {
      in->ampRing[j] = j < static_cast<std::int32_t>(amps.size()) ? amps[static_cast<std::size_t>(j)] : 0.0f;
      in->posRing[j] = 256 * (100 + j) + 7;
    }
  }

  // A peak that both acceptance tests pass at 44100 Hz: R0 = 2 over a
  // running mean of 1 (g = 1.28), rise 1.5 from the last minimum 0.5. Its
  // value is (2 + 0.8 * 1.5) / 2 and its window puts it in hop 104.
  void SetAcceptablePeak() {
    SetCentre(0, 1.0f, 2.0f, 1.0f);
    in->smoothMean[0] = 1.0f;
    in->lastMinimum[0] = 0.5f;
    SetWindow({0.0f, 0.1f, 0.5f, 0.4f, 0.9f, 0.2f, 0.0f, 0.0f});
  }

  void Feed(const std::vector<float>& x) {
    float* channel = const_cast<float*>(x.data());
    tracker->Process(&channel, static_cast<std::int32_t>(x.size()));
  }

  COnsetTracking* tracker = nullptr;
  COnsetTrackingIntern* in = nullptr;
  ResultCode result = ErrNone;
};

const float kAcceptableValue = static_cast<float>((2.0 + 0.8 * 1.5) * 0.5);

}  // namespace

TEST(COnsetTrackingIntern, BandRiseCountsABinOnlyWhenBothLastSpectraExceedTheOlderMaximum) {
  Fixture f;
  ASSERT_EQ(f.result, ErrNone);
  float* older = f.in->spectra[0];
  float* previous = f.in->spectra[1];
  float* current = f.in->spectra[2];
  // Band 10 ... 12; the older spectrum's neighbours outside it (bins 9 and
  // 13) are loud and must be left out.
  older[9] = 5.0f;
  older[10] = 1.0f;
  older[11] = 0.0f;
  older[12] = 2.0f;
  older[13] = 9.0f;
  // Bin 10 against max(O10, O11) = 1: both above, adds 3 - 1.
  current[10] = 3.0f;
  previous[10] = 2.0f;
  // Bin 11 against max(O10, O11, O12) = 2: the previous is below, adds 0.
  current[11] = 4.0f;
  previous[11] = 1.5f;
  // Bin 12 against max(O11, O12) = 2: adds 3 - 2.
  current[12] = 2.5f;
  previous[12] = 3.0f;
  EXPECT_EQ(f.in->BandRise(10, 12), 3.0f);
  // A one-bin band compares O at that bin only.
  EXPECT_EQ(f.in->BandRise(10, 10), 2.0f);
  // Equal to the older maximum is not above it.
  previous[12] = 2.0f;
  EXPECT_EQ(f.in->BandRise(12, 12), 0.0f);
  // Edges out of order make an empty band.
  EXPECT_EQ(f.in->BandRise(12, 10), 0.0f);
}

namespace {

// The band rise as one pass adding bin by bin, for comparison.
float ReferenceBandRise(const float* older, const float* previous, const float* current,
                        std::int32_t lo, std::int32_t hi) {
  if (hi < lo) return 0.0f;
  double sum = 0.0;
  for (std::int32_t k = lo; k <= hi; ++k) {
    float a = older[k];
    if (k > lo && older[k - 1] > a) a = older[k - 1];
    if (k < hi && older[k + 1] > a) a = older[k + 1];
    if (current[k] > a && previous[k] > a) {
      const float top = current[k] > previous[k] ? current[k] : previous[k];
      sum += static_cast<double>(top) - static_cast<double>(a);
    }
  }
  return static_cast<float>(sum);
}

// The mean as one chain of double additions in order.
double ReferenceMean(const std::vector<float>& x) {
  double sum = 0.0;
  for (const float v : x) sum += static_cast<double>(v);
  return sum / static_cast<double>(x.size());
}

}  // namespace

TEST(COnsetTrackingIntern, BandRiseEqualsTheBinByBinSumOnRandomSpectra) {
  Fixture f;
  ASSERT_EQ(f.result, ErrNone);
  // Magnitudes of noise spread over many octaves, and the same quantised
  // to a few levels so that ties with the older maximum are common.
  const std::vector<float> noise = qtxTest::WhiteNoise(3 * 1024, 31u, 1.0f);
  for (const bool quantised : {false, true}) {
    for (std::int32_t s = 0; s < 3; ++s) {
      for (std::int32_t k = 0; k < 1024; ++k) {
        const double v = std::fabs(static_cast<double>(noise[static_cast<std::size_t>(s * 1024 + k)]));
        f.in->spectra[s][k] = quantised ? static_cast<float>(std::floor(v * 4.0))
                                        : static_cast<float>(std::exp(12.0 * v) * 1e-3);
      }
    }
    const float* o = f.in->spectra[0];
    const float* p = f.in->spectra[1];
    const float* c = f.in->spectra[2];
    const std::pair<std::int32_t, std::int32_t> bands[] = {
        {0, 1023}, {0, 0}, {1023, 1023}, {5, 5}, {5, 6}, {5, 7}, {5, 8}, {5, 9}, {0, 22},
        {23, 94}, {95, 1023}, {1, 1023}, {3, 1022}, {300, 301}, {512, 1000}, {10, 9}};
    for (const auto& [lo, hi] : bands) {
      SCOPED_TRACE(testing::Message() << (quantised ? "quantised " : "") << lo << " ... " << hi);
      const float expected = ReferenceBandRise(o, p, c, lo, hi);
      EXPECT_EQ(f.in->BandRise(lo, hi), expected);
    }
    EXPECT_NE(f.in->BandRise(0, 1023), 0.0f);
  }
}

TEST(COnsetTrackingIntern, FrameMeanEqualsTheSumInOrder) {
  struct Case {
    const char* what;
    std::vector<float> x;
  };
  std::vector<Case> cases;
  const std::vector<float> noise = qtxTest::WhiteNoise(4096, 5u, 0.5f);
  cases.push_back({"noise, 2048", std::vector<float>(noise.begin(), noise.begin() + 2048)});
  cases.push_back({"noise, 4096", noise});
  // Samples of 16-bit audio, halved by a stereo downmix.
  std::vector<float> pcm(2048);
  for (std::size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = std::floor(noise[i] * 65536.0f) * 0x1p-16f;
  cases.push_back({"16-bit samples", pcm});
  // One large sample absorbs each tiny one in the chain; summed apart the
  // tiny ones would count: only the chain gives the right bits here.
  std::vector<float> absorbing(2048, 0x1p-40f);
  absorbing[0] = 0x1p20f;
  cases.push_back({"tiny samples after a large one", absorbing});
  std::vector<float> denormal(2048, 0.0f);
  denormal[3] = 0x1p-140f;
  denormal[100] = -0x1p-149f;
  denormal[2047] = 0x1.8p-130f;
  cases.push_back({"subnormal samples", denormal});
  std::vector<float> withLoud = denormal;
  withLoud[7] = 0.75f;
  cases.push_back({"subnormal and loud samples", withLoud});
  cases.push_back({"silence", std::vector<float>(2048, 0.0f)});
  cases.push_back({"negative zeros", std::vector<float>(2048, -0.0f)});
  cases.push_back({"one sample", {0.3f}});
  cases.push_back({"a tail of 7 after 8", std::vector<float>(noise.begin(), noise.begin() + 15)});
  std::vector<float> infinite(noise.begin(), noise.begin() + 2048);
  infinite[9] = std::numeric_limits<float>::infinity();
  cases.push_back({"an infinity", infinite});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double expected = ReferenceMean(c.x);
    const double mean = COnsetTrackingIntern::FrameMean(c.x.data(), static_cast<std::int32_t>(c.x.size()));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(mean), std::bit_cast<std::uint64_t>(expected))
        << mean << " vs " << expected;
  }
  std::vector<float> nan(2048, 0.25f);
  nan[1000] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(std::isnan(COnsetTrackingIntern::FrameMean(nan.data(), 2048)));
}

TEST(COnsetTrackingIntern, EachHopsFrameMeanEqualsTheSumInOrder) {
  // Stretches of noise at levels from 1e-12 to 0.9, silence and a large
  // value among tiny ones, so that frames move in and out of the range
  // where the sums are exact, block by block.
  const std::vector<float> noise = qtxTest::WhiteNoise(60000, 77u, 1.0f);
  std::vector<float> x(noise.size());
  const double levels[] = {0.9, 1e-12, 0.0, 3e-4, 0.5, 1e-9, 0.02};
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<float>(static_cast<double>(noise[i]) * levels[(i / 3000) % 7]);
  x[31000] = 1e6f;
  for (const std::int32_t rate : {44100, 96000}) {
    SCOPED_TRACE(testing::Message() << rate << " Hz");
    Fixture f(rate);
    ASSERT_EQ(f.result, ErrNone);
    const std::int32_t n = f.in->frameLength;
    f.Feed(std::vector<float>(x.begin(), x.begin() + n));
    for (std::int32_t hop = 1;; ++hop) {
      ASSERT_EQ(f.in->hopCount, hop);
      const auto start = x.begin() + (hop - 1) * 256;
      const double expected = ReferenceMean(std::vector<float>(start, start + n));
      ASSERT_EQ(std::bit_cast<std::uint64_t>(f.in->frameMean), std::bit_cast<std::uint64_t>(expected))
          << "hop " << hop;
      const std::size_t next = static_cast<std::size_t>((hop - 1) * 256 + n);
      if (next + 256 > x.size()) break;
      f.Feed(std::vector<float>(x.begin() + static_cast<std::ptrdiff_t>(next),
                                x.begin() + static_cast<std::ptrdiff_t>(next + 256)));
    }
  }
}

TEST(COnsetTrackingIntern, SubtractMeanEqualsTheDifferenceRoundedFromDouble) {
  // Means that are floats take the single float subtraction, the others
  // the difference in double; both must give float(double(x) - mean).
  const std::vector<float> noise = qtxTest::WhiteNoise(2048, 41u, 1.0f);
  std::vector<std::vector<float>> frames;
  frames.push_back(noise);
  std::vector<float> pcm(noise.size());
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = std::floor(noise[i] * 32768.0f) * 0x1p-15f;
  frames.push_back(pcm);
  // Every octave from subnormals to the largest floats, both signs, zeros
  // and infinities, so that differences cancel, absorb and overflow.
  std::vector<float> wide;
  for (std::int32_t e = -149; e <= 127; ++e) {
    const float v = std::ldexp(1.0f + noise[static_cast<std::size_t>(e + 149)] * 0.5f, e);
    wide.push_back(v);
    wide.push_back(-v);
  }
  for (const float v : {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min()})
    wide.push_back(v);
  frames.push_back(wide);
  std::vector<double> means = {0.0, -0.0, 0x1p-26 * 12345.0, -0x1p-26 * 777.0, 0.25, 1e-40,
                               static_cast<double>(0.1f), 1e30, 0.1, 1.0 / 3.0, 1e-300, -5e-324,
                               0x1p-26 * 16777217.0, 3.4e38, std::numeric_limits<double>::infinity()};
  // And floats of every seventh octave as means.
  for (std::size_t i = 0; i < wide.size(); i += 14) means.push_back(static_cast<double>(wide[i]));
  for (const double mean : means) {
    for (const std::vector<float>& x : frames) {
      SCOPED_TRACE(testing::Message() << "mean " << mean << ", " << x.size() << " samples");
      std::vector<float> out(x.size(), 9.0f);
      COnsetTrackingIntern::SubtractMean(out.data(), x.data(), mean, static_cast<std::int32_t>(x.size()));
      for (std::size_t i = 0; i < x.size(); ++i) {
        const auto expected = static_cast<float>(static_cast<double>(x[i]) - mean);
        if (std::isnan(expected)) {
          ASSERT_TRUE(std::isnan(out[i])) << i;
        } else {
          ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(expected))
              << i << ": " << x[i];
        }
      }
    }
  }
  // In place.
  std::vector<float> x = pcm;
  COnsetTrackingIntern::SubtractMean(x.data(), x.data(), 0x1p-26 * 99.0, static_cast<std::int32_t>(x.size()));
  for (std::size_t i = 0; i < x.size(); ++i)
    ASSERT_EQ(x[i], static_cast<float>(static_cast<double>(pcm[i]) - 0x1p-26 * 99.0)) << i;
}

TEST(COnsetTrackingIntern, ProcessLeavesTheWaitingSamplesAtTheFrontOfTheBuffer) {
  Fixture f;
  ASSERT_EQ(f.result, ErrNone);
  std::vector<float> ramp(2048 + 256 * 3 + 100);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) * 1e-4f;
  f.Feed(ramp);
  // Four hops took 4 * 256 samples; the rest wait, oldest first.
  ASSERT_EQ(f.in->hopCount, 4);
  ASSERT_EQ(f.in->inputFill, 2048 - 256 + 100);
  for (std::int32_t i = 0; i < f.in->inputFill; ++i)
    ASSERT_EQ(f.in->inputBuffer[i], ramp[static_cast<std::size_t>(1024 + i)]) << i;
  // The next call appends after them and analyses on from there.
  f.Feed(std::vector<float>(156, 1.0f));
  EXPECT_EQ(f.in->hopCount, 5);
  EXPECT_EQ(f.in->inputBuffer[0], ramp[1024 + 256]);
  EXPECT_EQ(f.in->inputFill, 2048 - 256);
}

TEST(COnsetTrackingIntern, PickPeakJudgesOnlyStrictLocalMaxima) {
  struct Case {
    float before, r0, after;
  };
  const Case ties[] = {{1.0f, 2.0f, 2.0f}, {2.0f, 2.0f, 1.0f}, {2.0f, 2.0f, 2.0f}, {1.0f, 1.0f, 3.0f}};
  for (const Case& c : ties) {
    SCOPED_TRACE(testing::Message() << c.before << ", " << c.r0 << ", " << c.after);
    Fixture f;
    ASSERT_EQ(f.result, ErrNone);
    f.SetAcceptablePeak();
    f.SetCentre(0, c.before, c.r0, c.after);
    f.in->candidatePosition = 12345;
    EXPECT_EQ(f.in->PickPeak(0), 0.0f);
    EXPECT_EQ(f.in->rejectedRiseCount[0], 0.0f);
    EXPECT_EQ(f.in->acceptedRiseCount[0], 0.0f);
    EXPECT_EQ(f.in->candidatePosition, 12345);
    EXPECT_EQ(f.in->lastMinimum[0], 0.5f);
  }
  // A strict minimum is remembered as the band's last minimum.
  Fixture f;
  ASSERT_EQ(f.result, ErrNone);
  f.SetCentre(0, 3.0f, 1.0f, 2.0f);
  EXPECT_EQ(f.in->PickPeak(0), 0.0f);
  EXPECT_EQ(f.in->lastMinimum[0], 1.0f);
}

TEST(COnsetTrackingIntern, PickPeakAcceptsAndPlacesThePeakOnTheLargestAmplitudeRise) {
  Fixture f;
  ASSERT_EQ(f.result, ErrNone);
  f.SetAcceptablePeak();
  EXPECT_EQ(f.in->PickPeak(0), kAcceptableValue);
  // Rises 0.1 (hop 1), 0.4 (hop 2) and 0.5 (hop 4): hop 4 wins.
  EXPECT_EQ(f.in->candidatePosition, 256 * 104 + 7);
  EXPECT_EQ(f.in->candidateAmp, 0.9f);
  EXPECT_EQ(f.in->lastPeakHeight[0], kAcceptableValue);
  EXPECT_EQ(f.in->lastPeakHop[0], 104);
  EXPECT_EQ(f.in->lastPeakLevel[0], 2.0f);
  // h = 2 / 1.28 exceeds 1, so the rise joins the accepted statistics.
  EXPECT_EQ(f.in->acceptedRiseSum[0], 1.5f);
  EXPECT_EQ(f.in->acceptedRiseCount[0], 1.0f);
  EXPECT_EQ(f.in->rejectedRiseCount[0], 0.0f);
}

TEST(COnsetTrackingIntern, PickPeakPositionPrefersTheEarliestRiseAndFallsBackPastTheWindow) {
  Fixture f;
  ASSERT_EQ(f.result, ErrNone);
  f.SetAcceptablePeak();
  f.SetWindow({0.0f, 0.5f, 0.0f, 0.5f});
  EXPECT_NE(f.in->PickPeak(0), 0.0f);
  EXPECT_EQ(f.in->candidatePosition, 256 * 101 + 7);
  EXPECT_EQ(f.in->candidateAmp, 0.5f);

  Fixture g;
  ASSERT_EQ(g.result, ErrNone);
  g.SetAcceptablePeak();
  g.SetWindow({0.9f, 0.8f, 0.7f});
  EXPECT_NE(g.in->PickPeak(0), 0.0f);
  // No hop rises: the hop right after the window (W = 8).
  EXPECT_EQ(g.in->candidatePosition, 256 * 108 + 7);
  EXPECT_EQ(g.in->candidateAmp, 0.9f);
}

TEST(COnsetTrackingIntern, PickPeakRejectsAndKeepsTheRejectedRises) {
  Fixture f;
  ASSERT_EQ(f.result, ErrNone);
  f.SetAcceptablePeak();
  // g = 1.28 * 2 = 2.56 is above R0 and h = 0.78 is not above 0.8.
  f.in->smoothMean[0] = 2.0f;
  EXPECT_EQ(f.in->PickPeak(0), 0.0f);
  EXPECT_EQ(f.in->rejectedRiseSum[0], 1.5f);
  EXPECT_EQ(f.in->rejectedRiseCount[0], 1.0f);
  EXPECT_EQ(f.in->lastPeakHeight[0], 0.0f);

  // A peak four times below the last accepted one (after scaling by the
  // window amplitudes) fails the first test; the accepted rises' mean of 10
  // fails the second.
  Fixture g;
  ASSERT_EQ(g.result, ErrNone);
  g.SetAcceptablePeak();
  g.in->lastPeakLevel[0] = 10.0f;  // o = 10 / 2 * 0.9 / 1 = 4.5
  g.in->acceptedRiseSum[0] = 10.0f;
  g.in->acceptedRiseCount[0] = 1.0f;
  EXPECT_EQ(g.in->PickPeak(0), 0.0f);
  EXPECT_EQ(g.in->rejectedRiseCount[0], 1.0f);
}

TEST(COnsetTrackingIntern, PickPeakFirstTestNeedsARiseAboveTheRejectedMeanAndOBelowFour) {
  // The second test fails throughout (accepted rises' mean 10, 0.7 x 10 is
  // above the rise 1.5), so only the first one decides.
  struct Case {
    const char* what;
    float rejectedSum;  // over one rejected rise
    float lastLevel;    // o = lastLevel / 2 * 0.9 / 1
    bool accepted;
  };
  const Case cases[] = {
      {"rise above the rejected mean, o 2.7", 1.0f, 6.0f, true},
      {"rise 1.5 below the rejected mean 2", 2.0f, 0.0f, false},
      {"rise equal to the rejected mean", 1.5f, 0.0f, false},
      {"o 3.6", 1.0f, 8.0f, true},
      {"o 4.5", 1.0f, 10.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    ASSERT_EQ(f.result, ErrNone);
    f.SetAcceptablePeak();
    f.in->acceptedRiseSum[0] = 10.0f;
    f.in->acceptedRiseCount[0] = 1.0f;
    f.in->rejectedRiseSum[0] = c.rejectedSum;
    f.in->rejectedRiseCount[0] = 1.0f;
    f.in->lastPeakLevel[0] = c.lastLevel;
    EXPECT_EQ(f.in->PickPeak(0), c.accepted ? kAcceptableValue : 0.0f);
    EXPECT_EQ(f.in->rejectedRiseCount[0], c.accepted ? 1.0f : 2.0f);
  }
}

TEST(COnsetTrackingIntern, PickPeakAcceptsOnTheHeightRatioWithoutCountingTheRise) {
  Fixture f;
  ASSERT_EQ(f.result, ErrNone);
  f.SetAcceptablePeak();
  // g = 2.304 is above R0, but h = 0.868 > 0.8 and the rise 1.5 exceeds
  // 0.7 times the accepted mean of 1; h is not above 1, so the accepted
  // statistics stay as they were.
  f.in->smoothMean[0] = 1.8f;
  f.in->acceptedRiseSum[0] = 1.0f;
  f.in->acceptedRiseCount[0] = 1.0f;
  EXPECT_EQ(f.in->PickPeak(0), kAcceptableValue);
  EXPECT_EQ(f.in->acceptedRiseSum[0], 1.0f);
  EXPECT_EQ(f.in->acceptedRiseCount[0], 1.0f);
}

TEST(COnsetTrackingIntern, PickPeakMasksPeaksCloseAfterAStrongerOne) {
  // The peak lands in hop 104 with value 1.6; the last accepted peak of the
  // band lies gap hops before it with height h. M = 20 at 44100 Hz.
  struct Case {
    std::int32_t gap;
    float height;
    bool masked;
  };
  const Case cases[] = {
      {1, 1.7f, true},      // first half of the curve: 1.0 * 1.7 > 1.6
      {10, 1.7f, true},     // last entry of the first half
      {10, kAcceptableValue, false},  // equal height passes: the test is strict
      {11, 1.7f, true},     // 0.9944 * 1.7 = 1.69
      {13, 1.7f, false},    // 0.8665 * 1.7 = 1.47
      {20, 50.0f, false},   // 0.0222 * 50 = 1.11
      {20, 100.0f, true},   // the last entry still masks: 0.0222 * 100 = 2.22
      {21, 1000.0f, false},  // beyond M nothing masks
      {0, 1.7f, true},      // same hop: masked as a gap of 1 would be
      {0, 1.5f, false},
      {-5, 1.7f, true},     // before the last peak: as a gap of 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "gap " << c.gap << ", height " << c.height);
    Fixture f;
    ASSERT_EQ(f.result, ErrNone);
    f.SetAcceptablePeak();
    f.in->lastPeakHop[0] = 104 - c.gap;
    f.in->lastPeakHeight[0] = c.height;
    const float v = f.in->PickPeak(0);
    if (c.masked) {
      EXPECT_EQ(v, 0.0f);
      EXPECT_EQ(f.in->lastPeakHop[0], 104 - c.gap);
      EXPECT_EQ(f.in->lastPeakHeight[0], c.height);
      EXPECT_EQ(f.in->acceptedRiseCount[0], 0.0f);
      EXPECT_EQ(f.in->rejectedRiseCount[0], 0.0f);
    } else {
      EXPECT_EQ(v, kAcceptableValue);
      EXPECT_EQ(f.in->lastPeakHop[0], 104);
    }
  }
}

TEST(COnsetTrackingIntern, PickPeakMeasuresTheMaskGapAcrossTheWrapOfThePositions) {
  // The peak of SetAcceptablePeak, its window moved by `shift` frames
  // (modulo 2^32): it lands in hop 104 + shift / 256. A gap of 11 masks
  // (0.9944 * 1.7 > 1.6), a gap of 13 does not (0.8665 * 1.7 < 1.6).
  struct Case {
    const char* what;
    std::uint32_t shift;
    std::int32_t gap;
    bool masked;
  };
  const Case cases[] = {
      {"past 2^31 frames", 1u << 31, 11, true},
      {"past 2^31 frames", 1u << 31, 13, false},
      {"last peak before 2^32 frames, this one after", 0u, 13, false},
      {"last peak before 2^32 frames, this one after", 0u, 11, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << ", gap " << c.gap);
    Fixture f;
    ASSERT_EQ(f.result, ErrNone);
    f.SetAcceptablePeak();
    for (std::int32_t j = 0; j < f.in->ampRingLength; ++j) {
      f.in->posRing[j] =
          static_cast<std::int32_t>(static_cast<std::uint32_t>(f.in->posRing[j]) + c.shift);
    }
    const std::int64_t hop = 104 + static_cast<std::int64_t>(c.shift / 256u);
    // Hops count modulo the 2^24 hops of 2^32 frames.
    f.in->lastPeakHop[0] = static_cast<std::int32_t>((hop - c.gap) & ((1 << 24) - 1));
    f.in->lastPeakHeight[0] = 1.7f;
    EXPECT_EQ(f.in->PickPeak(0), c.masked ? 0.0f : kAcceptableValue);
  }
}

TEST(COnsetTrackingIntern, PickPeakWithSeveralBandsPlacesOnTheLargestRiseOnly) {
  const std::int32_t edges[] = {1000};
  COnsetTracking* tracker = nullptr;
  ASSERT_EQ(COnsetTracking::CreateInstance(&tracker, 44100, 1, 0, 2, edges, 0), ErrNone);
  auto* in = static_cast<COnsetTrackingIntern*>(tracker);
  in->smoothCentre[1][-1] = 1.0f;
  in->smoothCentre[1][0] = 2.0f;
  in->smoothCentre[1][1] = 1.0f;
  in->smoothMean[1] = 1.0f;
  const float amps[] = {0.9f, 0.0f, 0.3f, 0.2f};
  for (std::int32_t j = 0; j < in->ampRingLength; ++j) {
    in->ampRing[j] = j < 4 ? amps[j] : 0.0f;
    in->posRing[j] = 1000 * j;
  }
  in->candidatePosition = 777;
  EXPECT_NE(in->PickPeak(1), 0.0f);
  // The amplitude measure is the rise itself (0.3 at hop 2), not the
  // window's largest amplitude.
  EXPECT_EQ(in->candidateAmp, 0.3f);
  EXPECT_EQ(in->candidatePosition, 2000);
  // Without a rise the position stays where it was.
  for (std::int32_t j = 0; j < in->ampRingLength; ++j) in->ampRing[j] = 0.0f;
  in->candidatePosition = 777;
  in->lastPeakHeight[1] = 0.0f;
  EXPECT_NE(in->PickPeak(1), 0.0f);
  EXPECT_EQ(in->candidatePosition, 777);
  COnsetTracking::DestroyInstance(&tracker);
}

TEST(COnsetTrackingIntern, PickPeakComparesAmplitudeIncreasesUnrounded) {
  // Hop 1 rises by exactly 1; hop 3 by 1 + 2^-25 (from 0.75 * 2^-23 to
  // 1 + 2^-23), which is larger but rounds to 1.0f as a float. Compared
  // unrounded, hop 3 is the larger increase.
  const float small = 0.75f * 0x1p-23f;
  const float amps[] = {0.0f, 1.0f, small, 1.0f + 0x1p-23f};
  const std::int32_t edges[] = {1000};
  for (const std::int32_t bands : {1, 2}) {
    SCOPED_TRACE(testing::Message() << bands << " bands");
    COnsetTracking* tracker = nullptr;
    ASSERT_EQ(COnsetTracking::CreateInstance(&tracker, 44100, 1, 0, bands, edges, 0), ErrNone);
    auto* in = static_cast<COnsetTrackingIntern*>(tracker);
    const std::int32_t b = bands - 1;
    in->smoothCentre[b][-1] = 1.0f;
    in->smoothCentre[b][0] = 2.0f;
    in->smoothCentre[b][1] = 1.0f;
    in->smoothMean[b] = 1.0f;
    for (std::int32_t j = 0; j < in->ampRingLength; ++j) {
      in->ampRing[j] = j < 4 ? amps[j] : 0.0f;
      in->posRing[j] = 256 * (100 + j) + 7;
    }
    EXPECT_NE(in->PickPeak(b), 0.0f);
    EXPECT_EQ(in->candidatePosition, 256 * 103 + 7);
    // With several bands the amplitude measure is the stored increase.
    EXPECT_EQ(in->candidateAmp, bands == 1 ? 1.0f + 0x1p-23f : 1.0f);
    COnsetTracking::DestroyInstance(&tracker);
  }
}

TEST(COnsetTrackingIntern, DecideOnsetAddsNothingBeforeTheRingsFillOrForQuietWindows) {
  struct Case {
    const char* what;
    std::int32_t hops;
    float value, amp;
    std::int32_t added;
  };
  const Case cases[] = {
      {"hopCount at D", 33, 1.0f, 0.5f, 0},
      {"hopCount above D", 34, 1.0f, 0.5f, 1},
      {"window amplitude 0.01", 34, 1.0f, 0.01f, 0},
      {"window amplitude just above 0.01", 34, 1.0f, 0.0101f, 1},
      {"hop value 0", 34, 0.0f, 0.5f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    ASSERT_EQ(f.result, ErrNone);
    f.in->hopCount = c.hops;
    f.in->candidateAmp = c.amp;
    f.in->candidatePosition = 5000;
    f.in->DecideOnset(c.value, 1.0f);
    EXPECT_EQ(f.tracker->onsetMarks->GetCount(), c.added);
    EXPECT_EQ(f.in->markAmp, c.added ? c.amp : 1.0f);
  }
}

TEST(COnsetTrackingIntern, AnOnsetTheFullListCannotTakeIsReported) {
  // Two trackers whose lists hold their 8192 reserved records.
  Fixture f, g;
  ASSERT_EQ(f.result, ErrNone);
  ASSERT_EQ(g.result, ErrNone);
  COnsetMarks* marks = f.tracker->onsetMarks;
  for (std::int32_t i = 0; i < 8192; ++i) {
    ASSERT_EQ(marks->Add(i, 0.0f), ErrNone);
    ASSERT_EQ(g.tracker->onsetMarks->Add(i, 0.0f), ErrNone);
  }
  marksTest::RawHeapFailure noGrowth;
  f.in->hopCount = 100;
  f.in->candidateAmp = 0.5f;
  f.in->candidatePosition = 9000;
  f.in->DecideOnset(1.0f, 1.0f);
  EXPECT_TRUE(f.in->onsetLost);
  EXPECT_EQ(marks->GetCount(), 8192);
  // Not added, so the amplitude of the last onset stays.
  EXPECT_EQ(f.in->markAmp, 1.0f);

  // Through Process: a click track finds onsets, which the full list cannot
  // take; a later call reports only what it loses itself.
  const std::vector<float> clicks = qtxTest::ClickTrack(3 * 44100, 44100.0, 120.0);
  float* channel = const_cast<float*>(clicks.data());
  EXPECT_EQ(g.tracker->Process(&channel, static_cast<std::int32_t>(clicks.size())), ErrNoMemory);
  EXPECT_EQ(g.tracker->onsetMarks->GetCount(), 8192);
  EXPECT_EQ(g.tracker->Process(nullptr, 0), 0);
}

TEST(COnsetTrackingIntern, DecideOnsetInModeZeroAddsEveryPassingHop) {
  Fixture f;
  ASSERT_EQ(f.result, ErrNone);
  f.in->hopCount = 100;
  f.in->candidateAmp = 0.5f;
  f.in->candidatePosition = 5000;
  f.in->DecideOnset(3.0f, 7.0f);
  f.in->DecideOnset(2.0f, 7.0f);
  ASSERT_EQ(f.tracker->onsetMarks->GetCount(), 2);
  EXPECT_EQ(f.tracker->onsetMarks->GetPosition(0), 5000);
  EXPECT_EQ(f.tracker->onsetMarks->GetPosition(1), 5000);
  EXPECT_EQ(f.tracker->onsetMarks->GetValue(0), 3.0f);
  EXPECT_EQ(f.tracker->onsetMarks->GetValue(1), 2.0f);
}

TEST(COnsetTrackingIntern, DecideOnsetInModeOneReplacesOnlyWithAStrongerOnsetWithin50Ms) {
  Fixture f(44100, 1, 1);
  ASSERT_EQ(f.result, ErrNone);
  COnsetMarks* marks = f.tracker->onsetMarks;
  f.in->hopCount = 100;
  f.in->candidateAmp = 0.5f;
  auto decide = [&](std::int32_t position, float value) {
    f.in->candidatePosition = position;
    f.in->DecideOnset(value, 1.0f);
  };
  // Strengths 1 - exp(-normaliser * value), evaluated in double, rounded.
  decide(10000, 1.0f);
  ASSERT_EQ(marks->GetCount(), 1);
  EXPECT_EQ(marks->GetValue(0), static_cast<float>(1.0 - std::exp(-1.0)));
  decide(11000, 2.0f);  // stronger, 1000 samples later: replaces
  ASSERT_EQ(marks->GetCount(), 1);
  EXPECT_EQ(marks->GetPosition(0), 11000);
  EXPECT_EQ(marks->GetValue(0), static_cast<float>(1.0 - std::exp(-2.0)));
  decide(12000, 0.5f);  // weaker: dropped
  ASSERT_EQ(marks->GetCount(), 1);
  EXPECT_EQ(marks->GetPosition(0), 11000);
  decide(11000 + 2205, 0.5f);  // exactly 50 ms later: a new onset
  ASSERT_EQ(marks->GetCount(), 2);
  EXPECT_EQ(marks->GetPosition(1), 13205);

  // An onset at position 0 never counts as close: the next is added beside.
  Fixture g(44100, 1, 1);
  ASSERT_EQ(g.result, ErrNone);
  g.in->hopCount = 100;
  g.in->candidateAmp = 0.5f;
  g.in->candidatePosition = 0;
  g.in->DecideOnset(1.0f, 1.0f);
  g.in->candidatePosition = 100;
  g.in->DecideOnset(0.1f, 1.0f);
  EXPECT_EQ(g.tracker->onsetMarks->GetCount(), 2);
}

TEST(COnsetTrackingIntern, FinishMergesOnsetsWithin50MsIntoTheirStrongest) {
  struct Case {
    const char* what;
    std::vector<std::int32_t> positions;
    std::vector<float> values;
    std::vector<std::int32_t> expectedPositions;
    std::vector<double> expectedSums;  // cluster sums; the largest gives 1 - e^-3
  };
  const Case cases[] = {
      {"worked list one", {1000, 2000, 5000, 9000}, {2, 5, 1, 1}, {2000, 5000, 9000}, {7, 1, 1}},
      {"worked list two", {0, 2000, 4000, 8000}, {5, 1, 4, 3}, {0, 4000, 8000}, {6, 4, 3}},
      {"exactly minDistance apart", {0, 2205}, {1, 1}, {0, 2205}, {1, 1}},
      {"one sample closer", {0, 2204}, {1, 1}, {0}, {2}},
      {"ties: the earlier is the head", {0, 1000}, {2, 2}, {0}, {4}},
      {"a single onset", {5000}, {0.3f}, {5000}, {0.3}},
      {"only positive values make heads", {0, 5000, 10000}, {-1, 2, 0}, {5000}, {2}},
      {"no positive value", {0, 5000}, {-1, 0}, {}, {}},
      {"empty list", {}, {}, {}, {}},
      // Past 2^31 frames positions wrap: INT32_MIN + k stands for frame
      // 2^31 + k. The worked list one again, shifted to straddle the wrap.
      {"worked list one across the wrap",
       {INT32_MAX - 999, INT32_MIN + 1000 - 1000, INT32_MIN + 4000 - 1000, INT32_MIN + 8000 - 1000},
       {2, 5, 1, 1},
       {INT32_MIN, INT32_MIN + 3000, INT32_MIN + 7000},
       {7, 1, 1}},
      {"far sides of the wrap stay apart",
       {INT32_MAX - 10000, INT32_MIN + 10000, INT32_MIN + 20000},
       {3, 1, 2},
       {INT32_MAX - 10000, INT32_MIN + 10000, INT32_MIN + 20000},
       {3, 1, 2}},
      {"one sample closer than minDistance across the wrap",
       {INT32_MAX - 1000, INT32_MIN + 1203},
       {1, 2},
       {INT32_MIN + 1203},
       {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    ASSERT_EQ(f.result, ErrNone);
    COnsetMarks* marks = f.tracker->onsetMarks;
    for (std::size_t i = 0; i < c.positions.size(); ++i) marks->Add(c.positions[i], c.values[i]);
    EXPECT_EQ(f.tracker->Finish(), 0);
    ASSERT_EQ(marks->GetCount(), static_cast<std::int32_t>(c.expectedPositions.size()));
    double maxSum = 0.0;
    for (double s : c.expectedSums) maxSum = std::max(maxSum, s);
    const Mark* data = f.tracker->GetOnsetData();
    for (std::size_t i = 0; i < c.expectedPositions.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(data[i].position, c.expectedPositions[i]);
      // exp in double, rounded to float once: one ulp covers libm
      // differences between platforms.
      const double strength = 1.0 - std::exp(-3.0 * c.expectedSums[i] / maxSum);
      qtxTest::ExpectUlpNear(data[i].value, static_cast<float>(strength), 1);
      EXPECT_EQ(data[i].tempo, 0.0f);
      EXPECT_EQ(data[i].weight, 0.0f);
    }
  }
}

TEST(COnsetTrackingIntern, ClicksAcrossTheWrapOfThePositionsKeepTheirOnsets) {
  // Hop n's frame starts at (n - 1) * 256: started after hop 2^23 - 200,
  // the stream crosses 2^31 frames 51200 frames in. Clicks every half
  // second at 120 BPM each give one onset, on either side of the wrap.
  Fixture f;
  ASSERT_EQ(f.result, ErrNone);
  const std::int32_t firstHop = (1 << 23) - 200;
  f.in->hopCount = firstHop;
  const std::vector<float> clicks = qtxTest::ClickTrack(4 * 44100, 44100.0, 120.0);
  f.Feed(clicks);
  f.tracker->Finish();
  const std::int32_t n = f.tracker->onsetMarks->GetCount();
  ASSERT_GE(n, 7);
  const std::uint32_t start = static_cast<std::uint32_t>(firstHop) * 256u;
  bool before = false, after = false;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t p = f.tracker->onsetMarks->GetPosition(i);
    before = before || p > 0;
    after = after || p < 0;
    // Each onset lies on its click (to within the 256 frames of a hop)
    // counted from the start of the stream.
    const std::uint32_t offset = static_cast<std::uint32_t>(p) - start;
    const double fromClick = std::fmod(static_cast<double>(offset), 22050.0);
    EXPECT_LT(std::min(fromClick, 22050.0 - fromClick), 256.0) << i;
    if (i > 0) {
      const std::int32_t step = static_cast<std::int32_t>(
          static_cast<std::uint32_t>(p) -
          static_cast<std::uint32_t>(f.tracker->onsetMarks->GetPosition(i - 1)));
      EXPECT_GT(step, 22050 - 512) << i;
    }
  }
  EXPECT_TRUE(before);
  EXPECT_TRUE(after);
}

TEST(COnsetTrackingIntern, FinishFlushesTheSmoothingDelay) {
  Fixture f;
  ASSERT_EQ(f.result, ErrNone);
  f.Feed(std::vector<float>(2048 + 256 * 9, 0.0f));
  ASSERT_EQ(f.in->hopCount, 10);
  f.tracker->Finish();
  // Rounds of N + 256 zeros analyse 9 hops each (with the 1792 samples
  // already waiting) until D = 33 more hops have run.
  EXPECT_GE(f.in->hopCount, 10 + 33);
  EXPECT_LT(f.in->hopCount, 10 + 33 + 9);
  EXPECT_LT(f.in->inputFill, 2048);
}

TEST(COnsetTrackingIntern, PeriodBoundaryTurnsEachBandsHistoryIntoOnePeak) {
  // At 44100 Hz and 6000 ms the boundary fires in hop 1035.
  Fixture f;
  ASSERT_EQ(f.result, ErrNone);
  f.in->acceptedRiseSum[0] = 6.0f;
  f.in->acceptedRiseCount[0] = 3.0f;
  f.in->rejectedRiseSum[0] = 4.0f;
  f.in->rejectedRiseCount[0] = 2.0f;
  f.Feed(std::vector<float>(2048 + 256 * 1033, 0.0f));
  ASSERT_EQ(f.in->hopCount, 1034);
  EXPECT_EQ(f.in->acceptedRiseCount[0], 3.0f);
  f.Feed(std::vector<float>(256, 0.0f));
  ASSERT_EQ(f.in->hopCount, 1035);
  EXPECT_EQ(f.in->acceptedRiseSum[0], 2.0f);
  EXPECT_EQ(f.in->acceptedRiseCount[0], 1.0f);
  EXPECT_EQ(f.in->rejectedRiseSum[0], 2.0f);
  EXPECT_EQ(f.in->rejectedRiseCount[0], 1.0f);
  EXPECT_EQ(f.in->samplesSincePeriod, 256);

  // With automatic bands the split resets the clock first, so the
  // statistics keep their history.
  Fixture g(44100, 0, 0);
  ASSERT_EQ(g.result, ErrNone);
  g.in->acceptedRiseSum[0] = 6.0f;
  g.in->acceptedRiseCount[0] = 3.0f;
  g.Feed(std::vector<float>(2048 + 256 * 1034, 0.0f));
  ASSERT_EQ(g.in->hopCount, 1035);
  EXPECT_EQ(g.in->acceptedRiseCount[0], 3.0f);
  EXPECT_EQ(g.in->samplesSincePeriod, 256);
}

TEST(COnsetTrackingIntern, SplitBandsCutsAtSuccessiveCentroids) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::int32_t, float>> energy;  // bin, long-term magnitude
    float octaveSpread9;
    std::vector<std::int32_t> edges;
  };
  const Case cases[] = {
      {"equal energy in bins 10 and 100", {{10, 1.0f}, {100, 1.0f}}, 0.0f, {0, 55, 1024}},
      {"the spread of the lowest octaves too large", {{10, 1.0f}, {100, 1.0f}}, 12000.0f, {0, 1024}},
      {"just below the spread limit", {{10, 1.0f}, {100, 1.0f}}, 11999.0f, {0, 55, 1024}},
      {"a silent period", {}, 0.0f, {0, 1024}},
      // The centroid 1000 is not in the lower half; below it there is no
      // energy at all, and the split ends there.
      {"energy above the lower half only", {{1000, 1.0f}}, 0.0f, {0, 1024}},
      {"energy in bin 0 only (left out)", {{0, 5.0f}}, 0.0f, {0, 1024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(44100, 0, 0);
    ASSERT_EQ(f.result, ErrNone);
    ASSERT_EQ(f.in->lowestSplitBin, 11);
    for (const auto& [bin, e] : c.energy) f.in->longTermSpectrum[bin] = e;
    f.in->octaveSpread[9] = c.octaveSpread9;
    EXPECT_EQ(f.in->SplitBands(), 0);
    ASSERT_EQ(f.in->bandCount, static_cast<std::int32_t>(c.edges.size()) - 1);
    for (std::size_t b = 0; b < c.edges.size(); ++b) EXPECT_EQ(f.in->bandEdges[b], c.edges[b]) << b;
  }
}

TEST(COnsetTrackingIntern, SplitBandsNeverMakesMoreThanTenBands) {
  // At 600 kHz bins are 146 Hz wide and a split may go down to bin 1. A
  // gently falling spectrum puts every centroid just below the middle of
  // its range: 2047 bins would give 11 bands.
  Fixture f(600000, 0, 0);
  ASSERT_EQ(f.result, ErrNone);
  ASSERT_EQ(f.in->binCount, 2048);
  ASSERT_EQ(f.in->lowestSplitBin, 1);
  for (std::int32_t j = 0; j < f.in->binCount; ++j)
    f.in->longTermSpectrum[j] = static_cast<float>(1.0 - 1e-6 * j);
  f.in->SplitBands();
  ASSERT_EQ(f.in->bandCount, 10);
  const std::int32_t expected[] = {0, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2048};
  for (int b = 0; b <= 10; ++b) EXPECT_EQ(f.in->bandEdges[b], expected[b]) << b;
}

TEST(COnsetTrackingIntern, OctaveIndexIsOneLessForPowersOfTwo) {
  struct Case {
    std::int32_t hi, octave;
  };
  const Case cases[] = {{1024, 9}, {2048, 10}, {300, 8}, {1023, 9}, {1025, 10}, {2, 0}, {3, 1}};
  for (const Case& c : cases) EXPECT_EQ(COnsetTrackingIntern::OctaveIndex(c.hi), c.octave) << c.hi;
}

TEST(COnsetTrackingIntern, AutoBandStatisticsAccumulateLevelsAndSpreads) {
  Fixture f(44100, 0, 0);
  ASSERT_EQ(f.result, ErrNone);
  // Magnitudes 10 and 1 in turn: 20 dB and 0 dB, mean 10 dB over every
  // octave range, spread 100 per bin.
  std::vector<float> magnitude(1024);
  for (std::size_t k = 0; k < magnitude.size(); ++k) magnitude[k] = k % 2 == 0 ? 10.0f : 1.0f;
  magnitude[3] = 0.0f;  // exactly 0 counts as 0 dB
  f.in->AutoBandStatistics(magnitude.data());
  // ln 10 * 0.4342945 (float) * 20 lands within a few ulps of 20.
  qtxTest::ExpectUlpNear(f.in->levelDb[0], 20.0f, 4);
  EXPECT_EQ(f.in->levelDb[1], 0.0f);
  EXPECT_EQ(f.in->levelDb[3], 0.0f);
  // One division rounded to float: within 2^-24 relative; 1e-6 leaves room
  // for x87 double rounding.
  qtxTest::ExpectRelNear(f.in->longTermSpectrum[0], 10.0 / 1033.0, 1e-6);
  qtxTest::ExpectRelNear(f.in->longTermSpectrum[1], 1.0 / 1033.0, 1e-6);
  EXPECT_EQ(f.in->octaveSpread[0], 0.0f);
  // Octave 1 covers bins 0 and 1 (20 and 0 dB): spread 200 per hop. The
  // levels carry the few ulps of the 20 dB value above, squared into the
  // spread: 1e-5 relative bounds them.
  qtxTest::ExpectRelNear(f.in->octaveSpread[1], 200.0 / 1033.0, 1e-5);
  // Octave 9 covers bins 0 ... 511: 100 per bin in the mean.
  qtxTest::ExpectRelNear(f.in->octaveSpread[9], 512.0 * 100.0 / 1033.0, 1e-5);
  f.in->AutoBandStatistics(magnitude.data());
  qtxTest::ExpectRelNear(f.in->octaveSpread[1], 400.0 / 1033.0, 1e-5);
}
