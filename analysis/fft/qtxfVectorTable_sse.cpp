// The table's own SSE routines: the phase wrap of the SSE set (truncation
// through the 64-bit multimedia registers) with the scalar tail that the SSE2
// wrap shares, and the packed-spectrum multiply-accumulate of the SSE, SSE2
// and SSE3 sets.
#include <xmmintrin.h>

#include <cstdint>

#include "analysis/fft/qtxfVectorSets.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kMinusInvTwoPi = -0.15915494f;

// Truncation toward zero with the conversion instruction's rule: a value
// outside the int32 range, or NaN, gives -2^31.
float TruncLikeConversion(float y) {
  if (y >= -2147483648.0f && y < 2147483648.0f)
    return static_cast<float>(static_cast<std::int32_t>(y));
  return -2147483648.0f;
}

float WrapOne(float in) {
  const float x = in + kPi;
  const float y = x * kMinusInvTwoPi;
  const float f = TruncLikeConversion(y) - (y < 0.0f ? 1.0f : 0.0f);
  return x + kTwoPi * f + kPi;
}

}  // namespace

void qtxfWrapPhaseSSE(float* out, const float* in, std::int32_t n) {
  const __m128 pi = _mm_set1_ps(kPi);
  const __m128 twoPi = _mm_set1_ps(kTwoPi);
  const __m128 scale = _mm_set1_ps(kMinusInvTwoPi);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 zero = _mm_setzero_ps();
  std::int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 x = _mm_add_ps(_mm_loadu_ps(in + i), pi);
    const __m128 y = _mm_mul_ps(x, scale);
    const __m64 low = _mm_cvttps_pi32(y);
    const __m64 high = _mm_cvttps_pi32(_mm_movehl_ps(y, y));
    const __m128 t = _mm_movelh_ps(_mm_cvtpi32_ps(zero, low), _mm_cvtpi32_ps(zero, high));
    const __m128 f = _mm_sub_ps(t, _mm_and_ps(_mm_cmplt_ps(y, zero), one));
    _mm_storeu_ps(out + i, _mm_add_ps(_mm_add_ps(x, _mm_mul_ps(twoPi, f)), pi));
  }
  // The multimedia registers share the x87 stack: leave them empty.
  _mm_empty();
  qtxfWrapPhaseTailSSE(out, in, i, n);
}

void qtxfWrapPhaseTailSSE(float* out, const float* in, std::int32_t from, std::int32_t n) {
  for (std::int32_t i = from; i < n; ++i) out[i] = WrapOne(in[i]);
}

void qtxfSpecMulAddSSE(float* acc, const float* x, const float* y, std::int32_t h) {
  if (h <= 0) return;
  // Pair 0 holds the two real values R0 and R(N/2).
  acc[0] = acc[0] + x[0] * y[0];
  acc[1] = acc[1] + x[1] * y[1];
  std::int32_t k = 1;
  if (h >= 2) {
    acc[2] = acc[2] + (x[2] * y[2] - x[3] * y[3]);
    acc[3] = acc[3] + (x[3] * y[2] + x[2] * y[3]);
    k = 2;
  }
  // (xr yr - xi yi, xi yr + xr yi) for two pairs a register.
  const __m128 negateReal = _mm_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f);
  for (; k + 2 <= h; k += 2) {
    const __m128 xv = _mm_loadu_ps(x + 2 * k);
    const __m128 yv = _mm_loadu_ps(y + 2 * k);
    const __m128 yr = _mm_shuffle_ps(yv, yv, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128 yi = _mm_shuffle_ps(yv, yv, _MM_SHUFFLE(3, 3, 1, 1));
    const __m128 xs = _mm_shuffle_ps(xv, xv, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128 product =
        _mm_add_ps(_mm_mul_ps(xv, yr), _mm_xor_ps(_mm_mul_ps(xs, yi), negateReal));
    _mm_storeu_ps(acc + 2 * k, _mm_add_ps(_mm_loadu_ps(acc + 2 * k), product));
  }
  for (; k < h; ++k) {
    const float xr = x[2 * k], xi = x[2 * k + 1];
    const float yr = y[2 * k], yi = y[2 * k + 1];
    acc[2 * k] = acc[2 * k] + (xr * yr - xi * yi);
    acc[2 * k + 1] = acc[2 * k + 1] + (xi * yr + xr * yi);
  }
}
