// Tests of the SSE and SSE2 variants of the time-stretch core against the
// generic one, and of what they do differently (packed spectra, four-lane
// arctangent and phase wrap).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "Signals.h"
#include "StretchCoreTestSupport.h"
#include "Tolerance.h"

namespace {

using namespace qtxStretchCoreTestSupport;

class StretchCoreSimd : public testing::TestWithParam<Level> {
 protected:
  void SetUp() override {
    if (!Runs(GetParam())) GTEST_SKIP() << "processor lacks the level";
    simd_ = SelectForced(GetParam());
    generic_ = SelectForced(Level::Generic);
  }
  Variant simd_{};
  Variant generic_{};
};

std::vector<float> Mix(std::size_t n, std::uint32_t seed) {
  auto x = qtxTest::WhiteNoise(n, seed, 0.05f);
  const auto a = qtxTest::SineOnBin(n, 311.7 * static_cast<double>(n) / 44100.0, 0.4);
  const auto b = qtxTest::SineOnBin(n, 2203.1 * static_cast<double>(n) / 44100.0, 0.2, 1.0);
  for (std::size_t i = 0; i < n; ++i) x[i] += a[i] + b[i];
  return x;
}

// Both layouts hold the same spectrum, scaled by 2/F.
TEST_P(StretchCoreSimd, AnalysisSpectrumIsThePackedFormOfTheGenericOne) {
  Core simd(simd_, 1024, 512, 512, 1);
  Core gen(generic_, 1024, 512, 512, 1);
  const auto x = Mix(1024, 4u);
  std::vector<float> out(512);
  float* outPtr[] = {out.data()};
  for (std::size_t f = 0; f < 2; ++f) {
    float* in[] = {const_cast<float*>(x.data()) + f * 512};
    simd.Step(in, outPtr, 0);
    gen.Step(in, outPtr, 0);
  }
  const float* p = simd->spectrum[0];
  const float* h = gen->spectrum[0];
  double peak = 0.0;
  for (int i = 0; i < 2048; ++i) peak = std::max(peak, std::fabs(static_cast<double>(h[i])));
  // Two float FFTs of length 2048 each lose about log2(2048) = 11 ulps of the
  // spectrum's largest value; 1e-5 of the peak covers both with margin.
  const double absTol = 1e-5 * peak;
  qtxTest::ExpectRelNear(p[0], h[0], 0.0, absTol);
  qtxTest::ExpectRelNear(p[1], h[1024], 0.0, absTol);
  for (int j = 1; j < 1024; ++j) {
    qtxTest::ExpectRelNear(p[2 * j], h[j], 0.0, absTol);
    qtxTest::ExpectRelNear(p[2 * j + 1], h[2048 - j], 0.0, absTol);
  }
}

// Phases, deviations and magnitudes of one analysis agree bin by bin
// wherever the bin is well above the transforms' rounding noise.
TEST_P(StretchCoreSimd, BinAnalysisMatchesTheGenericOne) {
  Core simd(simd_, 2048, 1024, 1024, 1);
  Core gen(generic_, 2048, 1024, 1024, 1);
  const auto x = Mix(3 * 1024, 8u);
  std::vector<float> out(1024);
  float* outPtr[] = {out.data()};
  for (std::size_t f = 0; f < 3; ++f) {
    float* in[] = {const_cast<float*>(x.data()) + f * 1024};
    for (int k = 0; k < 2; ++k) {
      simd.Step(in, outPtr, k);
      gen.Step(in, outPtr, k);
    }
    if (f + 1 < 3) {
      for (int k = 2; k < 5; ++k) {
        simd.Step(in, outPtr, k);
        gen.Step(in, outPtr, k);
      }
    }
  }
  float maxMag = 0.0f;
  for (int j = 1; j < 2048; ++j) maxMag = std::max(maxMag, gen->magnitude[j]);
  int compared = 0;
  for (int j = 1; j < 2048; ++j) {
    SCOPED_TRACE(testing::Message() << "bin " << j);
    const double m = static_cast<double>(gen->magnitude[j]);
    if (m < 1e-2 * static_cast<double>(maxMag)) continue;
    ++compared;
    // Single-precision squares and root against double: a few ulps.
    qtxTest::ExpectRelNear(simd->magnitude[j], m, 1e-6);
    // The Pade arctangent errs by less than 6e-6; the spectra differ by about
    // 1e-5 of the peak (see above), which at 1 % of the peak turns the phase
    // by up to 1e-3 rad. The deviation adds the previous frame's phase error.
    auto wrapped = [](double d) { return std::remainder(d, 2.0 * std::numbers::pi); };
    EXPECT_LE(std::fabs(wrapped(static_cast<double>(simd->phase[j]) - static_cast<double>(gen->phase[j]))), 1e-3);
    EXPECT_LE(std::fabs(wrapped(static_cast<double>(simd->deviation[j]) -
                                                static_cast<double>(gen->deviation[j]))), 2e-3);
  }
  EXPECT_GT(compared, 20);
}

// The SIMD deviation is formed in single precision, phase - (prevPhase +
// expectedAdvance): near the expected advance of bin k (k 2 pi inHop / F, up
// to thousands of radians) that costs up to half an ulp of it per frame, and
// the stretched synthesis phase accumulates those errors. Runs are therefore
// kept to 12 frames, after which the strong peaks differ by well below 1e-3
// rad (measured: 78 dB and more); 70 dB leaves room for a rare noise peak whose
// decision flips. At unit stretch every peak is reset to its analysis phase
// each frame and nothing accumulates.
constexpr std::size_t kCompareFrames = 12;

TEST_P(StretchCoreSimd, OutputMatchesTheGenericVariant) {
  struct Case {
    std::int32_t frameSize, inHop, outHop, channels;
    double minDb;
  };
  const Case cases[] = {
      // Unit stretch: the arctangent (6e-6 rad) and the spectra's rounding
      // (about 1e-5 of the peak) alone, about 115 dB.
      {2048, 1024, 1024, 1, 105.0},
      {2048, 1024, 1536, 2, 70.0},
      {2048, 512, 1100, 2, 70.0},
      {1024, 512, 400, 1, 70.0},
      {4096, 1024, 2200, 2, 70.0},
      {2048, 256, 512, 2, 70.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "N " << c.frameSize << ", " << c.inHop << " -> "
                                    << c.outHop);
    Core simd(simd_, c.frameSize, c.inHop, c.outHop, c.channels);
    Core gen(generic_, c.frameSize, c.inHop, c.outHop, c.channels);
    const std::size_t length = kCompareFrames * static_cast<std::size_t>(c.inHop);
    std::vector<std::vector<float>> input;
    for (std::int32_t ch = 0; ch < c.channels; ++ch) {
      input.push_back(Mix(length, 30u + static_cast<std::uint32_t>(ch)));
    }
    const auto a = simd.Run(input);
    const auto b = gen.Run(input);
    for (std::int32_t ch = 0; ch < c.channels; ++ch) {
      const auto& ref = b[static_cast<std::size_t>(ch)];
      std::vector<double> refD(ref.begin(), ref.end());
      qtxTest::ExpectSnrDbAtLeast(a[static_cast<std::size_t>(ch)], refD, c.minDb);
    }
  }
}

TEST_P(StretchCoreSimd, ParameterChangesAndResetsMatchTheGenericVariant) {
  Core simd(simd_, 2048, 1024, 1024, 2);
  Core gen(generic_, 2048, 1024, 1024, 2);
  struct Step {
    std::int32_t inHop, outHop;
    bool reset;
  };
  const Step steps[] = {{1024, 1688, false}, {512, 844, false}, {512, 1000, true}, {256, 512, false}};
  std::uint32_t seed = 50u;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.inHop << " -> " << s.outHop);
    const float percent = static_cast<float>(100.0 * s.outHop / s.inHop);
    StretchCoreSetParams(simd.get(), 2048, s.outHop, s.inHop, s.outHop, percent);
    StretchCoreSetParams(gen.get(), 2048, s.outHop, s.inHop, s.outHop, percent);
    if (s.reset) {
      StretchCoreReset(simd.get());
      StretchCoreReset(gen.get());
    }
    // Each setting runs a few frames; the phases keep accumulating across
    // settings until the reset, so the bound is that of two settings' worth
    // of frames (see above: 70 dB at 12 frames, about 6 dB less at twice).
    const std::size_t length = 6 * static_cast<std::size_t>(s.inHop);
    const auto x = Mix(length, seed++);
    const auto y = Mix(length, seed++);
    const auto a = simd.Run({x, y});
    const auto b = gen.Run({x, y});
    for (std::size_t ch = 0; ch < 2; ++ch) {
      std::vector<double> refD(b[ch].begin(), b[ch].end());
      qtxTest::ExpectSnrDbAtLeast(a[ch], refD, 64.0);
    }
  }
}

// Deviations of exactly +-pi: the four-lane wrap gives -pi for +pi (its floor
// is a truncation), +pi for -pi, as the scalar wrap does.
TEST_P(StretchCoreSimd, VectorWrapTurnsPiIntoMinusPi) {
  Core core(simd_, 64, 32, 32, 1);
  std::memset(core->spectrum[0], 0, 128 * sizeof(float));
  // Bin 8: atan2(+0, -1) = +pi; bin 9: atan2(-0, -1) = -pi. With no previous
  // phase and no expected advance the wrap sees +-pi itself.
  core->spectrum[0][16] = -1.0f;
  core->spectrum[0][17] = 0.0f;
  core->spectrum[0][18] = -1.0f;
  core->spectrum[0][19] = -0.0f;
  core->expectedAdvance[8] = 0.0f;
  core->expectedAdvance[9] = 0.0f;
  // Bin 2, analysed one at a time, takes the scalar wrap.
  core->spectrum[0][4] = -1.0f;
  core->expectedAdvance[2] = 0.0f;
  std::vector<float> in(32, 0.0f), out(32);
  float* inPtr[] = {in.data()};
  float* outPtr[] = {out.data()};
  core.Step(inPtr, outPtr, 1);
  EXPECT_EQ(core->phase[8], 3.1415927f);
  EXPECT_EQ(core->deviation[8], -3.1415927f);
  EXPECT_EQ(core->phase[9], -3.1415927f);
  EXPECT_EQ(core->deviation[9], 3.1415927f);
  EXPECT_EQ(core->phase[2], 3.1415927f);
  EXPECT_EQ(core->deviation[2], 3.1415927f);
}

TEST_P(StretchCoreSimd, VectorArctangentErrsByThePadeApproximation) {
  Core core(simd_, 64, 32, 32, 1);
  std::memset(core->spectrum[0], 0, 128 * sizeof(float));
  auto setBin = [&](int j, float re, float im) {
    core->spectrum[0][2 * j] = re;
    core->spectrum[0][2 * j + 1] = im;
  };
  setBin(4, 1.0f, 1.0f);   // atan(1)
  setBin(5, 1.0f, 0.0f);   // atan(0)
  setBin(6, 1.0f, 2.0f);   // atan(2)
  setBin(7, 2.0f, 1.0f);   // atan(0.5)
  setBin(8, -1.0f, 1.0f);  // 3 pi / 4
  setBin(9, -1.0f, -1.0f); // -3 pi / 4
  std::vector<float> in(32, 0.0f), out(32);
  float* inPtr[] = {in.data()};
  float* outPtr[] = {out.data()};
  core.Step(inPtr, outPtr, 1);
  const double quarter = std::numbers::pi / 4.0;
  // The (7, 6) Pade approximant at 1 lies about 6e-6 above pi/4.
  const double errAtOne = static_cast<double>(core->phase[4]) - quarter;
  EXPECT_GT(errAtOne, 4e-6);
  EXPECT_LT(errAtOne, 8e-6);
  EXPECT_EQ(core->phase[5], 0.0f);
  // atan(2) is taken as pi/2 - atan(1/2): the two sum to pi/2 up to float
  // rounding and the approximant's error (a few 1e-7 here).
  EXPECT_NEAR(static_cast<double>(core->phase[6]) + static_cast<double>(core->phase[7]),
              std::numbers::pi / 2.0, 5e-7);
  EXPECT_NEAR(core->phase[8], 3.0 * quarter, 1e-5);
  EXPECT_NEAR(core->phase[9], -3.0 * quarter, 1e-5);
}

// Real parts far below the signal but not zero: the quotient im / re then
// overflows or comes from a denormal, and the phase must still be the
// quadrant's (about +-pi/2 for a tiny re, 0 or pi for im = 0), not NaN.
TEST_P(StretchCoreSimd, TinyRealPartsGiveTheQuadrantsPhase) {
  Core core(simd_, 64, 32, 32, 1);
  struct Case {
    std::int32_t bin;
    float re, im, expected;
  };
  const float halfPi = 1.5707964f;
  const Case cases[] = {
      {4, 1e-21f, 1.0f, halfPi},       {5, -1e-21f, 1.0f, halfPi},
      {6, 1e-21f, -1.0f, -halfPi},     {7, 1e-30f, 0.0f, 0.0f},
      {8, 1e-40f, 0.5f, halfPi},       {9, -1e-40f, -0.5f, -halfPi},
      {10, 3e-20f, 1e-3f, halfPi},     {11, 1.0f, 1e30f, halfPi},
  };
  std::memset(core->spectrum[0], 0, 128 * sizeof(float));
  for (const Case& c : cases) {
    core->spectrum[0][2 * c.bin] = c.re;
    core->spectrum[0][2 * c.bin + 1] = c.im;
  }
  std::vector<float> in(32, 0.0f), out(32);
  float* inPtr[] = {in.data()};
  float* outPtr[] = {out.data()};
  core.Step(inPtr, outPtr, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bin " << c.bin);
    // The approximant errs by less than 6e-6 rad; the exact phases lie within
    // 1e-17 of the quadrant values.
    EXPECT_NEAR(core->phase[c.bin], c.expected, 6e-6);
    EXPECT_TRUE(std::isfinite(core->deviation[c.bin]));
  }
}

// A sine decaying by 20 dB a frame down to silence: its last frames have
// spectra far below 1e-19, and the output stays finite through them and
// through the silence after them.
TEST_P(StretchCoreSimd, AQuietTailKeepsTheOutputFinite) {
  Core core(simd_, 64, 32, 48, 1);
  std::vector<float> x(40 * 32, 0.0f);
  for (std::size_t i = 0; i < 20 * 32; ++i) {
    x[i] = static_cast<float>(0.3 * std::sin(0.7 * static_cast<double>(i)) *
                              std::pow(10.0, -static_cast<double>(i / 32)));
  }
  const auto out = core.Run({x});
  for (std::size_t i = 0; i < out[0].size(); ++i) {
    ASSERT_TRUE(std::isfinite(out[0][i])) << "output sample " << i;
  }
}

// Groups of four from bin 4: with L = 4k + 1 the whole last group, bins up to
// 4k + 3, is written; the generic variant stops at L - 1.
TEST_P(StretchCoreSimd, LastGroupRunsPastTheBinLimit) {
  for (const Variant* v : {&simd_, &generic_}) {
    SCOPED_TRACE(v->name);
    Core core(*v, 64, 32, 32, 1);
    StretchCoreSetBinLimit(core.get(), 9);
    for (int j = 0; j <= 64; ++j) core->phase[j] = 99.0f;
    std::vector<float> in = qtxTest::WhiteNoise(32, 2u), out(32);
    float* inPtr[] = {in.data()};
    float* outPtr[] = {out.data()};
    core.Step(inPtr, outPtr, 0);
    core.Step(inPtr, outPtr, 1);
    EXPECT_NE(core->phase[8], 99.0f);
    if (v->perm) {
      for (int j = 9; j <= 11; ++j) EXPECT_NE(core->phase[j], 99.0f) << j;
    } else {
      EXPECT_EQ(core->phase[9], 99.0f);
    }
    EXPECT_EQ(core->phase[12], 99.0f);
  }
}

// Bins 1 to 3 are analysed one at a time, even below a limit of 4.
TEST_P(StretchCoreSimd, FirstThreeBinsAreAlwaysAnalysed) {
  Core core(simd_, 64, 32, 32, 1);
  StretchCoreSetBinLimit(core.get(), 0);
  for (int j = 0; j <= 64; ++j) core->phase[j] = 99.0f;
  std::vector<float> in = qtxTest::WhiteNoise(32, 2u), out(32);
  float* inPtr[] = {in.data()};
  float* outPtr[] = {out.data()};
  for (int k = 0; k < 5; ++k) core.Step(inPtr, outPtr, k);
  for (int j = 1; j <= 3; ++j) EXPECT_NE(core->phase[j], 99.0f) << j;
  EXPECT_EQ(core->phase[4], 99.0f);
  EXPECT_EQ(core->peakCount, 0);
  for (float v : out) EXPECT_TRUE(std::isfinite(v));
}

// The smallest frame the record allows (N = 2, B = 2): the one-at-a-time bins
// stop at B - 1 instead of reading past the spectrum and the phases.
TEST_P(StretchCoreSimd, SmallestFrameStaysInsideItsBuffers) {
  Core core(simd_, 2, 1, 1, 1);
  ASSERT_EQ(core.initResult(), ErrNone);
  const auto x = qtxTest::WhiteNoise(64, 3u);
  const auto out = core.Run({x});
  for (float v : out[0]) EXPECT_TRUE(std::isfinite(v));
}

INSTANTIATE_TEST_SUITE_P(Variants, StretchCoreSimd, testing::Values(Level::Sse, Level::Sse2),
                         LevelName);

// The two SIMD variants differ only in the copy of the vector library they
// call and the width of the wrap's conversion: their output is the same.
TEST(StretchCoreSimdLevels, SseAndSse2GiveTheSameOutput) {
  if (!Runs(Level::Sse2)) GTEST_SKIP() << "processor lacks SSE2";
  const Variant sse = SelectForced(Level::Sse);
  const Variant sse2 = SelectForced(Level::Sse2);
  Core a(sse, 2048, 512, 1100, 2);
  Core b(sse2, 2048, 512, 1100, 2);
  const auto x = Mix(30 * 512, 60u);
  const auto y = Mix(30 * 512, 61u);
  const auto outA = a.Run({x, y});
  const auto outB = b.Run({x, y});
  for (std::size_t ch = 0; ch < 2; ++ch) {
    std::vector<double> refD(outB[ch].begin(), outB[ch].end());
    // Bit-exact where both copies of the vector library round alike; 120 dB
    // allows for a copy that orders its sums differently.
    qtxTest::ExpectSnrDbAtLeast(outA[ch], refD, 120.0);
  }
}

}  // namespace
