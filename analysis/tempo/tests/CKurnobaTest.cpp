// Tests of CKurnoba: band cut, frames, tempo arithmetic and fold, band
// choice, and whole excerpts in each CFFT class.
#include "analysis/tempo/CKurnoba.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Signals.h"
#include "Tolerance.h"
#include "analysis/fft/tests/CFFTTestSupport.h"
#include "analysis/tempo/COnset.h"

using qtxCfftTest::FftClass;
using qtxCfftTest::ForcedFftClass;
using qtxCfftTest::kFftClasses;

namespace {

struct KurnobaDeleter {
  void operator()(CKurnoba* k) const { CKurnoba::DestroyInstance(k); }
};
using KurnobaPtr = std::unique_ptr<CKurnoba, KurnobaDeleter>;

// The engine's numbers: 3 bands, 2048-sample frames, hop 256.
KurnobaPtr MakeEstimator(int excerptLength, int sampleRate, int bands = 3) {
  CKurnoba* k = nullptr;
  EXPECT_EQ(CKurnoba::CreateInstance(&k, bands, 2048, 256, excerptLength, sampleRate), ErrNone);
  return KurnobaPtr(k);
}

// Broadband clicks (a short decaying noise burst) every 60 / bpm seconds.
std::vector<float> NoiseClicks(std::size_t frames, double sampleRate, double bpm) {
  std::vector<float> x(frames, 0.0f);
  const std::vector<float> burst = qtxTest::WhiteNoise(256, 31u, 0.8f);
  const double period = sampleRate * 60.0 / bpm;
  for (double start = 0.0; start < static_cast<double>(frames); start += period) {
    const auto s = static_cast<std::size_t>(start);
    for (std::size_t k = 0; k < burst.size() && s + k < frames; ++k) {
      const double decay = 1.0 - static_cast<double>(k) / static_cast<double>(burst.size());
      x[s + k] = static_cast<float>(static_cast<double>(burst[k]) * decay);
    }
  }
  return x;
}

}  // namespace

TEST(CKurnoba, BandCountIsCutByTheNyquistFrequency) {
  struct Case {
    int sampleRate;
    int bands;
    int expected;
  };
  const Case cases[] = {
      {44100, 3, 3}, {48000, 3, 3}, {30000, 3, 3}, {29999, 3, 2}, {22050, 3, 2},
      {11025, 3, 2}, {4400, 3, 2},  {4399, 3, 1},  {400, 3, 1},   {399, 3, 0},
      {44100, 5, 5},  // above 3 the count stays when the Nyquist frequency allows
      {22050, 1, 1}, {44100, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sampleRate << " Hz, " << c.bands << " bands");
    KurnobaPtr k = MakeEstimator(4096, c.sampleRate, c.bands);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->GetNumBands(), c.expected);
  }
}

TEST(CKurnoba, BandsTakeTheirBinsFromTheSampleRate) {
  struct Case {
    int sampleRate;
    std::vector<int> starts;
    std::vector<int> ends;
  };
  const Case cases[] = {
      {44100, {0, 36, 185}, {10, 103, 698}},
      {22050, {0, 73}, {20, 205}},
      {11025, {0, 148}, {38, 410}},
      // The top edge of band 2 rounds to bin 1024, past the 1024 magnitudes:
      // the band ends with them.
      {30000, {0, 54, 272}, {15, 151, 1024}},
      {30014, {0, 54, 272}, {15, 151, 1024}},
      {30015, {0, 54, 272}, {15, 151, 1024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sampleRate);
    KurnobaPtr k = MakeEstimator(4096, c.sampleRate);
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(k->GetNumBands(), static_cast<int>(c.starts.size()));
    for (int b = 0; b < k->GetNumBands(); ++b) {
      SCOPED_TRACE(b);
      EXPECT_EQ(k->GetBand(b)->GetBandStart(), c.starts[static_cast<std::size_t>(b)]);
      EXPECT_EQ(k->GetBand(b)->GetBandEnd(), c.ends[static_cast<std::size_t>(b)]);
    }
    EXPECT_EQ(k->GetBand(-1), nullptr);
    EXPECT_EQ(k->GetBand(k->GetNumBands()), nullptr);
  }
}

TEST(CKurnoba, FrameCountTruncatesTheHops) {
  const int cases[][2] = {{4096, 8}, {4351, 8}, {4352, 9}, {1058400, 4126}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    KurnobaPtr k = MakeEstimator(c[0], 44100);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->GetNumFrames(), c[1]);
  }
}

TEST(CKurnoba, ShortestExcerptFillsCurvePositionsTwoToSixOnly) {
  // 4096 samples: 8 frames. Frame 0 reaches no band, frames 1 and 2 give 0,
  // and frame t lands at curve position t - 1, so positions 0, 1 and 7 stay
  // 0. Tones in each band whose level doubles every hop make every later
  // frame rise.
  constexpr int kLength = 4096;
  constexpr double kRate = 44100.0;
  std::vector<float> x(kLength);
  for (int n = 0; n < kLength; ++n) {
    const double t = static_cast<double>(n) / kRate;
    const double tones = std::sin(2.0 * 3.14159265358979323846 * 100.0 * t) +
                         std::sin(2.0 * 3.14159265358979323846 * 1500.0 * t) +
                         std::sin(2.0 * 3.14159265358979323846 * 8000.0 * t);
    x[static_cast<std::size_t>(n)] =
        static_cast<float>(1e-5 * std::exp2(static_cast<double>(n) / 256.0) * tones);
  }
  for (const FftClass& c : kFftClasses) {
    SCOPED_TRACE(c.name);
    ForcedFftClass forced(c.edx);
    KurnobaPtr k = MakeEstimator(kLength, 44100);
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(k->GetNumFrames(), 8);
    k->Analyse(x.data());
    for (int b = 0; b < k->GetNumBands(); ++b) {
      SCOPED_TRACE(b);
      const float* curve = k->GetOnsetCurve(b);
      ASSERT_NE(curve, nullptr);
      EXPECT_EQ(curve[0], 0.0f);
      EXPECT_EQ(curve[1], 0.0f);
      for (int i = 2; i <= 6; ++i) EXPECT_GT(curve[i], 0.0f) << i;
      EXPECT_EQ(curve[7], 0.0f);
    }
    EXPECT_EQ(k->GetOnsetCurve(-1), nullptr);
    EXPECT_EQ(k->GetOnsetCurve(k->GetNumBands()), nullptr);
  }
}

TEST(CKurnoba, FactoryStoresNullWhenThereIsNoFrame) {
  for (const int length : {0, 2048, 2303}) {
    SCOPED_TRACE(length);
    CKurnoba* k = reinterpret_cast<CKurnoba*>(static_cast<std::uintptr_t>(1));
    EXPECT_EQ(CKurnoba::CreateInstance(&k, 3, 2048, 256, length, 44100), ErrNone);
    EXPECT_EQ(k, nullptr);
  }
  // A frame length the FFT cannot take.
  CKurnoba* k = nullptr;
  EXPECT_EQ(CKurnoba::CreateInstance(&k, 3, 2000, 256, 8000, 44100), ErrNone);
  EXPECT_EQ(k, nullptr);
  EXPECT_EQ(CKurnoba::DestroyInstance(nullptr), ErrNone);
}

TEST(CKurnoba, TempoArithmeticScalesByTheBandAndFolds) {
  struct Case {
    int band;
    int lagFrames;
    float stored;
    float folded;
  };
  const Case cases[] = {
      {0, 86, 240.37064f, 120.18532f},
      {2, 43, 16.0f * 120.18532f, 120.18532f},  // four halvings
      {1, 100, 413.4375f, 103.359375f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "band " << c.band << " lag " << c.lagFrames);
    const float stored = CKurnoba::BandTempo(c.band, 44100, c.lagFrames * 256);
    // The worked values carry 8 significant digits: within one ulp.
    qtxTest::ExpectUlpNear(stored, c.stored, 1);
    qtxTest::ExpectUlpNear(CKurnoba::FoldTempo(stored), c.folded, 1);
  }
  // A band without a period (-1) gives a negative tempo, reported as 0.
  EXPECT_LT(CKurnoba::BandTempo(0, 44100, -1), 0.0f);
  EXPECT_EQ(CKurnoba::FoldTempo(CKurnoba::BandTempo(0, 44100, -1)), 0.0f);
}

TEST(CKurnoba, FoldLandsEveryPositiveTempoIn50To180) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float cases[][2] = {
      {180.0f, 180.0f}, {50.0f, 50.0f}, {181.0f, 90.5f}, {49.0f, 98.0f}, {120.0f, 120.0f},
      {360.0f, 180.0f}, {25.0f, 50.0f}, {0.0f, 0.0f},    {-30.0f, 0.0f}, {nan, 0.0f},
      {inf, 0.0f},      {-inf, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    EXPECT_EQ(CKurnoba::FoldTempo(c[0]), c[1]);
  }
  for (const float t : {1e-30f, 1e30f, std::numeric_limits<float>::max(),
                        std::numeric_limits<float>::denorm_min()}) {
    SCOPED_TRACE(t);
    const float folded = CKurnoba::FoldTempo(t);
    EXPECT_GE(folded, 50.0f);
    EXPECT_LE(folded, 180.0f);
  }
}

TEST(CKurnoba, BandChoicePrefersTheLaterBandAndNeedsAScoreOfAtLeastZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> scores;
    int chosen;
  };
  const Case cases[] = {
      {"largest", {1.5f, 3.0f, 2.0f}, 1},
      {"tie goes to the later band", {2.0f, 2.0f, 1.0f}, 1},
      {"all equal", {1.0f, 1.0f, 1.0f}, 2},
      {"a score of 0 wins", {0.0f}, 0},
      {"negative scores never", {-1.0f, -2.0f}, -1},
      {"NaN never", {nan, nan, nan}, -1},
      {"NaN skipped", {1.0f, nan}, 0},
      {"negative then zero", {-1.0f, 0.0f}, 1},
      {"no band", {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CKurnoba::ChooseBand(c.scores.data(), static_cast<int>(c.scores.size())), c.chosen);
  }
}

TEST(CKurnoba, SilentExcerptGivesTempoZeroInEveryClass) {
  const std::vector<float> silence(24 * 11025, 0.0f);
  for (const FftClass& c : kFftClasses) {
    SCOPED_TRACE(c.name);
    ForcedFftClass forced(c.edx);
    KurnobaPtr k = MakeEstimator(static_cast<int>(silence.size()), 11025);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->Analyse(silence.data()), -1);
    EXPECT_EQ(k->GetTempo(), 0.0f);
    EXPECT_EQ(k->GetTempo(), 0.0f);
  }
}

TEST(CKurnoba, NoBandLeftGivesTempoZero) {
  const std::vector<float> x = qtxTest::WhiteNoise(8000, 5u);
  KurnobaPtr k = MakeEstimator(static_cast<int>(x.size()), 300);
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(k->GetNumBands(), 0);
  EXPECT_EQ(k->Analyse(x.data()), -1);
  EXPECT_EQ(k->GetTempo(), 0.0f);
}

TEST(CKurnoba, BandEndingAtTheLastBinGivesTheSameCurveInEveryClass) {
  // At 30000 Hz band 2 reaches the last magnitude bin. Bursts of a tone at
  // the Nyquist frequency (on for a quarter second every half second) leave
  // the Nyquist term in the plain class's spectrum and 0 in the SIMD
  // classes' beyond the magnitudes; the onset curves must not see it.
  const int rate = 30000;
  std::vector<float> x(static_cast<std::size_t>(4 * rate));
  for (std::size_t t = 0; t < x.size(); ++t) {
    const float level = (t / (rate / 4)) % 2 == 1 ? 0.1f : 0.0f;
    x[t] = (t % 2 == 0 ? level : -level);
  }
  std::vector<std::vector<float>> curves;
  for (const FftClass& c : kFftClasses) {
    SCOPED_TRACE(c.name);
    ForcedFftClass forced(c.edx);
    KurnobaPtr k = MakeEstimator(static_cast<int>(x.size()), rate);
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(k->GetNumBands(), 3);
    ASSERT_EQ(k->GetBand(2)->GetBandEnd(), 1024);
    k->Analyse(x.data());
    const float* curve = k->GetOnsetCurve(2);
    curves.emplace_back(curve, curve + k->GetNumFrames());
  }
  // The classes' magnitudes agree to within rounding, and the bursts give
  // rises: the curves are compared to a relative bound of 1e-5 (a few
  // ulps of the 2048-point magnitudes summed over 700 bins).
  double peak = 0.0;
  for (float v : curves[0]) peak = std::max(peak, static_cast<double>(v));
  ASSERT_GT(peak, 0.0);
  for (std::size_t c = 1; c < curves.size(); ++c) {
    for (std::size_t t = 0; t < curves[0].size(); ++t) {
      SCOPED_TRACE(t);
      qtxTest::ExpectRelNear(curves[c][t], curves[0][t], 0.0, 1e-5 * peak);
    }
  }
}

TEST(CKurnoba, ClickTrackAt120BpmGivesAbout120AndTheSameTempoInEveryClass) {
  // 24 seconds at 44100 Hz, as the engine's excerpt: 4126 frames.
  struct Signal {
    const char* name;
    std::vector<float> samples;
  };
  const Signal signals[] = {
      {"alternating clicks", qtxTest::ClickTrack(24 * 44100, 44100.0, 120.0)},
      {"noise clicks", NoiseClicks(24 * 44100, 44100.0, 120.0)},
  };
  for (const Signal& s : signals) {
    SCOPED_TRACE(s.name);
    float tempos[3] = {};
    for (int i = 0; i < 3; ++i) {
      const FftClass& c = kFftClasses[i];
      SCOPED_TRACE(c.name);
      ForcedFftClass forced(c.edx);
      KurnobaPtr k = MakeEstimator(static_cast<int>(s.samples.size()), 44100);
      ASSERT_NE(k, nullptr);
      ASSERT_EQ(k->GetNumFrames(), 4126);
      EXPECT_GT(k->Analyse(s.samples.data()), 0);
      tempos[i] = k->GetTempo();
      // A lag of whole frames of 256 samples: 86 frames give 120.19 BPM, the
      // neighbouring lags 118.8 and 121.6.
      EXPECT_NEAR(tempos[i], 120.0f, 1.7f);
      EXPECT_EQ(k->GetTempo(), tempos[i]);
    }
    EXPECT_EQ(tempos[1], tempos[0]);
    EXPECT_EQ(tempos[2], tempos[0]);
  }
}
