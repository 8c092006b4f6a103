// ippsAdd_32f_I and ippsMul_32f_I of the SSE3 copy of qtxIpp, built for SSE2:
// these two use nothing above SSE2.
#include "platform/ipp/qtxIppSpec.h"

namespace qtxIpp::sse3 {

#include "platform/ipp/qtxIppAddMulBody.inl"

}  // namespace qtxIpp::sse3
