// The table of vector primitives, its one-time fill, the processor level
// query, the portable set and the test hooks.
#include "analysis/fft/qtxfVectorTable.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#include "analysis/fft/CqtxfFFTGen.h"
#include "analysis/fft/qtxfVectorSets.h"
#include "analysis/fft/qtxfVectorTableTestHooks.h"

// Callers reach vector arithmetic, buffers and FFT objects through one global table of function
// pointers, and this code holds it, fills it once and supplies the plain C++ set. The first
// qtxfInitVectorTable turns the cpuid words into a level, copies that level's IPP set into the
// table and then raises a flag that makes later calls return at once. The portable routines do
// their arithmetic in double and round back to float when they store. They take over only when a
// test hook installs them, and the hooks share the same table, flag and injected words, so no
// other thread may be using the table while they run.
qtxfVectorTableType qtxfVectorTable = {};

namespace {

// The once-only flag: 0 at load, 1 once the table is published.
std::atomic<std::int32_t> g_tableFilled{0};

// Test injection of the cpuid words (tests and benchmarks only).
bool g_injected = false;
// Read only while g_injected is true; ClearInjection leaves the old words here.
std::uint32_t g_injectedEcx = 0;
std::uint32_t g_injectedEdx = 0;

constexpr std::uint32_t kEcxSse3 = 1u << 0;
constexpr std::uint32_t kEdxSse = 1u << 25;
constexpr std::uint32_t kEdxSse2 = 1u << 26;

// ---- The portable set ---------------------------------------------------------

void PExp(float* v, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(v[i]);
    v[i] = static_cast<float>(std::exp(x));
  }
}

void PSub(float* a, const float* b, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i)
    a[i] = static_cast<float>(static_cast<double>(a[i]) - static_cast<double>(b[i]));
}

// The product of two floats fits a double exactly (48 significant bits of 53), so rounding happens
// only in the sum and in the store.
void PMulAdd(float* d, const float* x, const float* y, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i)
    d[i] = static_cast<float>(static_cast<double>(d[i]) +
                              static_cast<double>(x[i]) * static_cast<double>(y[i]));
}

void PAdd(float* a, const float* b, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i)
    a[i] = static_cast<float>(static_cast<double>(a[i]) + static_cast<double>(b[i]));
}

// Half-complex bin k (1 <= k < h) is (a[k], a[2h - k]).
void PSpecMulAdd(float* acc, const float* x, const float* y, std::int32_t h) {
  if (h <= 0) return;
  acc[0] = static_cast<float>(static_cast<double>(acc[0]) +
                              static_cast<double>(x[0]) * static_cast<double>(y[0]));
  acc[h] = static_cast<float>(static_cast<double>(acc[h]) +
                              static_cast<double>(x[h]) * static_cast<double>(y[h]));
  for (std::int32_t k = 1; k < h; ++k) {
    const double xr = static_cast<double>(x[k]), xi = static_cast<double>(x[2 * h - k]);
    const double yr = static_cast<double>(y[k]), yi = static_cast<double>(y[2 * h - k]);
    acc[k] = static_cast<float>(static_cast<double>(acc[k]) + (xr * yr - xi * yi));
  }
  // The imaginary parts are formed from x and y read afresh. If acc were x, the first loop would
  // already have overwritten the real parts needed here.
  for (std::int32_t k = 1; k < h; ++k) {
    const double xr = static_cast<double>(x[k]), xi = static_cast<double>(x[2 * h - k]);
    const double yr = static_cast<double>(y[k]), yi = static_cast<double>(y[2 * h - k]);
    acc[2 * h - k] = static_cast<float>(static_cast<double>(acc[2 * h - k]) + (xi * yr + xr * yi));
  }
}

void PSpecMul(float* a, const float* b, std::int32_t h) {
  if (h <= 0) return;
  a[0] = static_cast<float>(static_cast<double>(a[0]) * static_cast<double>(b[0]));
  a[h] = static_cast<float>(static_cast<double>(a[h]) * static_cast<double>(b[h]));
  for (std::int32_t k = 1; k < h; ++k) {
    // All four parts are read before either is stored, because a[k] is needed again for the
    // imaginary part; this also lets b be the same array as a.
    const double ar = static_cast<double>(a[k]), ai = static_cast<double>(a[2 * h - k]);
    const double br = static_cast<double>(b[k]), bi = static_cast<double>(b[2 * h - k]);
    a[k] = static_cast<float>(ar * br - ai * bi);
    a[2 * h - k] = static_cast<float>(ar * bi + ai * br);
  }
}

// Counterpart of PAlloc. Clearing the caller's pointer makes a second call do nothing instead of
// freeing the block twice.
void PFree(float** p) {
  if (!p || !*p) return;
  std::free(*p);
  *p = nullptr;
}

void PSpecPack(float* out, const float* re, const float* im, std::int32_t bigN) {
  if (bigN <= 0) return;
  const std::int32_t h = bigN / 2;
  for (std::int32_t k = 0; k <= h; ++k) out[k] = re[k];
  // im starts at I1, so the imaginary parts go in backwards: with bigN = 8, h is 4 and out[5],
  // out[6], out[7] receive im[2], im[1], im[0], which are I3, I2, I1.
  for (std::int32_t k = 1; k < h; ++k) out[h + k] = im[h - 1 - k];
}

void PLogFloor(float* v, float level, float value, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) {
    // The floor is applied before the logarithm, so a positive level and value keep zeros from
    // giving minus infinity. A NaN fails the comparison and stays NaN.
    const double x = static_cast<double>(v[i] < level ? value : v[i]);
    v[i] = static_cast<float>(std::log(x));
  }
}

void PMagnitude(float* out, float* spec, std::int32_t h) {
  if (h <= 0) return;
  out[0] = std::fabs(spec[0]);
  // Increasing k reads spec[k] and spec[2h - k] before out[k] is written,
  // which keeps out = spec correct.
  for (std::int32_t k = 1; k < h; ++k) {
    const double re = static_cast<double>(spec[k]);
    const double im = static_cast<double>(spec[2 * h - k]);
    // Squares of floats cannot overflow a double, so large bins need no scaling before the root.
    out[k] = static_cast<float>(std::sqrt(re * re + im * im));
  }
}

void PMean(const float* v, float* mean, std::int32_t n) {
  if (n < 1) return;
  double sum = 0.0;
  for (std::int32_t i = 0; i < n; ++i) sum += static_cast<double>(v[i]);
  *mean = static_cast<float>(sum / static_cast<double>(n));
}

void PDot(const float* a, const float* b, float* dot, std::int32_t n) {
  if (n < 1) return;
  double sum = 0.0;
  for (std::int32_t i = 0; i < n; ++i) sum += static_cast<double>(a[i]) * static_cast<double>(b[i]);
  *dot = static_cast<float>(sum);
}

void PThresholdLT(float* v, float level, float value, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i)
    if (v[i] < level) v[i] = value;
}

void PAddC(float* v, float c, std::int32_t n) {
  const double cd = static_cast<double>(c);
  for (std::int32_t i = 0; i < n; ++i) v[i] = static_cast<float>(static_cast<double>(v[i]) + cd);
}

void PZero(float* v, std::int32_t n) {
  // Must come before the cast below: a negative n would turn into a huge unsigned byte count.
  if (n <= 0) return;
  std::memset(v, 0, static_cast<std::size_t>(n) * sizeof(float));
}

// Bin k (1 <= k < h) from (spec[k], spec[2h - k]); bin 0 reports 0.
void PPhase(float* out, float* spec, std::int32_t h) {
  if (h <= 0) return;
  out[0] = 0.0f;
  for (std::int32_t k = 1; k < h; ++k) {
    const double re = static_cast<double>(spec[k]);
    const double im = static_cast<double>(spec[2 * h - k]);
    out[k] = static_cast<float>(std::atan2(im, re));
  }
}

void PMax(float* a, const float* b, std::int32_t n) {
  // A NaN in b loses the comparison and leaves a[i] as it was; a NaN already in a[i] stays.
  for (std::int32_t i = 0; i < n; ++i) a[i] = b[i] > a[i] ? b[i] : a[i];
}

void PDiv(float* a, const float* b, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i)
    a[i] = static_cast<float>(static_cast<double>(a[i]) / static_cast<double>(b[i]));
}

void PMul(float* a, const float* b, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i)
    a[i] = static_cast<float>(static_cast<double>(a[i]) * static_cast<double>(b[i]));
}

void PMulC(float* v, float c, std::int32_t n) {
  const double cd = static_cast<double>(c);
  for (std::int32_t i = 0; i < n; ++i) v[i] = static_cast<float>(static_cast<double>(v[i]) * cd);
}

// The last of equal maxima wins (>=); a NaN never does.
void PMaxIndex(const float* v, float* max, std::int32_t* index, std::int32_t n) {
  if (n < 1) return;
  // If no element reaches this start value, or all are NaN, the result is -1e37 with index 0. For
  // {3, 5, 5} the index is 2.
  float best = -1e37f;
  std::int32_t at = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    if (v[i] >= best) {
      best = v[i];
      at = i;
    }
  }
  *max = best;
  *index = at;
}

// Two passes, mean first and then squared deviations: for {1, 2, 3, 4} the mean is 2.5, the
// squares sum to 5, and sqrt(5 / 3) is about 1.291.
void PStdDev(const float* v, float* sd, std::int32_t n) {
  if (n < 2) return;
  double sum = 0.0;
  for (std::int32_t i = 0; i < n; ++i) sum += static_cast<double>(v[i]);
  const double mean = sum / static_cast<double>(n);
  double squares = 0.0;
  for (std::int32_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(v[i]) - mean;
    squares += d * d;
  }
  *sd = static_cast<float>(std::sqrt(squares / static_cast<double>(n - 1)));
}

void PAbs(float* v, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) v[i] = std::fabs(v[i]);
}

void PThresholdGT(float* v, float level, float value, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i)
    if (v[i] > level) v[i] = value;
}

float* PAlloc(std::int32_t n) {
  if (n <= 0) return nullptr;
  const auto count = static_cast<std::size_t>(n);
  // Matters where size_t has 32 bits: 2^30 floats would need 2^32 bytes, and the product would
  // wrap to 0.
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(float)) return nullptr;
  return static_cast<float*>(std::malloc(count * sizeof(float)));
}

// Filled by position, so the order must follow the fields of qtxfVectorTableType. PSub, PAdd,
// PMul, PDiv and PMax have one signature, and swapping two of them would still compile.
constexpr qtxfVectorTableType kPortableSet = {
    qtxfNopRoutine,  PExp,          PSub,
    PMulAdd,         PAdd,          qtxfWrapPhasePortable,
    PSpecMulAdd,     PSpecMul,      PFree,
    PSpecPack,       PLogFloor,     PMagnitude,
    PMean,           PDot,          PThresholdLT,
    PAddC,           PZero,         qtxfFFTDestroyRoutine,
    PPhase,          CqtxfFFTGen::CreateInstance, PMax,
    PDiv,            PMul,          PMulC,
    PMaxIndex,       PStdDev,       PAbs,
    qtxfSpecAddRoutine, PThresholdGT, PAlloc,
};

CpuLevel LevelFromWords(std::uint32_t ecx, std::uint32_t edx) {
  // Tested from the highest level down, since a processor sets the bits of the lower levels too:
  // edx 0x06000000 with ecx 0 has both SSE bits and gives SSE2.
  if (ecx & kEcxSse3) return CpuLevelSSE3;
  if (edx & kEdxSse2) return CpuLevelSSE2;
  if (edx & kEdxSse) return CpuLevelSSE;
  return CpuLevelNone;
}

}  // namespace

// ---- Entries shared by all sets ---------------------------------------------------

void qtxfNopRoutine() {}

ResultCode qtxfFFTDestroyRoutine(CqtxfFFT_If** fft) {
  if (!fft || !*fft) return ErrInvalidArgument;
  delete *fft;
  *fft = nullptr;
  return ErrNone;
}

void qtxfSpecAddRoutine(float* a, const float* b, std::int32_t h) {
  if (h <= 0) return;
  // Goes through the installed table, so it must be filled first, and even the entry of a set that
  // is not installed uses the installed set's add. One plain add serves both layouts, because
  // complex addition works float by float on all 2h values.
  qtxfVectorTable.qtxfAdd(a, b, 2 * h);
}

// x = in + pi; out = x + 2 pi floor(-x / (2 pi)) + pi, with the float values
// of pi, 2 pi and -1/(2 pi): in wrapped into (-pi, pi], -pi giving +pi.
void qtxfWrapPhasePortable(float* out, const float* in, std::int32_t n) {
  const double pi = static_cast<double>(3.1415927f);
  const double twoPi = static_cast<double>(6.2831855f);
  const double minusInvTwoPi = static_cast<double>(-0.15915494f);
  for (std::int32_t i = 1; i < n; ++i) {
    const double x = static_cast<double>(in[i]) + pi;
    // For in = 4, x is about 7.1416 and the scaled value -1.137, whose floor is -2; 7.1416 -
    // 12.5664 + 3.1416 gives -2.2832, which is 4 - 2 pi.
    out[i] = static_cast<float>(x + twoPi * std::floor(x * minusInvTwoPi) + pi);
  }
}

const qtxfVectorTableType& qtxfPortableSet() { return kPortableSet; }

// ---- Level query and the one-time fill ------------------------------------------

CpuLevel qtxfGetCpuLevel() {
  // Comes before the platform check, so injected words also work on processors without cpuid.
  if (g_injected) return LevelFromWords(g_injectedEcx, g_injectedEdx);
#if defined(__i386__) || defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid(1, eax, ebx, ecx, edx);
  return LevelFromWords(ecx, edx);
#else
  return CpuLevelNone;
#endif
}

void qtxfInitVectorTable() {
  // Pairs with the release store below: a thread that reads 1 here also sees the pointers written
  // before that store. The table itself is not atomic and relies on this.
  if (g_tableFilled.load(std::memory_order_acquire) != 0) return;
  qtxfVectorTableType table = kPortableSet;
  table = qtxfIppSet(qtxfGetCpuLevel());
  qtxfVectorTable = table;
  g_tableFilled.store(1, std::memory_order_release);
}

// ---- Test hooks -----------------------------------------------------------------

namespace qtxfVectorTableTest {

// Changes only what the next level query returns; a table that is already filled keeps its entries
// until ResetTable and another qtxfInitVectorTable.
void InjectCpuid(std::uint32_t ecx, std::uint32_t edx) {
  g_injected = true;
  g_injectedEcx = ecx;
  g_injectedEdx = edx;
}

void ClearInjection() { g_injected = false; }

void ResetTable() {
  qtxfVectorTable = {};
  g_tableFilled.store(0, std::memory_order_release);
}

void InstallPortableSet() {
  qtxfVectorTable = kPortableSet;
  // With the flag up, a later qtxfInitVectorTable returns early and does not replace the portable
  // set.
  g_tableFilled.store(1, std::memory_order_release);
}

const qtxfVectorTableType& PortableSet() { return kPortableSet; }

const qtxfVectorTableType& IppSet(CpuLevel level) { return qtxfIppSet(level); }

}  // namespace qtxfVectorTableTest
