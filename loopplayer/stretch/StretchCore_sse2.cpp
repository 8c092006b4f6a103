// Time-stretch core, SSE2 variant: the SSE2 copy of the vector library, the
// phase wrap converting four lanes at once.
#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

#include "loopplayer/stretch/StretchCoreInternal.h"
#include "platform/ipp/qtxIpp.h"

#define QTX_STRETCH_FOUR_LANE_CVT 1

namespace {

namespace ipp = qtxIpp::sse2;
// Unlike the SSE variant, the harmonic minimum search starts at lag 1.
constexpr std::int32_t kHarmonicMinLag = 1;

#include "loopplayer/stretch/StretchCoreSimdBody.inl"

}  // namespace

ResultCode StretchCoreInit_sse2(StretchCore* core, std::int32_t frameSize, std::int32_t aux,
                                std::int32_t inHop, std::int32_t outHop, std::int32_t zeroPad,
                                float stretchPercent, std::int32_t channels) {
  return SimdInit(core, frameSize, aux, inHop, outHop, zeroPad, stretchPercent, channels);
}

ResultCode StretchCoreStep_sse2(StretchCore* core, float* const in[], float* const out[],
                                std::int32_t k) {
  return SimdStep(core, in, out, k);
}

ResultCode StretchCoreDestroy_sse2(StretchCore* core) { return SimdDestroy(core); }

std::int32_t FindHarmonicPeaks_sse2(StretchCore* core) { return SimdHarmonicPeaks(core); }
