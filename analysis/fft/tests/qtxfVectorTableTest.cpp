// The table of vector primitives: level selection, the one-time fill, and
// every IPP set against the portable set entry by entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

#include "Signals.h"
#include "Tolerance.h"
#include "analysis/fft/CqtxfFFTGen.h"
#include "analysis/fft/CqtxfFFTIntel.h"
#include "analysis/fft/qtxfVectorTable.h"
#include "analysis/fft/qtxfVectorTableTestHooks.h"

namespace {

namespace hooks = qtxfVectorTableTest;

// The cpuid leaf 1 feature bits. SSE3 is reported in another register than SSE and SSE2, so each
// injected case needs two words.
constexpr std::uint32_t kSse3 = 1u << 0;          // ECX
constexpr std::uint32_t kSse = 1u << 25;          // EDX
constexpr std::uint32_t kSse2 = 1u << 26;         // EDX
// An integer that a float holds exactly and that lies far outside the noise, so a plain equality
// check shows whether a call wrote past its count or touched a result it should leave alone.
constexpr float kGuard = 12345.0f;

// A level can be reached in two ways: InstallLevel feeds ecx and edx to the real selection and
// fills the global table, while hooks::IppSet(level) hands out the set directly and needs no
// installed table.
struct IppLevel {
  const char* name;
  CpuLevel level;
  std::uint32_t ecx, edx;
};
// The order matters: one test pairs these rows by index with its list of factories, and another
// takes row 1 as SSE and then offers a higher level.
const IppLevel kLevels[] = {{"no-SSE", CpuLevelNone, 0, 0},
                            {"SSE", CpuLevelSSE, 0, kSse},
                            {"SSE2", CpuLevelSSE2, 0, kSse | kSse2},
                            {"SSE3", CpuLevelSSE3, kSse3, kSse | kSse2}};

// The reset has to come first, because a table that is already filled ignores further fills and
// would keep the previous level's set. The injection ends here but the set stays installed, so a
// test that goes through the global table must install its own level.
void InstallLevel(const IppLevel& l) {
  hooks::ResetTable();
  hooks::InjectCpuid(l.ecx, l.edx);
  qtxfInitVectorTable();
  hooks::ClearInjection();
}

// Views the table as an array of pointers, which works while it holds nothing but function
// pointers of one size. The pointers are compared with null only and not called through this type.
// The loops over 30 entries must follow the table when an entry is added or removed.
void (*const* Entries(const qtxfVectorTableType& t))() {
  return reinterpret_cast<void (*const*)()>(&t);
}

// Empty and one-element inputs, then lengths on and beside 4, 8, 16 and 256, so that loops working
// on blocks run with no remainder, with a short one and with nearly a full block left over.
const std::vector<std::int32_t> kLengths = {0, 1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 255, 256, 257};

// Returns n + 1 floats, the guard being element n. With n = 0 the vector still holds the guard, so
// data() points to a real element.
std::vector<float> Noise(std::int32_t n, std::uint32_t seed, float amplitude = 1.0f,
                         float offset = 0.0f) {
  auto v = qtxTest::WhiteNoise(static_cast<std::size_t>(n), seed, amplitude);
  for (float& x : v) x += offset;
  // Appended after the offset loop, otherwise an offset of 2 would turn the guard into 12347 and
  // the equality checks would fail.
  v.push_back(kGuard);
  return v;
}

// ---- Level selection and the fill ----------------------------------------------------

TEST(qtxfVectorTable, LevelComesFromTheCpuidWordsWithSse3First) {
  // The highest feature bit decides alone: SSE2 without SSE still gives SSE2, and SSE3 without
  // either gives SSE3. The last row sets every bit except the three that count, so a test of a
  // wrong bit shows up.
  struct Case {
    std::uint32_t ecx, edx;
    CpuLevel level;
  } cases[] = {{0, 0, CpuLevelNone},
               {0, kSse, CpuLevelSSE},
               {0, kSse2, CpuLevelSSE2},
               {0, kSse | kSse2, CpuLevelSSE2},
               {kSse3, kSse | kSse2, CpuLevelSSE3},
               {kSse3, 0, CpuLevelSSE3},
               {~kSse3, ~(kSse | kSse2), CpuLevelNone}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.ecx << " " << c.edx);
    hooks::InjectCpuid(c.ecx, c.edx);
    EXPECT_EQ(qtxfGetCpuLevel(), c.level);
  }
  // The checks in the loop are EXPECT, not ASSERT, so a failing row still gets here and the
  // injected words do not reach later tests.
  hooks::ClearInjection();
}

TEST(qtxfVectorTable, EachLevelInstallsItsIppSetAndNeverThePortableOne) {
  using Factory = decltype(qtxfVectorTableType::qtxfFFTCreate);
  // Must stay in the order of kLevels, since the loop uses one index for both.
  const Factory factories[] = {CqtxfFFTIntel::CreateInstance, CqtxfFFTSSE::CreateInstance,
                               CqtxfFFTSSE2::CreateInstance, CqtxfFFTSSE3::CreateInstance};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(kLevels[i].name);
    InstallLevel(kLevels[i]);
    EXPECT_EQ(qtxfVectorTable.qtxfFFTCreate, factories[i]);
    EXPECT_NE(qtxfVectorTable.qtxfFFTCreate, CqtxfFFTGen::CreateInstance);
    // Comparing the whole table catches a single entry taken from another set, which the factory
    // check alone would miss.
    EXPECT_EQ(std::memcmp(&qtxfVectorTable, &hooks::IppSet(kLevels[i].level), sizeof qtxfVectorTable),
              0);
  }
}

TEST(qtxfVectorTable, LaterFillsChangeNothing) {
  InstallLevel(kLevels[1]);
  qtxfVectorTableType before;
  std::memcpy(&before, &qtxfVectorTable, sizeof before);
  // The second fill is offered a different level on purpose. With the SSE words again, a fill that
  // wrongly ran twice would produce the same table and go unnoticed.
  hooks::InjectCpuid(kSse3, kSse | kSse2);
  qtxfInitVectorTable();
  hooks::ClearInjection();
  EXPECT_EQ(std::memcmp(&before, &qtxfVectorTable, sizeof before), 0);
}

// A thread that returns from the fill always finds every entry set, even
// while another thread's first fill is still running.
TEST(qtxfVectorTable, ConcurrentFirstFillsNeverExposeAnEmptyEntry) {
  // The overlap of the first fills depends on scheduling, so the race is repeated, each time from
  // an emptied table. The reset happens while no other thread of the test is running.
  for (int round = 0; round < 50; ++round) {
    hooks::ResetTable();
    std::atomic<int> ready{0};
    std::atomic<int> empty{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        ready.fetch_add(1);
        // Holds each thread until all four have started. Without this the first thread could
        // finish the fill before the last one exists, and nothing would overlap.
        while (ready.load() < 4) {
        }
        qtxfInitVectorTable();
        // The entries are read with plain loads, so it is the fill call itself that must make them
        // visible to a thread which did not do the filling.
        for (int i = 0; i < 30; ++i)
          if (Entries(qtxfVectorTable)[i] == nullptr) empty.fetch_add(1);
      });
    }
    // Joined before the ASSERT below can leave the function, because destroying a thread that is
    // still joinable ends the process.
    for (auto& th : threads) th.join();
    ASSERT_EQ(empty.load(), 0) << "round " << round;
  }
}

// ---- Every IPP set against the portable set ------------------------------------------------

// One element-wise entry: runs on (a, b, c, n); a is changed.
struct ElementCase {
  const char* name;
  // Lambdas without captures convert to this plain pointer, so the scalar arguments, such as 0.3f
  // for AddC, are written inside each lambda.
  void (*run)(const qtxfVectorTableType&, float* a, const float* b, const float* c, std::int32_t n);
  // Chosen so that the inputs suit the operation. With values in [-1, 1], Div's offset of 2 keeps
  // divisors between 1 and 3, and LogFloor's 0.9 gives -0.1 to 1.9, which falls on both sides of
  // its 0.1 threshold.
  float amplitude, offset;  // of the inputs
  std::int64_t ulps;        // allowed distance from the portable result
};

// Add, subtract, multiply and divide of two floats, evaluated in double and
// rounded once or in float directly, give the same correctly rounded value:
// 0 ulps. Exponent and logarithm are evaluated in double in both sets.
const ElementCase kElementCases[] = {
    {"Exp", [](const qtxfVectorTableType& t, float* a, const float*, const float*, std::int32_t n) { t.qtxfExp(a, n); }, 2.0f, 0.0f, 0},
    {"Sub", [](const qtxfVectorTableType& t, float* a, const float* b, const float*, std::int32_t n) { t.qtxfSub(a, b, n); }, 1.0f, 0.0f, 0},
    {"Add", [](const qtxfVectorTableType& t, float* a, const float* b, const float*, std::int32_t n) { t.qtxfAdd(a, b, n); }, 1.0f, 0.0f, 0},
    {"Mul", [](const qtxfVectorTableType& t, float* a, const float* b, const float*, std::int32_t n) { t.qtxfMul(a, b, n); }, 1.0f, 0.0f, 0},
    {"Div", [](const qtxfVectorTableType& t, float* a, const float* b, const float*, std::int32_t n) { t.qtxfDiv(a, b, n); }, 1.0f, 2.0f, 0},
    {"Max", [](const qtxfVectorTableType& t, float* a, const float* b, const float*, std::int32_t n) { t.qtxfMax(a, b, n); }, 1.0f, 0.0f, 0},
    {"AddC", [](const qtxfVectorTableType& t, float* a, const float*, const float*, std::int32_t n) { t.qtxfAddC(a, 0.3f, n); }, 1.0f, 0.0f, 0},
    {"MulC", [](const qtxfVectorTableType& t, float* a, const float*, const float*, std::int32_t n) { t.qtxfMulC(a, -1.7f, n); }, 1.0f, 0.0f, 0},
    {"Abs", [](const qtxfVectorTableType& t, float* a, const float*, const float*, std::int32_t n) { t.qtxfAbs(a, n); }, 1.0f, 0.0f, 0},
    {"Zero", [](const qtxfVectorTableType& t, float* a, const float*, const float*, std::int32_t n) { t.qtxfZero(a, n); }, 1.0f, 0.0f, 0},
    {"ThresholdLT", [](const qtxfVectorTableType& t, float* a, const float*, const float*, std::int32_t n) { t.qtxfThresholdLT(a, 0.2f, -3.0f, n); }, 1.0f, 0.0f, 0},
    {"ThresholdGT", [](const qtxfVectorTableType& t, float* a, const float*, const float*, std::int32_t n) { t.qtxfThresholdGT(a, 0.2f, -3.0f, n); }, 1.0f, 0.0f, 0},
    {"LogFloor", [](const qtxfVectorTableType& t, float* a, const float*, const float*, std::int32_t n) { t.qtxfLogFloor(a, 0.1f, 0.5f, n); }, 1.0f, 0.9f, 0},
};

TEST(qtxfVectorTable, ElementWiseEntriesOfEveryIppSetGiveThePortableResults) {
  const qtxfVectorTableType& portable = hooks::PortableSet();
  for (const IppLevel& l : kLevels) {
    const qtxfVectorTableType& set = hooks::IppSet(l.level);
    for (const ElementCase& c : kElementCases) {
      for (std::int32_t n : kLengths) {
        SCOPED_TRACE(testing::Message() << l.name << " " << c.name << " n " << n);
        // This is the input as well as the portable result, since the entries work in place. The
        // copy below must be taken before either set runs, so that both start from the same
        // values.
        auto expected = Noise(n, 11u + static_cast<std::uint32_t>(n), c.amplitude, c.offset);
        auto actual = expected;
        const auto b = Noise(n, 99u, c.amplitude, c.offset);
        // The third input is null because none of the cases reads it.
        c.run(portable, expected.data(), b.data(), nullptr, n);
        c.run(set, actual.data(), b.data(), nullptr, n);
        for (std::int32_t i = 0; i < n; ++i) qtxTest::ExpectUlpNear(actual[i], expected[i], c.ulps);
        EXPECT_EQ(actual[n], kGuard);
        EXPECT_EQ(expected[n], kGuard);
      }
    }
  }
}

TEST(qtxfVectorTable, MulAddOfEveryIppSetRoundsTheProductOnce) {
  const qtxfVectorTableType& portable = hooks::PortableSet();
  for (const IppLevel& l : kLevels) {
    for (std::int32_t n : kLengths) {
      SCOPED_TRACE(testing::Message() << l.name << " n " << n);
      auto expected = Noise(n, 5u);
      auto actual = expected;
      const auto x = Noise(n, 6u), y = Noise(n, 7u);
      portable.qtxfMulAdd(expected.data(), x.data(), y.data(), n);
      hooks::IppSet(l.level).qtxfMulAdd(actual.data(), x.data(), y.data(), n);
      for (std::int32_t i = 0; i < n; ++i) {
        // The IPP sets round x y to float before the sum (one extra
        // rounding of at most half an ulp of |x y|); both round the sum.
        const double scale = std::fabs(static_cast<double>(x[i]) * static_cast<double>(y[i])) +
                             std::fabs(static_cast<double>(actual[i]));
        // The tolerance is absolute, scaled by the operands, because the sum can cancel. If 0.5
        // meets a product of -0.4999999, the result is nearly 0 and its relative error may be
        // huge, while the allowed error stays near 6e-8 to 1.2e-7 times the product.
        qtxTest::ExpectRelNear(actual[i], expected[i], 0.0, 1.2e-7 * scale);
      }
      EXPECT_EQ(actual[n], kGuard);
    }
  }
}

TEST(qtxfVectorTable, ReductionsOfEveryIppSetGiveThePortableResults) {
  const qtxfVectorTableType& portable = hooks::PortableSet();
  for (const IppLevel& l : kLevels) {
    const qtxfVectorTableType& set = hooks::IppSet(l.level);
    for (std::int32_t n : kLengths) {
      SCOPED_TRACE(testing::Message() << l.name << " n " << n);
      const auto v = Noise(n, 21u), w = Noise(n, 22u);
      // All results start from a known value, so a call that writes nothing can be told from one
      // that writes a result.
      float pm = kGuard, sm = kGuard, pd = kGuard, sd = kGuard, ps = kGuard, ss = kGuard;
      float pmax = kGuard, smax = kGuard;
      std::int32_t pi = -7, si = -7;
      portable.qtxfMean(v.data(), &pm, n);
      set.qtxfMean(v.data(), &sm, n);
      portable.qtxfDot(v.data(), w.data(), &pd, n);
      set.qtxfDot(v.data(), w.data(), &sd, n);
      portable.qtxfStdDev(v.data(), &ps, n);
      set.qtxfStdDev(v.data(), &ss, n);
      portable.qtxfMaxIndex(v.data(), &pmax, &pi, n);
      set.qtxfMaxIndex(v.data(), &smax, &si, n);
      // Both sum in double and round once.
      EXPECT_EQ(sm, pm);
      EXPECT_EQ(sd, pd);
      EXPECT_EQ(ss, ps);
      EXPECT_EQ(smax, pmax);
      // The sets resolve ties differently, so this holds only while the noise has no repeated
      // maximum.
      EXPECT_EQ(si, pi);
      // Checking the portable results is enough, as the equalities above carry the finding over to
      // the IPP set. The mean and the maximum need one element, the standard deviation two, so n =
      // 1 still leaves ps untouched.
      if (n < 1) {
        EXPECT_EQ(pm, kGuard) << "short sources leave the result alone";
        EXPECT_EQ(pi, -7);
      }
      if (n < 2) {
        EXPECT_EQ(ps, kGuard);
      }
    }
  }
}

TEST(qtxfVectorTable, MaxIndexKeepsTheLastMaximumInThePortableSetAndTheFirstInTheIppSets) {
  const float v[] = {1, 3, 3, 2};
  float max = 0;
  std::int32_t index = -1;
  hooks::PortableSet().qtxfMaxIndex(v, &max, &index, 4);
  EXPECT_EQ(max, 3.0f);
  EXPECT_EQ(index, 2);
  for (const IppLevel& l : kLevels) {
    SCOPED_TRACE(l.name);
    // Put back before each set, so that an answer left by the previous one cannot pass for a new
    // one.
    max = 0;
    index = -1;
    hooks::IppSet(l.level).qtxfMaxIndex(v, &max, &index, 4);
    EXPECT_EQ(max, 3.0f);
    EXPECT_EQ(index, 1);
  }
  // The portable routine starts from -1e37 and cannot report less.
  const float low[] = {-1e38f, -2e38f};
  // Both inputs are finite floats below the start value, so neither replaces it and the start
  // value comes out as the maximum.
  hooks::PortableSet().qtxfMaxIndex(low, &max, &index, 2);
  EXPECT_EQ(max, -1e37f);
  hooks::IppSet(CpuLevelSSE2).qtxfMaxIndex(low, &max, &index, 2);
  EXPECT_EQ(max, -1e38f);
}

// ---- Phase wrap --------------------------------------------------------------------

TEST(qtxfVectorTable, WrapPhaseOfEveryIppSetFollowsThePortableRoutine) {
  const qtxfVectorTableType& portable = hooks::PortableSet();
  for (const IppLevel& l : kLevels) {
    const bool simd = l.level != CpuLevelNone;
    for (std::int32_t n : kLengths) {
      for (int offset : {0, 1}) {
        SCOPED_TRACE(testing::Message() << l.name << " n " << n << " offset " << offset);
        // The seed matters. Close to an odd multiple of pi one set may answer near +pi and another
        // near -pi, a gap of 2pi that the tolerance below does not cover, so another seed or
        // amplitude can fail without any change in the routines.
        const auto in = Noise(n + offset, 31u, 20.0f);
        std::vector<float> expected(static_cast<std::size_t>(n + offset + 1), -99.0f);
        expected.back() = kGuard;
        auto actual = expected;
        // Input and output are both shifted by the offset. Two starts 4 bytes apart cannot both be
        // 16-byte aligned, so the unaligned path is exercised as well.
        portable.qtxfWrapPhase(expected.data() + offset, in.data() + offset, n);
        hooks::IppSet(l.level).qtxfWrapPhase(actual.data() + offset, in.data() + offset, n);
        for (std::int32_t i = 0; i < n; ++i) {
          const float got = actual[static_cast<std::size_t>(offset + i)];
          if (i == 0) {
            // Element 0: left alone by the portable and no-SSE sets,
            // wrapped by the others.
            EXPECT_EQ(expected[static_cast<std::size_t>(offset)], -99.0f);
            if (simd) {
              // Exact odd multiples of pi, where these sets can answer -pi, belong to the
              // worked-values test below.
              EXPECT_TRUE(got > -3.1415927f && got <= 3.1415927f) << got;
            } else {
              EXPECT_EQ(got, -99.0f);
            }
            continue;
          }
          // Single-precision evaluation of x + 2pi f + pi with |x| <= 24:
          // three roundings of at most 24 * 2^-24 each, about 4.3e-6.
          qtxTest::ExpectRelNear(got, expected[static_cast<std::size_t>(offset + i)], 0.0, 4.3e-6);
        }
        EXPECT_EQ(actual.back(), kGuard);
      }
    }
  }
}

TEST(qtxfVectorTable, WrapPhaseWorkedValuesAndTheBoundaryAtPi) {
  const float pi = 3.1415927f;
  const float in[] = {0.0f, 1.5f * pi, -1.5f * pi, pi, -pi};
  // The fill value 42 shows whether element 0 was written.
  auto run = [&](const qtxfVectorTableType& t) {
    std::vector<float> out(5, 42.0f);
    t.qtxfWrapPhase(out.data(), in, 5);
    return out;
  };
  // 3pi/2 and -3pi/2 land on -pi/2 and pi/2 within a few float roundings
  // of magnitudes up to 2pi (4 ulps of pi).
  const auto checkCommon = [&](const std::vector<float>& out) {
    // Worked: 1.5pi - 2pi = -0.5pi, and for the next element -1.5pi + 2pi = 0.5pi.
    qtxTest::ExpectRelNear(out[1], -0.5 * std::numbers::pi, 0.0, 1.5e-6);
    qtxTest::ExpectRelNear(out[2], 0.5 * std::numbers::pi, 0.0, 1.5e-6);
    EXPECT_EQ(out[4], pi) << "-pi wraps to +pi in every set";
  };
  auto portable = run(hooks::PortableSet());
  checkCommon(portable);
  EXPECT_EQ(portable[0], 42.0f);
  EXPECT_EQ(portable[3], pi);
  auto none = run(hooks::IppSet(CpuLevelNone));
  checkCommon(none);
  EXPECT_EQ(none[0], 42.0f);
  EXPECT_EQ(none[3], pi);
  for (CpuLevel level : {CpuLevelSSE, CpuLevelSSE2, CpuLevelSSE3}) {
    SCOPED_TRACE(level);
    auto simd = run(hooks::IppSet(level));
    checkCommon(simd);
    // Here 0 is a written result, replacing the 42 that the portable and no-SSE sets leave in
    // place.
    EXPECT_EQ(simd[0], 0.0f);
    EXPECT_EQ(simd[3], -pi) << "an odd multiple of pi above zero gives -pi";
  }
}

TEST(qtxfVectorTable, SseAndSse2WrapsAgreeBitForBit) {
  // An amplitude of 1000 means up to about 159 turns to remove, and 1001 elements leave one over
  // after blocks of four. Element 0 can be compared too, because both sets write it.
  const auto in = Noise(1001, 77u, 1000.0f);
  std::vector<float> a(1001), b(1001);
  hooks::IppSet(CpuLevelSSE).qtxfWrapPhase(a.data(), in.data(), 1001);
  hooks::IppSet(CpuLevelSSE2).qtxfWrapPhase(b.data(), in.data(), 1001);
  EXPECT_EQ(a, b);
}

// ---- Spectral entries ------------------------------------------------------------------

// Half-complex (R0, R1 ... R(h), I(h-1) ... I1) to packed (R0, R(h), R1, I1 ...).
std::vector<float> ToPerm(const std::vector<float>& hc, std::int32_t h) {
  std::vector<float> p(hc.size());
  p[0] = hc[0];
  p[1] = hc[static_cast<std::size_t>(h)];
  // With h = 4, R0 R1 R2 R3 R4 I3 I2 I1 becomes R0 R4 R1 I1 R2 I2 R3 I3: for k = 1, p[2] takes
  // hc[1] and p[3] takes hc[7]. With h = 1 there are only the two real values and the loop does
  // not run.
  for (std::int32_t k = 1; k < h; ++k) {
    p[static_cast<std::size_t>(2 * k)] = hc[static_cast<std::size_t>(k)];
    p[static_cast<std::size_t>(2 * k + 1)] = hc[static_cast<std::size_t>(2 * h - k)];
  }
  // Carries over whatever follows the spectrum, so the guard from Noise is still at index 2h after
  // the mapping.
  for (std::size_t i = static_cast<std::size_t>(2 * h); i < hc.size(); ++i) p[i] = hc[i];
  return p;
}

// h = 1 has no complex bin at all. The others leave h - 1 complex bins, from 1 up to 63, covering
// every remainder modulo 4.
const std::vector<std::int32_t> kHalfLengths = {1, 2, 3, 4, 5, 8, 16, 17, 64};

TEST(qtxfVectorTable, SpectralProductsOfEveryIppSetMatchThePortableOnesInTheirLayout) {
  const qtxfVectorTableType& portable = hooks::PortableSet();
  for (const IppLevel& l : kLevels) {
    const qtxfVectorTableType& set = hooks::IppSet(l.level);
    for (std::int32_t h : kHalfLengths) {
      SCOPED_TRACE(testing::Message() << l.name << " h " << h);
      const auto x = Noise(2 * h, 41u), y = Noise(2 * h, 42u), acc = Noise(2 * h, 43u);
      // Products of values in [-1, 1]: the IPP sets round each product and
      // the difference to float (two extra roundings of at most 2^-24 of a
      // value below 2), the portable set only the sum.
      const double tol = 3.0e-7;

      auto pMul = x;
      portable.qtxfSpecMul(pMul.data(), y.data(), h);
      auto sMul = ToPerm(x, h);
      // Inputs are converted before the call and the portable result after it, so the comparison
      // is made in the packed order. The temporary from ToPerm lives until the end of the full
      // expression, hence its pointer is valid during the call.
      set.qtxfSpecMul(sMul.data(), ToPerm(y, h).data(), h);
      const auto pMulPerm = ToPerm(pMul, h);
      // Runs up to and including 2h, which takes in the guard.
      for (std::int32_t i = 0; i <= 2 * h; ++i)
        qtxTest::ExpectRelNear(sMul[static_cast<std::size_t>(i)], pMulPerm[static_cast<std::size_t>(i)], 0.0, tol);

      auto pAcc = acc;
      portable.qtxfSpecMulAdd(pAcc.data(), x.data(), y.data(), h);
      auto sAcc = ToPerm(acc, h);
      set.qtxfSpecMulAdd(sAcc.data(), ToPerm(x, h).data(), ToPerm(y, h).data(), h);
      const auto pAccPerm = ToPerm(pAcc, h);
      for (std::int32_t i = 0; i <= 2 * h; ++i)
        qtxTest::ExpectRelNear(sAcc[static_cast<std::size_t>(i)], pAccPerm[static_cast<std::size_t>(i)], 0.0, 2 * tol);
      EXPECT_EQ(sAcc[static_cast<std::size_t>(2 * h)], kGuard);

      // Magnitude and phase of bins 1 ... h-1 agree; bin 0 differs in the
      // phase: always 0 in the portable set, the phase of R0 in the IPP sets.
      std::vector<float> pMag(static_cast<std::size_t>(h + 1), kGuard), sMag = pMag;
      auto pSpec = x;
      auto sSpec = ToPerm(x, h);
      // Taken before the call because the magnitude entry may alter the spectrum while it works
      // and has to put it back; the phase call further down reads the same array.
      const auto sSpecBefore = sSpec;
      portable.qtxfMagnitude(pMag.data(), pSpec.data(), h);
      set.qtxfMagnitude(sMag.data(), sSpec.data(), h);
      EXPECT_EQ(sSpec, sSpecBefore) << "the spectrum is restored when out is another array";
      for (std::int32_t k = 0; k < h; ++k)
        // Single-precision squares, sum and root against double: 2 ulps.
        qtxTest::ExpectUlpNear(sMag[static_cast<std::size_t>(k)], pMag[static_cast<std::size_t>(k)], 2);
      EXPECT_EQ(sMag[static_cast<std::size_t>(h)], kGuard);
      EXPECT_EQ(pMag[static_cast<std::size_t>(h)], kGuard);

      std::vector<float> pPh(static_cast<std::size_t>(h + 1), kGuard), sPh = pPh;
      portable.qtxfPhase(pPh.data(), pSpec.data(), h);
      set.qtxfPhase(sPh.data(), sSpec.data(), h);
      EXPECT_EQ(pPh[0], 0.0f);
      // R0 is real, so its phase depends on its sign alone: pi when negative, otherwise 0.
      EXPECT_EQ(sPh[0], x[0] < 0.0f ? 3.1415927f : 0.0f);
      for (std::int32_t k = 1; k < h; ++k) EXPECT_EQ(sPh[static_cast<std::size_t>(k)], pPh[static_cast<std::size_t>(k)]);
      EXPECT_EQ(sPh[static_cast<std::size_t>(h)], kGuard);
    }
  }
}

TEST(qtxfVectorTable, SpecMulAddOfTheSimdSetsWorksAtAnyOffset) {
  const qtxfVectorTableType& set = hooks::IppSet(CpuLevelSSE2);
  const qtxfVectorTableType& none = hooks::IppSet(CpuLevelNone);
  for (std::int32_t h : kHalfLengths) {
    SCOPED_TRACE(h);
    // Each array holds one float in front, 2h spectrum values and the guard. Starting at data() +
    // 1 moves all three pointers off an aligned start and leaves a float on either side to check.
    const auto x = Noise(2 * h + 1, 51u), y = Noise(2 * h + 1, 52u), acc = Noise(2 * h + 1, 53u);
    auto a = acc, b = acc;
    set.qtxfSpecMulAdd(a.data() + 1, x.data() + 1, y.data() + 1, h);
    // Both sets are IPP sets with the same packed order, so no ToPerm is needed here.
    none.qtxfSpecMulAdd(b.data() + 1, x.data() + 1, y.data() + 1, h);
    EXPECT_EQ(a[0], acc[0]);
    // Float against double evaluation of the same sums (see above).
    for (std::int32_t i = 1; i <= 2 * h; ++i)
      qtxTest::ExpectRelNear(a[static_cast<std::size_t>(i)], b[static_cast<std::size_t>(i)], 0.0, 6e-7);
    EXPECT_EQ(a.back(), kGuard);
  }
}

TEST(qtxfVectorTable, MagnitudeAdapterReportsAbsR0AndRestoresTheNyquistValue) {
  for (const IppLevel& l : kLevels) {
    SCOPED_TRACE(l.name);
    const qtxfVectorTableType& set = hooks::IppSet(l.level);
    // Packed with h = 4: R0 = -2, R4 = 5, then the pairs (3, 4), (6, 8) and (0, -1), whose
    // magnitudes are 5, 10 and 1. R4 has no place in the output, which covers bins 0 to 3.
    std::vector<float> spec = {-2, 5, 3, 4, 6, 8, 0, -1};
    std::vector<float> out(5, kGuard);
    set.qtxfMagnitude(out.data(), spec.data(), 4);
    EXPECT_EQ(out[0], 2.0f);
    EXPECT_EQ(out[1], 5.0f);
    EXPECT_EQ(out[2], 10.0f);
    EXPECT_EQ(out[3], 1.0f);
    EXPECT_EQ(out[4], kGuard);
    EXPECT_EQ(spec[1], 5.0f);
    // The same array as input and output: the first four floats become the magnitudes, and the
    // packed values from index 4 on stay as they were.
    set.qtxfMagnitude(spec.data(), spec.data(), 4);
    EXPECT_EQ(std::vector<float>(spec.begin(), spec.begin() + 4), (std::vector<float>{2, 5, 10, 1}));
    EXPECT_EQ(spec[4], 6.0f) << "floats from h on are not written";
  }
}

TEST(qtxfVectorTable, SpecPackBuildsEachSetsLayout) {
  // For n = 8 the h + 1 = 5 real values and h - 1 = 3 imaginary ones fill the 8 floats exactly.
  // The portable layout stores the imaginary values backwards, the packed one next to their real
  // parts.
  const float re[] = {10, 1, 2, 3, 40};  // R0 ... R4
  const float im[] = {-1, -2, -3};       // I1 ... I3
  std::vector<float> out(9, kGuard);
  hooks::PortableSet().qtxfSpecPack(out.data(), re, im, 8);
  EXPECT_EQ(out, (std::vector<float>{10, 1, 2, 3, 40, -3, -2, -1, kGuard}));
  for (const IppLevel& l : kLevels) {
    SCOPED_TRACE(l.name);
    std::fill(out.begin(), out.end(), kGuard);
    hooks::IppSet(l.level).qtxfSpecPack(out.data(), re, im, 8);
    EXPECT_EQ(out, (std::vector<float>{10, 40, 1, -1, 2, -2, 3, -3, kGuard}));
    std::fill(out.begin(), out.end(), kGuard);
    hooks::IppSet(l.level).qtxfSpecPack(out.data(), re, im, 1);
    EXPECT_EQ(out[0], 10.0f);
    EXPECT_EQ(out[1], kGuard) << "a one-float spectrum has no Nyquist slot";
  }
}

TEST(qtxfVectorTable, SpecAddAddsTwoHFloatsThroughTheInstalledAdd) {
  for (const IppLevel& l : kLevels) {
    SCOPED_TRACE(l.name);
    // Unlike most entries tested here, this one calls the add of the global table, so a set must
    // be installed; taking the set from hooks::IppSet would not be enough.
    InstallLevel(l);
    std::vector<float> a = {1, 2, 3, 4, kGuard};
    // The fifth value is there to be noticed: one addition too many would change the guard by 50.
    const std::vector<float> b = {10, 20, 30, 40, 50};
    qtxfVectorTable.qtxfSpecAdd(a.data(), b.data(), 2);
    EXPECT_EQ(a, (std::vector<float>{11, 22, 33, 44, kGuard}));
  }
}

// ---- Worked values and failure handling -----------------------------------------------------

TEST(qtxfVectorTable, LogFloorAndThresholdGTWorkedValues) {
  for (const qtxfVectorTableType* t : {&hooks::PortableSet(), &hooks::IppSet(CpuLevelNone),
                                       &hooks::IppSet(CpuLevelSSE3)}) {
    float v[] = {0.0f, 1.0f};
    // The value 0 lies below the threshold and is replaced before the logarithm, giving about
    // -23.03 instead of minus infinity; 1 is kept and gives 0.
    t->qtxfLogFloor(v, 1e-10f, 1e-10f, 2);
    EXPECT_EQ(v[0], static_cast<float>(std::log(static_cast<double>(1e-10f))));
    EXPECT_EQ(v[1], 0.0f);
    float g[] = {2.0f, 1.0f};
    // The comparison is strict: 2 exceeds the limit 1 and becomes 0.5, while a value equal to the
    // limit stays.
    t->qtxfThresholdGT(g, 1.0f, 0.5f, 2);
    EXPECT_EQ(g[0], 0.5f);
    EXPECT_EQ(g[1], 1.0f);
  }
}

TEST(qtxfVectorTable, AllocAnswersNullForBadCountsAndFreeAcceptsNull) {
  // The portable set must stay first, because the 32-byte alignment check below is applied to
  // indices above 0 only.
  std::vector<const qtxfVectorTableType*> sets = {&hooks::PortableSet()};
  for (const IppLevel& l : kLevels) sets.push_back(&hooks::IppSet(l.level));
  for (std::size_t s = 0; s < sets.size(); ++s) {
    SCOPED_TRACE(s);
    const qtxfVectorTableType& t = *sets[s];
    EXPECT_EQ(t.qtxfAlloc(0), nullptr);
    EXPECT_EQ(t.qtxfAlloc(-3), nullptr);
#if UINTPTR_MAX == 0xFFFFFFFFu
    // n x 4 bytes beyond a 32-bit address space.
    EXPECT_EQ(t.qtxfAlloc(std::numeric_limits<std::int32_t>::max()), nullptr);
#endif
    float* p = t.qtxfAlloc(5);
    ASSERT_NE(p, nullptr);
    if (s > 0) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 32, 0u);
    }
    // Takes the address of the pointer so that it can clear it, which makes a second call on the
    // same variable harmless. A null address is accepted as well.
    t.qtxfFree(&p);
    EXPECT_EQ(p, nullptr);
    t.qtxfFree(&p);
    EXPECT_EQ(p, nullptr);
    t.qtxfFree(nullptr);
    float v = 3.0f;
    t.qtxfZero(&v, 0);
    t.qtxfZero(&v, -4);
    EXPECT_EQ(v, 3.0f);
  }
}

TEST(qtxfVectorTable, FFTDestroyClearsThePointerAndRefusesNull) {
  for (const IppLevel& l : kLevels) {
    SCOPED_TRACE(l.name);
    // The factory builds its object through the global table, allocations included, so the
    // matching set has to be installed before it is called.
    InstallLevel(l);
    CqtxfFFT_If* fft = nullptr;
    ASSERT_EQ(qtxfVectorTable.qtxfFFTCreate(&fft, 64, 1, qtxfWindowBlackman), ErrNone);
    EXPECT_EQ(qtxfVectorTable.qtxfFFTDestroy(&fft), ErrNone);
    EXPECT_EQ(fft, nullptr);
    // Destroying twice is reported as an error, in contrast to qtxfFree, which accepts a pointer
    // already cleared.
    EXPECT_EQ(qtxfVectorTable.qtxfFFTDestroy(&fft), ErrInvalidArgument);
    EXPECT_EQ(qtxfVectorTable.qtxfFFTDestroy(nullptr), ErrInvalidArgument);
  }
}

TEST(qtxfVectorTable, NopIgnoresEverything) {
  hooks::PortableSet().qtxfNop();
  hooks::IppSet(CpuLevelSSE).qtxfNop();
  // Both sets hold the very same function, not two equivalent ones.
  EXPECT_EQ(hooks::PortableSet().qtxfNop, hooks::IppSet(CpuLevelSSE3).qtxfNop);
}

}  // namespace
