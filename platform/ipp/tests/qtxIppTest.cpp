// Tests of the qtxIpp copies: the real FFT against a double-precision DFT and
// the portable kernel, its statuses, the allocator and the operations whose
// edge behaviour callers rely on. Every test runs every processor-level copy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "Signals.h"
#include "Tolerance.h"
#include "common/qtxfRealFFT.h"
#include "platform/ipp/qtxIpp.h"
#include "platform/ipp/qtxIppSpec.h"

namespace {

using namespace qtxIpp;

// Each table entry gathers the entry points of one namespace as function pointers, so a single
// test body drives every copy through the same calls. The FFT tests let a Spec own what init
// returns, run forward and inverse on it, and judge the result either bit for bit or by
// signal-to-noise ratio against ReferencePerm, the portable kernel or the scaled input. Guard
// elements and preset outputs show what a call leaves untouched. The tests of the plain operations
// call a namespace directly on small arrays with results worked out by hand.
struct Copy {
  const char* name;
  decltype(&generic::ippsFFTInitAlloc_R_32f) init;
  decltype(&generic::ippsFFTFree_R_32f) release;
  decltype(&generic::ippsFFTGetBufSize_R_32f) bufSize;
  decltype(&generic::ippsFFTFwd_RToPerm_32f) forward;
  decltype(&generic::ippsFFTInv_PermToR_32f) inverse;
  decltype(&generic::ippsMalloc_32f) malloc32f;
  decltype(&generic::ippsFree) release32f;
  decltype(&generic::ippsMagnitude_32fc) magnitude;
};

// The initializers are positional, so their order must follow the fields of Copy. The stringized
// namespace becomes the name shown in failure traces.
#define QTX_IPP_COPY(ns)                                                                   \
  Copy {                                                                                   \
    #ns, &ns::ippsFFTInitAlloc_R_32f, &ns::ippsFFTFree_R_32f, &ns::ippsFFTGetBufSize_R_32f, \
        &ns::ippsFFTFwd_RToPerm_32f, &ns::ippsFFTInv_PermToR_32f, &ns::ippsMalloc_32f,       \
        &ns::ippsFree, &ns::ippsMagnitude_32fc                                               \
  }

// The order matters: other tests pick entries by index, with 0 for generic, 1 for sse and 3 for
// sse3.
const Copy kCopies[] = {QTX_IPP_COPY(generic), QTX_IPP_COPY(sse), QTX_IPP_COPY(sse2),
                        QTX_IPP_COPY(sse3)};

// Packed spectrum of x by a double-precision DFT (the unit-circle values
// come from one table of n entries, indexed by k t mod n).
std::vector<double> ReferencePerm(const std::vector<float>& x) {
  const std::size_t n = x.size();
  std::vector<double> c(n), sn(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    c[i] = std::cos(angle);
    sn[i] = std::sin(angle);
  }
  std::vector<double> re(n / 2 + 1), im(n / 2 + 1);
  // Bins above n/2 are conjugates of those below for real input, so they are not computed.
  for (std::size_t k = 0; k <= n / 2; ++k) {
    double sr = 0.0, si = 0.0;
    std::size_t index = 0;
    for (std::size_t t = 0; t < n; ++t) {
      sr += static_cast<double>(x[t]) * c[index];
      si -= static_cast<double>(x[t]) * sn[index];
      // Steps k t mod n without a product. As k is at most n/2, one subtraction is enough to get
      // back into range: for n = 8 and k = 3 the index runs 0, 3, 6, 1, 4, 7, 2, 5.
      index += k;
      if (index >= n) index -= n;
    }
    re[k] = sr;
    im[k] = si;
  }
  std::vector<double> perm(n);
  perm[0] = re[0];
  // With n = 1 there is no second slot, and bin n/2 is bin 0 itself.
  if (n == 1) return perm;
  // The imaginary parts of bins 0 and n/2 are zero for real input, which frees slot 1 for R(n/2).
  // For n = 8 the layout is R0, R4, R1, I1, R2, I2, R3, I3.
  perm[1] = re[n / 2];
  for (std::size_t k = 1; k < n / 2; ++k) {
    perm[2 * k] = re[k];
    perm[2 * k + 1] = im[k];
  }
  return perm;
}

// Owns one specification for the length of a scope and releases it through the copy that made it.
// The constructor only records the status, so a test that depends on success has to check it. The
// Copy is held by reference and must outlive this object.
struct Spec {
  Spec(const Copy& c, int order) : copy(c) {
    status = c.init(&spec, order, IPP_FFT_NODIV_BY_ANY, ippAlgHintFast);
  }
  ~Spec() {
    // Skips a set-up that left no specification, and also one that a test has already released and
    // set to null.
    if (spec) copy.release(spec);
  }
  const Copy& copy;
  IppsFFTSpec_R_32f* spec = nullptr;
  IppStatus status;
};

// The bound of the portable kernel's own test: a float carries 24 bits
// (about 144.5 dB) and each of the log2(n) stages adds about one rounding,
// less 12 dB of margin.
double FftBoundDb(int order, int transforms = 1) {
  // Orders 0 and 1 both count as one stage, which keeps the logarithm away from zero. Order 10
  // gives 144.5 - 20 - 12 = 112.5 dB for one transform and about 106.5 dB for a forward and
  // inverse pair.
  return 144.5 - 20.0 * std::log10(transforms * (order > 1 ? order : 1)) - 12.0;
}

TEST(qtxIppRealFFT, ForwardMatchesDoubleDftInEveryCopy) {
  for (int order = 0; order <= 14; ++order) {
    const std::size_t n = std::size_t{1} << order;
    const auto x = qtxTest::WhiteNoise(n, 500u + static_cast<unsigned>(order));
    // Computed once per order, outside the loop over copies, because the DFT takes quadratic time:
    // at order 14 its inner loop runs about 134 million times.
    const auto reference = ReferencePerm(x);
    for (const Copy& c : kCopies) {
      SCOPED_TRACE(testing::Message() << c.name << " order " << order);
      Spec s(c, order);
      ASSERT_EQ(s.status, kStatusOk);
      std::vector<float> y(n + 1, 7.0f);
      EXPECT_EQ(c.forward(x.data(), y.data(), s.spec, nullptr), kStatusOk);
      EXPECT_EQ(y[n], 7.0f) << "guard past the spectrum";
      // Drops the guard element so that the result has the length of the reference.
      y.resize(n);
      qtxTest::ExpectSnrDbAtLeast(y, reference, FftBoundDb(order));
    }
  }
}

// Neither direction divides under the flag that Spec passes, so a round trip scales by n: at n = 8
// a sample of 0.5 comes back as 4.0.
TEST(qtxIppRealFFT, InverseOfForwardGivesNTimesTheInput) {
  for (const Copy& c : kCopies) {
    for (int order = 0; order <= 14; ++order) {
      SCOPED_TRACE(testing::Message() << c.name << " order " << order);
      const std::size_t n = std::size_t{1} << order;
      Spec s(c, order);
      const auto x = qtxTest::WhiteNoise(n, 900u + static_cast<unsigned>(order));
      std::vector<float> spectrum(n), back(n + 1, 7.0f);
      c.forward(x.data(), spectrum.data(), s.spec, nullptr);
      const std::vector<float> kept = spectrum;
      EXPECT_EQ(c.inverse(spectrum.data(), back.data(), s.spec, nullptr), kStatusOk);
      EXPECT_EQ(spectrum, kept) << "the inverse leaves its source unchanged";
      EXPECT_EQ(back[n], 7.0f);
      back.resize(n);
      std::vector<double> scaled(x.begin(), x.end());
      for (double& v : scaled) v *= static_cast<double>(n);
      // The rounding errors of both directions add up, hence the bound for two transforms.
      qtxTest::ExpectSnrDbAtLeast(back, scaled, FftBoundDb(order, 2));
    }
  }
}

// The portable kernel keeps R0 ... R(n/2), I(n/2-1) ... I1; the packed order
// is R0, R(n/2), R1, I1 ... The two hold the same values with the same sign.
TEST(qtxIppRealFFT, PackedSpectrumHoldsThePortableKernelsValues) {
  for (const Copy& c : kCopies) {
    for (int order : {4, 5, 11, 14}) {
      SCOPED_TRACE(testing::Message() << c.name << " order " << order);
      const std::size_t n = std::size_t{1} << order;
      Spec s(c, order);
      const auto x = qtxTest::WhiteNoise(n, 42u);
      std::vector<float> perm(n);
      c.forward(x.data(), perm.data(), s.spec, nullptr);

      // The portable kernel overwrites its input with the spectrum, so it gets its own copy of x.
      std::vector<float> hc = x;
      const std::size_t e = n / 8;
      // Each table holds e - 1 values for the angles k theta, followed by e - 1 values for 3 k
      // theta. For n = 32, e is 4 and the six entries are at 1, 2, 3, 3, 6 and 9 times theta.
      std::vector<float> sine(e > 1 ? 2 * (e - 1) : 1), cosine(sine.size());
      const double theta = 2.0 * std::numbers::pi / static_cast<double>(n);
      for (std::size_t k = 1; k < e; ++k) {
        sine[k - 1] = static_cast<float>(std::sin(static_cast<double>(k) * theta));
        cosine[k - 1] = static_cast<float>(std::cos(static_cast<double>(k) * theta));
        // For k = 1 this is index e - 1, the first slot after the k theta half.
        sine[e - 2 + k] = static_cast<float>(std::sin(static_cast<double>(3 * k) * theta));
        cosine[e - 2 + k] = static_cast<float>(std::cos(static_cast<double>(3 * k) * theta));
      }
      qtxfRealFFT(hc.data(), static_cast<std::int64_t>(n), sine.data(), cosine.data());

      std::vector<float> mapped(n);
      mapped[0] = hc[0];
      mapped[1] = hc[n / 2];
      for (std::size_t k = 1; k < n / 2; ++k) {
        mapped[2 * k] = hc[k];
        // The imaginary parts lie in reverse at the end of the kernel's array: for n = 16, I1 is
        // hc[15] and I7 is hc[9].
        mapped[2 * k + 1] = hc[n - k];
      }
      // Both are within their bound of the exact spectrum, so within twice
      // it (6 dB less) of each other.
      const std::vector<double> ref(mapped.begin(), mapped.end());
      qtxTest::ExpectSnrDbAtLeast(perm, ref, FftBoundDb(order) - 6.0);
    }
  }
}

// Compares with exact equality: aliasing, alignment and the choice of work buffer may not change
// even the last bit.
TEST(qtxIppRealFFT, InPlaceCallerBufferAndOddAlignmentGiveTheSameSpectrum) {
  for (const Copy& c : kCopies) {
    for (int order : {3, 5, 6, 10}) {
      SCOPED_TRACE(testing::Message() << c.name << " order " << order);
      const std::size_t n = std::size_t{1} << order;
      Spec s(c, order);
      int bytes = 0;
      ASSERT_EQ(c.bufSize(s.spec, &bytes), kStatusOk);
      ASSERT_GT(bytes, 0);
      const auto x = qtxTest::WhiteNoise(n, 3u);
      std::vector<float> expected(n);
      c.forward(x.data(), expected.data(), s.spec, nullptr);

      // Source and destination one float off 16-byte alignment, buffer one
      // byte off.
      std::vector<float> storage(n + 8);
      float* odd = storage.data() + 1;
      std::memcpy(odd, x.data(), n * sizeof(float));
      // One byte more than bufSize asks for, so that the full size remains after the shift by one.
      std::vector<Ipp8u> work(static_cast<std::size_t>(bytes) + 1);
      EXPECT_EQ(c.forward(odd, odd, s.spec, work.data() + 1), kStatusOk);
      EXPECT_EQ(std::vector<float>(odd, odd + n), expected);

      std::vector<float> back(n);
      c.inverse(expected.data(), back.data(), s.spec, nullptr);
      // The array at odd still holds the spectrum from the forward call, just shown equal to
      // expected, so the in-place inverse must match the one that ran out of place.
      EXPECT_EQ(c.inverse(odd, odd, s.spec, work.data() + 1), kStatusOk);
      EXPECT_EQ(std::vector<float>(odd, odd + n), back);
    }
  }
}

// Without a work buffer every call reuses the scratch that the transform specification
// holds: whatever an earlier call of either direction left there must not
// reach the next result.
TEST(qtxIppRealFFT, CallsWithoutWorkBufferCarryNothingFromOneToTheNext) {
  for (const Copy& c : kCopies) {
    SCOPED_TRACE(c.name);
    const std::size_t n = 256;
    Spec s(c, 8);
    int bytes = 0;
    ASSERT_EQ(c.bufSize(s.spec, &bytes), kStatusOk);
    std::vector<Ipp8u> work(static_cast<std::size_t>(bytes));
    const auto x = qtxTest::WhiteNoise(n, 11u);
    const auto other = qtxTest::WhiteNoise(n, 12u);
    std::vector<float> expected(n), expectedBack(n);
    // The expected values come from calls with a caller's buffer, so they do not depend on the
    // scratch under test.
    c.forward(x.data(), expected.data(), s.spec, work.data());
    c.inverse(expected.data(), expectedBack.data(), s.spec, work.data());

    std::vector<float> y(n), back(n), scratchDirt(n);
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      // Transforms unrelated data first, so the scratch holds foreign values when x is
      // transformed. The in-place inverse below does the same before the inverse of y.
      EXPECT_EQ(c.forward(other.data(), scratchDirt.data(), s.spec, nullptr), kStatusOk);
      EXPECT_EQ(c.forward(x.data(), y.data(), s.spec, nullptr), kStatusOk);
      EXPECT_EQ(y, expected);
      EXPECT_EQ(c.inverse(scratchDirt.data(), scratchDirt.data(), s.spec, nullptr), kStatusOk);
      EXPECT_EQ(c.inverse(y.data(), back.data(), s.spec, nullptr), kStatusOk);
      EXPECT_EQ(back, expectedBack);
    }
  }
}

TEST(qtxIppRealFFT, ImpulseAndConstantGiveTheirExactSpectra) {
  for (const Copy& c : kCopies) {
    SCOPED_TRACE(c.name);
    const std::size_t n = 64;
    Spec s(c, 6);
    std::vector<float> y(n);
    const auto impulse = qtxTest::Impulse(n);
    c.forward(impulse.data(), y.data(), s.spec, nullptr);
    // Packed: R0 and R(n/2) are 1, every R(k) 1, every I(k) 0 (exact: the
    // butterflies only add zeros and multiply ones by twiddles of the unit
    // circle, which are exact only up to rounding: 2 ulps).
    for (std::size_t k = 0; k < n; ++k)
      qtxTest::ExpectRelNear(y[k], (k < 2 || k % 2 == 0) ? 1.0 : 0.0, 2e-7, 2e-7);
    const auto dc = qtxTest::Dc(n, 0.5f);
    c.forward(dc.data(), y.data(), s.spec, nullptr);
    // The sum 64 * 0.5 involves only small multiples of 0.5, so it is exact in float and can be
    // compared without a tolerance.
    EXPECT_EQ(y[0], 32.0f);
    for (std::size_t k = 1; k < n; ++k) qtxTest::ExpectRelNear(y[k], 0.0, 0.0, 1e-5);
  }
}

TEST(qtxIppRealFFT, SetUpRefusesBadOrdersFlagsAndPointers) {
  for (const Copy& c : kCopies) {
    SCOPED_TRACE(c.name);
    // Starts as a non-null junk value, its own address, so the null checks below prove that a
    // refused init writes null to it.
    IppsFFTSpec_R_32f* spec = reinterpret_cast<IppsFFTSpec_R_32f*>(&spec);
    EXPECT_EQ(c.init(&spec, -1, IPP_FFT_NODIV_BY_ANY, ippAlgHintFast), kStatusBadFftOrder);
    EXPECT_EQ(spec, nullptr);
    EXPECT_EQ(c.init(&spec, 31, IPP_FFT_NODIV_BY_ANY, ippAlgHintFast), kStatusBadFftOrder);
    EXPECT_EQ(c.init(&spec, 4, 1, ippAlgHintFast), kStatusBadFftFlag);
    EXPECT_EQ(spec, nullptr);
    EXPECT_EQ(c.init(nullptr, 4, IPP_FFT_NODIV_BY_ANY, ippAlgHintFast), kStatusNullPointer);
    EXPECT_EQ(c.release(nullptr), kStatusNullPointer);
    // The preset -1 shows that a refused query leaves the size alone.
    int size = -1;
    EXPECT_EQ(c.bufSize(nullptr, &size), kStatusNullPointer);
    EXPECT_EQ(size, -1);
  }
}

TEST(qtxIppRealFFT, TransformsRefuseNullPointersAndForeignSpecifications) {
  for (const Copy& c : kCopies) {
    SCOPED_TRACE(c.name);
    Spec s(c, 6);
    std::vector<float> x(64, 1.0f), y(64, 3.0f);
    EXPECT_EQ(c.forward(nullptr, y.data(), s.spec, nullptr), kStatusNullPointer);
    EXPECT_EQ(c.forward(x.data(), nullptr, s.spec, nullptr), kStatusNullPointer);
    EXPECT_EQ(c.forward(x.data(), y.data(), nullptr, nullptr), kStatusNullPointer);
    EXPECT_EQ(c.inverse(x.data(), y.data(), nullptr, nullptr), kStatusNullPointer);
    IppsFFTSpec_R_32f foreign{};  // never set up: no valid tag
    EXPECT_EQ(c.forward(x.data(), y.data(), &foreign, nullptr), kStatusWrongSpec);
    EXPECT_EQ(c.inverse(x.data(), y.data(), &foreign, nullptr), kStatusWrongSpec);
    EXPECT_EQ(c.release(&foreign), kStatusWrongSpec);
    // None of the refused calls may have written to the destination, which still holds its preset
    // 3.
    EXPECT_EQ(y, std::vector<float>(64, 3.0f));
  }
}

// Made by sse, used by generic and sse3, then released by generic: the specification has to mean
// the same thing to all of them.
TEST(qtxIppRealFFT, SpecificationOfOneCopyServesAndIsReleasedByAnother) {
  Spec made(kCopies[1], 10);
  const auto x = qtxTest::WhiteNoise(1024, 8u);
  std::vector<float> a(1024), b(1024);
  kCopies[0].forward(x.data(), a.data(), made.spec, nullptr);
  kCopies[3].forward(x.data(), b.data(), made.spec, nullptr);
  const std::vector<double> ref(a.begin(), a.end());
  // The two copies may round differently, so they are compared by ratio. Each lies within its
  // bound of the exact spectrum, which leaves 6 dB less between them.
  qtxTest::ExpectSnrDbAtLeast(b, ref, FftBoundDb(10) - 6.0);
  EXPECT_EQ(generic::ippsFFTFree_R_32f(made.spec), kStatusOk);
  // Already released above; the null keeps the destructor from releasing it again.
  made.spec = nullptr;
}

TEST(qtxIppMalloc, BlocksAreAlignedTo32BytesAndBadLengthsGiveNull) {
  for (const Copy& c : kCopies) {
    SCOPED_TRACE(c.name);
    for (int len : {1, 3, 17, 1000}) {
      Ipp32f* p = c.malloc32f(len);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 32, 0u);
      // Writes the whole block, so that a block shorter than len floats has a chance to show.
      for (int i = 0; i < len; ++i) p[i] = 1.0f;
      kCopies[0].release32f(p);  // any copy's release takes any copy's block
    }
    EXPECT_EQ(c.malloc32f(0), nullptr);
    EXPECT_EQ(c.malloc32f(-5), nullptr);
    c.release32f(nullptr);
  }
}

#if UINTPTR_MAX == 0xFFFFFFFFu
// Holds only where addresses have 32 bits. There 0x40000000 floats of 4 bytes come to 2^32, which
// wraps to 0, so an unchecked product would ask for an empty block.
TEST(qtxIppMalloc, LengthWhoseBytesOverflowTheAddressSpaceGivesNull) {
  EXPECT_EQ(generic::ippsMalloc_32f(std::numeric_limits<int>::max()), nullptr);
  EXPECT_EQ(sse3::ippsMalloc_32f(0x40000000), nullptr);
}
#endif

TEST(qtxIppMagnitude, WorksInPlaceOnTheFloatsOfItsSource) {
  for (const Copy& c : kCopies) {
    SCOPED_TRACE(c.name);
    // Nine pairs with whole-number magnitudes, such as (3, 4) to 5 and (20, 21) to 29, then the
    // pair (1, 99) as a guard. Nine is not a multiple of four, so a loop that takes four at a time
    // has one left over.
    std::vector<float> v = {3, 4, -6, 8, 0, -1, 5, 12, 8, 15, 0, 0, 7, 24, 20, 21, 9, 40, 1, 99};
    const std::vector<float> expected = {5, 10, 1, 13, 17, 0, 25, 29, 41};
    std::vector<float> out(10, 99.0f);
    EXPECT_EQ(c.magnitude(reinterpret_cast<const Ipp32fc*>(v.data()), out.data(), 9), kStatusOk);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 9), expected);
    EXPECT_EQ(out[9], 99.0f);
    // Comes last among the calls that need the pairs, since it overwrites them. Result i goes to
    // float i while its source is at 2i and 2i + 1, so a forward pass never overwrites a pair it
    // has yet to read.
    EXPECT_EQ(c.magnitude(reinterpret_cast<const Ipp32fc*>(v.data()), v.data(), 9), kStatusOk);
    EXPECT_EQ(std::vector<float>(v.begin(), v.begin() + 9), expected);
    // Float 18 is the first one after the nine source pairs.
    EXPECT_EQ(v[18], 1.0f);
    EXPECT_EQ(c.magnitude(reinterpret_cast<const Ipp32fc*>(v.data()), out.data(), 0),
              kStatusBadLength);
  }
}

// The remaining operations are plain loops shared by every copy; their edge
// behaviour is checked once on the generic copy and once on the SSE3 copy.
TEST(qtxIppOperations, WarningsOfDivisionAndLogarithm) {
  std::vector<float> a = {1, 2, 3};
  const std::vector<float> b = {1, 0, 2};
  // The first argument is the divisor and the second is replaced by the quotient. A zero divisor
  // gives a warning but does not stop the loop: 2 / 0 becomes infinity and 3 / 2 is still
  // computed.
  EXPECT_EQ(generic::ippsDiv_32f_I(b.data(), a.data(), 3), kWarnDivByZero);
  EXPECT_TRUE(std::isinf(a[1]));
  EXPECT_EQ(a[2], 1.5f);
  std::vector<float> l = {1, 0, 4};
  EXPECT_EQ(sse3::ippsLn_32f_I(l.data(), 3), kWarnLnOfZero);
  EXPECT_EQ(l[1], -std::numeric_limits<float>::infinity());
  // With both a zero and a negative value present, the negative one decides the status, even
  // though the zero comes first.
  std::vector<float> n = {0, -1};
  EXPECT_EQ(sse3::ippsLn_32f_I(n.data(), 2), kWarnLnOfNegative);
  std::vector<float> ok = {1, 1};
  EXPECT_EQ(generic::ippsDiv_32f_I(ok.data(), ok.data(), 2), kStatusOk);
}

TEST(qtxIppOperations, MaxIndexReportsTheFirstMaximumAndSkipsNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The rows cover a tie, where the earlier index wins, a leading NaN, which would beat everything
  // if taken as the starting maximum because comparisons with it are false, and values all below
  // zero, where a search starting from 0 would find nothing.
  struct Case {
    std::vector<float> v;
    float max;
    int index;
  } cases[] = {{{1, 3, 3, 2}, 3, 1}, {{nan, 2, 5, 5}, 5, 2}, {{-4, nan, -9}, -4, 0}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.index);
    float max = 0;
    int index = -1;
    EXPECT_EQ(sse::ippsMaxIndx_32f(row.v.data(), static_cast<int>(row.v.size()), &max, &index),
              kStatusOk);
    EXPECT_EQ(max, row.max);
    EXPECT_EQ(index, row.index);
  }
}

TEST(qtxIppOperations, ShortLengthsAndNullPointersChangeNothing) {
  float v[2] = {5, 6};
  // Preset values that every refused call below has to leave in place.
  float out = 42.0f;
  int index = 7;
  // One value is too short here, while the mean refuses only zero: the deviation divides by n - 1.
  EXPECT_EQ(generic::ippsStdDev_32f(v, 1, &out, ippAlgHintFast), kStatusBadLength);
  EXPECT_EQ(generic::ippsMean_32f(v, 0, &out, ippAlgHintFast), kStatusBadLength);
  EXPECT_EQ(generic::ippsDotProd_32f(v, v, 0, &out), kStatusBadLength);
  EXPECT_EQ(generic::ippsMaxIndx_32f(v, 0, &out, &index), kStatusBadLength);
  EXPECT_EQ(out, 42.0f);
  EXPECT_EQ(index, 7);
  EXPECT_EQ(sse2::ippsZero_32f(v, 0), kStatusBadLength);
  EXPECT_EQ(sse2::ippsZero_32f(nullptr, 2), kStatusNullPointer);
  EXPECT_EQ(sse2::ippsAdd_32f_I(nullptr, v, 2), kStatusNullPointer);
  EXPECT_EQ(v[0], 5.0f);
  // Two values are the shortest accepted input: the mean is 5.5, the squares sum to 0.5, and
  // dividing by 1 leaves sqrt(0.5).
  EXPECT_EQ(generic::ippsStdDev_32f(v, 2, &out, ippAlgHintFast), kStatusOk);
  qtxTest::ExpectUlpNear(out, 0.70710677f, 1);  // sqrt(0.5): one rounding
}

// Slots 0 and 1 are separate real values and multiply on their own: 2 * 5 = 10 and 3 * -1 = -3.
// Treated as a complex pair they would give 13 and 13 instead.
TEST(qtxIppOperations, MulPermMultipliesTheTwoRealValuesAndThePairs) {
  std::vector<float> a = {2, 3, 1, 2, 0, 1};
  const std::vector<float> b = {5, -1, 3, 4, 2, 2};
  EXPECT_EQ(sse2::ippsMulPerm_32f_I(b.data(), a.data(), 6), kStatusOk);
  // (1 + 2i)(3 + 4i) = -5 + 10i; i (2 + 2i) = -2 + 2i.
  EXPECT_EQ(a, (std::vector<float>{10, -3, -5, 10, -2, 2}));
}

}  // namespace
