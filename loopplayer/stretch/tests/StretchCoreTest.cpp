// Tests of the time-stretch core's variant choice, allocation and set-up.
#include "loopplayer/stretch/StretchCore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Signals.h"
#include "StretchCoreTestSupport.h"
#include "Tolerance.h"
#include "common/CpuFeatures.h"
#include "loopplayer/stretch/StretchCoreInternal.h"

namespace {

using namespace qtxStretchCoreTestSupport;

struct ExpectedSet {
  StretchCoreInitFn init;
  StretchCoreStepFn step;
  StretchCoreDestroyFn destroy;
  StretchCoreHarmonicPeaksFn harmonic;
};

const ExpectedSet kGenericSet{&StretchCoreInit_generic, &StretchCoreStep_generic,
                              &StretchCoreDestroy_generic, &FindHarmonicPeaks_generic};
const ExpectedSet kSseSet{&StretchCoreInit_sse, &StretchCoreStep_sse, &StretchCoreDestroy_sse,
                          &FindHarmonicPeaks_sse};
const ExpectedSet kSse2Set{&StretchCoreInit_sse2, &StretchCoreStep_sse2, &StretchCoreDestroy_sse2,
                           &FindHarmonicPeaks_sse2};

void ExpectInstalled(const ExpectedSet& set) {
  EXPECT_EQ(StretchCoreInitPtr.load(), set.init);
  EXPECT_EQ(StretchCoreStepPtr.load(), set.step);
  EXPECT_EQ(StretchCoreDestroyPtr.load(), set.destroy);
  EXPECT_EQ(StretchCoreHarmonicPeaksPtr.load(), set.harmonic);
}

void RestoreRealSelection() {
  qtxCpuFeaturesTest::ClearInjection();
  qtxStretchCoreTest::ForgetSelection();
  StretchCoreSelectCpu();
}

TEST(StretchCoreSelectCpu, PicksSse2ThenSseThenGenericFromTheProbe) {
  struct Case {
    const char* name;
    std::uint32_t edx;
    bool faultingSseTest;
    const ExpectedSet* expected;
  };
  const Case cases[] = {
      {"sse and sse2", CpuFeatureSSE | CpuFeatureSSE2, false, &kSse2Set},
      {"sse2 bit alone is tested first", CpuFeatureSSE2, false, &kSse2Set},
      {"sse only", CpuFeatureSSE, false, &kSseSet},
      {"no features", 0, false, &kGenericSet},
      {"other bits only", 0x00800000u, false, &kGenericSet},
      {"operating system without sse state", CpuFeatureSSE | CpuFeatureSSE2, true, &kGenericSet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qtxCpuFeaturesTest::InjectCpuid(c.edx, c.faultingSseTest);
    qtxStretchCoreTest::ForgetSelection();
    StretchCoreSelectCpu();
    ExpectInstalled(*c.expected);
  }
  RestoreRealSelection();
}

TEST(StretchCoreSelectCpu, ChoosesOnceAndIgnoresLaterProbes) {
  qtxCpuFeaturesTest::InjectCpuid(CpuFeatureSSE, false);
  qtxStretchCoreTest::ForgetSelection();
  StretchCoreSelectCpu();
  qtxCpuFeaturesTest::InjectCpuid(0, false);
  StretchCoreSelectCpu();
  ExpectInstalled(kSseSet);
  RestoreRealSelection();
}

// A second engine constructed while the first selection is between its
// probe and its pointers (on another thread, simulated here by a nested
// call at that moment) must not find the flag set and the pointers empty:
// the flag is published only after the pointers.
bool gNestedSawPointers = false;
int gNestedCalls = 0;

void SelectAgainMidway() {
  if (gNestedCalls++ > 0) return;
  StretchCoreSelectCpu();
  gNestedSawPointers = StretchCoreInitPtr.load() != nullptr &&
                       StretchCoreStepPtr.load() != nullptr &&
                       StretchCoreDestroyPtr.load() != nullptr &&
                       StretchCoreHarmonicPeaksPtr.load() != nullptr;
}

TEST(StretchCoreSelectCpu, ASelectionStartedMidwayNeverReturnsWithEmptyPointers) {
  qtxStretchCoreTest::ForgetSelection();
  StretchCoreInitPtr.store(nullptr);
  StretchCoreStepPtr.store(nullptr);
  StretchCoreDestroyPtr.store(nullptr);
  StretchCoreHarmonicPeaksPtr.store(nullptr);
  gNestedSawPointers = false;
  gNestedCalls = 0;
  qtxStretchCoreTest::ObserveSelectionBeforePublish(&SelectAgainMidway);
  StretchCoreSelectCpu();
  qtxStretchCoreTest::ObserveSelectionBeforePublish(nullptr);
  EXPECT_EQ(gNestedCalls, 2);  // the nested call ran a selection of its own
  EXPECT_TRUE(gNestedSawPointers);
  RestoreRealSelection();
}

TEST(StretchCoreAlloc, GivesAClearedRecordThatEveryVariantCanDestroyWithoutInit) {
  for (Level level : {Level::Generic, Level::Sse, Level::Sse2}) {
    if (!Runs(level)) continue;
    const Variant v = SelectForced(level);
    SCOPED_TRACE(v.name);
    StretchCore* core = nullptr;
    ASSERT_EQ(StretchCoreAlloc(&core), ErrNone);
    ASSERT_NE(core, nullptr);
    std::vector<unsigned char> zero(sizeof(StretchCore), 0);
    EXPECT_EQ(std::memcmp(core, zero.data(), sizeof(StretchCore)), 0);
    // A record whose init never ran (or stopped at its first failed
    // allocation) holds only null buffers: destroy releases it cleanly
    // (the sanitizer build checks that nothing stray is freed).
    EXPECT_EQ(v.destroy(core), ErrNone);
  }
}

TEST(StretchCoreAlloc, ReportsNoMemoryWithANullRecord) {
  qtxStretchCoreTest::RefuseAllocationsAfter(0);
  StretchCore* core = reinterpret_cast<StretchCore*>(static_cast<std::uintptr_t>(0x40));
  EXPECT_EQ(StretchCoreAlloc(&core), ErrNoMemory);
  qtxStretchCoreTest::RefuseAllocationsAfter(-1);
  EXPECT_EQ(core, nullptr);
}

// Each of init's allocations fails in turn: init answers ErrNoMemory, and the
// same variant's destroy releases whatever was taken (the sanitizer build
// reports any leak or stray release).
TEST(StretchCoreInit, EveryFailedAllocationGivesNoMemoryAndDestroyReleasesTheRest) {
  for (Level level : {Level::Generic, Level::Sse, Level::Sse2}) {
    if (!Runs(level)) continue;
    const Variant v = SelectForced(level);
    SCOPED_TRACE(v.name);
    bool succeeded = false;
    for (std::int32_t allowed = 0; allowed < 200 && !succeeded; ++allowed) {
      SCOPED_TRACE(testing::Message() << allowed << " allocations allowed");
      StretchCore* core = nullptr;
      ASSERT_EQ(StretchCoreAlloc(&core), ErrNone);
      qtxStretchCoreTest::RefuseAllocationsAfter(allowed);
      const ResultCode rc = v.init(core, 256, 256, 128, 128, 2, 100.0f, 3);
      qtxStretchCoreTest::RefuseAllocationsAfter(-1);
      if (rc == ErrNone) {
        succeeded = true;
        // 3 channels x 6 buffers, then the shared arrays.
        EXPECT_GT(allowed, 18);
      } else {
        EXPECT_EQ(rc, ErrNoMemory);
      }
      EXPECT_EQ(v.destroy(core), ErrNone);
    }
    EXPECT_TRUE(succeeded);
  }
}

TEST(StretchCoreDestroy, AcceptsANullRecord) {
  for (Level level : {Level::Generic, Level::Sse, Level::Sse2}) {
    if (!Runs(level)) continue;
    const Variant v = SelectForced(level);
    SCOPED_TRACE(v.name);
    EXPECT_EQ(v.destroy(nullptr), ErrNone);
  }
}

TEST(StretchCoreStep, WrapperCallsTheInstalledVariant) {
  StretchCoreSelectCpu();
  StretchCore* core = nullptr;
  ASSERT_EQ(StretchCoreAlloc(&core), ErrNone);
  ASSERT_EQ(StretchCoreInit(core, 64, 64, 32, 32, 2, 100.0f, 1), ErrNone);
  std::vector<float> in(32, 0.0f), out(32, 1.0f);
  float* inPtr[] = {in.data()};
  float* outPtr[] = {out.data()};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(StretchCoreStep(core, inPtr, outPtr, k), ErrNone);
  for (float x : out) EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(StretchCoreDestroy(core), ErrNone);
}

TEST(MakeSineWindow, EndsAtZeroAndAtSineOfTheFloatPi) {
  std::vector<float> w(2048);
  MakeSineWindow(w.data(), 2048);
  EXPECT_EQ(w[0], 0.0f);
  // sin(3.1415927f) = -8.742278e-8: pi as a float lies above pi.
  qtxTest::ExpectRelNear(static_cast<double>(w[2047]), -8.742278e-8, 1e-5);
  for (int i = 0; i < 1024; ++i) {
    // Symmetric up to the float pi's offset at the far end (a few ulps).
    qtxTest::ExpectRelNear(static_cast<double>(w[static_cast<std::size_t>(i)]),
                           static_cast<double>(w[static_cast<std::size_t>(2047 - i)]), 1e-6, 2e-7);
  }
}

TEST(OverlapNormalization, SumsTheSquaredWindowAtEveryHop) {
  const float w[] = {0.0f, 0.5f, 1.0f, 0.5f};
  struct Case {
    std::int32_t hop, i;
    float sum, result;
  };
  const Case cases[] = {
      {2, 0, 1.0f, 1.0f},   // 0 + 1
      {2, 1, 0.5f, 2.0f},   // 0.25 + 0.25
      {2, 3, 0.25f, 4.0f},  // one term
      {1, 0, 1.5f, 1.0f / 1.5f},
      {4, 2, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "hop " << c.hop << " i " << c.i);
    float sum = -1.0f;
    const float r = OverlapNormalization(w, c.hop, 4, c.i, &sum);
    EXPECT_EQ(sum, c.sum);
    EXPECT_EQ(r, c.result);
  }
}

class StretchCoreSetUp : public testing::TestWithParam<Level> {
 protected:
  void SetUp() override {
    if (!Runs(GetParam())) GTEST_SKIP() << "processor lacks the level";
    variant_ = SelectForced(GetParam());
  }
  Variant variant_{};
};

TEST_P(StretchCoreSetUp, InitFillsTablesAndLimits) {
  Core core(variant_, 2048, 1024, 1024, 2);
  ASSERT_EQ(core.initResult(), ErrNone);
  EXPECT_EQ(core->binLimit, 2048);
  EXPECT_EQ(core->zeroPad, 2);
  EXPECT_EQ(core->channels, 2);
  EXPECT_EQ(core->aux, 2048);
  EXPECT_EQ(core->harmonicMode, 0);
  EXPECT_EQ(core->fundamentalBin, 0);
  EXPECT_EQ(core->stretchPercent, 100.0f);
  // Expected advance: k * (1024 * 2pi / 4096) with the quotient in double.
  const double step = 1024.0 * static_cast<double>(6.2831855f) / 4096.0;
  for (int k : {0, 1, 2, 3, 1000, 2047, 4095}) {
    EXPECT_EQ(core->expectedAdvance[k], static_cast<float>(k * step)) << k;
  }
  // With N = 2048 and a hop of N/2 the applied entries 0 ... 1023 lie just
  // above 1 (two overlapping squared sine windows sum to about 1).
  for (int i = 0; i < 1024; ++i) {
    ASSERT_GE(core->normalization[i], 1.0000006f) << i;
    ASSERT_LE(core->normalization[i], 1.0008f) << i;
  }
  // Near N - 1 only one tiny squared window value remains.
  EXPECT_GT(core->normalization[2047], 1e10f);
  if (!variant_.perm) {
    // Twiddles of the 4096-point portable transform: theta = pi / B.
    const double theta = static_cast<double>(3.1415927f) / 2048.0;
    const int m = 4096 / 8 - 1;
    for (int k : {0, 1, 100, m - 1}) {
      EXPECT_EQ(core->sineTable[k], static_cast<float>(std::sin((k + 1) * theta)));
      EXPECT_EQ(core->cosineTable[k], static_cast<float>(std::cos((k + 1) * theta)));
      EXPECT_EQ(core->sineTable[m + k], static_cast<float>(std::sin((k + 1) * 3.0 * theta)));
      EXPECT_EQ(core->cosineTable[m + k], static_cast<float>(std::cos((k + 1) * 3.0 * theta)));
    }
  } else {
    EXPECT_NE(core->fftSpec, nullptr);
    // The group loops use aligned 16-byte accesses on these.
    for (const void* p : {static_cast<const void*>(core->spectrum[0]),
                          static_cast<const void*>(core->spectrum[1]),
                          static_cast<const void*>(core->phase),
                          static_cast<const void*>(core->prevPhase[1]),
                          static_cast<const void*>(core->expectedAdvance),
                          static_cast<const void*>(core->deviation),
                          static_cast<const void*>(core->magnitude)}) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16u, 0u);
    }
  }
  // Every buffer starts zero.
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 4096; ++i) {
      ASSERT_EQ(core->history[c][i], 0.0f);
      ASSERT_EQ(core->spectrum[c][i], 0.0f);
    }
  }
}

TEST_P(StretchCoreSetUp, QuarterHopNormalizationIsAboutOneHalf) {
  Core core(variant_, 2048, 1024, 512, 1);
  ASSERT_EQ(core.initResult(), ErrNone);
  // Four squared sine windows at a hop of N/4 sum to about 2.
  for (int i = 0; i < 512; ++i) {
    qtxTest::ExpectRelNear(static_cast<double>(core->normalization[i]), 0.5, 1e-3);
  }
}

// Accumulators with known content, to see how a parameter change rescales them.
void FillAccumulators(StretchCore* core) {
  for (int c = 0; c < core->channels; ++c) {
    for (int i = 0; i < core->frameSize; ++i) {
      core->accumulator[c][i] = 0.25f + 0.001f * static_cast<float>(i) + static_cast<float>(c);
    }
  }
}

TEST_P(StretchCoreSetUp, SetParamsWithEqualValuesChangesNothing) {
  Core core(variant_, 2048, 1024, 1688, 2, 164.84375f);
  FillAccumulators(core.get());
  std::vector<float> acc(core->accumulator[1], core->accumulator[1] + 2048);
  std::vector<float> norm(core->normalization, core->normalization + 2048);
  EXPECT_EQ(StretchCoreSetParams(core.get(), 2048, 9999, 1024, 1688, 164.84375f), ErrNone);
  EXPECT_EQ(core->aux, 2048 * 1688 / 1024);  // untouched
  EXPECT_EQ(std::memcmp(acc.data(), core->accumulator[1], acc.size() * sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(norm.data(), core->normalization, norm.size() * sizeof(float)), 0);
}

TEST_P(StretchCoreSetUp, SetParamsWithSamePercentButOtherHopsRebuildsAndRenormalizes) {
  // 1024/1688 and 512/844 give one ratio, 164.84375 %.
  Core core(variant_, 2048, 1024, 1688, 2, 164.84375f);
  FillAccumulators(core.get());
  std::vector<float> acc0(core->accumulator[0], core->accumulator[0] + 2048);
  std::vector<float> oldNorm(core->normalization, core->normalization + 2048);
  EXPECT_EQ(StretchCoreSetParams(core.get(), 2048, 844, 512, 844, 164.84375f), ErrNone);
  EXPECT_EQ(core->inHop, 512);
  EXPECT_EQ(core->outHop, 844);
  EXPECT_EQ(core->aux, 844);
  // A parameter change rounds the per-bin step to float first.
  const float step = static_cast<float>(512.0 * static_cast<double>(6.2831855f) / 4096.0);
  for (int k : {1, 7, 2047, 4095}) {
    EXPECT_EQ(core->expectedAdvance[k], static_cast<float>(k * static_cast<double>(step))) << k;
  }
  for (int i : {0, 1, 500, 843, 1500, 2047}) {
    float sum = 0.0f;
    const float norm = OverlapNormalization(core->window, 844, 2048, i, &sum);
    EXPECT_EQ(core->normalization[i], norm) << i;
    const float expected = static_cast<float>(
        static_cast<double>(static_cast<float>(static_cast<double>(acc0[static_cast<std::size_t>(i)]) *
                                               static_cast<double>(oldNorm[static_cast<std::size_t>(i)]))) *
        static_cast<double>(sum));
    EXPECT_EQ(core->accumulator[0][i], expected) << i;
  }
}

TEST_P(StretchCoreSetUp, SetParamsWithNewOutHopKeepsExpectedAdvance) {
  Core core(variant_, 2048, 1024, 1024, 1);
  std::vector<float> advance(core->expectedAdvance, core->expectedAdvance + 4096);
  FillAccumulators(core.get());
  EXPECT_EQ(StretchCoreSetParams(core.get(), 2048, 1500, 1024, 1500, 146.484375f), ErrNone);
  EXPECT_EQ(std::memcmp(advance.data(), core->expectedAdvance, advance.size() * sizeof(float)), 0);
  EXPECT_EQ(core->outHop, 1500);
  EXPECT_EQ(core->stretchPercent, 146.484375f);
  float sum = 0.0f;
  EXPECT_EQ(core->normalization[100], OverlapNormalization(core->window, 1500, 2048, 100, &sum));
}

TEST_P(StretchCoreSetUp, SetParamsWithNanPercentIsAppliedEveryTime) {
  Core core(variant_, 256, 128, 128, 1);
  const float nan = std::nanf("");
  EXPECT_EQ(StretchCoreSetParams(core.get(), 256, 128, 128, 128, nan), ErrNone);
  EXPECT_TRUE(std::isnan(core->stretchPercent));
  core->aux = 1;
  // NaN never compares equal, so the same call is a change again.
  EXPECT_EQ(StretchCoreSetParams(core.get(), 256, 77, 128, 128, nan), ErrNone);
  EXPECT_EQ(core->aux, 77);
}

TEST_P(StretchCoreSetUp, ResetMakesTheNextFramesMatchAFreshRecord) {
  const auto noise = qtxTest::WhiteNoise(8 * 512, 7u, 0.5f);
  Core used(variant_, 1024, 512, 512, 2);
  Core fresh(variant_, 1024, 512, 512, 2);
  used.Run({noise, noise});
  StretchCoreSetBinLimit(used.get(), 100);
  EXPECT_EQ(StretchCoreReset(used.get()), ErrNone);
  EXPECT_EQ(used->binLimit, 1024);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 2048; ++i) ASSERT_EQ(used->history[c][i], 0.0f);
    for (int i = 0; i < 1024; ++i) {
      ASSERT_EQ(used->accumulator[c][i], 0.0f);
      ASSERT_EQ(used->prevPhase[c][i], 0.0f);
      ASSERT_EQ(used->synthPhase[c][i], 0.0f);
    }
  }
  const auto a = used.Run({noise, noise});
  const auto b = fresh.Run({noise, noise});
  for (int c = 0; c < 2; ++c) {
    ASSERT_EQ(std::memcmp(a[static_cast<std::size_t>(c)].data(), b[static_cast<std::size_t>(c)].data(),
                          a[0].size() * sizeof(float)),
              0)
        << "channel " << c;
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, StretchCoreSetUp,
                         testing::Values(Level::Generic, Level::Sse, Level::Sse2), LevelName);

}  // namespace
