// Tests of the time-stretch core's frame step, run for every variant.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <vector>

#include "Signals.h"
#include "StretchCoreTestSupport.h"
#include "Tolerance.h"

namespace {

using namespace qtxStretchCoreTestSupport;

class StretchCoreFrame : public testing::TestWithParam<Level> {
 protected:
  void SetUp() override {
    if (!Runs(GetParam())) GTEST_SKIP() << "processor lacks the level";
    variant_ = SelectForced(GetParam());
  }
  Variant variant_{};
};

std::vector<double> Delayed(const std::vector<float>& x, std::size_t delay, std::size_t from,
                            std::size_t count) {
  std::vector<double> r(count);
  for (std::size_t i = 0; i < count; ++i) r[i] = static_cast<double>(x[from + i - delay]);
  return r;
}

// Frequency of the strongest component of x near the expected one, in cycles
// per sample: a Hann-windowed DFT scanned over +-10 % of it, then refined by
// bisection on the power.
double DominantFrequency(const float* x, std::size_t n, double expected) {
  auto power = [&](double f) {
    std::complex<double> s{};
    for (std::size_t t = 0; t < n; ++t) {
      const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(t) /
                                            static_cast<double>(n));
      s += w * static_cast<double>(x[t]) *
           std::polar(1.0, -2.0 * std::numbers::pi * f * static_cast<double>(t));
    }
    return std::norm(s);
  };
  const double binWidth = 1.0 / static_cast<double>(n);
  double best = -1.0, bestF = expected;
  for (double f = 0.9 * expected; f <= 1.1 * expected; f += 0.5 * binWidth) {
    const double p = power(f);
    if (p > best) best = p, bestF = f;
  }
  double step = 0.5 * binWidth;
  for (int it = 0; it < 24; ++it) {
    step *= 0.5;
    const double here = power(bestF);
    const double pl = power(bestF - step), pr = power(bestF + step);
    if (pl > here && pl >= pr) bestF -= step;
    else if (pr > here) bestF += step;
  }
  return bestF;
}

TEST_P(StretchCoreFrame, SilenceGivesSilence) {
  Core core(variant_, 1024, 512, 768, 2);
  const std::vector<float> zero(20 * 512, 0.0f);
  const auto out = core.Run({zero, zero});
  for (const auto& ch : out) {
    for (float x : ch) ASSERT_EQ(x, 0.0f);
  }
}

TEST_P(StretchCoreFrame, NegativeKChangesNothing) {
  Core core(variant_, 256, 128, 128, 1);
  const auto noise = qtxTest::WhiteNoise(4 * 128, 3u);
  core.Run({noise});
  std::vector<unsigned char> before(reinterpret_cast<const unsigned char*>(core.get()),
                                    reinterpret_cast<const unsigned char*>(core.get()) +
                                        sizeof(StretchCore));
  std::vector<float> hist(core->history[0], core->history[0] + 512);
  std::vector<float> acc(core->accumulator[0], core->accumulator[0] + 256);
  std::vector<float> in(128, 1.0f), out(128, 7.0f);
  float* inPtr[] = {in.data()};
  float* outPtr[] = {out.data()};
  core.Step(inPtr, outPtr, -1);
  core.Step(inPtr, outPtr, -4);
  // -5 and -10 would be phase 0 of channels -1 and -2 by the truncating
  // split into channel and phase: every negative k is refused.
  core.Step(inPtr, outPtr, -5);
  core.Step(inPtr, outPtr, -10);
  EXPECT_EQ(std::memcmp(before.data(), core.get(), sizeof(StretchCore)), 0);
  EXPECT_EQ(std::memcmp(hist.data(), core->history[0], hist.size() * sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(acc.data(), core->accumulator[0], acc.size() * sizeof(float)), 0);
  for (float x : out) EXPECT_EQ(x, 7.0f);
}

// At a stretch of 100 % every peak takes the phase-reset path, every rotation
// is 0 up to rounding and the core passes the signal through, delayed by
// N - inHop samples (the output hop is the oldest part of the window).
TEST_P(StretchCoreFrame, UnitStretchPassesASignalThroughDelayed) {
  const std::int32_t n = 2048, hop = 1024;
  Core core(variant_, n, hop, hop, 1);
  EXPECT_EQ(core->stretchPercent, 100.0f);
  const std::size_t length = 40 * hop;
  std::vector<float> x = qtxTest::SineOnBin(length, 440.0 * length / 44100.0, 0.5);
  const auto y = qtxTest::SineOnBin(length, 1234.5 * length / 44100.0, 0.25, 0.3);
  // A DC offset keeps every frame's DC element positive: the core takes it
  // as its absolute value, which would otherwise flip the sign of the sines'
  // small leakage into DC in some frames (about 84 dB below the signal).
  for (std::size_t i = 0; i < length; ++i) x[i] += y[i] + 0.1f;
  const auto out = core.Run({x});
  // Skip the first frames (the overlap-add needs two frames) and compare.
  const std::size_t from = 4 * hop, count = 30 * hop;
  // The reset lands on the analysis phase up to the float rounding of the
  // stored deviation near the expected advance (bin 41 at N/2 hops: 64 rad,
  // half an ulp 4e-6 rad), so the rotations stay below about 1e-5 rad: above
  // 100 dB. The SIMD variants' arctangent (error below 6e-6 rad) costs a few
  // dB more.
  qtxTest::ExpectSnrDbAtLeast(std::span<const float>(out[0].data() + from, count),
                              Delayed(x, static_cast<std::size_t>(n - hop), from, count),
                              variant_.perm ? 90.0 : 100.0);
}

TEST_P(StretchCoreFrame, StretchKeepsThePitchOfASine) {
  struct Case {
    std::int32_t inHop, outHop;
  };
  const Case cases[] = {{1024, 1536}, {512, 1100}, {1024, 768}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inHop << " -> " << c.outHop);
    Core core(variant_, 2048, c.inHop, c.outHop, 1);
    const std::size_t length = static_cast<std::size_t>(60 * c.inHop);
    const double freq = 523.25 / 44100.0;  // cycles per sample, between bins
    const auto x = qtxTest::SineOnBin(length, freq * static_cast<double>(length), 0.5);
    const auto out = core.Run({x});
    const std::size_t from = static_cast<std::size_t>(8 * c.outHop);
    const double measured = DominantFrequency(out[0].data() + from, 8192, freq);
    // Phase locking keeps the frequency: within 2 cents (the measurement's
    // fine scan resolves far below that; the rest is the vocoder's own).
    EXPECT_NEAR(1200.0 * std::log2(measured / freq), 0.0, 2.0);
  }
}

TEST_P(StretchCoreFrame, AFrameWithoutPeaksIsItsOwnSpectrumWithItsPhasesReset) {
  Core core(variant_, 1024, 512, 512, 1);
  const auto noise = qtxTest::WhiteNoise(7 * 512, 11u, 0.5f);
  core.Run({noise});
  std::vector<float> in(noise.begin(), noise.begin() + 512), out(512, 9.0f);
  float* inPtr[] = {in.data()};
  float* outPtr[] = {out.data()};
  core.Step(inPtr, outPtr, 0);
  core.Step(inPtr, outPtr, 1);
  // Every estimate pointing at its own bin leaves bin 1 the only candidate,
  // and with silent magnitudes it is not selected: this frame has no peak.
  std::memset(core->deviation, 0, 1024 * sizeof(float));
  std::memset(core->magnitude, 0, 1025 * sizeof(float));
  core.Step(inPtr, outPtr, 2);
  core.Step(inPtr, outPtr, 3);
  EXPECT_EQ(core->peakCount, 0);
  EXPECT_EQ(core->peakBins[0], 1023);  // the end marker L - 1
  // Every bin passes unrotated, its synthesis phase the analysis phase; DC
  // and Nyquist are their (here zeroed) magnitudes with the analysis sign.
  const float* spec = core->spectrum[0];
  const float* synth = core->synthSpectrum[0];
  for (int j = 1; j < 1024; ++j) {
    ASSERT_EQ(synth[core.ReIndex(j)], spec[core.ReIndex(j)]) << j;
    ASSERT_EQ(synth[core.ImIndex(j)], spec[core.ImIndex(j)]) << j;
    ASSERT_EQ(core->synthPhase[0][j], core->phase[j]) << j;
  }
  EXPECT_EQ(synth[0], 0.0f);
  EXPECT_EQ(synth[core.NyquistIndex()], 0.0f);
  core.Step(inPtr, outPtr, 4);
  // The frame is heard: the output is not what earlier frames left alone.
  double level = 0.0;
  for (float x : out) level += static_cast<double>(x) * static_cast<double>(x);
  EXPECT_GT(level, 1.0);
}

// The DC and Nyquist elements of each channel's synthesis spectrum are that
// channel's own analysis values, sign included, whatever channel 0 holds.
TEST_P(StretchCoreFrame, DcAndNyquistKeepEachChannelsOwnSignedValues) {
  Core core(variant_, 1024, 512, 640, 2);
  const std::size_t length = 12 * 512;
  auto a = qtxTest::SineOnBin(length, 37.3 * length / 1024.0, 0.4);
  auto b = qtxTest::WhiteNoise(length, 5u, 0.3f);
  for (std::size_t i = 0; i < length; ++i) {
    a[i] += 0.2f;
    b[i] -= 0.45f;
    b[i] += (i % 2 ? 0.1f : -0.1f);  // a strong Nyquist component
  }
  std::vector<float> outA(640), outB(640);
  float* out[] = {outA.data(), outB.data()};
  bool negativeDc = false, negativeNyquist = false;
  for (std::size_t f = 0; f < 12; ++f) {
    float* in[] = {a.data() + f * 512, b.data() + f * 512};
    for (int k = 0; k < 10; ++k) {
      core.Step(in, out, k);
      if (k % 5 == 3) {
        const int c = k / 5;
        SCOPED_TRACE(testing::Message() << "frame " << f << " channel " << c);
        const float* spec = core->spectrum[c];
        const float* synth = core->synthSpectrum[c];
        EXPECT_EQ(synth[0], spec[0]);
        EXPECT_EQ(synth[core.NyquistIndex()], spec[core.NyquistIndex()]);
        negativeDc = negativeDc || spec[0] < 0.0f;
        negativeNyquist = negativeNyquist || spec[core.NyquistIndex()] < 0.0f;
      }
    }
  }
  // The case above really had negative values.
  EXPECT_TRUE(negativeDc);
  EXPECT_TRUE(negativeNyquist);
}

// Bins from the bin limit up, the Nyquist bin among them, are silent in the
// synthesis spectrum of every frame; the bins below it are not.
TEST_P(StretchCoreFrame, BinsAboveTheBinLimitAreSilent) {
  for (std::int32_t limit : {100, 0}) {
    SCOPED_TRACE(limit);
    Core core(variant_, 1024, 512, 640, 1);
    const auto noise = qtxTest::WhiteNoise(12 * 512, 9u, 0.5f);
    core.Run({std::vector<float>(noise.begin(), noise.begin() + 4 * 512)});
    StretchCoreSetBinLimit(core.get(), limit);
    std::vector<float> out(640);
    float* outPtr[] = {out.data()};
    for (std::size_t f = 4; f < 12; ++f) {
      std::vector<float> in(noise.begin() + static_cast<std::ptrdiff_t>(f * 512),
                            noise.begin() + static_cast<std::ptrdiff_t>((f + 1) * 512));
      float* inPtr[] = {in.data()};
      core.Frame(inPtr, outPtr);
    }
    // One more frame, stopped after phase 3 (the generic variant's inverse
    // transform overwrites the synthesis spectrum).
    std::vector<float> in(noise.begin(), noise.begin() + 512);
    float* inPtr[] = {in.data()};
    for (int k = 0; k < 4; ++k) core.Step(inPtr, outPtr, k);
    const float* synth = core->synthSpectrum[0];
    double below = 0.0;
    for (std::int32_t j = 1; j < 1024; ++j) {
      const float re = synth[core.ReIndex(j)];
      const float im = synth[core.ImIndex(j)];
      if (j >= limit) {
        ASSERT_EQ(re, 0.0f) << j;
        ASSERT_EQ(im, 0.0f) << j;
      } else {
        below += static_cast<double>(re) * static_cast<double>(re);
      }
    }
    EXPECT_EQ(synth[core.NyquistIndex()], 0.0f);
    if (limit > 0) {
      EXPECT_GT(below, 0.0);
    } else {
      EXPECT_EQ(synth[0], 0.0f);
    }
  }
}

// Bins whose real part is exactly 0: +pi/2 whatever the sign of im; both parts
// 0 give 0 in the generic variant and, from bin 4 up, +pi/2 in the SIMD ones.
TEST_P(StretchCoreFrame, PhasesOfBinsWithZeroRealPart) {
  Core core(variant_, 64, 32, 32, 1);
  struct Case {
    std::int32_t bin;
    float re, im;
    float generic, simd;
  };
  const float halfPi = 1.5707964f;
  const Case cases[] = {
      {2, 0.0f, -0.5f, halfPi, halfPi}, {2, 0.0f, 0.5f, halfPi, halfPi},
      {3, 0.0f, 0.0f, 0.0f, 0.0f},      {6, 0.0f, -0.5f, halfPi, halfPi},
      {9, 0.0f, 0.0f, 0.0f, halfPi},    {10, -1.0f, 0.0f, 3.1415927f, 3.1415927f},
      {11, 1.0f, 0.0f, 0.0f, 0.0f},
  };
  std::memset(core->spectrum[0], 0, 128 * sizeof(float));
  for (const Case& c : cases) {
    core->spectrum[0][core.ReIndex(c.bin)] = c.re;
    core->spectrum[0][core.ImIndex(c.bin)] = c.im;
  }
  std::vector<float> in(32, 0.0f), out(32);
  float* inPtr[] = {in.data()};
  float* outPtr[] = {out.data()};
  core.Step(inPtr, outPtr, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bin " << c.bin);
    EXPECT_EQ(core->phase[c.bin], variant_.perm ? c.simd : c.generic);
  }
}

// Channel 1's peak phases are its analysis phases moved by channel 0's
// synthesis-minus-analysis difference at the peak bin. Channel 0's synthesis
// phase at a peak bin carries the rotation of the peak that owns the bin,
// which is another peak when the bin's frequency estimate lies nearer to it:
// two identical channels then need not give identical output.
TEST_P(StretchCoreFrame, SecondChannelTakesChannelZerosSynthesisMinusAnalysisPhase) {
  Core core(variant_, 1024, 256, 420, 2);
  const auto x = qtxTest::WhiteNoise(16 * 256, 21u, 0.5f);
  const auto y = qtxTest::WhiteNoise(16 * 256, 22u, 0.5f);
  core.Run({x, y});
  std::vector<float> outA(420), outB(420);
  float* in[] = {const_cast<float*>(x.data()), const_cast<float*>(y.data())};
  float* out[] = {outA.data(), outB.data()};
  for (int k = 0; k < 9; ++k) core.Step(in, out, k);  // channel 1 up to its phase 3
  ASSERT_GT(core->peakCount, 0);
  for (std::int32_t q = 0; q < core->peakCount; ++q) {
    const std::int32_t b = core->peakBins[q];
    SCOPED_TRACE(testing::Message() << "peak " << b);
    EXPECT_EQ(core->refSynthPhase[b], core->synthPhase[0][b]);
    EXPECT_EQ(core->peakPhase[b],
              static_cast<float>(static_cast<double>(core->phase[b]) -
                                 static_cast<double>(core->refPhase[b]) +
                                 static_cast<double>(core->refSynthPhase[b])));
  }
}

TEST_P(StretchCoreFrame, OutputIsFiniteForNoiseAtEveryHopSetting) {
  struct Case {
    std::int32_t inHop, outHop;
  };
  const Case cases[] = {{512, 512}, {512, 844}, {256, 998}, {128, 1000}, {64, 600}, {512, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inHop << " -> " << c.outHop);
    Core core(variant_, 1024, c.inHop, c.outHop, 2);
    const auto x = qtxTest::WhiteNoise(static_cast<std::size_t>(40 * c.inHop), 9u, 0.7f);
    const auto y = qtxTest::WhiteNoise(static_cast<std::size_t>(40 * c.inHop), 10u, 0.7f);
    const auto out = core.Run({x, y});
    double energy = 0.0;
    for (const auto& ch : out) {
      for (float v : ch) {
        ASSERT_TRUE(std::isfinite(v));
        energy += static_cast<double>(v) * static_cast<double>(v);
      }
    }
    EXPECT_GT(energy, 0.0);
  }
}

// NaN and infinite input: the frequency estimates go through a saturating
// conversion, so the peak map keeps to bins 0 ... B - 1, and a reset brings
// the record back to clean output.
TEST_P(StretchCoreFrame, NonFiniteInputKeepsThePeakMapInRangeAndResetRecovers) {
  Core core(variant_, 256, 128, 200, 1);
  std::vector<float> bad = qtxTest::WhiteNoise(4 * 128, 4u);
  bad[10] = std::nanf("");
  bad[300] = INFINITY;
  bad[301] = -INFINITY;
  core.Run({bad});
  for (std::int32_t j = 0; j < 256; ++j) {
    ASSERT_GE(core->binToPeak[j], 0) << j;
    ASSERT_LT(core->binToPeak[j], 256) << j;
  }
  for (std::int32_t k = 0; k < core->peakCount; ++k) {
    ASSERT_GE(core->peakBins[k], 0);
    ASSERT_LT(core->peakBins[k], 256);
  }
  StretchCoreReset(core.get());
  const auto out = core.Run({qtxTest::WhiteNoise(6 * 128, 5u)});
  for (float v : out[0]) ASSERT_TRUE(std::isfinite(v));
}

INSTANTIATE_TEST_SUITE_P(Variants, StretchCoreFrame,
                         testing::Values(Level::Generic, Level::Sse, Level::Sse2), LevelName);

}  // namespace
