// The table's own SSE2 routine: the phase wrap of the SSE2 and SSE3 sets
// (truncation of four lanes at once; the scalar tail is the SSE routine's).
#include <emmintrin.h>

#include <cstdint>

#include "analysis/fft/qtxfVectorSets.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kMinusInvTwoPi = -0.15915494f;

}  // namespace

void qtxfWrapPhaseSSE2(float* out, const float* in, std::int32_t n) {
  const __m128 pi = _mm_set1_ps(kPi);
  const __m128 twoPi = _mm_set1_ps(kTwoPi);
  const __m128 scale = _mm_set1_ps(kMinusInvTwoPi);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 zero = _mm_setzero_ps();
  std::int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 x = _mm_add_ps(_mm_loadu_ps(in + i), pi);
    const __m128 y = _mm_mul_ps(x, scale);
    const __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(y));
    const __m128 f = _mm_sub_ps(t, _mm_and_ps(_mm_cmplt_ps(y, zero), one));
    _mm_storeu_ps(out + i, _mm_add_ps(_mm_add_ps(x, _mm_mul_ps(twoPi, f)), pi));
  }
  qtxfWrapPhaseTailSSE(out, in, i, n);
}
