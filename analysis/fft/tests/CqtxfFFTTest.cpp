// Tests of the FFT objects of the table of vector primitives, the window
// generator and the size helpers. Every class runs with its own set
// installed, as the table runs it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "Signals.h"
#include "Tolerance.h"
#include "analysis/fft/CqtxfFFTGen.h"
#include "analysis/fft/CqtxfFFTIntel.h"
#include "analysis/fft/qtxfVectorTable.h"
#include "analysis/fft/qtxfVectorTableTestHooks.h"

namespace {

namespace hooks = qtxfVectorTableTest;

using Factory = ResultCode (*)(CqtxfFFT_If**, std::int32_t, std::int32_t, std::int32_t);

// A set of the table and the class its factory makes.
struct SetCase {
  const char* name;
  bool portable;
  std::uint32_t ecx, edx;
  Factory factory;
};
const SetCase kSets[] = {
    {"portable", true, 0, 0, CqtxfFFTGen::CreateInstance},
    {"no-SSE", false, 0, 0, CqtxfFFTIntel::CreateInstance},
    {"SSE", false, 0, 1u << 25, CqtxfFFTSSE::CreateInstance},
    {"SSE2", false, 0, 3u << 25, CqtxfFFTSSE2::CreateInstance},
    {"SSE3", false, 1, 3u << 25, CqtxfFFTSSE3::CreateInstance},
};

void Install(const SetCase& s) {
  hooks::ResetTable();
  if (s.portable) {
    hooks::InstallPortableSet();
    return;
  }
  hooks::InjectCpuid(s.ecx, s.edx);
  qtxfInitVectorTable();
  hooks::ClearInjection();
}

// Owns one object made through the installed table.
struct Fft {
  Fft(Factory f, std::int32_t frame, std::int32_t pad, std::int32_t window) {
    result = f(&fft, frame, pad, window);
  }
  ~Fft() {
    if (fft) qtxfVectorTable.qtxfFFTDestroy(&fft);
  }
  CqtxfFFT_If* fft = nullptr;
  ResultCode result;
};

// Two transforms, each within about log2(n) ulps of exact (a float's 24 bits
// are about 144.5 dB), less 12 dB of margin.
double RoundTripBoundDb(std::int32_t n) {
  return 144.5 - 20.0 * std::log10(2.0 * std::log2(static_cast<double>(n))) - 12.0;
}

// ---- Size helpers ------------------------------------------------------------

TEST(qtxfCeilLog2, SmallestPowerAtLeastNAndMinusOneBelowOne) {
  const struct {
    std::int32_t n, log2, pow2;
  } cases[] = {{1, 0, 1},       {2, 1, 2},       {3, 2, 4},          {4, 2, 4},
               {5, 3, 8},       {1024, 10, 1024}, {1025, 11, 2048},   {0, -1, 0},
               {-5, -1, 0},     {1 << 30, 30, 1 << 30},              {(1 << 30) + 1, 31, 0},
               {std::numeric_limits<std::int32_t>::max(), 31, 0},
               {std::numeric_limits<std::int32_t>::min(), -1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(qtxfCeilLog2(c.n), c.log2);
    EXPECT_EQ(qtxfNextPow2(c.n), c.pow2);
  }
}

// ---- Factories -------------------------------------------------------------------

TEST(CqtxfFFT, FactoriesRefuseBadSizesWithANullObject) {
  const struct {
    std::int32_t frame, pad;
  } bad[] = {{2, 1},       {6, 1},       {12, 1},      {-4, 1},      {0, 1},
             {1024, 0},    {1024, 3},    {1024, -2},   {1 << 16, 1 << 15},
             {1 << 30, 2}, {1 << 16, 1 << 16}};
  for (const SetCase& s : kSets) {
    Install(s);
    for (const auto& b : bad) {
      SCOPED_TRACE(testing::Message() << s.name << " " << b.frame << " x " << b.pad);
      CqtxfFFT_If* fft = reinterpret_cast<CqtxfFFT_If*>(&fft);
      EXPECT_EQ(s.factory(&fft, b.frame, b.pad, qtxfWindowBlackman), ErrInvalidArgument);
      EXPECT_EQ(fft, nullptr);
    }
    EXPECT_EQ(s.factory(nullptr, 64, 1, 0), ErrInvalidArgument);
  }
}

TEST(CqtxfFFT, SmallestTransformsOfEachClass) {
  for (const SetCase& s : kSets) {
    SCOPED_TRACE(s.name);
    Install(s);
    Fft four(s.factory, 4, 1, qtxfWindowHann);
    // The portable class's twiddle tables at length 4 would have -1 entries.
    EXPECT_EQ(four.result, s.portable ? ErrNoMemory : ErrNone);
    EXPECT_EQ(four.fft == nullptr, s.portable);
    Fft eight(s.factory, 8, 1, qtxfWindowHann);
    EXPECT_EQ(eight.result, ErrNone);
    ASSERT_NE(eight.fft, nullptr);
    EXPECT_EQ(eight.fft->TransformLength(), 8);
    Fft padded(s.factory, 4, 2, 0);
    EXPECT_EQ(padded.result, ErrNone);
  }
}

// ---- Allocation failures ----------------------------------------------------------

struct FailingTable {
  static inline int callsBeforeFailure = -1;  // -1: never fail
  static inline int failuresLeft = 0;
  static inline float* (*realAlloc)(std::int32_t) = nullptr;
  static inline void (*realFree)(float**) = nullptr;
  static inline void (*realZero)(float*, std::int32_t) = nullptr;
  // A stand-in for blocks too large to take: never written through.
  static inline float hugeBlock[4];

  static float* Alloc(std::int32_t n) {
    if (n > (1 << 24)) return hugeBlock;
    if (callsBeforeFailure == 0 && failuresLeft > 0) {
      --failuresLeft;
      return nullptr;
    }
    if (callsBeforeFailure > 0) --callsBeforeFailure;
    return realAlloc(n);
  }
  static void Free(float** p) {
    if (p && *p == hugeBlock) {
      *p = nullptr;
      return;
    }
    realFree(p);
  }
  static void Zero(float* v, std::int32_t n) {
    if (v != hugeBlock) realZero(v, n);
  }

  explicit FailingTable(int succeedFirst, int failures = 1) {
    realAlloc = qtxfVectorTable.qtxfAlloc;
    realFree = qtxfVectorTable.qtxfFree;
    realZero = qtxfVectorTable.qtxfZero;
    callsBeforeFailure = succeedFirst;
    failuresLeft = failures;
    qtxfVectorTable.qtxfAlloc = Alloc;
    qtxfVectorTable.qtxfFree = Free;
    qtxfVectorTable.qtxfZero = Zero;
  }
  ~FailingTable() {
    qtxfVectorTable.qtxfAlloc = realAlloc;
    qtxfVectorTable.qtxfFree = realFree;
    qtxfVectorTable.qtxfZero = realZero;
  }
};

// Allocations of a construction in order: window, then the work buffer
// (IPP classes) or the sine and cosine tables (portable class). A failure of
// any of them, also the first one followed by successes, answers
// ErrNoMemory with a null object, and nothing leaks.
TEST(CqtxfFFT, AnyFailedAllocationAnswersNoMemoryAndReleasesThePartlyBuiltObject) {
  for (const SetCase& s : kSets) {
    Install(s);
    const int allocations = s.portable ? 3 : 2;
    for (int failAt = 0; failAt < allocations; ++failAt) {
      SCOPED_TRACE(testing::Message() << s.name << " failing allocation " << failAt);
      FailingTable failing(failAt);
      CqtxfFFT_If* fft = nullptr;
      EXPECT_EQ(s.factory(&fft, 256, 1, qtxfWindowBlackman), ErrNoMemory);
      EXPECT_EQ(fft, nullptr);
    }
  }
}

// The transform set-up of 2^30 points cannot be had (its scratch size does
// not fit the size the platform reports); window and work buffer are fine.
TEST(CqtxfFFT, FailedTransformSetUpAnswersNoMemory) {
  for (const SetCase& s : kSets) {
    if (s.portable) continue;
    SCOPED_TRACE(s.name);
    Install(s);
    FailingTable failing(-1, 0);
    CqtxfFFT_If* fft = nullptr;
    EXPECT_EQ(s.factory(&fft, 4, 1 << 28, qtxfWindowNone), ErrNoMemory);
    EXPECT_EQ(fft, nullptr);
  }
}

// ---- Windows ---------------------------------------------------------------------

TEST(CqtxfFFT_If, WindowsAtFrameLength2048) {
  Install(kSets[3]);
  constexpr std::int32_t L = 2048;
  auto window = [&](std::int32_t type) {
    Fft f(CqtxfFFTSSE2::CreateInstance, L, 1, type);
    EXPECT_EQ(f.result, ErrNone);
    return std::vector<float>(f.fft->Window(), f.fft->Window() + L);
  };
  const auto blackman = window(qtxfWindowBlackman);
  // 0.42 - 0.5 + 0.08 with the float constants: -1.4901161e-08 exactly
  // (the double constants would give -1.3877788e-17), zero within the
  // rounding of the constants (1 ulp of 0.42 is 3e-8).
  EXPECT_EQ(blackman[0], -1.4901161193847656e-08f);
  EXPECT_NEAR(blackman[0], 0.0f, 3e-8f);
  EXPECT_NEAR(blackman[L - 1], 0.0f, 3e-8f);
  for (std::int32_t j = 0; j < L; ++j) {
    // cos(2 pi j / (L-1)) and its mirror differ only in the rounding of
    // the angle: about 1 ulp of 1.
    ASSERT_NEAR(blackman[static_cast<std::size_t>(j)],
                blackman[static_cast<std::size_t>(L - 1 - j)], 2.4e-7f)
        << j;
  }
  const auto hamming = window(qtxfWindowHamming);
  qtxTest::ExpectUlpNear(hamming[0], 0.08f, 2);
  qtxTest::ExpectUlpNear(hamming[L - 1], 0.08f, 2);
  for (std::int32_t type : {std::int32_t{qtxfWindowSine}, std::int32_t{qtxfWindowHann}}) {
    SCOPED_TRACE(type);
    const auto w = window(type);
    for (float v : w) ASSERT_GT(v, 0.0f) << "(j+1)/(L+1) never reaches the ends";
    // Nearly symmetric: the float pi exceeds pi by 8.7e-8, which shifts the
    // last sample's angle by about that much.
    EXPECT_NEAR(w[0], w[L - 1], 1e-7f);
  }
  const auto sine = window(qtxfWindowSine);
  qtxTest::ExpectRelNear(sine[0], std::sin(3.14159265358979 / 2049.0), 1e-6);
  const auto triangle = window(qtxfWindowTriangle);
  const auto squared = window(qtxfWindowTriangleSquared);
  EXPECT_EQ(triangle[0], 0.0f);
  EXPECT_EQ(triangle[L - 1], 0.0f);
  const double middle = static_cast<double>(L - 2) / static_cast<double>(L - 1);
  EXPECT_EQ(triangle[L / 2 - 1], static_cast<float>(middle));
  EXPECT_EQ(triangle[L / 2], static_cast<float>(middle));
  EXPECT_EQ(squared[L / 2], static_cast<float>(middle * middle));
  EXPECT_EQ(squared[0], 0.0f);
  for (std::int32_t type : {std::int32_t{qtxfWindowNone}, 7, -1}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(window(type), std::vector<float>(L, 1.0f));
  }
}

// ---- Transforms ----------------------------------------------------------------

TEST(CqtxfFFT, InverseOfForwardGivesTheWindowedFrameTimesTheTransformLength) {
  for (const SetCase& s : kSets) {
    Install(s);
    for (std::int32_t frame : {8, 64, 2048}) {
      for (std::int32_t pad : {1, 2}) {
        for (std::int32_t type : {std::int32_t{qtxfWindowNone}, std::int32_t{qtxfWindowBlackman}}) {
          SCOPED_TRACE(testing::Message() << s.name << " frame " << frame << " pad " << pad
                                          << " window " << type);
          Fft f(s.factory, frame, pad, type);
          ASSERT_EQ(f.result, ErrNone);
          const std::int32_t n = frame * pad;
          const auto x = qtxTest::WhiteNoise(static_cast<std::size_t>(frame), 7u);
          std::vector<float> spectrum(static_cast<std::size_t>(n));
          f.fft->Forward(spectrum.data(), x.data());
          std::vector<float> back(static_cast<std::size_t>(frame) + 1, 99.0f);
          f.fft->Inverse(back.data(), spectrum.data());
          EXPECT_EQ(back.back(), 99.0f) << "only frame-length samples are written";
          back.pop_back();
          std::vector<double> expected(x.size());
          for (std::size_t j = 0; j < x.size(); ++j) {
            const double w = type == qtxfWindowNone ? 1.0 : static_cast<double>(f.fft->Window()[j]);
            expected[j] = static_cast<double>(n) * w * static_cast<double>(x[j]);
          }
          if (type == qtxfWindowBlackman) {
            // The window's ends are about 1e-8: their relative error alone
            // would dominate; compare the well-conditioned middle too.
            qtxTest::ExpectSnrDbAtLeast(back, expected, RoundTripBoundDb(n) - 6.0);
          } else {
            qtxTest::ExpectSnrDbAtLeast(back, expected, RoundTripBoundDb(n));
          }
        }
      }
    }
  }
}

TEST(CqtxfFFT, ForwardInPlaceGivesTheSameSpectrumAsSeparateArrays) {
  for (const SetCase& s : kSets) {
    SCOPED_TRACE(s.name);
    Install(s);
    Fft f(s.factory, 512, 2, qtxfWindowHann);
    const auto x = qtxTest::WhiteNoise(1024, 9u);
    std::vector<float> separate(1024);
    f.fft->Forward(separate.data(), x.data());
    std::vector<float> inPlace = x;
    f.fft->Forward(inPlace.data(), inPlace.data());
    EXPECT_EQ(inPlace, separate);
  }
}

TEST(CqtxfFFTGen, ForwardWithOverlappingArraysMovesTheFrame) {
  Install(kSets[0]);
  Fft f(CqtxfFFTGen::CreateInstance, 64, 1, qtxfWindowNone);
  const auto x = qtxTest::WhiteNoise(65, 10u);
  std::vector<float> separate(64);
  f.fft->Forward(separate.data(), x.data() + 1);
  std::vector<float> overlapping = x;
  f.fft->Forward(overlapping.data(), overlapping.data() + 1);
  EXPECT_EQ(std::vector<float>(overlapping.begin(), overlapping.begin() + 64), separate);
}

TEST(CqtxfFFT, InverseLeavesTheSpectrumAloneInIppClassesAndTransformsItInThePortableOne) {
  for (const SetCase& s : kSets) {
    SCOPED_TRACE(s.name);
    Install(s);
    Fft f(s.factory, 64, 2, qtxfWindowNone);
    const auto x = qtxTest::WhiteNoise(64, 12u);
    std::vector<float> spectrum(128);
    f.fft->Forward(spectrum.data(), x.data());
    const auto kept = spectrum;
    std::vector<float> out(64);
    f.fft->Inverse(out.data(), spectrum.data());
    if (s.portable) {
      // The whole inverse: 128 x the padded frame, zeros after the frame.
      EXPECT_EQ(std::vector<float>(spectrum.begin(), spectrum.begin() + 64), out);
      for (std::size_t j = 64; j < 128; ++j) ASSERT_NEAR(spectrum[j], 0.0f, 1e-4f) << j;
    } else {
      EXPECT_EQ(spectrum, kept);
    }
  }
}

// Zero padding: the frame is windowed and followed by zeros, whatever the
// caller's array holds beyond the frame.
TEST(CqtxfFFT, PaddedForwardTransformsTheWindowedFrameFollowedByZeros) {
  for (const SetCase& s : kSets) {
    SCOPED_TRACE(s.name);
    Install(s);
    Fft padded(s.factory, 1024, 2, qtxfWindowBlackman);
    Fft plain(s.factory, 2048, 1, qtxfWindowNone);
    auto x = qtxTest::WhiteNoise(2048, 13u);  // samples past the frame are not zero
    std::vector<float> spectrum(2048);
    padded.fft->Forward(spectrum.data(), x.data());
    std::vector<float> framed(2048, 0.0f);
    for (std::size_t j = 0; j < 1024; ++j) framed[j] = x[j] * padded.fft->Window()[j];
    std::vector<float> expected(2048);
    plain.fft->Forward(expected.data(), framed.data());
    EXPECT_EQ(spectrum, expected);
  }
}

TEST(CqtxfFFT, NoWindowAndTheRectangleGiveTheSameSpectrum) {
  for (const SetCase& s : kSets) {
    SCOPED_TRACE(s.name);
    Install(s);
    Fft none(s.factory, 256, 1, qtxfWindowNone);
    Fft rectangle(s.factory, 256, 1, 7);
    const auto x = qtxTest::WhiteNoise(256, 14u);
    std::vector<float> a(256), b(256);
    none.fft->Forward(a.data(), x.data());
    rectangle.fft->Forward(b.data(), x.data());
    EXPECT_EQ(a, b);
  }
}

// Splitting a set's spectrum into re and im and packing it again with the
// same set's qtxfSpecPack rebuilds it exactly.
TEST(CqtxfFFT, SpecPackRebuildsEachSetsSpectrum) {
  for (const SetCase& s : kSets) {
    SCOPED_TRACE(s.name);
    Install(s);
    constexpr std::int32_t n = 512, h = n / 2;
    Fft f(s.factory, n, 1, qtxfWindowSine);
    const auto x = qtxTest::WhiteNoise(n, 15u);
    std::vector<float> spectrum(n);
    f.fft->Forward(spectrum.data(), x.data());
    std::vector<float> re(h + 1), im(h - 1);
    for (std::int32_t k = 0; k <= h; ++k)
      re[static_cast<std::size_t>(k)] =
          s.portable ? spectrum[static_cast<std::size_t>(k)]
                     : spectrum[static_cast<std::size_t>(k == 0 ? 0 : k == h ? 1 : 2 * k)];
    for (std::int32_t k = 1; k < h; ++k)
      im[static_cast<std::size_t>(k - 1)] = s.portable ? spectrum[static_cast<std::size_t>(n - k)]
                                                       : spectrum[static_cast<std::size_t>(2 * k + 1)];
    std::vector<float> packed(n);
    qtxfVectorTable.qtxfSpecPack(packed.data(), re.data(), im.data(), n);
    EXPECT_EQ(packed, spectrum);
  }
}

// The IPP classes' packed spectrum holds the portable class's half-complex
// values (mapping in the test only).
TEST(CqtxfFFT, IppSpectraHoldThePortableValuesInThePackedOrder) {
  constexpr std::int32_t n = 1024;
  const auto x = qtxTest::WhiteNoise(n, 16u);
  Install(kSets[0]);
  std::vector<float> hc(n);
  {
    Fft gen(CqtxfFFTGen::CreateInstance, n, 1, qtxfWindowHamming);
    gen.fft->Forward(hc.data(), x.data());
  }
  std::vector<double> mapped(n);
  mapped[0] = static_cast<double>(hc[0]);
  mapped[1] = static_cast<double>(hc[n / 2]);
  for (std::int32_t k = 1; k < n / 2; ++k) {
    mapped[static_cast<std::size_t>(2 * k)] = static_cast<double>(hc[static_cast<std::size_t>(k)]);
    mapped[static_cast<std::size_t>(2 * k + 1)] = static_cast<double>(hc[static_cast<std::size_t>(n - k)]);
  }
  for (const SetCase& s : kSets) {
    if (s.portable) continue;
    SCOPED_TRACE(s.name);
    Install(s);
    Fft f(s.factory, n, 1, qtxfWindowHamming);
    std::vector<float> perm(n);
    f.fft->Forward(perm.data(), x.data());
    // Each within about log2(n) ulps of exact: together 6 dB below the
    // one-transform bound.
    qtxTest::ExpectSnrDbAtLeast(perm, mapped, 144.5 - 20.0 * std::log10(10.0) - 12.0 - 6.0);
  }
}

}  // namespace
