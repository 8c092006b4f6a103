// Tests of the float windowed-sinc resampler and the shared factory.
#include "loopplayer/resample/CResampleFloat.h"
#include "loopplayer/resample/CResampleInt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "Signals.h"
#include "Tolerance.h"
#include "loopplayer/resample/tests/ToneMeasure.h"

namespace {

struct Deleter {
  void operator()(CResampleBase* r) const { CResampleBase::DestroyInstance(r); }
};
using Resampler = std::unique_ptr<CResampleBase, Deleter>;

Resampler Make(std::int32_t zc = 3, std::int32_t capacity = 65536, std::int32_t channels = 1,
               std::int32_t type = 0, std::int32_t stereo = 0) {
  CResampleBase* r = nullptr;
  EXPECT_EQ(CResampleBase::CreateInstance(&r, zc, capacity, channels, type, stereo), ErrNone);
  return Resampler(r);
}

const CResampleFloat& AsFloat(const Resampler& r) { return *static_cast<CResampleFloat*>(r.get()); }

// Streams x through r in blocks of the given sizes (cycled) at ratio a/b and
// returns every output.
std::vector<float> Stream(CResampleBase* r, const std::vector<float>& x, float a, float b,
                          const std::vector<std::size_t>& blocks) {
  std::vector<float> out;
  std::vector<float> chunk(70000);
  std::size_t at = 0;
  for (std::size_t k = 0; at < x.size(); ++k) {
    std::size_t n = blocks[k % blocks.size()];
    if (at + n > x.size()) n = x.size() - at;
    const std::int32_t made = CResampleBase::Process(r, x.data() + at, chunk.data(), a, b, 1,
                                                     static_cast<std::int32_t>(n));
    out.insert(out.end(), chunk.begin(), chunk.begin() + made);
    at += n;
  }
  return out;
}

}  // namespace

TEST(CResampleBase, CreateInstanceRejectsBadArgumentsAndLeavesTheOutPointer) {
  struct Case {
    std::int32_t zc, capacity, channels, type;
    ResultCode expected;
  };
  const Case cases[] = {
      {0, 1024, 1, 0, ErrInvalidArgument},   {121, 1024, 1, 0, ErrInvalidArgument},
      {3, 1024, 1, 2, ErrInvalidArgument},   {3, 1024, 1, -1, ErrInvalidArgument},
      {3, -1, 1, 0, ErrInvalidArgument},     {3, 1024, 0, 0, ErrNoChannels},
      {3, 1024, -2, 1, ErrNoChannels},       {120, 0x7fffffff, 1, 0, ErrNoMemory},
      {120, 1024, 0x7fffffff, 0, ErrNoMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "zc " << c.zc << " capacity " << c.capacity
                                    << " channels " << c.channels << " type " << c.type);
    auto* sentinel = reinterpret_cast<CResampleBase*>(static_cast<std::uintptr_t>(0x1230));
    CResampleBase* r = sentinel;
    EXPECT_EQ(CResampleBase::CreateInstance(&r, c.zc, c.capacity, c.channels, c.type, 0),
              c.expected);
    EXPECT_EQ(r, sentinel);
  }
}

TEST(CResampleBase, CreateInstanceMakesTheClassOfItsType) {
  Resampler f = Make(3, 1024, 1, 0);
  Resampler i = Make(3, 1024, 1, 1);
  EXPECT_NE(dynamic_cast<CResampleFloat*>(f.get()), nullptr);
  EXPECT_NE(dynamic_cast<CResampleInt*>(i.get()), nullptr);
  Resampler lo = Make(1, 0, 1, 0);
  Resampler hi = Make(120, 16, 2, 0);
  EXPECT_NE(lo, nullptr);
  EXPECT_NE(hi, nullptr);
}

TEST(CResampleBase, DestroyInstanceOfNullReturnsZero) {
  EXPECT_EQ(CResampleBase::DestroyInstance(nullptr), 0);
}

TEST(CResampleFloat, ThreeZeroCrossingsGiveTheDocumentedTableAndHistory) {
  Resampler r = Make(3);
  const CResampleFloat& f = AsFloat(r);
  EXPECT_EQ(f.GetTableLength(), 768);
  EXPECT_EQ(f.GetHistoryFrames(), 8);
  EXPECT_EQ(f.GetCutoff(), 0.90234375f);
  EXPECT_EQ(f.Table()[0], 0.90234375f);
  // The documented values are given to 6 significant digits.
  qtxTest::ExpectRelNear(f.Table()[256], 0.0591517, 1e-5);
  qtxTest::ExpectRelNear(f.Table()[512], -0.0107203, 1e-5);
  qtxTest::ExpectRelNear(f.Table()[767], 0.0000780, 1e-3);
  EXPECT_EQ(f.Deltas()[767], 0.0f);
  for (int k = 0; k < 767; ++k) {
    ASSERT_EQ(f.Deltas()[k], f.Table()[k + 1] - f.Table()[k]) << "k " << k;
  }
  EXPECT_EQ(AsFloat(Make(120)).GetCutoff(), 0.99375f);
}

TEST(CResampleFloat, EveryTableIsFiniteDownToItsLastPoint) {
  // The window's last point divides by L - 1 in single precision; its root
  // must not see a negative argument for any length.
  for (std::int32_t zc = 1; zc <= 120; ++zc) {
    SCOPED_TRACE(zc);
    Resampler r = Make(zc, 16);
    const CResampleFloat& f = AsFloat(r);
    const std::int32_t last = f.GetTableLength() - 1;
    for (std::int32_t k = 0; k <= last; ++k) ASSERT_TRUE(std::isfinite(f.Table()[k])) << "k " << k;
    // The last point is the sinc times 1 / I0(9), about 1/1093.6 of it.
    EXPECT_LT(std::fabs(f.Table()[last]), 1e-3f);
  }
}

TEST(CResampleFloat, BesselSeriesGivesI0OfNine) {
  // I0(9) = 1093.588..., the single-precision series is within a few ulps.
  qtxTest::ExpectRelNear(ResampleBesselI0(9.0f), 1093.5883545, 1e-6);
  EXPECT_EQ(ResampleBesselI0(0.0f), 1.0f);
  EXPECT_EQ(ResampleKaiser(0, 768, 9.0f), 1.0f);
}

TEST(CResampleFloat, FirstCallHoldsTheHistoryBackThenFollowsTheRatio) {
  Resampler r = Make(3);
  EXPECT_EQ(r->GetFramesNeeded(256, 1.0f, 1.0f), 264);
  const std::vector<float> x = qtxLoopTest::Tone(264 + 308, 441.0, 44100.0);
  std::vector<float> out(600);
  EXPECT_EQ(CResampleBase::Process(r.get(), x.data(), out.data(), 1.0f, 1.0f, 1, 264), 256);
  EXPECT_EQ(r->GetOutFrames(), 256);
  EXPECT_EQ(r->GetStep(), 32768);

  EXPECT_EQ(CResampleBase::GetFramesNeeded(r.get(), 256, 1.2f, 1.0f), 308);
  EXPECT_EQ(CResampleBase::Process(r.get(), x.data() + 264, out.data(), 1.2f, 1.0f, 1, 308), 257);
  // d = 1/1.2: the table advances 256 d points per frame; 1.2 H + 1 < 8.
  EXPECT_EQ(r->GetStep(), 27307);
  EXPECT_EQ(r->GetHistoryFrames(), 8);

  // That call's gain is 0.99 d: an impulse on the frame where its first
  // output is centred (input frame 256) comes out as gain x table[0], the
  // other taps falling on zeros.
  Resampler s = Make(3);
  std::vector<float> imp(264 + 308, 0.0f);
  imp[256] = 1.0f;
  ASSERT_EQ(s->Process(imp.data(), out.data(), 1.0f, 1.0f, 1, 264), 256);
  ASSERT_EQ(s->Process(imp.data() + 264, out.data(), 1.2f, 1.0f, 1, 308), 257);
  const double d = static_cast<double>(1.0f / 1.2f);
  // The gain and the product are each rounded to single precision (and the
  // constant 0.99 may be): within 2.5e-7 relative.
  qtxTest::ExpectRelNear(out[0], 0.99 * d * 0.90234375, 2.5e-7);
}

TEST(CResampleFloat, OutputCountRoundsTheProductToTwoDecimalsThenUp) {
  struct Case {
    double product;  // d * 256 input frames
    std::int32_t outputs;
  };
  const Case cases[] = {{256.004, 256}, {256.006, 257}, {256.0, 256}, {300.5, 301}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    Resampler r = Make(3);
    const float b = static_cast<float>(c.product / 256.0);
    std::vector<float> x(264, 0.25f);
    std::vector<float> out(400);
    // The first call consumes 264 - R = 256 frames.
    EXPECT_EQ(r->Process(x.data(), out.data(), 1.0f, b, 1, 264), c.outputs);
  }
}

TEST(CResampleFloat, AtEqualRatesTheOutputIsTheLowpassedInputTimesPointNineNine) {
  Resampler r = Make(3);
  const std::vector<float> x = qtxLoopTest::Tone(4096 + 8, 441.0, 44100.0, 0.5);
  std::vector<float> out(4200);
  ASSERT_EQ(r->Process(x.data(), out.data(), 1.0f, 1.0f, 1, 4104), 4096);
  // No delay: output j is centred on input frame j. At 1/100 of the rate
  // the kernel's passband gain is within 0.2 % of its 0.99.
  std::vector<double> ref(4096 - 16);
  for (std::size_t j = 0; j < ref.size(); ++j) ref[j] = 0.99 * static_cast<double>(x[j + 16]);
  qtxTest::ExpectSnrDbAtLeast(std::span<const float>(out.data() + 16, ref.size()), ref, 50.0);

  // Not a copy: the taps at whole frames are not zero, so an impulse spreads.
  Resampler s = Make(3);
  std::vector<float> imp(264, 0.0f);
  imp[100] = 1.0f;
  std::vector<float> y(300);
  ASSERT_EQ(s->Process(imp.data(), y.data(), 1.0f, 1.0f, 1, 264), 256);
  EXPECT_EQ(y[100], 0.99f * 0.90234375f);
  EXPECT_NE(y[101], 0.0f);
  EXPECT_NE(y[99], 0.0f);
  EXPECT_EQ(y[101], y[99]);
}

TEST(CResampleFloat, ResampledSineMovesByTheRatioAndKeepsItsLevel) {
  struct Case {
    float a;  // input frames per output frame
    std::vector<std::size_t> blocks;
  };
  const Case cases[] = {
      {1.25f, {1000}}, {0.8f, {1000}}, {1.0f, {333, 17, 1}}, {2.0f, {512, 97}},
      {0.5f, {256}},   {1.0011f, {1024, 3, 700}},
  };
  const double rate = 44100.0;
  const double hz = 1000.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a);
    Resampler r = Make(3);
    const std::vector<float> x = qtxLoopTest::Tone(44100, hz, rate, 0.5);
    const std::vector<float> y = Stream(r.get(), x, c.a, 1.0f, c.blocks);
    const double expectedFrames = 44100.0 / static_cast<double>(c.a);
    EXPECT_NEAR(static_cast<double>(y.size()), expectedFrames, 16.0);
    const std::size_t lo = 200;
    const std::size_t hi = y.size() - 200;
    const double f = qtxLoopTest::ToneFrequencyHz(y.data(), lo, hi, rate);
    // The output at the input's rate carries the tone at a times its
    // frequency; a steady tone measured over many periods is within 0.05
    // cent.
    EXPECT_NEAR(qtxLoopTest::Cents(f, hz * static_cast<double>(c.a)), 0.0, 0.05);
    // Passband gain 0.99, within 0.05 dB for a tone well below the cut-off.
    EXPECT_NEAR(qtxLoopTest::Db(qtxLoopTest::Rms(y.data(), lo, hi) / (0.5 / std::sqrt(2.0))),
                qtxLoopTest::Db(0.99), 0.05);
  }
}

TEST(CResampleFloat, DownsamplingWidensTheKernelAndSuppressesWhatWouldAlias) {
  // a = 4: the output keeps a quarter of the frames; R grows to 4 H + 1 = 17
  // and the cut-off falls to 0.9023 / 4 of the input's Nyquist frequency.
  Resampler r = Make(3);
  const std::vector<float> x = qtxLoopTest::Tone(44100, 8000.0, 44100.0, 0.5);
  const std::vector<float> y = Stream(r.get(), x, 4.0f, 1.0f, {4096});
  EXPECT_EQ(r->GetHistoryFrames(), 17);
  // 8000 Hz lies above the output's Nyquist frequency of 5512 Hz: it is
  // attenuated by the short three-crossing kernel by at least 20 dB rather
  // than folding back at full level.
  const double level = qtxLoopTest::Rms(y.data(), 100, y.size() - 100) / (0.5 / std::sqrt(2.0));
  EXPECT_LT(qtxLoopTest::Db(level), -20.0);
}

TEST(CResampleFloat, SplittingTheInputDoesNotChangeTheOutput) {
  const std::vector<float> x = qtxTest::WhiteNoise(20000, 77u, 0.5f);
  for (float a : {1.0f, 0.7f, 1.3f, 3.0f}) {
    SCOPED_TRACE(a);
    Resampler one = Make(3);
    Resampler many = Make(3);
    const std::vector<float> y1 = Stream(one.get(), x, a, 1.0f, {20000});
    const std::vector<float> y2 = Stream(many.get(), x, a, 1.0f, {1, 255, 4096, 13, 700});
    const std::size_t n = std::min(y1.size(), y2.size());
    ASSERT_GT(n, 20000.0 / static_cast<double>(a) - 32.0);
    // The positions are the same up to the last bits of the double time,
    // which may move a tap by one 1/32768 frame step now and then.
    for (std::size_t j = 0; j < n; ++j) ASSERT_NEAR(y1[j], y2[j], 2e-4f) << "j " << j;
  }
}

TEST(CResampleFloat, ResetReturnsToTheConstructedState) {
  Resampler r = Make(3);
  const std::vector<float> x = qtxTest::WhiteNoise(3000, 5u, 0.5f);
  std::vector<float> first(4000);
  std::vector<float> again(4000);
  const std::int32_t n1 = r->Process(x.data(), first.data(), 1.0f, 1.0f, 1, 3000);
  // Upsampling by 5 leaves R at 8; downsampling by 7 grows it to about
  // 7 H + 1 = 29.
  r->Process(x.data(), again.data(), 0.2f, 1.0f, 1, 500);
  std::vector<float> big(4000);
  r->Process(x.data(), big.data(), 7.0f, 1.0f, 1, 3000);
  EXPECT_GT(r->GetHistoryFrames(), 8);
  EXPECT_EQ(CResampleBase::Reset(r.get()), 0);
  EXPECT_EQ(r->GetHistoryFrames(), 8);
  EXPECT_EQ(r->GetFramesNeeded(256, 1.0f, 1.0f), 264);
  EXPECT_EQ(r->GetTime(), 8.0);
  const std::int32_t n2 = r->Process(x.data(), again.data(), 1.0f, 1.0f, 1, 3000);
  ASSERT_EQ(n1, n2);
  for (std::int32_t j = 0; j < n1; ++j) ASSERT_EQ(first[j], again[j]) << "j " << j;
}

TEST(CResampleFloat, GetFramesNeededBeforeTheFirstCallCoversTheWidenedKernel) {
  Resampler r = Make(3);
  // r = a / b = 3: v = 3 H + 1 = 13 > 8, plus 3 * 100.
  EXPECT_EQ(r->GetFramesNeeded(100, 3.0f, 1.0f), 313);
  EXPECT_EQ(r->GetFramesNeeded(100, 0.5f, 1.0f), 58);
  for (float a : {3.0f, 0.5f, 1.0f, 1.7f, 0.31f, 9.0f}) {
    SCOPED_TRACE(a);
    Resampler s = Make(3);
    const std::int32_t need = s->GetFramesNeeded(100, a, 1.0f);
    std::vector<float> x(static_cast<std::size_t>(need), 0.1f);
    std::vector<float> out(400);
    const std::int32_t made = s->Process(x.data(), out.data(), a, 1.0f, 1, need);
    // At least what was asked for. The surplus: the history that Process
    // grows to comes from 1 / (1 / a) in single precision and may be one
    // frame shorter, and the ceiling of a * 100 may add a frame that a
    // single-precision a rounds above a whole number: up to 1/a + 1 outputs.
    EXPECT_GE(made, 100);
    EXPECT_LE(made, 101 + static_cast<std::int32_t>(1.0f / a));
  }
}

TEST(CResampleFloat, AFirstCallShorterThanTheLookAheadIsHeldUntilItIsComplete) {
  const std::vector<float> x = qtxTest::WhiteNoise(600, 3u, 0.5f);
  Resampler whole = Make(3);
  Resampler pieces = Make(3);
  std::vector<float> y1(700);
  std::vector<float> y2(700);
  ASSERT_EQ(whole->Process(x.data(), y1.data(), 1.0f, 1.0f, 1, 600), 592);
  EXPECT_EQ(pieces->Process(x.data(), y2.data(), 1.0f, 1.0f, 1, 3), 0);
  EXPECT_EQ(pieces->Process(x.data() + 3, y2.data(), 1.0f, 1.0f, 1, 4), 0);
  ASSERT_EQ(pieces->Process(x.data() + 7, y2.data(), 1.0f, 1.0f, 1, 593), 592);
  for (int j = 0; j < 592; ++j) ASSERT_EQ(y1[j], y2[j]) << "j " << j;

  // While the look-ahead waits, the request counts the frames stored: 256
  // outputs need 264 frames in all, 7 of which are there.
  Resampler waiting = Make(3);
  std::vector<float> y3(300);
  EXPECT_EQ(waiting->Process(x.data(), y3.data(), 1.0f, 1.0f, 1, 7), 0);
  const std::int32_t need = waiting->GetFramesNeeded(256, 1.0f, 1.0f);
  EXPECT_EQ(need, 257);
  EXPECT_EQ(waiting->Process(x.data() + 7, y3.data(), 1.0f, 1.0f, 1, need), 256);
}

TEST(CResampleFloat, ARatioWhoseHistoryWouldOutgrowTheReserveIsRefused) {
  // zc = 3, one channel: the reserve before the origin holds 1000 H + 1 =
  // 4001 frames; a history of R frames takes R - 8 of them in growing and R
  // below the read position, so R is at most 2004. R = 4 / d + 1: a = 500
  // needs about 2001 frames, a = 502 about 2009.
  struct Case {
    float first;  // a of a call before the tested one (0: none)
    float a;
    bool accepted;
  };
  const Case cases[] = {{0.0f, 500.0f, true},   {0.0f, 502.0f, false}, {0.0f, 1e30f, false},
                        {300.0f, 500.0f, true}, {300.0f, 502.0f, false}};
  const std::vector<float> x(20000, 0.25f);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "after " << c.first << ", a " << c.a);
    Resampler r = Make(3);
    std::vector<float> out(100, 7.0f);
    if (c.first > 0.0f) {
      ASSERT_GT(r->Process(x.data(), out.data(), c.first, 1.0f, 1, 20000), 0);
    }
    const std::int32_t history = r->GetHistoryFrames();
    const std::int32_t need = r->GetFramesNeeded(10, 1.0f, 1.0f);
    std::fill(out.begin(), out.end(), 7.0f);
    const std::int32_t made = r->Process(x.data(), out.data(), c.a, 1.0f, 1, 20000);
    if (c.accepted) {
      EXPECT_GT(made, 0);
      EXPECT_GE(r->GetHistoryFrames(), 2000);
      EXPECT_LE(r->GetHistoryFrames(), 2004);
    } else {
      EXPECT_EQ(made, 0);
      EXPECT_EQ(out[0], 7.0f);
      EXPECT_EQ(r->GetHistoryFrames(), history);
      EXPECT_EQ(r->GetFramesNeeded(10, 1.0f, 1.0f), need);
    }
  }
}

TEST(CResampleFloat, ANonPositiveOrNonFiniteRatioIsRefused) {
  const float nan = std::nanf("");
  const float inf = INFINITY;
  struct Case {
    float a, b;
  };
  const Case cases[] = {{1.0f, 0.0f}, {1.0f, -1.0f}, {-2.0f, 1.0f}, {nan, 1.0f},
                        {1.0f, nan},  {0.0f, 1.0f},  {1.0f, inf}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
    Resampler r = Make(3);
    std::vector<float> x(264, 0.5f);
    std::vector<float> out(64, 7.0f);
    EXPECT_EQ(r->Process(x.data(), out.data(), c.a, c.b, 1, 264), 0);
    EXPECT_EQ(out[0], 7.0f);
    // Nothing changed: the next proper call is a first call.
    EXPECT_EQ(r->GetFramesNeeded(256, 1.0f, 1.0f), 264);
  }
}

TEST(CResampleFloat, ALongCallStaysOnTheSignalPastSixtyFiveThousandFrames) {
  // The fixed-point position time * 32768 passes 2^31 after 65536 frames.
  Resampler r = Make(3, 80000);
  const std::vector<float> x = qtxLoopTest::Tone(80008, 441.0, 44100.0, 0.5);
  std::vector<float> y(80100);
  ASSERT_EQ(r->Process(x.data(), y.data(), 1.0f, 1.0f, 1, 80008), 80000);
  // At 1/100 of the rate the passband gain is within 0.2 % of 0.99: for an
  // amplitude of 0.5 within 1e-3, doubled for margin.
  for (std::size_t j = 66000; j < 80000; j += 997) {
    EXPECT_NEAR(y[j], 0.99f * x[j], 2e-3f) << "j " << j;
  }
}

TEST(CResampleFloat, InterleavedChannelsAreResampledAlike) {
  // Two channels, per-channel loops and the paired stereo loop, against one
  // single-channel resampler per channel.
  const std::vector<float> left = qtxTest::WhiteNoise(3000, 11u, 0.5f);
  const std::vector<float> right = qtxLoopTest::Tone(3000, 3000.0, 44100.0, 0.5);
  std::vector<float> both(6000);
  for (std::size_t i = 0; i < 3000; ++i) {
    both[2 * i] = left[i];
    both[2 * i + 1] = right[i];
  }
  for (float a : {1.0f, 0.6f, 2.5f}) {
    for (std::int32_t stereo : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "a " << a << " stereo " << stereo);
      Resampler pair = Make(3, 4096, 2, 0, stereo);
      Resampler l = Make(3, 4096, 1, 0);
      Resampler rr = Make(3, 4096, 1, 0);
      std::vector<float> yPair(14000);
      std::vector<float> yl(7000);
      std::vector<float> yr(7000);
      const std::int32_t n = pair->Process(both.data(), yPair.data(), a, 1.0f, 2, 3000);
      ASSERT_EQ(l->Process(left.data(), yl.data(), a, 1.0f, 1, 3000), n);
      ASSERT_EQ(rr->Process(right.data(), yr.data(), a, 1.0f, 1, 3000), n);
      for (std::int32_t j = 0; j < n; ++j) {
        if (stereo == 0) {
          ASSERT_EQ(yPair[2 * j], yl[j]) << "j " << j;
          ASSERT_EQ(yPair[2 * j + 1], yr[j]) << "j " << j;
        } else {
          // Products and gain rounded in another order: a few float ulps of
          // the sums' magnitude (at most about 2).
          ASSERT_NEAR(yPair[2 * j], yl[j], 2e-6f) << "j " << j;
          ASSERT_NEAR(yPair[2 * j + 1], yr[j], 2e-6f) << "j " << j;
        }
      }
    }
  }
}

TEST(CResampleFloat, APairInStepGivesWhatEachWouldGiveAlone) {
  // Two channels fed alike through ProcessPair, against the same input
  // through two resamplers called one by one: bit for bit, over a first call
  // shorter than the look-ahead, ratios on both sides of 1 and a ratio that
  // widens the kernel. A pair whose members were fed differently (one call
  // more for the first) is processed one by one and matches as well.
  const std::vector<float> left = qtxTest::WhiteNoise(60000, 31u, 0.5f);
  const std::vector<float> right = qtxTest::WhiteNoise(60000, 32u, 0.5f);
  struct Call {
    float a;
    std::int32_t count;
  };
  const Call calls[] = {{1.0f, 5},     {1.0f, 300},  {0.99853f, 320}, {1.002f, 257},
                        {1.25f, 400},  {0.8f, 200},  {3.3f, 900},     {0.31f, 100},
                        {0.99853f, 1}, {1.0f, 0},    {1.0f, 2048}};
  for (bool inStep : {true, false}) {
    SCOPED_TRACE(inStep ? "in step" : "fed differently");
    Resampler pair[2] = {Make(), Make()};
    Resampler alone[2] = {Make(), Make()};
    std::vector<float> outPair[2], outAlone[2];
    std::size_t at[2] = {0, 0};
    if (!inStep) {
      std::vector<float> scratch(1024);
      pair[0]->Process(left.data(), scratch.data(), 1.0f, 1.0f, 1, 100);
      alone[0]->Process(left.data(), scratch.data(), 1.0f, 1.0f, 1, 100);
      at[0] = 100;
    }
    for (const Call& c : calls) {
      SCOPED_TRACE(testing::Message() << c.a << ", " << c.count);
      std::vector<float> p0(8192, 7.0f), p1(8192, 7.0f), a0(8192, 7.0f), a1(8192, 7.0f);
      const std::int32_t made = CResampleFloat::ProcessPair(
          static_cast<CResampleFloat*>(pair[0].get()), static_cast<CResampleFloat*>(pair[1].get()),
          left.data() + at[0], right.data() + at[1], p0.data(), p1.data(), c.a, 1.0f, c.count);
      const std::int32_t made0 =
          alone[0]->Process(left.data() + at[0], a0.data(), c.a, 1.0f, 1, c.count);
      const std::int32_t made1 =
          alone[1]->Process(right.data() + at[1], a1.data(), c.a, 1.0f, 1, c.count);
      EXPECT_EQ(made, made1);
      outPair[0].insert(outPair[0].end(), p0.begin(), p0.begin() + made0);
      outPair[1].insert(outPair[1].end(), p1.begin(), p1.begin() + made);
      outAlone[0].insert(outAlone[0].end(), a0.begin(), a0.begin() + made0);
      outAlone[1].insert(outAlone[1].end(), a1.begin(), a1.begin() + made1);
      // Nothing written past the outputs.
      EXPECT_EQ(p1[static_cast<std::size_t>(made)], 7.0f);
      at[0] += static_cast<std::size_t>(c.count);
      at[1] += static_cast<std::size_t>(c.count);
    }
    for (int ch = 0; ch < 2; ++ch) {
      ASSERT_EQ(outPair[ch].size(), outAlone[ch].size());
      EXPECT_GT(outPair[ch].size(), 3000u);
      for (std::size_t i = 0; i < outPair[ch].size(); ++i) {
        ASSERT_EQ(outPair[ch][i], outAlone[ch][i]) << "channel " << ch << " output " << i;
      }
    }
  }
}
