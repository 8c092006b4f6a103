// Tests of libmuffle's exports through the shared library, loaded at run time
// as the application loads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "SharedLibrary.h"
#include "Signals.h"
#include "Tolerance.h"
#include "platform/fmodex/testing/CalleePops.h"

namespace {

using CreateFn = void (*)(float);
using LowpassFn = void (*)(const int16_t*, int16_t*, int32_t, int32_t);
using DestroyFn = void (*)();

class Libmuffle : public ::testing::Test {
 protected:
  // A fresh load per test: the filter is process-wide state of the library.
  Libmuffle() : lib_(qtxTest::DeliverableFileName("libmuffle")) {}

  void SetUp() override {
    ASSERT_TRUE(lib_.IsLoaded());
    create_ = lib_.Get<CreateFn>("CreateLowpassFilter");
    lowpass_ = lib_.Get<LowpassFn>("Lowpass");
    destroy_ = lib_.Get<DestroyFn>("DestroyLowpassFilter");
    ASSERT_NE(create_, nullptr);
    ASSERT_NE(lowpass_, nullptr);
    ASSERT_NE(destroy_, nullptr);
  }
  void TearDown() override {
    if (destroy_) destroy_();
  }

  std::vector<int16_t> Filter(const std::vector<int16_t>& src) {
    std::vector<int16_t> dst(src.size());
    lowpass_(src.data(), dst.data(), 0, static_cast<int32_t>(src.size()));
    return dst;
  }

  static std::vector<int16_t> Noise(std::size_t n, std::uint32_t seed) {
    std::vector<int16_t> x(n);
    const std::vector<float> f = qtxTest::WhiteNoise(n, seed, 20000.0f);
    for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<int16_t>(f[i]);
    return x;
  }

  qtxTest::SharedLibrary lib_;
  CreateFn create_ = nullptr;
  LowpassFn lowpass_ = nullptr;
  DestroyFn destroy_ = nullptr;
};

double RmsOfTail(const std::vector<int16_t>& x, std::size_t from) {
  double sum = 0.0;
  for (std::size_t i = from; i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(x.size() - from));
}

TEST_F(Libmuffle, GainAtTheCutOffIsMinus3Point01Db) {
  for (const float cutoffHz : {1000.0f, 5000.0f}) {
    SCOPED_TRACE(cutoffHz);
    create_(cutoffHz);
    // 44100 samples: an integer number of cycles of both cut-offs.
    std::vector<int16_t> src(44100);
    for (std::size_t i = 0; i < src.size(); ++i) {
      src[i] = static_cast<int16_t>(
          std::lround(16384.0 * std::sin(2.0 * 3.141592653589793 * static_cast<double>(cutoffHz) *
                                         static_cast<double>(i) / 44100.0)));
    }
    const std::vector<int16_t> dst = Filter(src);
    const double db = 20.0 * std::log10(RmsOfTail(dst, 22050) / RmsOfTail(src, 22050));
    // The prewarped design puts exactly -10 log10(2) dB at the cut-off; 16-bit
    // output (rounding and truncation of an 11585 amplitude) moves the level
    // by well under 0.001 dB, the six-decimal prototype constants by less.
    qtxTest::ExpectRelNear(db, -3.0103, 0.0, 0.002);
  }
}

TEST_F(Libmuffle, OneCallEqualsTwoCalls) {
  const std::vector<int16_t> src = Noise(5000, 7u);
  create_(3000.0f);
  const std::vector<int16_t> whole = Filter(src);

  create_(3000.0f);
  std::vector<int16_t> split(src.size(), 0);
  lowpass_(src.data(), split.data(), 0, 1234);
  lowpass_(src.data(), split.data() + 1234, 1234, static_cast<int32_t>(src.size()) - 1234);
  EXPECT_EQ(split, whole);
}

TEST_F(Libmuffle, FilteringInPlaceFromIndexZeroEqualsSeparateArrays) {
  const std::vector<int16_t> src = Noise(3000, 8u);
  create_(1500.0f);
  const std::vector<int16_t> separate = Filter(src);

  create_(1500.0f);
  std::vector<int16_t> inPlace = src;
  std::int32_t done = 0;
  for (const std::int32_t n : {1, 2, 3, 994, 2000}) {
    lowpass_(inPlace.data() + done, inPlace.data() + done, 0, n);
    done += n;
  }
  EXPECT_EQ(inPlace, separate);
}

TEST_F(Libmuffle, EmptyAndNegativeCountsWriteNothingAndLeaveTheHistory) {
  const std::vector<int16_t> src = Noise(600, 9u);
  create_(2000.0f);
  const std::vector<int16_t> whole = Filter(src);

  create_(2000.0f);
  std::vector<int16_t> out(src.size(), 0);
  lowpass_(src.data(), out.data(), 0, 300);
  std::vector<int16_t> guard(4, 1234);
  lowpass_(src.data(), guard.data(), 300, 0);
  lowpass_(src.data(), guard.data(), 300, -5);
  EXPECT_EQ(guard, std::vector<int16_t>(4, 1234));
  lowpass_(src.data(), out.data() + 300, 300, 300);
  EXPECT_EQ(out, whole);
}

TEST_F(Libmuffle, InputIsReadFromIndexAndOutputWrittenFromZero) {
  const std::vector<int16_t> src = Noise(400, 11u);
  create_(4000.0f);
  std::vector<int16_t> tail(src.begin() + 100, src.end());
  const std::vector<int16_t> expected = Filter(tail);

  create_(4000.0f);
  std::vector<int16_t> dst(301, 555);
  lowpass_(src.data(), dst.data(), 100, 300);
  EXPECT_EQ(std::vector<int16_t>(dst.begin(), dst.begin() + 300), expected);
  EXPECT_EQ(dst[300], 555);
}

TEST_F(Libmuffle, ConstantInputSettlesToItself) {
  create_(500.0f);
  for (const int16_t level : {int16_t{10000}, int16_t{-10000}, int16_t{1}, int16_t{32767}}) {
    SCOPED_TRACE(level);
    const std::vector<int16_t> dst = Filter(std::vector<int16_t>(44100, level));
    // Unity gain at 0 Hz up to float rounding; truncation toward zero can
    // take one step toward 0.
    const int16_t last = dst.back();
    EXPECT_LE(std::abs(last), std::abs(level));
    EXPECT_GE(std::abs(last), std::abs(level) - 1);
    EXPECT_EQ(last >= 0, level >= 0);
  }
}

TEST_F(Libmuffle, FullScaleStepSaturatesInsteadOfWrapping) {
  create_(1000.0f);
  std::vector<int16_t> src(4410, 32767);
  src[0] = 0;
  const std::vector<int16_t> dst = Filter(src);
  int saturated = 0;
  for (std::size_t i = 1; i < dst.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_GE(dst[i], 0);  // a wrapped overshoot would read about -29201
    saturated += dst[i] == 32767;
  }
  EXPECT_GT(saturated, 10);

  create_(1000.0f);
  std::vector<int16_t> negative(4410, -32768);
  negative[0] = 0;
  const std::vector<int16_t> down = Filter(negative);
  for (std::size_t i = 1; i < down.size(); ++i) ASSERT_LE(down[i], 0);
  EXPECT_EQ(*std::min_element(down.begin(), down.end()), -32768);
}

TEST_F(Libmuffle, WithoutAFilterLowpassCopiesItsInput) {
  const std::vector<int16_t> src = Noise(256, 13u);
  // Before the first CreateLowpassFilter of this load.
  EXPECT_EQ(Filter(src), src);

  create_(1000.0f);
  EXPECT_NE(Filter(src), src);
  destroy_();
  EXPECT_EQ(Filter(src), src);
  destroy_();  // twice is harmless
  EXPECT_EQ(Filter(src), src);

  create_(1000.0f);
  create_(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(Filter(src), src);

  // In place from index 0.
  std::vector<int16_t> inPlace = src;
  lowpass_(inPlace.data(), inPlace.data(), 0, static_cast<int32_t>(inPlace.size()));
  EXPECT_EQ(inPlace, src);
}

TEST_F(Libmuffle, NewFilterStartsFromSilenceWhateverCameBefore) {
  const std::vector<int16_t> probe = Noise(300, 17u);
  create_(2500.0f);
  const std::vector<int16_t> fresh = Filter(probe);

  create_(800.0f);
  Filter(Noise(1000, 19u));
  create_(2500.0f);
  EXPECT_EQ(Filter(probe), fresh);
}

TEST_F(Libmuffle, CutOffsOutsideTheUsableBandAreClampedTo26And22049Hz) {
  const std::vector<int16_t> probe = Noise(2000, 23u);
  create_(26.0f);
  const std::vector<int16_t> low = Filter(probe);
  create_(22049.0f);
  const std::vector<int16_t> high = Filter(probe);
  create_(27.0f);
  EXPECT_NE(Filter(probe), low);

  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float cutoffHz;
    const std::vector<int16_t>* expected;
  };
  const Case cases[] = {{25.99f, &low},    {2.0f, &low},     {1.0f, &low},
                        {1.0e-30f, &low},  {0.0f, &low},     {-100.0f, &low},
                        {-inf, &low},      {22050.0f, &high}, {1.0e9f, &high},
                        {inf, &high}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cutoffHz);
    create_(c.cutoffHz);
    EXPECT_EQ(Filter(probe), *c.expected);
  }
}

TEST_F(Libmuffle, AtTheLowestCutOffAConstantSettlesToItselfAndSilenceDecaysToZero) {
  // 1 and 2 Hz are raised to 26 Hz; designed as asked, a constant 16384 would
  // saturate at 32767 (1 Hz) or settle near 30500 (2 Hz).
  for (const float cutoffHz : {26.0f, 2.0f, 1.0f}) {
    SCOPED_TRACE(cutoffHz);
    create_(cutoffHz);
    for (const int16_t level : {int16_t{16384}, int16_t{-30000}}) {
      SCOPED_TRACE(level);
      // Two seconds: the slowest pole (radius 0.99858) decays by e in about
      // 700 samples, so the step has settled far below one step of 16 bits.
      const std::vector<int16_t> settled = Filter(std::vector<int16_t>(88200, level));
      const double db = 20.0 * std::log10(static_cast<double>(settled.back()) / level);
      // The bound that sets the lowest cut-off: the float coefficients keep
      // the gain at 0 Hz within 0.1 dB of 1 (about 0.025 dB at 26 Hz).
      qtxTest::ExpectRelNear(db, 0.0, 0.0, 0.1);
      // Settled: the float states round in a short cycle, which can move the
      // output by one 16-bit step, no more.
      const auto [lowest, highest] = std::minmax_element(settled.begin() + 44100, settled.end());
      EXPECT_LE(*highest - *lowest, 1);

      // A second of silence: the response decays until truncation toward
      // zero gives 0, and it stays there.
      const std::vector<int16_t> silence = Filter(std::vector<int16_t>(44100, 0));
      for (std::size_t i = 22050; i < silence.size(); ++i) ASSERT_EQ(silence[i], 0) << i;
    }
  }
}

TEST_F(Libmuffle, ExportsLeaveTheirArgumentsToTheCallerOn32BitWindows) {
#ifndef QTX_CAN_MEASURE_CALLEE_POPS
  GTEST_SKIP() << "one calling convention on this platform";
#else
  using qtxFmodTest::StackMoveOverCall;
  using qtxFmodTest::Word;
  // The exports are plain caller-pops C functions, unlike the DSP callbacks.
  const std::uint32_t cutoff[1] = {Word(1000.0f)};
  EXPECT_EQ(StackMoveOverCall(reinterpret_cast<const void*>(create_), cutoff, 1), -4);
  const std::vector<int16_t> src(8, 1000);
  std::vector<int16_t> dst(8);
  const std::uint32_t args[4] = {Word(src.data()), Word(dst.data()), Word(std::int32_t{0}),
                                 Word(std::int32_t{8})};
  EXPECT_EQ(StackMoveOverCall(reinterpret_cast<const void*>(lowpass_), args, 4), -16);
  EXPECT_NE(dst, std::vector<int16_t>(8, 0));
#endif
}

}  // namespace
