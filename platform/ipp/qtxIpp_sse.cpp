// The SSE copy of qtxIpp.
#include <xmmintrin.h>

#include <cmath>
#include <cstddef>
#include <limits>

#include "platform/ipp/qtxIppSpec.h"

namespace qtxIpp::sse {

#include "platform/ipp/qtxIppSimdBody.inl"
#include "platform/ipp/qtxIppOpsBody.inl"
#include "platform/ipp/qtxIppAddMulBody.inl"

}  // namespace qtxIpp::sse
