// Tests of the CFFT family: factory choice, windows, transforms, magnitude,
// power and clamping in each of the three classes.
#include "analysis/fft/CFFT.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <typeinfo>
#include <vector>

#include "CFFTTestSupport.h"
#include "Signals.h"
#include "Tolerance.h"
#include "analysis/fft/CFFT_SSE.h"
#include "common/CpuFeatures.h"
#include "common/qtxfRealFFT.h"

using qtxCfftTest::AlignedFloats;
using qtxCfftTest::FftClass;
using qtxCfftTest::ForcedFftClass;
using qtxCfftTest::kFftClasses;

namespace {

struct FftDeleter {
  void operator()(CFFT* fft) const { CFFT::DestroyInstance(fft); }
};
using FftPtr = std::unique_ptr<CFFT, FftDeleter>;

FftPtr MakeFft(const FftClass& c, int n, int windowType) {
  ForcedFftClass forced(c.edx);
  CFFT* fft = nullptr;
  EXPECT_EQ(CFFT::CreateInstance(&fft, n, windowType), ErrNone);
  return FftPtr(fft);
}

bool IsPlain(const FftClass& c) { return c.edx == 0; }

}  // namespace

TEST(CFFT, FactoryChoosesTheClassFromTheProbedFeatures) {
  struct Case {
    std::uint32_t edx;
    bool faultingSseTest;
    const std::type_info& type;
  };
  const Case cases[] = {
      {0x06000000u, false, typeid(CFFT_SSE2)},  // SSE2 wins over SSE
      {0x04000000u, false, typeid(CFFT_SSE2)},
      {0x02000000u, false, typeid(CFFT_SSE)},
      {0x00000000u, false, typeid(CFFT)},
      {0x00800000u, false, typeid(CFFT)},
      {0x04000000u, true, typeid(CFFT)},  // SSE2 reported, SSE state not enabled
      {0x06000000u, true, typeid(CFFT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "edx 0x" << c.edx << " faulting "
                                      << c.faultingSseTest);
    qtxCpuFeaturesTest::InjectCpuid(c.edx, c.faultingSseTest);
    CFFT* fft = nullptr;
    EXPECT_EQ(CFFT::CreateInstance(&fft, 2048, 2), ErrNone);
    qtxCpuFeaturesTest::ClearInjection();
    ASSERT_NE(fft, nullptr);
    EXPECT_TRUE(typeid(*fft) == c.type) << typeid(*fft).name();
    EXPECT_EQ(fft->GetLength(), 2048);
    EXPECT_EQ(CFFT::DestroyInstance(fft), ErrNone);
  }
  EXPECT_EQ(CFFT::DestroyInstance(nullptr), ErrNone);
}

TEST(CFFT, FactoryRefusesLengthsThatAreNotPowersOfTwoOfAtLeastSixteen) {
  for (const int n : {0, -16, 1, 8, 12, 24, 2047}) {
    SCOPED_TRACE(n);
    CFFT* fft = reinterpret_cast<CFFT*>(static_cast<std::uintptr_t>(1));
    EXPECT_EQ(CFFT::CreateInstance(&fft, n, 0), ErrInvalidArgument);
    EXPECT_EQ(fft, nullptr);
  }
}

TEST(CFFT, WindowsAt2048MatchEachClassConstants) {
  for (const FftClass& c : kFftClasses) {
    SCOPED_TRACE(c.name);
    FftPtr blackman = MakeFft(c, 2048, 2);
    ASSERT_NE(blackman, nullptr);
    const float* w = blackman->GetWindow();
    ASSERT_NE(w, nullptr);
    // The plain class uses the double constants 0.42 and 0.08, the SIMD
    // classes their single-precision values, which shows at the edges. One
    // ulp allows for x87 evaluation of the cosines under i686.
    qtxTest::ExpectUlpNear(w[1024], 1.0f, 1);
    if (IsPlain(c)) {
      qtxTest::ExpectUlpNear(w[0], -1.3877788e-17f, 1);
      qtxTest::ExpectUlpNear(w[512], 0.34f, 1);
    } else {
      qtxTest::ExpectUlpNear(w[0], -1.4901161e-08f, 1);
      qtxTest::ExpectUlpNear(w[512], 0.34000003f, 1);
    }

    FftPtr sine = MakeFft(c, 2048, 1);
    ASSERT_NE(sine, nullptr);
    ASSERT_NE(sine->GetWindow(), nullptr);
    EXPECT_EQ(sine->GetWindow()[0], 0.0f);
    qtxTest::ExpectUlpNear(sine->GetWindow()[1024], 1.0f, 1);

    for (const int type : {0, 3, 7, -1}) {
      SCOPED_TRACE(type);
      FftPtr none = MakeFft(c, 2048, type);
      ASSERT_NE(none, nullptr);
      EXPECT_EQ(none->GetWindow(), nullptr);
    }
  }
}

TEST(CFFT, ForwardOfAConstantLeavesOnlyTheDcTermAndMagnitudeItsSize) {
  constexpr int kN = 2048;
  for (const FftClass& c : kFftClasses) {
    SCOPED_TRACE(c.name);
    FftPtr fft = MakeFft(c, kN, 0);
    ASSERT_NE(fft, nullptr);
    AlignedFloats x(kN);
    for (int i = 0; i < kN; ++i) x[i] = -0.5f;
    EXPECT_EQ(fft->Forward(x.data()), IsPlain(c) ? 0 : 1);
    // Sums of equal values are exact at every stage of both transforms.
    EXPECT_EQ(x[0], -1024.0f);
    for (int i = 1; i < kN; ++i) ASSERT_EQ(x[i], 0.0f) << i;
    fft->Magnitude(x.data());
    EXPECT_EQ(x[0], 1024.0f);
    for (int i = 1; i < kN; ++i) ASSERT_EQ(x[i], 0.0f) << i;

    for (int i = 0; i < kN; ++i) x[i] = -0.5f;
    fft->Forward(x.data());
    fft->Power(x.data());
    EXPECT_EQ(x[0], 1024.0f * 1024.0f);
    for (int i = 1; i < kN; ++i) ASSERT_EQ(x[i], 0.0f) << i;
    EXPECT_TRUE(x.GuardsIntact());
  }
}

TEST(CFFT, NyquistSlotKeepsItsSignInPlainMagnitudeAndIsSquaredByPower) {
  constexpr int kN = 64;
  for (const FftClass& c : kFftClasses) {
    SCOPED_TRACE(c.name);
    FftPtr fft = MakeFft(c, kN, 0);
    ASSERT_NE(fft, nullptr);
    const int nyquistSlot = IsPlain(c) ? kN / 2 : 1;
    AlignedFloats x(kN);
    auto fill = [&] {
      for (int t = 0; t < kN; ++t) x[t] = (t % 2 == 0) ? -0.25f : 0.25f;
      fft->Forward(x.data());
    };

    fill();
    EXPECT_EQ(x[nyquistSlot], -16.0f);
    fft->Magnitude(x.data());
    for (int k = 0; k < kN / 2; ++k) ASSERT_EQ(x[k], 0.0f) << k;
    // The plain class keeps the raw signed Nyquist real part; the SIMD
    // classes drop it with the upper half.
    EXPECT_EQ(x[kN / 2], IsPlain(c) ? -16.0f : 0.0f);
    for (int k = kN / 2 + 1; k < kN; ++k) ASSERT_EQ(x[k], 0.0f) << k;

    fill();
    fft->Power(x.data());
    EXPECT_EQ(x[nyquistSlot], 256.0f);
    for (int k = 0; k < kN; ++k) {
      if (k != nyquistSlot) {
        ASSERT_EQ(x[k], 0.0f) << k;
      }
    }
    EXPECT_TRUE(x.GuardsIntact());
  }
}

TEST(CFFT, MagnitudeAndPowerAgreeAcrossClassesOnNoise) {
  for (const int n : {16, 32, 2048}) {
    SCOPED_TRACE(n);
    const std::vector<float> noise = qtxTest::WhiteNoise(static_cast<std::size_t>(n), 777u);
    // Reference: the magnitudes and powers of the exact DFT, in double.
    std::vector<double> refMag(static_cast<std::size_t>(n / 2));
    std::vector<double> refPow(static_cast<std::size_t>(n / 2));
    for (int k = 0; k < n / 2; ++k) {
      double re = 0.0;
      double im = 0.0;
      for (int t = 0; t < n; ++t) {
        const double a = -2.0 * 3.14159265358979323846 * k * t / n;
        re += static_cast<double>(noise[static_cast<std::size_t>(t)]) * std::cos(a);
        im += static_cast<double>(noise[static_cast<std::size_t>(t)]) * std::sin(a);
      }
      refMag[static_cast<std::size_t>(k)] = std::sqrt(re * re + im * im);
      refPow[static_cast<std::size_t>(k)] = re * re + im * im;
    }
    for (const FftClass& c : kFftClasses) {
      SCOPED_TRACE(c.name);
      FftPtr fft = MakeFft(c, n, 0);
      ASSERT_NE(fft, nullptr);
      AlignedFloats x(static_cast<std::size_t>(n));
      std::copy(noise.begin(), noise.end(), x.data());
      fft->Forward(x.data());
      fft->Magnitude(x.data());
      // A float FFT of length n keeps about 144 dB less log2(n) ulps of
      // growth; 100 dB leaves a wide margin for the single-precision SIMD
      // bins and for the twiddle rounding.
      qtxTest::ExpectSnrDbAtLeast(std::span<const float>(x.data(), static_cast<std::size_t>(n / 2)),
                                  refMag, 100.0);

      std::copy(noise.begin(), noise.end(), x.data());
      fft->Forward(x.data());
      fft->Power(x.data());
      std::vector<float> bins(static_cast<std::size_t>(n / 2));
      for (int k = 0; k < n / 2; ++k) {
        const int slot = IsPlain(c) ? k : (k == 0 ? 0 : 2 * k);
        bins[static_cast<std::size_t>(k)] = x[static_cast<std::size_t>(slot)];
        if (!IsPlain(c) && k > 0) {
          ASSERT_EQ(x[static_cast<std::size_t>(2 * k + 1)], 0.0f) << k;
        }
        if (IsPlain(c) && k > 0) {
          ASSERT_EQ(x[static_cast<std::size_t>(n - k)], 0.0f) << k;
        }
      }
      qtxTest::ExpectSnrDbAtLeast(bins, refPow, 100.0);
      EXPECT_TRUE(x.GuardsIntact());
    }
  }
}

TEST(CFFT, SimdLoopsGiveTheSameBitsOnUnalignedArrays) {
  // The SIMD classes want 16-byte-aligned arrays; an unaligned one takes
  // the unaligned loads and stores of the same arithmetic.
  constexpr int kN = 64;
  const std::vector<float> noise = qtxTest::WhiteNoise(kN, 2024u);
  for (const FftClass& c : kFftClasses) {
    if (IsPlain(c)) continue;
    SCOPED_TRACE(c.name);
    FftPtr fft = MakeFft(c, kN, 2);
    ASSERT_NE(fft, nullptr);
    for (const bool power : {false, true}) {
      SCOPED_TRACE(power ? "power" : "magnitude");
      AlignedFloats aligned(kN);
      AlignedFloats shifted(kN + 1);
      float* const unaligned = shifted.data() + 1;
      std::copy(noise.begin(), noise.end(), aligned.data());
      std::copy(noise.begin(), noise.end(), unaligned);
      for (float* x : {aligned.data(), unaligned}) {
        fft->Forward(x);
        if (power) {
          fft->Power(x);
        } else {
          fft->Magnitude(x);
        }
      }
      for (int i = 0; i < kN; ++i) ASSERT_EQ(unaligned[i], aligned[i]) << i;
      EXPECT_TRUE(shifted.GuardsIntact());
    }
  }
}

TEST(CFFT, ForwardThenInverseGivesLengthTimesTheInput) {
  constexpr int kN = 256;
  const std::vector<float> noise = qtxTest::WhiteNoise(kN, 99u);
  std::vector<double> expected(kN);
  for (int t = 0; t < kN; ++t) expected[t] = kN * static_cast<double>(noise[t]);
  for (const FftClass& c : kFftClasses) {
    SCOPED_TRACE(c.name);
    FftPtr fft = MakeFft(c, kN, 0);
    ASSERT_NE(fft, nullptr);
    AlignedFloats x(kN);
    std::copy(noise.begin(), noise.end(), x.data());
    fft->Forward(x.data());
    EXPECT_EQ(fft->Inverse(x.data()), 0);
    // Two float transforms of length 256: about 2 x 8 ulps of growth, far
    // inside 110 dB.
    qtxTest::ExpectSnrDbAtLeast(std::span<const float>(x.data(), kN), expected, 110.0);
  }
}

TEST(CFFT, PlainClassTwiddlesUseBothAnglesRoundedToFloat) {
  // The plain class transforms with twiddle tables of the angles theta =
  // pi/(N/2) and theta3 = 3 pi/(N/2), each rounded to float before it is
  // multiplied by k (pi the float 3.1415927). Built here from that rule, the
  // same tables give the same bits through the portable kernel; an angle
  // left in double, or theta3 taken as 3 theta, moves the last entries by
  // an ulp or more and the spectrum with them.
  constexpr int kN = 2048;
  constexpr int kEighth = kN / 8;
  const double pi = static_cast<double>(3.1415927f);
  const double theta = static_cast<double>(static_cast<float>(pi / (kN / 2)));
  const double theta3 = static_cast<double>(static_cast<float>(3.0 * pi / (kN / 2)));
  std::vector<float> sine(2 * (kEighth - 1)), cosine(2 * (kEighth - 1));
  for (int k = 1; k <= kEighth - 1; ++k) {
    const double kd = static_cast<double>(k);
    sine[static_cast<std::size_t>(k - 1)] = static_cast<float>(std::sin(kd * theta));
    cosine[static_cast<std::size_t>(k - 1)] = static_cast<float>(std::cos(kd * theta));
    sine[static_cast<std::size_t>(kEighth - 2 + k)] = static_cast<float>(std::sin(kd * theta3));
    cosine[static_cast<std::size_t>(kEighth - 2 + k)] = static_cast<float>(std::cos(kd * theta3));
  }
  const std::vector<float> noise = qtxTest::WhiteNoise(kN, 7u);
  std::vector<float> expected = noise;
  qtxfRealFFT(expected.data(), kN, sine.data(), cosine.data());

  FftPtr fft = MakeFft(kFftClasses[0], kN, 0);
  ASSERT_NE(fft, nullptr);
  std::vector<float> x = noise;
  fft->Forward(x.data());
  for (int i = 0; i < kN; ++i) ASSERT_EQ(x[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)]) << i;
}

TEST(CFFT, ForwardAppliesTheWindowFirst) {
  constexpr int kN = 64;
  for (const FftClass& c : kFftClasses) {
    SCOPED_TRACE(c.name);
    FftPtr fft = MakeFft(c, kN, 1);
    ASSERT_NE(fft, nullptr);
    AlignedFloats x(kN);
    for (int i = 0; i < kN; ++i) x[i] = 1.0f;
    fft->Forward(x.data());
    // The DC term of a windowed constant is the window's sum: sin^2 over a
    // whole period sums to N/2. Each of the 64 window values is within an
    // ulp or so of the exact sin^2 (pi is the float 3.1415927), and the sum
    // adds at most log2(64) roundings: far inside 1e-6.
    qtxTest::ExpectRelNear(x[0], kN / 2.0, 1e-6);
  }
}

TEST(CFFT, ClampTinyZeroesValuesBelowTheLevelOnlyInTheSimdClasses) {
  for (const FftClass& c : kFftClasses) {
    SCOPED_TRACE(c.name);
    FftPtr fft = MakeFft(c, 16, 0);
    ASSERT_NE(fft, nullptr);
    AlignedFloats x(4);
    const float in[4] = {-1.0f, 5e-38f, 1e-37f, 2e-37f};
    std::copy(in, in + 4, x.data());
    EXPECT_EQ(fft->ClampTiny(x.data(), 4), 0);
    if (IsPlain(c)) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(x[i], in[i]) << i;
    } else {
      EXPECT_EQ(x[0], 0.0f);
      EXPECT_EQ(x[1], 0.0f);
      EXPECT_EQ(x[2], 1e-37f);  // not below the level
      EXPECT_EQ(x[3], 2e-37f);
    }
    EXPECT_TRUE(x.GuardsIntact());
  }
}

TEST(CFFT, TransformsWithoutTablesLeaveTheDataAlone) {
  // An object whose Init never ran (or failed) has no tables.
  CFFT fft(16);
  AlignedFloats x(16);
  for (int i = 0; i < 16; ++i) x[i] = static_cast<float>(i);
  fft.Forward(x.data());
  fft.Inverse(x.data());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(x[i], static_cast<float>(i)) << i;
}

namespace {

// A SIMD object whose IPP specification could not be made.
class SseWithoutSpecification : public CFFT_SSE {
 public:
  explicit SseWithoutSpecification(int n) : CFFT_SSE(n, NoSpecTag{}) {}
};

}  // namespace

TEST(CFFT, SimdObjectWithoutSpecificationFailsInitAndLeavesTheDataAlone) {
  SseWithoutSpecification fft(16);
  EXPECT_EQ(fft.Init(2), ErrNoMemory);
  AlignedFloats x(16);
  for (int i = 0; i < 16; ++i) x[i] = static_cast<float>(i);
  // Forward keeps its status 1 even when there is nothing to transform.
  EXPECT_EQ(fft.Forward(x.data()), 1);
  EXPECT_EQ(fft.Inverse(x.data()), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(x[i], static_cast<float>(i)) << i;
  EXPECT_TRUE(x.GuardsIntact());
}

TEST(CFFT, FftOrderIsTheExactLog2OfPowersOfTwo) {
  for (int order = 0; order <= 30; ++order) {
    SCOPED_TRACE(order);
    EXPECT_EQ(qtxCfft::FftOrder(1 << order), order);
  }
  // Other values count their significant bits.
  EXPECT_EQ(qtxCfft::FftOrder(3), 2);
  EXPECT_EQ(qtxCfft::FftOrder(2047), 11);
  EXPECT_EQ(qtxCfft::FftOrder(0), 0);
}
