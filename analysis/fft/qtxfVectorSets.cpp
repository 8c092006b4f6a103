// The four IPP sets of the table of vector primitives: adapters onto the
// qtxIpp copy of each processor level, and the sets' own packed-spectrum
// routines. Every adapter passes the copy's status on to nobody.
#include <cstdint>

#include "analysis/fft/CqtxfFFTIntel.h"
#include "analysis/fft/qtxfVectorSets.h"
#include "platform/ipp/qtxIpp.h"

namespace {

using qtxIpp::Ipp32f;
using qtxIpp::Ipp32fc;
using qtxIpp::IppHintAlgorithm;
using qtxIpp::IppStatus;

// ---- Adapters: the table's argument order onto the copy's ---------------------

template <IppStatus (*F)(Ipp32f*, int)>
void InPlace(float* v, std::int32_t n) {
  F(v, n);
}

template <IppStatus (*F)(const Ipp32f*, Ipp32f*, int)>
void Binary(float* a, const float* b, std::int32_t n) {
  F(b, a, n);
}

template <IppStatus (*F)(const Ipp32f*, const Ipp32f*, Ipp32f*, int)>
void MulAdd(float* d, const float* x, const float* y, std::int32_t n) {
  F(x, y, d, n);
}

template <IppStatus (*F)(Ipp32f, Ipp32f*, int)>
void WithConstant(float* v, float c, std::int32_t n) {
  F(c, v, n);
}

template <IppStatus (*F)(Ipp32f*, int, Ipp32f, Ipp32f)>
void Threshold(float* v, float level, float value, std::int32_t n) {
  F(v, n, level, value);
}

template <IppStatus (*LT)(Ipp32f*, int, Ipp32f, Ipp32f), IppStatus (*Ln)(Ipp32f*, int)>
void LogFloor(float* v, float level, float value, std::int32_t n) {
  LT(v, n, level, value);
  Ln(v, n);
}

// The first packed pair holds (R0, R(N/2)): with its second float cleared
// the copy's complex operation gives bin 0 from R0 alone. The Nyquist value
// goes back unless out is the spectrum itself.
template <IppStatus (*F)(const Ipp32fc*, Ipp32f*, int)>
void FirstPairReal(float* out, float* spec, std::int32_t h) {
  if (h < 1) return;
  const float nyquist = spec[1];
  spec[1] = 0.0f;
  F(reinterpret_cast<const Ipp32fc*>(spec), out, h);
  if (out != spec) spec[1] = nyquist;
}

template <IppStatus (*F)(const Ipp32f*, int, Ipp32f*, IppHintAlgorithm)>
void Statistic(const float* v, float* result, std::int32_t n) {
  F(v, n, result, qtxIpp::ippAlgHintFast);
}

template <IppStatus (*F)(const Ipp32f*, const Ipp32f*, int, Ipp32f*)>
void Dot(const float* a, const float* b, float* dot, std::int32_t n) {
  F(a, b, n, dot);
}

template <IppStatus (*F)(const Ipp32f*, int, Ipp32f*, int*)>
void MaxIndex(const float* v, float* max, std::int32_t* index, std::int32_t n) {
  F(v, n, max, index);
}

template <IppStatus (*F)(const Ipp32f*, Ipp32f*, int)>
void SpecMul(float* a, const float* b, std::int32_t h) {
  if (h <= 0) return;
  F(b, a, 2 * h);
}

template <Ipp32f* (*F)(int)>
float* Alloc(std::int32_t n) {
  return F(n);
}

// ---- The sets' own routines ------------------------------------------------------

// Blocks of any copy go back through any copy's release.
void Free(float** p) {
  if (!p || !*p) return;
  qtxIpp::generic::ippsFree(*p);
  *p = nullptr;
}

// No-SSE set: the two real values of the first pair, then complex pairs.
void SpecMulAddScalar(float* acc, const float* x, const float* y, std::int32_t h) {
  if (h <= 0) return;
  for (int i = 0; i < 2; ++i)
    acc[i] = static_cast<float>(static_cast<double>(acc[i]) +
                                static_cast<double>(x[i]) * static_cast<double>(y[i]));
  for (std::int32_t k = 1; k < h; ++k) {
    const double xr = static_cast<double>(x[2 * k]), xi = static_cast<double>(x[2 * k + 1]);
    const double yr = static_cast<double>(y[2 * k]), yi = static_cast<double>(y[2 * k + 1]);
    acc[2 * k] = static_cast<float>(static_cast<double>(acc[2 * k]) + (xr * yr - xi * yi));
    acc[2 * k + 1] = static_cast<float>(static_cast<double>(acc[2 * k + 1]) + (xi * yr + xr * yi));
  }
}

void SpecPackPerm(float* out, const float* re, const float* im, std::int32_t bigN) {
  if (bigN <= 0) return;
  const std::int32_t h = bigN / 2;
  out[0] = re[0];
  if (bigN < 2) return;
  out[1] = re[h];
  for (std::int32_t k = 1; k < h; ++k) {
    out[2 * k] = re[k];
    out[2 * k + 1] = im[k - 1];
  }
}

// One set per level. Exceptions to "the copy of the set's own level": the
// SSE2 set adds and multiplies with the SSE3 copy, the SSE3 set subtracts
// with the SSE2 copy, and every set but SSE3 allocates with the generic copy.
#define QTXF_IPP_SET(ns, addNs, mulNs, subNs, allocNs, wrap, specMulAdd, factory)            \
  qtxfVectorTableType {                                                                    \
    qtxfNopRoutine, InPlace<qtxIpp::ns::ippsExp_32f_I>,                                    \
        Binary<qtxIpp::subNs::ippsSub_32f_I>, MulAdd<qtxIpp::ns::ippsAddProduct_32f>,      \
        Binary<qtxIpp::addNs::ippsAdd_32f_I>, wrap, specMulAdd,                            \
        SpecMul<qtxIpp::ns::ippsMulPerm_32f_I>, Free, SpecPackPerm,                        \
        LogFloor<qtxIpp::ns::ippsThreshold_LTVal_32f_I, qtxIpp::ns::ippsLn_32f_I>,         \
        FirstPairReal<qtxIpp::ns::ippsMagnitude_32fc>, Statistic<qtxIpp::ns::ippsMean_32f>, \
        Dot<qtxIpp::ns::ippsDotProd_32f>, Threshold<qtxIpp::ns::ippsThreshold_LTVal_32f_I>, \
        WithConstant<qtxIpp::ns::ippsAddC_32f_I>, InPlace<qtxIpp::ns::ippsZero_32f>,       \
        qtxfFFTDestroyRoutine, FirstPairReal<qtxIpp::ns::ippsPhase_32fc>, factory,         \
        Binary<qtxIpp::ns::ippsMaxEvery_32f_I>, Binary<qtxIpp::ns::ippsDiv_32f_I>,         \
        Binary<qtxIpp::mulNs::ippsMul_32f_I>, WithConstant<qtxIpp::ns::ippsMulC_32f_I>,    \
        MaxIndex<qtxIpp::ns::ippsMaxIndx_32f>, Statistic<qtxIpp::ns::ippsStdDev_32f>,      \
        InPlace<qtxIpp::ns::ippsAbs_32f_I>, qtxfSpecAddRoutine,                            \
        Threshold<qtxIpp::ns::ippsThreshold_GTVal_32f_I>, Alloc<qtxIpp::allocNs::ippsMalloc_32f> \
  }

constexpr qtxfVectorTableType kNoSseSet =
    QTXF_IPP_SET(generic, generic, generic, generic, generic, qtxfWrapPhasePortable,
                 SpecMulAddScalar, CqtxfFFTIntel::CreateInstance);
constexpr qtxfVectorTableType kSseSet =
    QTXF_IPP_SET(sse, sse, sse, sse, generic, qtxfWrapPhaseSSE, qtxfSpecMulAddSSE,
                 CqtxfFFTSSE::CreateInstance);
constexpr qtxfVectorTableType kSse2Set =
    QTXF_IPP_SET(sse2, sse3, sse3, sse2, generic, qtxfWrapPhaseSSE2, qtxfSpecMulAddSSE,
                 CqtxfFFTSSE2::CreateInstance);
constexpr qtxfVectorTableType kSse3Set =
    QTXF_IPP_SET(sse3, sse3, sse3, sse2, sse3, qtxfWrapPhaseSSE2, qtxfSpecMulAddSSE,
                 CqtxfFFTSSE3::CreateInstance);

#undef QTXF_IPP_SET

}  // namespace

const qtxfVectorTableType& qtxfIppSet(CpuLevel level) {
  if (level & CpuLevelSSE3) return kSse3Set;
  if (level & CpuLevelSSE2) return kSse2Set;
  if (level & CpuLevelSSE) return kSseSet;
  return kNoSseSet;
}
