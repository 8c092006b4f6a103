// Tests of the portable split-radix real FFT and its inverse.
#include "common/qtxfRealFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "Signals.h"
#include "Tolerance.h"

namespace {

struct Tables {
  std::vector<float> sine, cosine;
};

// Twiddle tables of the layout the kernels read, computed in double.
Tables MakeTables(std::int64_t n) {
  Tables t;
  const std::int64_t e = n / 8;
  if (e < 2) return t;
  t.sine.resize(static_cast<std::size_t>(2 * (e - 1)));
  t.cosine.resize(t.sine.size());
  const double theta = 2.0 * std::numbers::pi / static_cast<double>(n);
  for (std::int64_t k = 1; k < e; ++k) {
    const auto single = static_cast<std::size_t>(k - 1);
    const auto triple = static_cast<std::size_t>(e - 2 + k);
    t.sine[single] = static_cast<float>(std::sin(k * theta));
    t.cosine[single] = static_cast<float>(std::cos(k * theta));
    t.sine[triple] = static_cast<float>(std::sin(3 * k * theta));
    t.cosine[triple] = static_cast<float>(std::cos(3 * k * theta));
  }
  return t;
}

// Double-precision DFT of x in half-complex order.
std::vector<double> ReferenceHalfComplex(const std::vector<float>& x) {
  const std::size_t n = x.size();
  std::vector<double> out(n);
  for (std::size_t k = 0; k <= n / 2; ++k) {
    double re = 0.0, im = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
      const double w = -2.0 * std::numbers::pi * static_cast<double>((k * t) % n) /
                       static_cast<double>(n);
      re += static_cast<double>(x[t]) * std::cos(w);
      im += static_cast<double>(x[t]) * std::sin(w);
    }
    out[k] = re;
    if (k != 0 && k != n / 2) out[n - k] = im;
  }
  return out;
}

std::vector<float> Forward(std::vector<float> x) {
  const auto t = MakeTables(static_cast<std::int64_t>(x.size()));
  qtxfRealFFT(x.data(), static_cast<std::int64_t>(x.size()), t.sine.data(), t.cosine.data());
  return x;
}

std::vector<float> Inverse(std::vector<float> x) {
  const auto t = MakeTables(static_cast<std::int64_t>(x.size()));
  qtxfRealIFFT(x.data(), static_cast<std::int64_t>(x.size()), t.sine.data(), t.cosine.data());
  return x;
}

TEST(qtxfRealFFT, LengthOneLeavesTheSampleUnchangedBothWays) {
  std::vector<float> x{0.375f};
  qtxfRealFFT(x.data(), 1, nullptr, nullptr);
  EXPECT_EQ(x[0], 0.375f);
  qtxfRealIFFT(x.data(), 1, nullptr, nullptr);
  EXPECT_EQ(x[0], 0.375f);
}

TEST(qtxfRealFFT, LengthTwoIsSumAndDifferenceInBothDirections) {
  std::vector<float> x{3.0f, 1.0f};
  qtxfRealFFT(x.data(), 2, nullptr, nullptr);
  EXPECT_EQ(x, (std::vector<float>{4.0f, 2.0f}));
  qtxfRealIFFT(x.data(), 2, nullptr, nullptr);
  EXPECT_EQ(x, (std::vector<float>{6.0f, 2.0f}));
}

TEST(qtxfRealFFT, LengthsFourAndEightReadNoTable) {
  for (std::int64_t n : {4, 8}) {
    SCOPED_TRACE(n);
    auto x = qtxTest::WhiteNoise(static_cast<std::size_t>(n), 7u);
    const auto ref = ReferenceHalfComplex(x);
    qtxfRealFFT(x.data(), n, nullptr, nullptr);
    // A handful of roundings on values of magnitude <= n: a few ulps of n.
    for (std::size_t k = 0; k < x.size(); ++k) qtxTest::ExpectRelNear(x[k], ref[k], 0.0, 1e-6 * n);
    qtxfRealIFFT(x.data(), n, nullptr, nullptr);
  }
}

TEST(qtxfRealFFT, ImpulseGivesFlatRealSpectrum) {
  for (std::int64_t n : {2, 4, 8, 16, 64, 1024}) {
    SCOPED_TRACE(n);
    const auto x = Forward(qtxTest::Impulse(static_cast<std::size_t>(n)));
    for (std::int64_t k = 0; k < n; ++k) EXPECT_EQ(x[k], k <= n / 2 ? 1.0f : 0.0f) << k;
  }
}

TEST(qtxfRealFFT, ConstantGoesToDcAndBack) {
  for (std::int64_t n : {4, 8, 16, 256, 4096}) {
    SCOPED_TRACE(n);
    const float c = 0.25f;
    const auto spectrum = Forward(qtxTest::Dc(static_cast<std::size_t>(n), c));
    EXPECT_EQ(spectrum[0], static_cast<float>(n) * c);
    for (std::int64_t k = 1; k < n; ++k) EXPECT_EQ(spectrum[k], 0.0f) << k;
    const auto back = Inverse(spectrum);
    for (std::int64_t k = 0; k < n; ++k) EXPECT_EQ(back[k], static_cast<float>(n) * c) << k;
  }
}

TEST(qtxfRealFFT, SineOnBinOneLandsInTheLastElement) {
  for (std::int64_t n : {8, 16, 512, 8192}) {
    SCOPED_TRACE(n);
    const auto x = Forward(qtxTest::SineOnBin(static_cast<std::size_t>(n), 1.0));
    const double half = static_cast<double>(n) / 2.0;
    // Rounding of the input sine (half an ulp per sample) and of each stage
    // leaves residues far below 1e-5 of the peak n/2.
    qtxTest::ExpectRelNear(x[n - 1], -half, 1e-5);
    for (std::int64_t k = 0; k < n - 1; ++k) qtxTest::ExpectRelNear(x[k], 0.0, 0.0, 1e-5 * half);
  }
}

TEST(qtxfRealFFT, OneOverRootTwoIsTheSinglePrecisionConstant) {
  // An impulse of height h = 0.70710677 at t = 5 of 8: X(k) = h e^(-i 5 k pi/4),
  // whose parts at odd k are +-h times 1/sqrt 2. The kernels take 1/sqrt 2 as
  // the same single-precision h, so those parts are h * h rounded once to
  // float: 0.49999997, not the 0.5 that the exact constant would give.
  const float h = 0.70710677f;
  const float q = static_cast<float>(static_cast<double>(h) * static_cast<double>(h));
  ASSERT_EQ(q, 0.49999997f);
  std::vector<float> x(8, 0.0f);
  x[5] = h;
  float table[1] = {0.0f};
  qtxfRealFFT(x.data(), 8, table, table);
  // R0, R1, R2, R3, R4, I3, I2, I1.
  const float expected[8] = {h, -q, 0.0f, q, -h, q, -h, q};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(x[static_cast<std::size_t>(i)], expected[i]) << i;
}

TEST(qtxfRealFFT, MatchesDoubleDftForEveryPowerOfTwo) {
  for (int order = 0; order <= 14; ++order) {
    const std::int64_t n = std::int64_t{1} << order;
    SCOPED_TRACE(n);
    const auto x = qtxTest::WhiteNoise(static_cast<std::size_t>(n), 1000u + order);
    const auto ref = ReferenceHalfComplex(x);
    const auto y = Forward(x);
    // The reference DFT is double; a float carries 24 bits (about 144.5 dB); each of the log2(n) stages
    // adds about one rounding, i.e. the error grows like log2(n) ulps:
    // 144.5 - 20 log10(max(1, log2 n)) dB, less 12 dB of margin.
    const double bound = 144.5 - 20.0 * std::log10(order > 1 ? order : 1) - 12.0;
    qtxTest::ExpectSnrDbAtLeast(y, ref, bound);
  }
}

TEST(qtxfRealFFT, ForwardThenInverseGivesNTimesTheInput) {
  for (int order = 0; order <= 14; ++order) {
    const std::int64_t n = std::int64_t{1} << order;
    SCOPED_TRACE(n);
    const auto x = qtxTest::WhiteNoise(static_cast<std::size_t>(n), 77u + order);
    const auto back = Inverse(Forward(x));
    std::vector<double> scaled(x.begin(), x.end());
    for (double& v : scaled) v *= static_cast<double>(n);
    // Two transforms, each losing about log2(n) ulps (see above).
    const double bound = 144.5 - 20.0 * std::log10(2.0 * (order > 1 ? order : 1)) - 12.0;
    qtxTest::ExpectSnrDbAtLeast(back, scaled, bound);
  }
}

}  // namespace
