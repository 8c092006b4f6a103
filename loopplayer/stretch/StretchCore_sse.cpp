// Time-stretch core, SSE variant: the SSE copy of the vector library, the
// phase wrap converting two lanes at a time.
#include <xmmintrin.h>

#include <cstdlib>
#include <cstring>

#include "loopplayer/stretch/StretchCoreInternal.h"
#include "platform/ipp/qtxIpp.h"

#define QTX_STRETCH_FOUR_LANE_CVT 0

namespace {

namespace ipp = qtxIpp::sse;
constexpr std::int32_t kHarmonicMinLag = 4;

#include "loopplayer/stretch/StretchCoreSimdBody.inl"

}  // namespace

ResultCode StretchCoreInit_sse(StretchCore* core, std::int32_t frameSize, std::int32_t aux,
                               std::int32_t inHop, std::int32_t outHop, std::int32_t zeroPad,
                               float stretchPercent, std::int32_t channels) {
  return SimdInit(core, frameSize, aux, inHop, outHop, zeroPad, stretchPercent, channels);
}

ResultCode StretchCoreStep_sse(StretchCore* core, float* const in[], float* const out[],
                               std::int32_t k) {
  return SimdStep(core, in, out, k);
}

ResultCode StretchCoreDestroy_sse(StretchCore* core) { return SimdDestroy(core); }

std::int32_t FindHarmonicPeaks_sse(StretchCore* core) { return SimdHarmonicPeaks(core); }
