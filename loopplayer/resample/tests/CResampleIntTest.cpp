// Tests of the 16-bit windowed-sinc resampler.
#include "loopplayer/resample/CResampleInt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Signals.h"
#include "loopplayer/resample/CResampleFloat.h"
#include "loopplayer/resample/tests/ToneMeasure.h"

namespace {

struct Deleter {
  void operator()(CResampleBase* r) const { CResampleBase::DestroyInstance(r); }
};
using Resampler = std::unique_ptr<CResampleBase, Deleter>;

Resampler Make(std::int32_t type, std::int32_t channels = 1, std::int32_t stereo = 0) {
  CResampleBase* r = nullptr;
  EXPECT_EQ(CResampleBase::CreateInstance(&r, 3, 32768, channels, type, stereo), ErrNone);
  return Resampler(r);
}

std::vector<std::int16_t> ToInt16(const std::vector<float>& x) {
  std::vector<std::int16_t> y(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    y[i] = static_cast<std::int16_t>(std::lrint(static_cast<double>(x[i]) * 32767.0));
  }
  return y;
}

}  // namespace

TEST(CResampleInt, ThreeZeroCrossingsGiveTheDocumentedSixteenBitTable) {
  Resampler r = Make(1);
  const auto& t = *static_cast<CResampleInt*>(r.get());
  ASSERT_EQ(t.GetTableLength(), 768);
  EXPECT_EQ(t.Table()[0], 29567);
  EXPECT_EQ(t.Table()[1], 29566);
  EXPECT_EQ(t.Table()[256], 1938);
  EXPECT_EQ(t.Deltas()[767], 0);
  for (int k = 0; k < 767; ++k) ASSERT_EQ(t.Deltas()[k], t.Table()[k + 1] - t.Table()[k]) << k;

  // The 16-bit table is the float table times 32767, rounded; the single
  // rounding of s * 32767 (ulp 2^-9 near 32767) may move the value by a few
  // thousandths past the half.
  Resampler f = Make(0);
  const auto& ft = *static_cast<CResampleFloat*>(f.get());
  for (int k = 1; k < 768; ++k) {
    ASSERT_LE(std::fabs(static_cast<double>(ft.Table()[k]) * 32767.0 - t.Table()[k]), 0.51) << k;
  }
}

TEST(CResampleInt, FollowsTheFloatResamplerWithinAFewLeastSignificantBits) {
  const std::vector<float> xf = qtxTest::WhiteNoise(4000, 21u, 0.4f);
  const std::vector<std::int16_t> xi = ToInt16(xf);
  std::vector<float> xq(xi.size());
  for (std::size_t i = 0; i < xi.size(); ++i) xq[i] = static_cast<float>(xi[i]) / 32768.0f;
  for (float a : {1.0f, 0.8f, 1.25f, 3.0f}) {
    SCOPED_TRACE(a);
    Resampler ri = Make(1);
    Resampler rf = Make(0);
    std::vector<std::int16_t> yi(8000);
    std::vector<float> yf(8000);
    const std::int32_t n = ri->Process(xi.data(), yi.data(), a, 1.0f, 1, 4000);
    ASSERT_EQ(rf->Process(xq.data(), yf.data(), a, 1.0f, 1, 4000), n);
    for (std::int32_t j = 0; j < n; ++j) {
      // The 16-bit path truncates each tap by 8 bits and the sum by 7 and 15
      // more; over at most 2 * 3 / d + 2 taps that stays within 3 LSB here
      // (d >= 1/3), plus the table's own rounding (half an LSB per tap).
      ASSERT_NEAR(static_cast<double>(yi[j]), static_cast<double>(yf[j]) * 32768.0, 4.0) << j;
    }
  }
}

TEST(CResampleInt, ResampledSineMovesByTheRatioAndKeepsItsLevel) {
  const double rate = 44100.0;
  const std::vector<std::int16_t> x = ToInt16(qtxLoopTest::Tone(30000, 1000.0, rate, 0.5));
  for (float a : {1.5f, 0.75f}) {
    SCOPED_TRACE(a);
    Resampler r = Make(1);
    std::vector<std::int16_t> y(50000);
    const std::int32_t n = r->Process(x.data(), y.data(), a, 1.0f, 1, 30000);
    std::vector<float> yf(static_cast<std::size_t>(n));
    for (std::int32_t j = 0; j < n; ++j) yf[j] = static_cast<float>(y[j]) / 32767.0f;
    const double f = qtxLoopTest::ToneFrequencyHz(yf.data(), 100, yf.size() - 100, rate);
    // Zero crossings of a 16-bit tone over ~20000 frames: within 0.05 cent.
    EXPECT_NEAR(qtxLoopTest::Cents(f, 1000.0 * static_cast<double>(a)), 0.0, 0.05);
    EXPECT_NEAR(qtxLoopTest::Db(qtxLoopTest::Rms(yf.data(), 100, yf.size() - 100) /
                                (0.5 / std::sqrt(2.0))),
                qtxLoopTest::Db(0.99), 0.05);
  }
}

TEST(CResampleInt, PairedStereoLoopMatchesThePerChannelLoopWithoutCrosstalk) {
  // Left: a tone whose wing sums are often negative; right: silence. A carry
  // from the left half into the right half of a packed word would leave
  // +-1 in the right channel.
  const std::vector<std::int16_t> left = ToInt16(qtxLoopTest::Tone(3000, 700.0, 44100.0, 0.6));
  std::vector<std::int16_t> both(6000, 0);
  for (std::size_t i = 0; i < 3000; ++i) both[2 * i] = left[i];
  for (float a : {1.0f, 0.6f, 2.0f}) {
    SCOPED_TRACE(a);
    Resampler paired = Make(1, 2, 1);
    Resampler split = Make(1, 2, 0);
    std::vector<std::int16_t> yp(12000);
    std::vector<std::int16_t> ys(12000);
    const std::int32_t n = paired->Process(both.data(), yp.data(), a, 1.0f, 2, 3000);
    ASSERT_EQ(split->Process(both.data(), ys.data(), a, 1.0f, 2, 3000), n);
    for (std::int32_t j = 0; j < n; ++j) {
      // The paired loop applies the gain to each sample before the taps
      // (one truncation per tap) instead of to the sum: a few LSB apart.
      ASSERT_NEAR(yp[2 * j], ys[2 * j], 4) << j;
      ASSERT_EQ(yp[2 * j + 1], 0) << j;
      ASSERT_EQ(ys[2 * j + 1], 0) << j;
    }
  }
}

TEST(CResampleInt, ResetReturnsToTheConstructedState) {
  const std::vector<std::int16_t> x = ToInt16(qtxTest::WhiteNoise(2000, 8u, 0.5f));
  Resampler r = Make(1);
  std::vector<std::int16_t> first(4000);
  std::vector<std::int16_t> again(4000);
  const std::int32_t n = r->Process(x.data(), first.data(), 1.0f, 1.0f, 1, 2000);
  r->Process(x.data(), again.data(), 6.0f, 1.0f, 1, 2000);
  EXPECT_EQ(CResampleBase::Reset(r.get()), 0);
  EXPECT_EQ(r->GetHistoryFrames(), 8);
  ASSERT_EQ(r->Process(x.data(), again.data(), 1.0f, 1.0f, 1, 2000), n);
  for (std::int32_t j = 0; j < n; ++j) ASSERT_EQ(first[j], again[j]) << j;
}

TEST(CResampleInt, AnOvershootBeyondFullScaleSaturates) {
  // A full-scale square wave (period 64 frames) rings past full scale on
  // each edge, by some 9 % of the step; with the gain 0.99 that still leaves
  // 32767 behind. Every output must keep the sign of the half period it
  // lies in, and the ends of the range are reached.
  constexpr std::size_t kFrames = 4096;
  for (std::int32_t stereo : {0, 1}) {
    SCOPED_TRACE(stereo ? "paired stereo loop" : "one loop per channel");
    Resampler r = Make(1, 2, stereo);
    std::vector<std::int16_t> in(2 * kFrames);
    for (std::size_t f = 0; f < kFrames; ++f) {
      const std::int16_t v = (f / 32) % 2 == 0 ? std::int16_t{32767} : std::int16_t{-32768};
      in[2 * f] = v;
      in[2 * f + 1] = static_cast<std::int16_t>(-1 - v);
    }
    std::vector<std::int16_t> out(2 * kFrames + 64);
    const std::int32_t made = r->Process(in.data(), out.data(), 1.0f, 1.0f, 2,
                                         static_cast<std::int32_t>(kFrames));
    ASSERT_GT(made, 2000);
    bool top = false;
    bool bottom = false;
    for (std::int32_t j = 0; j < made; ++j) {
      const std::int16_t left = out[2 * static_cast<std::size_t>(j)];
      const std::int16_t right = out[2 * static_cast<std::size_t>(j) + 1];
      top = top || left == 32767 || right == 32767;
      bottom = bottom || left == -32768 || right == -32768;
      // Output j is centred on input frame j: but for the frame on each
      // side of an edge the sign is that of the half period, overshoot
      // included.
      const std::int32_t phase = j % 32;
      if (phase < 2 || phase > 29) continue;
      const bool high = (j / 32) % 2 == 0;
      ASSERT_EQ(left > 0, high) << "frame " << j << ": " << left;
      ASSERT_EQ(right > 0, !high) << "frame " << j << ": " << right;
    }
    EXPECT_TRUE(top);
    EXPECT_TRUE(bottom);
  }
}
