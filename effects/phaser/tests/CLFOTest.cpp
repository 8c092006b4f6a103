// Tests of the low-frequency oscillators.
#include "effects/phaser/CLFO.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Tolerance.h"
#include "effects/common/EffectAlloc.h"

namespace {

using namespace qtxfxpack;

constexpr float kFs = 44100.0f;

// An oscillator of the type, deleted through CLFO::DestroyInstance.
struct Lfo {
  explicit Lfo(unsigned type, float fs = kFs) {
    EXPECT_EQ(CLFO::CreateInstance(&p, fs, type), ErrNone);
    EXPECT_NE(p, nullptr);
  }
  ~Lfo() { CLFO::DestroyInstance(&p); }
  CLFO* operator->() const { return p; }
  std::vector<float> Ticks(int n) const {
    std::vector<float> v(static_cast<std::size_t>(n));
    for (float& x : v) x = p->Tick();
    return v;
  }
  CLFO* p = nullptr;
};

TEST(CLFO, FactoryMakesTheClassOfEachTypeAndRejectsTypesAbove4) {
  EXPECT_NE(dynamic_cast<CSineLFO*>(Lfo(kLfoSine).p), nullptr);
  EXPECT_NE(dynamic_cast<CSawLFO*>(Lfo(kLfoSaw).p), nullptr);
  EXPECT_NE(dynamic_cast<CTriangLFO*>(Lfo(kLfoTriangle).p), nullptr);
  EXPECT_NE(dynamic_cast<CNoLFO*>(Lfo(kLfoNone).p), nullptr);
  EXPECT_NE(dynamic_cast<CNoiseLFO*>(Lfo(kLfoNoise).p), nullptr);

  CLFO* keep = reinterpret_cast<CLFO*>(0x1234);
  EXPECT_EQ(CLFO::CreateInstance(&keep, kFs, 5), ErrInvalidArgument);
  EXPECT_EQ(keep, reinterpret_cast<CLFO*>(0x1234));
}

TEST(CLFO, FailedAllocationGivesNullAndStillErrNone) {
  CLFO* lfo = reinterpret_cast<CLFO*>(0x1234);
  qtxEffects::FailAllocationForTesting(1);
  EXPECT_EQ(CLFO::CreateInstance(&lfo, kFs, kLfoSine), ErrNone);
  qtxEffects::FailAllocationForTesting(0);
  EXPECT_EQ(lfo, nullptr);
}

TEST(CLFO, DestroyInstanceOfNullAnswers0AndLeavesNull) {
  CLFO* lfo = nullptr;
  EXPECT_EQ(CLFO::DestroyInstance(&lfo), 0);
  EXPECT_EQ(lfo, nullptr);
  Lfo made(kLfoSaw);
  EXPECT_EQ(CLFO::DestroyInstance(&made.p), 0);
  EXPECT_EQ(made.p, nullptr);
}

TEST(CLFO, NoLfoTicksAreAllZero) {
  Lfo lfo(kLfoNone);
  lfo->SetFrequency(5.0f);
  lfo->SetPhase(2);
  lfo->Reset();
  for (float v : lfo.Ticks(100)) EXPECT_EQ(v, 0.0f);
}

TEST(CSineLFO, OneHertzWithSetting2StartsNearZeroAndRises) {
  Lfo lfo(kLfoSine);
  lfo->SetFrequency(1.0f);
  lfo->Reset();
  lfo->SetPhase(2);
  const std::vector<float> v = lfo.Ticks(1000);
  // s0 = cos(w/2) and s1 = 0 after the reset, so the first s1 is
  // 2 sin(w/2) cos(w/2) = sin(w): the sine's first sample, times 0.999.
  const double w = 2.0 * static_cast<double>(3.1415927f) / 44100.0;
  qtxTest::ExpectRelNear(v[0], std::sin(w) * 0.999, 1e-5);  // float coefficient and state
  for (std::size_t i = 1; i < v.size(); ++i) ASSERT_GT(v[i], v[i - 1]) << i;
}

TEST(CSineLFO, OneHertzWithSetting1StartsNearMinus0999) {
  Lfo lfo(kLfoSine);
  lfo->SetFrequency(1.0f);
  lfo->Reset();
  lfo->SetPhase(1);
  // -s0 * 0.999 with s0 = cos(w/2) after one step: within 1e-6 of -0.999.
  qtxTest::ExpectRelNear(lfo->Tick(), -0.999, 0.0, 1e-6);
}

TEST(CSineLFO, RunsAtItsFrequencyWithinAbout0999) {
  Lfo lfo(kLfoSine);
  lfo->SetFrequency(10.0f);
  lfo->Reset();
  lfo->SetPhase(2);
  // One second and a quarter period, so the 20th crossing (at 1 s) lies
  // well inside the span.
  const std::vector<float> v = lfo.Ticks(44100 + 1102);
  int crossings = 0;
  float peak = 0.0f;
  for (std::size_t i = 1; i < v.size(); ++i) {
    crossings += (v[i - 1] < 0.0f) != (v[i] < 0.0f);
    peak = std::fmax(peak, std::fabs(v[i]));
  }
  EXPECT_EQ(crossings, 20);  // 10 Hz: a crossing every 2205 samples
  // The magic circle's s1 swings a little beyond 1 (by about sin(w/2)).
  EXPECT_LT(peak, 0.9995f);
  EXPECT_GT(peak, 0.998f);
}

TEST(CSineLFO, PhaseSettingsSelectAndSignWithoutTouchingTheState) {
  // Settings 0 and 2 give -s1 and +s1, settings 1 and 3 give -s0 and +s0.
  std::vector<float> out[4];
  for (int q = 0; q < 4; ++q) {
    Lfo lfo(kLfoSine);
    lfo->SetFrequency(3.0f);
    lfo->Reset();
    lfo->SetPhase(q);
    out[q] = lfo.Ticks(3000);
  }
  for (std::size_t i = 0; i < out[0].size(); ++i) {
    ASSERT_EQ(out[0][i], -out[2][i]) << i;
    ASSERT_EQ(out[1][i], -out[3][i]) << i;
  }
  // A setting chosen midway changes the output, not the recurrence.
  Lfo a(kLfoSine);
  a->SetFrequency(3.0f);
  a->Reset();
  a->SetPhase(2);
  a.Ticks(1500);
  a->SetPhase(3);
  a->SetPhase(7);   // ignored
  a->SetPhase(-1);  // ignored
  const std::vector<float> rest = a.Ticks(1500);
  for (std::size_t i = 0; i < rest.size(); ++i) ASSERT_EQ(rest[i], out[3][1500 + i]) << i;
}

TEST(CSineLFO, StandsStillBeforeAFrequencyIsSet) {
  Lfo lfo(kLfoSine);
  lfo->Reset();  // frequency starts at 0: s0 = cos 0 = 1, s1 = 0
  lfo->SetPhase(3);
  // 1 x 1 x 0.999 is 0.999 in any precision, so the output is the float 0.999f.
  for (float v : lfo.Ticks(10)) qtxTest::ExpectUlpNear(v, 0.999f, 0);
}

TEST(CSawLFO, QuarterIncrementGivesTheWorkedRampSmoothed) {
  Lfo lfo(kLfoSaw);
  lfo->SetFrequency(11025.0f);  // increment 0.25
  lfo->SetPhase(0);
  lfo->Reset();
  // Phases 0.25, 0.5, 0.75, 0 give the ramp -0.5, 0, 0.5, -1, then the
  // one-pole smoothing with the float constants 0.001 and 0.999.
  const double ramp[8] = {-0.5, 0.0, 0.5, -1.0, -0.5, 0.0, 0.5, -1.0};
  double smooth = 0.0;
  for (double r : ramp) {
    smooth = static_cast<float>(r * static_cast<double>(0.001f) +
                                smooth * static_cast<double>(0.999f));
    qtxTest::ExpectUlpNear(lfo->Tick(), static_cast<float>(smooth), 0);
  }
}

TEST(CSawLFO, SettingsShiftByHalfAPeriodAndInvert) {
  auto run = [](int q) {
    Lfo lfo(kLfoSaw);
    lfo->SetFrequency(11025.0f);
    lfo->SetPhase(q);
    lfo->Reset();
    return lfo.Ticks(6);
  };
  const std::vector<float> s0 = run(0), s1 = run(1), s2 = run(2), s3 = run(3);
  for (std::size_t i = 0; i < s0.size(); ++i) {
    EXPECT_EQ(s2[i], -s0[i]);
    EXPECT_EQ(s3[i], -s1[i]);
  }
  // Setting 1: phases 0.75, 0 (1.0 wrapped), 0.25 give the ramp 0.5, -1, -0.5.
  // 0.5 x 0.001f is half of 0.001f, which is the float 0.0005f; then the
  // same float constants and the one rounding to float that the code makes.
  qtxTest::ExpectUlpNear(s1[0], 0.0005f, 0);
  qtxTest::ExpectUlpNear(s1[1],
                         static_cast<float>(-static_cast<double>(0.001f) +
                                            static_cast<double>(s1[0]) * static_cast<double>(0.999f)),
                         0);
}

TEST(CSawLFO, SmoothStartsAtZeroBeforeAFrequencyIsSet) {
  Lfo lfo(kLfoSaw);
  lfo->Reset();
  // Increment 0: the phase stays 0, the ramp is -1; smooth starts at 0, so
  // the output is exactly -0.001f.
  qtxTest::ExpectUlpNear(lfo->Tick(), -0.001f, 0);
}

TEST(CTriangLFO, WorkedPhasesGiveZeroAndThePeak) {
  Lfo lfo(kLfoTriangle);  // increment 0
  lfo->SetPhase(1);
  lfo->Reset();  // phaseA 0.25, phaseB 0.75: c = 0.5
  EXPECT_EQ(lfo->Tick(), 0.0f);
  lfo->SetPhase(1);  // phaseA 0.5, phaseB 1.0, wrapped to 0 by the tick: c = 1
  // 0.5 * 1.9993288181 is exact before its one rounding to float.
  qtxTest::ExpectUlpNear(lfo->Tick(), static_cast<float>(0.5 * 1.9993288181), 0);
}

TEST(CTriangLFO, OnePeriodIsATriangleAndSettingsShiftAndInvert) {
  auto run = [](int q) {
    Lfo lfo(kLfoTriangle);
    lfo->SetFrequency(5512.5f);  // increment 1/8
    lfo->SetPhase(q);
    lfo->Reset();
    return lfo.Ticks(8);
  };
  const std::vector<float> t0 = run(0), t1 = run(1), t2 = run(2), t3 = run(3);
  // phaseA 1/8 ... 1 (wrapped to 0): c = 2 phaseA below 0.5, 2 (1 - phaseA)
  // from 0.5 on.
  const double c[8] = {0.25, 0.5, 0.75, 1.0, 0.75, 0.5, 0.25, 0.0};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    // c - 0.5 is 0 or a power of two: the product is exact before its one
    // rounding to float, in any precision.
    qtxTest::ExpectUlpNear(t0[i], static_cast<float>((c[i] - 0.5) * 1.9993288181), 0);
    EXPECT_EQ(t2[i], -t0[i]);
    EXPECT_EQ(t1[i], t0[(i + 2) % 8]);  // a quarter period: two steps of 1/8
    EXPECT_EQ(t3[i], -t1[i]);
  }
}

TEST(CLFO, OutOfRangeSettingsChangeNoOutputButAreStoredAndReapplied) {
  for (unsigned type : {unsigned{kLfoSaw}, unsigned{kLfoTriangle}, unsigned{kLfoSine}}) {
    SCOPED_TRACE(type);
    Lfo ref(type);
    Lfo odd(type);
    for (Lfo* l : {&ref, &odd}) {
      (*l)->SetFrequency(700.0f);
      (*l)->SetPhase(2);
      (*l)->Reset();
    }
    odd->SetPhase(4);
    odd->SetPhase(-3);
    EXPECT_EQ(odd.Ticks(50), ref.Ticks(50));
    // Reset applies the stored setting (-3) again: still no change from 2.
    ref->Reset();
    ref->SetPhase(2);
    odd->Reset();
    EXPECT_EQ(odd.Ticks(50), ref.Ticks(50));
  }
}

TEST(CNoiseLFO, FirstTickAfterSetFrequencyUsesSeed1013904223) {
  Lfo lfo(kLfoNoise);
  lfo->SetFrequency(1.0f);
  // raw = 1013904223 / 2^31 = 0.47213..., smoothed by the float 0.001.
  const double raw = 1013904223.0 / 2147483648.0;
  qtxTest::ExpectUlpNear(lfo->Tick(), static_cast<float>(raw * static_cast<double>(0.001f)), 0);
  qtxTest::ExpectRelNear(raw, 0.4721, 0.0, 1e-4);  // the value as given, to four decimals
}

TEST(CNoiseLFO, OscillatorsGivenAFrequencyProduceTheSameSequence) {
  std::srand(1);
  Lfo a(kLfoNoise);
  std::srand(2);
  Lfo b(kLfoNoise);
  a->SetFrequency(3.0f);
  b->SetFrequency(9.0f);
  const std::vector<float> va = a.Ticks(5000);
  EXPECT_EQ(va, b.Ticks(5000));
  float peak = 0.0f;
  for (float v : va) peak = std::fmax(peak, std::fabs(v));
  EXPECT_LT(peak, 1.0f);
  EXPECT_GT(peak, 0.01f);
}

}  // namespace
