// The SSE3 copy of qtxIpp.
#include <xmmintrin.h>

#include <cmath>
#include <cstddef>
#include <limits>

#include "platform/ipp/qtxIppSpec.h"

namespace qtxIpp::sse3 {

#include "platform/ipp/qtxIppSimdBody.inl"
#include "platform/ipp/qtxIppOpsBody.inl"
// ippsAdd_32f_I and ippsMul_32f_I: qtxIppSse3AddMul_sse2.cpp.

}  // namespace qtxIpp::sse3
