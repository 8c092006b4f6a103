// CFFT_SSE: the tempo estimator's FFT class over the SSE copy of the IPP
// operations, with SSE window, magnitude and power loops (SSE variant file).
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "analysis/fft/CFFT_SSE.h"
#include "common/AlignedAlloc.h"
#include "platform/ipp/qtxIpp.h"

namespace {

bool Aligned16(const float* p) { return (reinterpret_cast<std::uintptr_t>(p) & 15u) == 0; }

// Loads and stores of four floats: aligned ones for 16-byte-aligned data,
// unaligned ones otherwise.
template <bool kAligned>
__m128 Load4(const float* p) {
  if constexpr (kAligned) {
    return _mm_load_ps(p);
  } else {
    return _mm_loadu_ps(p);
  }
}

template <bool kAligned>
void Store4(float* p, __m128 v) {
  if constexpr (kAligned) {
    _mm_store_ps(p, v);
  } else {
    _mm_storeu_ps(p, v);
  }
}

// x[j] *= window[j] four at a time from j on (window aligned); returns the
// first j of the tail.
template <bool kAligned>
int WindowGroups(float* x, const float* window, int j, int n) {
  for (; j + 4 <= n; j += 4) {
    Store4<kAligned>(x + j, _mm_mul_ps(Load4<kAligned>(x + j), _mm_load_ps(window + j)));
  }
  return j;
}

// Magnitudes of the Perm bins k ... four at a time in single precision,
// compacted into x[k ...]; returns the first bin of the tail.
template <bool kAligned>
int MagnitudeGroups(float* x, int k, int half) {
  for (; k + 4 <= half; k += 4) {
    const __m128 a = Load4<kAligned>(x + 2 * k);
    const __m128 b = Load4<kAligned>(x + 2 * k + 4);
    const __m128 a2 = _mm_mul_ps(a, a);
    const __m128 b2 = _mm_mul_ps(b, b);
    const __m128 re2 = _mm_shuffle_ps(a2, b2, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 im2 = _mm_shuffle_ps(a2, b2, _MM_SHUFFLE(3, 1, 3, 1));
    Store4<kAligned>(x + k, _mm_sqrt_ps(_mm_add_ps(re2, im2)));
  }
  return k;
}

// Powers of the Perm bins k ... four at a time in single precision, in place
// with their imaginary parts 0; returns the first bin of the tail.
template <bool kAligned>
int PowerGroups(float* x, int k, int half) {
  const __m128 zero = _mm_setzero_ps();
  for (; k + 4 <= half; k += 4) {
    const __m128 a = Load4<kAligned>(x + 2 * k);
    const __m128 b = Load4<kAligned>(x + 2 * k + 4);
    const __m128 a2 = _mm_mul_ps(a, a);
    const __m128 b2 = _mm_mul_ps(b, b);
    const __m128 sums = _mm_add_ps(_mm_shuffle_ps(a2, b2, _MM_SHUFFLE(2, 0, 2, 0)),
                                   _mm_shuffle_ps(a2, b2, _MM_SHUFFLE(3, 1, 3, 1)));
    Store4<kAligned>(x + 2 * k, _mm_unpacklo_ps(sums, zero));
    Store4<kAligned>(x + 2 * k + 4, _mm_unpackhi_ps(sums, zero));
  }
  return k;
}

// The same window formulas as the plain class, except that the Blackman
// constants 0.42 and 0.08 are the single-precision 0.41999998688697815 and
// 0.07999999821186066 (so window[0] is -1.4901161e-08, not -1.3877788e-17).
void FillWindow(float* window, int n, int windowType) {
  const double pi = static_cast<double>(3.1415927f);
  const double twoPi = static_cast<double>(6.2831855f);
  const double fourPi = static_cast<double>(12.566371f);
  const double a0 = static_cast<double>(0.42f);
  const double a2 = static_cast<double>(0.08f);
  const double nd = static_cast<double>(n);
  for (int j = 0; j < n; ++j) {
    const double jd = static_cast<double>(j);
    if (windowType == 1) {
      const double s = std::sin(jd * pi / nd);
      window[j] = static_cast<float>(s * s);
    } else {
      window[j] = static_cast<float>(a0 - 0.5 * std::cos(jd * twoPi / nd) +
                                     a2 * std::cos(jd * fourPi / nd));
    }
  }
}

}  // namespace

CFFT_SSE::CFFT_SSE(int length, NoSpecTag)
    : CFFT(length), m_spec(nullptr), m_work(nullptr), m_output(nullptr) {}

CFFT_SSE::CFFT_SSE(int length) : CFFT_SSE(length, NoSpecTag{}) {
  // IPP's statuses are not needed: a missing specification or buffer shows
  // as a null pointer, which Init reports and the transforms respect.
  qtxIpp::sse::ippsFFTInitAlloc_R_32f(&m_spec, qtxCfft::FftOrder(length),
                                      qtxIpp::IPP_FFT_NODIV_BY_ANY, qtxIpp::ippAlgHintFast);
  int workBytes = 0;
  if (m_spec != nullptr) qtxIpp::sse::ippsFFTGetBufSize_R_32f(m_spec, &workBytes);
  m_output = static_cast<float*>(
      qtxAligned::Allocate16(static_cast<std::size_t>(length) * sizeof(float)));
  m_work = static_cast<unsigned char*>(
      qtxAligned::Allocate16(static_cast<std::size_t>(workBytes > 0 ? workBytes : 0)));
}

CFFT_SSE::~CFFT_SSE() {
  if (m_spec != nullptr) qtxIpp::sse::ippsFFTFree_R_32f(m_spec);
  m_spec = nullptr;
  qtxAligned::Free16(m_work);
  qtxAligned::Free16(m_output);
  qtxAligned::Free16(m_window);
  m_window = nullptr;
}

ResultCode CFFT_SSE::Init(int windowType) {
  if (m_spec == nullptr || m_work == nullptr || m_output == nullptr) return ErrNoMemory;
  if (windowType != 1 && windowType != 2) return ErrNone;
  m_window = static_cast<float*>(
      qtxAligned::Allocate16(static_cast<std::size_t>(m_length) * sizeof(float)));
  if (m_window == nullptr) return ErrNoMemory;
  FillWindow(m_window, m_length, windowType);
  return ErrNone;
}

int CFFT_SSE::ApplyWindow(float* x) {
  if (m_window == nullptr) return 0;
  const int n = m_length;
  int j = Aligned16(x) ? WindowGroups<true>(x, m_window, 0, n)
                       : WindowGroups<false>(x, m_window, 0, n);
  for (; j < n; ++j) {
    // A product of two floats is exact in double: rounding it once gives the
    // same value as the SIMD multiply.
    x[j] = static_cast<float>(static_cast<double>(x[j]) * static_cast<double>(m_window[j]));
  }
  return 0;
}

int CFFT_SSE::Forward(float* x) {
  if (m_spec == nullptr || m_work == nullptr || m_output == nullptr) return 1;
  ApplyWindow(x);
  qtxIpp::sse::ippsFFTFwd_RToPerm_32f(x, m_output, m_spec, m_work);
  std::memcpy(x, m_output, static_cast<std::size_t>(m_length) * sizeof(float));
  return 1;
}

int CFFT_SSE::Inverse(float* x) {
  if (m_spec == nullptr || m_work == nullptr || m_output == nullptr) return 0;
  qtxIpp::sse::ippsFFTInv_PermToR_32f(x, m_output, m_spec, m_work);
  std::memcpy(x, m_output, static_cast<std::size_t>(m_length) * sizeof(float));
  return 0;
}

int CFFT_SSE::Magnitude(float* x) {
  const int n = m_length;
  const int half = n / 2;
  const double dc = static_cast<double>(x[0]);
  x[0] = static_cast<float>(std::sqrt(dc * dc));
  x[1] = 0.0f;
  // Bin k is read from x[2k], x[2k+1] and written to x[k]: every slot written
  // has already been read, so the compaction works in place.
  int k = 1;
  for (; k < 4 && k < half; ++k) {
    const double re = static_cast<double>(x[2 * k]);
    const double im = static_cast<double>(x[2 * k + 1]);
    x[k] = static_cast<float>(std::sqrt(re * re + im * im));
  }
  k = Aligned16(x) ? MagnitudeGroups<true>(x, k, half) : MagnitudeGroups<false>(x, k, half);
  // A tail of fewer than four bins (none for the power-of-two lengths the
  // callers use) is evaluated in double.
  for (; k < half; ++k) {
    const double re = static_cast<double>(x[2 * k]);
    const double im = static_cast<double>(x[2 * k + 1]);
    x[k] = static_cast<float>(std::sqrt(re * re + im * im));
  }
  for (int i = half; i < n; ++i) x[i] = 0.0f;
  return 0;
}

int CFFT_SSE::Power(float* x) {
  const int n = m_length;
  const int half = n / 2;
  const double dc = static_cast<double>(x[0]);
  x[0] = static_cast<float>(dc * dc);
  // The Nyquist real part (x[1]) is squared like every other bin, so that
  // the inverse transform gives the exact circular autocorrelation.
  const double nyquist = static_cast<double>(x[1]);
  x[1] = static_cast<float>(nyquist * nyquist);
  int k = 1;
  for (; k < 4 && k < half; ++k) {
    const double re = static_cast<double>(x[2 * k]);
    const double im = static_cast<double>(x[2 * k + 1]);
    x[2 * k] = static_cast<float>(re * re + im * im);
    x[2 * k + 1] = 0.0f;
  }
  k = Aligned16(x) ? PowerGroups<true>(x, k, half) : PowerGroups<false>(x, k, half);
  for (; k < half; ++k) {
    const double re = static_cast<double>(x[2 * k]);
    const double im = static_cast<double>(x[2 * k + 1]);
    x[2 * k] = static_cast<float>(re * re + im * im);
    x[2 * k + 1] = 0.0f;
  }
  return 0;
}

int CFFT_SSE::ClampTiny(float* x, int count) {
  qtxIpp::sse::ippsThreshold_LTVal_32f_I(x, count, 1e-37f, 0.0f);
  return 0;
}
