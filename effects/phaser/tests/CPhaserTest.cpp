// Tests of the phaser engine.
#include "effects/phaser/CPhaser.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "Signals.h"
#include "Tolerance.h"
#include "effects/common/EffectAlloc.h"

namespace {

using namespace qtxPhaser;

constexpr float kFs = 44100.0f;

// An engine, destroyed through CPhaserIf::DestroyInstance; noise off unless
// a test asks for it, so engines driven alike agree.
struct Engine {
  explicit Engine(std::int32_t channels = 2, bool noise = false) {
    EXPECT_EQ(CPhaserIf::CreateInstance(&p, kFs, channels), PhaserErrNone);
    if (p) p->SetNoise(noise);
  }
  ~Engine() {
    if (p) CPhaserIf::DestroyInstance(&p);
  }
  CPhaserIf* operator->() const { return p; }
  CPhaserIf* p = nullptr;
};

// Planar channel buffers.
struct Block {
  Block(std::int32_t channels, std::size_t frames, std::uint32_t seed) {
    for (std::int32_t j = 0; j < channels; ++j) {
      data.push_back(qtxTest::WhiteNoise(frames, seed + static_cast<std::uint32_t>(j), 0.5f));
    }
    Refresh();
  }
  void Refresh() {
    ptrs.clear();
    for (auto& c : data) ptrs.push_back(c.data());
  }
  float** Ptrs() { return ptrs.data(); }
  std::vector<std::vector<float>> data;
  std::vector<float*> ptrs;
};

// Runs the block through the engine out of place and returns the output.
std::vector<std::vector<float>> RunBlock(CPhaserIf* p, const Block& in) {
  Block input = in;
  input.Refresh();
  Block out = in;
  out.Refresh();
  p->Process(input.Ptrs(), out.Ptrs(), static_cast<std::int32_t>(in.data[0].size()));
  return out.data;
}

TEST(CPhaser, CreateInstanceRejectsChannelCountsBelowOne) {
  for (std::int32_t channels : {0, -1}) {
    CPhaserIf* p = reinterpret_cast<CPhaserIf*>(0x1234);
    EXPECT_EQ(CPhaserIf::CreateInstance(&p, kFs, channels), PhaserErrInvalidArgument);
    EXPECT_EQ(p, nullptr);
  }
  CPhaserIf* none = nullptr;
  EXPECT_EQ(CPhaserIf::DestroyInstance(&none), PhaserErrInvalidArgument);
}

TEST(CPhaser, EveryFailedAllocationInCreateAnswersNoMemoryAndLeavesNothing) {
  // Leaks would be reported by the sanitizer build.
  int nth = 1;
  for (;; ++nth) {
    SCOPED_TRACE(nth);
    CPhaserIf* p = reinterpret_cast<CPhaserIf*>(0x1234);
    qtxEffects::FailAllocationForTesting(nth);
    const PhaserResult r = CPhaserIf::CreateInstance(&p, kFs, 3);
    const bool hookFired = qtxEffects::g_allocationsBeforeFailure == 0;
    qtxEffects::FailAllocationForTesting(0);
    if (!hookFired) {
      EXPECT_EQ(r, PhaserErrNone);
      CPhaserIf::DestroyInstance(&p);
      break;
    }
    EXPECT_EQ(r, PhaserErrNoMemory);
    EXPECT_EQ(p, nullptr);
  }
  // Nine allocations: the object, the oscillator array, three oscillators and
  // four per-channel arrays.
  EXPECT_EQ(nth, 10);
}

TEST(CPhaser, StartsWithTheDefaultsBypassOffNoiseOnAndSines) {
  CPhaserIf* p = nullptr;
  ASSERT_EQ(CPhaserIf::CreateInstance(&p, kFs, 2), PhaserErrNone);
  const float defaults[kNumPhaserParams] = {0.5f, 1.0f, 0.5f, 0.5f, 0.5f, 0.2f, 0.5f, 1.0f};
  for (std::int32_t k = 0; k < kNumPhaserParams; ++k) EXPECT_EQ(p->GetParam(k), defaults[k]) << k;
  EXPECT_EQ(p->GetNumStages(), 5);
  EXPECT_EQ(p->GetStereoPhase(), 1);
  EXPECT_EQ(p->GetLfoType(), qtxfxpack::kLfoSine);
  EXPECT_FALSE(p->GetBypass());
  EXPECT_TRUE(p->GetNoise());
  EXPECT_EQ(CPhaserIf::DestroyInstance(&p), PhaserErrNone);
  EXPECT_EQ(p, nullptr);
}

TEST(CPhaser, SetParamAcceptsTheLimitsAndRejectsWhatLiesOutside) {
  Engine e;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::int32_t index;
    float value;
    bool accepted;
  };
  const Case cases[] = {
      {kDepth, 0.0f, true},          {kDepth, 1.0f, true},
      {kDepth, -0.0001f, false},     {kDepth, 1.0001f, false},
      {kRate, 20.0f, true},          {kRate, 20.5f, false},
      {kFeedback, 0.9999f, true},    {kFeedback, 0.99995f, false},
      {kFeedback, 1.0f, false},      {kFeedbackDamping, 0.9999f, true},
      {kFeedbackDamping, 1.0f, false}, {kMix, 0.5f, true},
      {kMix, 50.0f, false},          {kWetLevel, nan, false},
      {kCrossMix, inf, false},       {kDirectLevel, -inf, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.index << " " << c.value);
    const float before = e->GetParam(c.index);
    EXPECT_EQ(e->SetParam(c.index, c.value), c.accepted ? PhaserErrNone : PhaserErrInvalidArgument);
    if (c.accepted) {
      EXPECT_EQ(e->GetParam(c.index), c.value);
    } else {
      EXPECT_EQ(e->GetParam(c.index), before);
    }
  }
  for (std::int32_t index : {-1, 8, 1000}) {
    EXPECT_EQ(e->SetParam(index, 0.5f), PhaserErrInvalidArgument);
    EXPECT_EQ(e->GetParam(index), 0.0f);
  }
}

TEST(CPhaser, SetNumStagesAccepts0To10Only) {
  Engine e;
  EXPECT_EQ(e->SetNumStages(11), PhaserErrInvalidArgument);
  EXPECT_EQ(e->SetNumStages(-1), PhaserErrInvalidArgument);
  EXPECT_EQ(e->GetNumStages(), 5);
  EXPECT_EQ(e->SetNumStages(0), PhaserErrNone);
  EXPECT_EQ(e->GetNumStages(), 0);
  EXPECT_EQ(e->SetNumStages(10), PhaserErrNone);
  EXPECT_EQ(e->GetNumStages(), 10);
}

TEST(CPhaser, WithoutStagesTheChainOutputIsItsInput) {
  // No feedback: xs = x, and with no stages the chain output is xs; without
  // cross-mix every channel's output is (direct + wet) x at kMix 1 and
  // (direct + 1) x at kMix 0.
  struct Case {
    float mix;
    float direct;
    float wetLevel;
    double gain;
  };
  const Case cases[] = {{1.0f, 0.25f, 0.5f, 0.75}, {0.0f, 0.5f, 0.5f, 1.5}, {1.0f, 0.0f, 1.0f, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mix);
    Engine e(2);
    e->SetNumStages(0);
    e->SetParam(kFeedback, 0.0f);
    e->SetParam(kCrossMix, 0.0f);
    e->SetParam(kMix, c.mix);
    e->SetParam(kDirectLevel, c.direct);
    e->SetParam(kWetLevel, c.wetLevel);
    Block in(2, 256, 5u);
    const auto out = RunBlock(e.p, in);
    for (int j = 0; j < 2; ++j) {
      for (std::size_t i = 0; i < 256; ++i) {
        SCOPED_TRACE(::testing::Message() << j << " " << i);
        // A few float roundings of one product and two sums.
        qtxTest::ExpectRelNear(out[j][i], c.gain * static_cast<double>(in.data[j][i]), 0.0, 2e-7);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// The first tick of channel j's oscillator in a new engine: a 1 Hz sine with
// the quarter-period setting j, reset once.
double FirstOscillatorTick(std::int32_t j) {
  qtxfxpack::CLFO* lfo = nullptr;
  qtxfxpack::CLFO::CreateInstance(&lfo, kFs, qtxfxpack::kLfoSine);
  lfo->SetFrequency(1.0f);
  lfo->SetPhase(j);
  lfo->Reset();
  const double v = static_cast<double>(lfo->Tick());
  qtxfxpack::CLFO::DestroyInstance(&lfo);
  return v;
}

TEST(CPhaser, FirstFrameOfAnImpulseIsTheProductOfTheStageCoefficients) {
  // From rest a stage maps o to -a o (its state t is 0), so n stages give the
  // product of -a over the first n stages for an impulse of 1, with
  // a = (1 - u) / (1 + u) at the stage's base frequency: 100 Hz for stages 0
  // to 3, 200 Hz for 4 to 7, 400 Hz for 8 and 9. Wet only, no feedback, no
  // cross-mix: the output is the chain output.
  const double m = (FirstOscillatorTick(0) + 1.0) * 0.5 * 0.5;  // kDepth 0.5
  const double pi = static_cast<double>(3.1415927f);
  const double fs = static_cast<double>(kFs);
  const auto coefficient = [&](double baseHz) {
    const double u = ((fs * 0.0025 * m + 1.0) * baseHz / fs) * pi;
    return (1.0 - u) / (1.0 + u);
  };
  const double baseHz[10] = {100, 100, 100, 100, 200, 200, 200, 200, 400, 400};
  double expected = 1.0;
  for (std::int32_t stages = 0; stages <= 10; ++stages) {
    SCOPED_TRACE(stages);
    if (stages > 0) expected *= -coefficient(baseHz[stages - 1]);
    Engine e(2);
    e->SetNumStages(stages);
    e->SetParam(kFeedback, 0.0f);
    e->SetParam(kCrossMix, 0.0f);
    e->SetParam(kDirectLevel, 0.0f);
    e->SetParam(kWetLevel, 1.0f);
    float left[1] = {1.0f};
    float right[1] = {0.0f};
    float* channels[2] = {left, right};
    e->Process(channels, channels, 1);
    // The engine forms the same products in another order, in double: the
    // result may round to the float on either side.
    qtxTest::ExpectUlpNear(left[0], static_cast<float>(expected), 1);

    // Channel 1 has had only silence, yet its chain runs on the stage states
    // channel 0 left: one set of states for the whole engine.
    if (stages > 0) {
      EXPECT_NE(right[0], 0.0f);
    }
  }
}

TEST(CPhaser, WithoutStagesAnImpulseDecaysAsTheDampedFeedbackRecursion) {
  // With no stages the chain output y is the chain input xs, so the damped
  // feedback f follows f[n] = (1 - d) xs[n] + d f[n-1] and the next input is
  // xs[n+1] = g f[n] + x[n+1]: after an impulse of 1, xs[0] = 1 and
  // xs[n] = g (1 - d) r^(n-1) with r = (1 - d) g + d. Wet only, no cross-mix:
  // the output is xs.
  struct Case {
    float feedback;  // g
    float damping;   // d
  };
  const Case cases[] = {{0.5f, 0.2f}, {0.9f, 0.5f}, {0.9999f, 0.0f}, {0.25f, 0.9999f}};
  constexpr std::size_t kFrames = 64;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "feedback " << c.feedback << ", damping " << c.damping);
    Engine e(2);
    e->SetNumStages(0);
    e->SetParam(kFeedback, c.feedback);
    e->SetParam(kFeedbackDamping, c.damping);
    e->SetParam(kCrossMix, 0.0f);
    e->SetParam(kDirectLevel, 0.0f);
    e->SetParam(kWetLevel, 1.0f);
    std::vector<float> left(kFrames, 0.0f), right(kFrames, 0.0f);
    left[0] = 1.0f;
    right[0] = -0.5f;  // each channel has its own feedback
    float* channels[2] = {left.data(), right.data()};
    e->Process(channels, channels, static_cast<std::int32_t>(kFrames));

    const double g = static_cast<double>(c.feedback);
    const double d = static_cast<double>(c.damping);
    const double r = (1.0 - d) * g + d;
    double expected = 1.0;
    for (std::size_t n = 0; n < kFrames; ++n) {
      SCOPED_TRACE(n);
      if (n == 1) expected = g * (1.0 - d);
      if (n > 1) expected *= r;
      // Each frame rounds xs, f and the output to float once: a relative
      // error of about 3 * 2^-24 a frame, compounding over 64 frames to well
      // under 2e-5.
      qtxTest::ExpectRelNear(left[n], expected, 2e-5);
      qtxTest::ExpectRelNear(right[n], -0.5 * expected, 2e-5);
    }
  }
}

TEST(CPhaser, MixZeroWithoutDirectLevelPassesTheInputExactly) {
  Engine e(2);
  e->SetParam(kMix, 0.0f);
  e->SetParam(kDirectLevel, 0.0f);
  Block in(2, 1000, 9u);
  EXPECT_EQ(RunBlock(e.p, in), in.data);
}

TEST(CPhaser, MixOneIsDirectLevelTimesChainInputPlusTheWetPart) {
  // Two engines driven alike differ only in kDirectLevel: the difference of
  // their outputs is kDirectLevel * xs, and xs = x without feedback.
  Engine a(2), b(2);
  for (Engine* e : {&a, &b}) (*e)->SetParam(kFeedback, 0.0f);
  a->SetParam(kDirectLevel, 0.0f);
  b->SetParam(kDirectLevel, 0.75f);
  Block in(2, 2000, 13u);
  const auto oa = RunBlock(a.p, in);
  const auto ob = RunBlock(b.p, in);
  for (int j = 0; j < 2; ++j) {
    for (std::size_t i = 0; i < 2000; ++i) {
      SCOPED_TRACE(::testing::Message() << j << " " << i);
      // Float rounding of outputs below about 1.5.
      qtxTest::ExpectRelNear(static_cast<double>(ob[j][i]) - static_cast<double>(oa[j][i]),
                             0.75 * static_cast<double>(in.data[j][i]), 0.0, 3e-7);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(CPhaser, InPlaceEqualsOutOfPlace) {
  for (std::int32_t channels : {1, 2, 3}) {
    SCOPED_TRACE(channels);
    Engine a(channels), b(channels);
    Block in(channels, 3000, 21u);
    const auto separate = RunBlock(a.p, in);
    Block inPlace = in;
    inPlace.Refresh();
    b->Process(inPlace.Ptrs(), inPlace.Ptrs(), 3000);
    EXPECT_EQ(inPlace.data, separate);
  }
}

TEST(CPhaser, BypassPassesTheInputExactlyWhileTheStateAdvances) {
  Engine bypassed(2), running(2);
  bypassed->SetBypass(true);
  Block first(2, 1500, 31u);
  EXPECT_EQ(RunBlock(bypassed.p, first), first.data);  // out of place: copied
  Block inPlace = first;
  inPlace.Refresh();
  Engine bypassedInPlace(2);
  bypassedInPlace->SetBypass(true);
  bypassedInPlace->Process(inPlace.Ptrs(), inPlace.Ptrs(), 1500);
  EXPECT_EQ(inPlace.data, first.data);
  RunBlock(running.p, first);

  bypassed->SetBypass(false);
  bypassedInPlace->SetBypass(false);
  Block next(2, 1500, 37u);
  const auto expected = RunBlock(running.p, next);
  EXPECT_EQ(RunBlock(bypassed.p, next), expected);
  EXPECT_EQ(RunBlock(bypassedInPlace.p, next), expected);
}

TEST(CPhaser, StereoPhaseFiveActsAsOneAndMinusOneKeepsChannelOnesPhase) {
  Block in(2, 4000, 41u);
  Engine fresh(2);
  const auto reference = RunBlock(fresh.p, in);  // stereo phase 1 from construction

  Engine five(2);
  five->SetStereoPhase(5);
  EXPECT_EQ(five->GetStereoPhase(), 5);
  EXPECT_EQ(RunBlock(five.p, in), reference);

  Engine minusOne(2);
  minusOne->SetStereoPhase(-1);  // channel 1 gets -1, which a sine ignores
  EXPECT_EQ(minusOne->GetStereoPhase(), -1);
  EXPECT_EQ(RunBlock(minusOne.p, in), reference);

  Engine two(2);
  two->SetStereoPhase(2);
  EXPECT_NE(RunBlock(two.p, in), reference);
}

TEST(CPhaser, AnUnpairedChannelIsItsOwnPartner) {
  // Cross-mix changes only channels that have a partner.
  for (std::int32_t channels : {1, 3}) {
    SCOPED_TRACE(channels);
    Engine none(channels), full(channels);
    none->SetParam(kCrossMix, 0.0f);
    full->SetParam(kCrossMix, 1.0f);
    Block in(channels, 2000, 43u);
    const auto a = RunBlock(none.p, in);
    const auto b = RunBlock(full.p, in);
    EXPECT_EQ(a[static_cast<std::size_t>(channels) - 1], b[static_cast<std::size_t>(channels) - 1]);
    if (channels == 3) {
      EXPECT_NE(a[0], b[0]);
      EXPECT_NE(a[1], b[1]);
    }
  }
}

TEST(CPhaser, SetLfoTypeRejectsUnknownTypesAndFailsWithoutChange) {
  Engine e(2), reference(2);
  EXPECT_EQ(e->SetLfoType(5), PhaserErrInvalidArgument);
  EXPECT_EQ(e->SetLfoType(-1), PhaserErrInvalidArgument);
  for (int nth = 1; nth <= 3; ++nth) {  // the array, then each new oscillator
    SCOPED_TRACE(nth);
    qtxEffects::FailAllocationForTesting(nth);
    EXPECT_EQ(e->SetLfoType(qtxfxpack::kLfoTriangle), PhaserErrNoMemory);
    qtxEffects::FailAllocationForTesting(0);
  }
  EXPECT_EQ(e->GetLfoType(), qtxfxpack::kLfoSine);
  Block in(2, 2000, 47u);
  EXPECT_EQ(RunBlock(e.p, in), RunBlock(reference.p, in));

  EXPECT_EQ(e->SetLfoType(qtxfxpack::kLfoNone), PhaserErrNone);
  EXPECT_EQ(e->GetLfoType(), qtxfxpack::kLfoNone);
  EXPECT_NE(RunBlock(e.p, in), RunBlock(reference.p, in));
}

TEST(CPhaser, ResetReturnsTheStateToRest) {
  Engine used(2), fresh(2);
  RunBlock(used.p, Block(2, 3000, 51u));
  used->Reset();
  Block probe(2, 1000, 53u);
  EXPECT_EQ(RunBlock(used.p, probe), RunBlock(fresh.p, probe));
}

TEST(CPhaser, EnginesAgreeWithNoiseOnlyWhenTheirNoiseTablesDo) {
  Block in(2, 1000, 57u);
  std::srand(42);
  Engine a(2, true);
  std::srand(42);
  Engine b(2, true);
  EXPECT_EQ(RunBlock(a.p, in), RunBlock(b.p, in));
}

TEST(CPhaser, NoiseKeepsTheOutputOutOfSubnormalsAfterSilence) {
  Engine e(2, true);
  Block in(2, 88200, 59u);
  for (auto& c : in.data) std::fill(c.begin() + 1000, c.end(), 0.0f);
  const auto out = RunBlock(e.p, in);
  for (int j = 0; j < 2; ++j) {
    for (std::size_t i = 0; i < out[j].size(); ++i) {
      ASSERT_NE(std::fpclassify(out[j][i]), FP_SUBNORMAL) << j << " " << i;
    }
    // The noise floor (entries up to 2e-20) is all that is left at the end.
    EXPECT_LT(std::fabs(out[j].back()), 1e-18f);
  }
}

}  // namespace
