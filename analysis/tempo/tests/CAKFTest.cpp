// Tests of CAKF, the FFT autocorrelation, in each CFFT class.
#include "analysis/tempo/CAKF.h"

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "Signals.h"
#include "Tolerance.h"
#include "analysis/fft/tests/CFFTTestSupport.h"

using qtxCfftTest::AlignedFloats;
using qtxCfftTest::FftClass;
using qtxCfftTest::ForcedFftClass;
using qtxCfftTest::kFftClasses;

namespace {

CAKF* MakeAkf(const FftClass& c, int n) {
  ForcedFftClass forced(c.edx);
  CAKF* akf = nullptr;
  EXPECT_EQ(CAKF::CreateInstance(&akf, n), ErrNone);
  return akf;
}

}  // namespace

TEST(CAKF, SmallInputsGiveSixteenTimesTheirAutocorrelationInEveryClass) {
  struct Case {
    const char* name;
    std::vector<float> input;
    std::vector<float> expected;
  };
  const Case cases[] = {
      // 16 times the autocorrelation 8, 7 ... 1, 0, read circularly.
      {"eight ones",
       {1, 1, 1, 1, 1, 1, 1, 1},
       {128, 112, 96, 80, 64, 48, 32, 16, 0, 16, 32, 48, 64, 80, 96, 112}},
      // The Nyquist term is squared like every other bin: no (R - R^2)
      // error at alternate lags.
      {"two then zeros", {2, 0, 0, 0, 0, 0, 0, 0}, {64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"alternating", {1, -1, 1, -1, 1, -1, 1, -1},
       {128, -112, 96, -80, 64, -48, 32, -16, 0, -16, 32, -48, 64, -80, 96, -112}},
  };
  for (const FftClass& c : kFftClasses) {
    for (const Case& k : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << " " << k.name);
      CAKF* akf = MakeAkf(c, 16);
      ASSERT_NE(akf, nullptr);
      EXPECT_EQ(akf->GetSize(), 16);
      AlignedFloats work(16);
      EXPECT_EQ(akf->Calc(k.input.data(), work.data(), 8), 0);
      for (int m = 0; m < 16; ++m) {
        // Values up to 128 through two float transforms of length 16 with
        // the rounded twiddle 0.70710677: a few ulps of 128.
        qtxTest::ExpectRelNear(work[m], k.expected[m], 0.0, 1e-4);
      }
      EXPECT_TRUE(work.GuardsIntact());
      EXPECT_EQ(CAKF::DestroyInstance(akf), ErrNone);
    }
  }
  EXPECT_EQ(CAKF::DestroyInstance(nullptr), ErrNone);
}

TEST(CAKF, NoiseGivesTheLinearAutocorrelationWhenTheSizeIsTwiceTheInput) {
  constexpr int kLen = 300;
  constexpr int kN = 1024;
  const std::vector<float> x = qtxTest::WhiteNoise(kLen, 4242u);
  std::vector<double> reference(kLen);
  for (int m = 0; m < kLen; ++m) {
    double s = 0.0;
    for (int t = 0; t + m < kLen; ++t) s += static_cast<double>(x[t]) * static_cast<double>(x[t + m]);
    reference[m] = kN * s;
  }
  for (const FftClass& c : kFftClasses) {
    SCOPED_TRACE(c.name);
    CAKF* akf = MakeAkf(c, kN);
    ASSERT_NE(akf, nullptr);
    AlignedFloats work(kN);
    for (int i = 0; i < kN; ++i) work[i] = 7.0f;  // stale contents are cleared
    akf->Calc(x.data(), work.data(), kLen);
    // Two float transforms of length 1024 (about 10 ulps of growth each) and
    // a squared spectrum: well above 90 dB.
    qtxTest::ExpectSnrDbAtLeast(std::span<const float>(work.data(), kLen), reference, 90.0);
    EXPECT_TRUE(work.GuardsIntact());
    CAKF::DestroyInstance(akf);
  }
}

TEST(CAKF, FactoryStoresNullWhenItsFftCannotBeMade) {
  for (const int n : {0, 8, 12}) {
    SCOPED_TRACE(n);
    CAKF* akf = reinterpret_cast<CAKF*>(static_cast<std::uintptr_t>(1));
    EXPECT_EQ(CAKF::CreateInstance(&akf, n), ErrNone);
    EXPECT_EQ(akf, nullptr);
  }
}
