// The FFT objects of the table's IPP sets: one class per processor level,
// each calling its own qtxIpp copy.
#include "analysis/fft/CqtxfFFTIntel.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "analysis/fft/qtxfVectorTable.h"
#include "platform/ipp/qtxIpp.h"

namespace {

using qtxIpp::Ipp32f;
using qtxIpp::Ipp8u;
using qtxIpp::IppsFFTSpec_R_32f;
using qtxIpp::IppStatus;

// The qtxIpp operations one class calls.
struct IppFftCopy {
  // Builds the specification and stores it through the first argument. The second is the order,
  // the base-2 logarithm of the length: 11 for 2048 points. qtxfCeilLog2 gives it exactly because
  // the factory admits only powers of two. Any status but kStatusOk becomes ErrNoMemory in
  // InitTransform.
  IppStatus (*init)(IppsFFTSpec_R_32f**, int, int, qtxIpp::IppHintAlgorithm);
  // Takes the specification pointer by value, so FreeTransform clears its own pointer after the
  // call; a second FreeTransform then does nothing. It is a separate entry because two of the
  // tables below release with another copy than the one that builds.
  IppStatus (*release)(IppsFFTSpec_R_32f*);
  // Arguments are source, destination, specification and scratch, with null passed for the
  // scratch. Forward's source is the work buffer, already windowed and padded, and the destination
  // is the caller's array. The input has been read completely before the destination is written,
  // so both may be the same array, which must then hold the full transform length.
  IppStatus (*forward)(const Ipp32f*, Ipp32f*, const IppsFFTSpec_R_32f*, Ipp8u*);
  // Inverse directs this into the work buffer, not to the caller, because it yields a whole
  // transform length while out need only hold a frame. With a 1024-sample frame and pad factor 4,
  // 4096 floats are produced and the first 1024 copied out. That leaves old samples in the
  // buffer's tail, which is why Forward clears the tail on each call instead of relying on the
  // constructor's zeroing.
  IppStatus (*inverse)(const Ipp32f*, Ipp32f*, const IppsFFTSpec_R_32f*, Ipp8u*);
  // The window's product into the work buffer: the set's multiply, from
  // the copy the table's multiply takes it from.
  IppStatus (*multiply)(const Ipp32f*, const Ipp32f*, Ipp32f*, int);
};

// The entries are matched to the fields by position. Forward and inverse have the same function
// type, so swapping them would still compile and would exchange the two directions.
constexpr IppFftCopy kGenericCopy = {
    qtxIpp::generic::ippsFFTInitAlloc_R_32f, qtxIpp::generic::ippsFFTFree_R_32f,
    qtxIpp::generic::ippsFFTFwd_RToPerm_32f, qtxIpp::generic::ippsFFTInv_PermToR_32f,
    qtxIpp::generic::ippsMul_32f};
// Init, forward and inverse must come from one copy, since the transforms read the specification
// that init built. Only the release entry departs from the SSE copy here.
constexpr IppFftCopy kSseCopy = {
    qtxIpp::sse::ippsFFTInitAlloc_R_32f, qtxIpp::generic::ippsFFTFree_R_32f,
    qtxIpp::sse::ippsFFTFwd_RToPerm_32f, qtxIpp::sse::ippsFFTInv_PermToR_32f,
    qtxIpp::sse::ippsMul_32f};
// The multiply is the SSE3 one because kSse2Set also takes its in-place multiply from that copy;
// the two choices have to be changed together. The transform itself stays with the SSE2 copy.
constexpr IppFftCopy kSse2Copy = {
    qtxIpp::sse2::ippsFFTInitAlloc_R_32f, qtxIpp::sse3::ippsFFTFree_R_32f,
    qtxIpp::sse2::ippsFFTFwd_RToPerm_32f, qtxIpp::sse2::ippsFFTInv_PermToR_32f,
    qtxIpp::sse3::ippsMul_32f};
// No entry is borrowed from another level here. The SSE3 set's use of the SSE2 copy concerns
// subtraction, which these classes do not call.
constexpr IppFftCopy kSse3Copy = {
    qtxIpp::sse3::ippsFFTInitAlloc_R_32f, qtxIpp::sse3::ippsFFTFree_R_32f,
    qtxIpp::sse3::ippsFFTFwd_RToPerm_32f, qtxIpp::sse3::ippsFFTInv_PermToR_32f,
    qtxIpp::sse3::ippsMul_32f};

}  // namespace

// The one implementation of the four classes; copy names the qtxIpp
// operations the class calls.
#define QTXF_DEFINE_IPP_FFT_CLASS(Name, copy)                                                   \
  ResultCode Name::CreateInstance(CqtxfFFT_If** out, std::int32_t frameLength,                  \
                                  std::int32_t padFactor, std::int32_t windowType) {            \
    const ResultCode sizes = qtxfBeginCreate(out, frameLength, padFactor);                      \
    if (sizes != ErrNone) return sizes;                                                         \
    return qtxfFinishCreate(                                                                    \
        out, new (std::nothrow) Name(frameLength, frameLength * padFactor, windowType));        \
  }                                                                                             \
                                                                                                \
  Name::Name(std::int32_t frameLength, std::int32_t transformLength, std::int32_t windowType)   \
      : CqtxfFFT_If(frameLength, transformLength, windowType) {                                 \
    m_window = qtxfVectorTable.qtxfAlloc(m_frameLength);                                        \
    if (!m_window)                                                                              \
      m_constructionResult = ErrNoMemory;                                                       \
    else                                                                                        \
      InitWindow(windowType);                                                                   \
    m_transform2 = qtxfVectorTable.qtxfAlloc(m_transformLength);                                \
    if (!m_transform2)                                                                          \
      m_constructionResult = ErrNoMemory;                                                       \
    else                                                                                        \
      qtxfVectorTable.qtxfZero(m_transform2, m_transformLength);                                \
    if (InitTransform() != ErrNone) m_constructionResult = ErrNoMemory;                         \
  }                                                                                             \
                                                                                                \
  Name::~Name() {                                                                               \
    if (m_window) qtxfVectorTable.qtxfFree(&m_window);                                          \
    if (m_transform2) qtxfVectorTable.qtxfFree(&m_transform2);                                  \
    FreeTransform();                                                                            \
  }                                                                                             \
                                                                                                \
  /* At a valid order the set-up can fail only for lack of memory. */                          \
  ResultCode Name::InitTransform() {                                                            \
    const IppStatus status =                                                                    \
        copy.init(&m_transform1.spec, qtxfCeilLog2(m_transformLength),                          \
                  qtxIpp::IPP_FFT_NODIV_BY_ANY, qtxIpp::ippAlgHintFast);                        \
    return status == qtxIpp::kStatusOk ? ErrNone : ErrNoMemory;                                 \
  }                                                                                             \
                                                                                                \
  void Name::FreeTransform() {                                                                  \
    if (m_transform1.spec) {                                                                    \
      copy.release(m_transform1.spec);                                                          \
      m_transform1.spec = nullptr;                                                              \
    }                                                                                           \
  }                                                                                             \
                                                                                                \
  /* The windowed frame goes into the work buffer in one pass: each      */                    \
  /* product is the one that copying first and multiplying then gives.   */                    \
  void Name::Forward(float* out, const float* in) {                                             \
    if (m_windowType != qtxfWindowNone)                                                         \
      copy.multiply(in, m_window, m_transform2, m_frameLength);                                 \
    else                                                                                        \
      std::memcpy(m_transform2, in, static_cast<std::size_t>(m_frameLength) * sizeof(float));   \
    if (m_transformLength > m_frameLength)                                                      \
      qtxfVectorTable.qtxfZero(m_transform2 + m_frameLength, m_transformLength - m_frameLength); \
    copy.forward(m_transform2, out, m_transform1.spec, nullptr);                                \
  }                                                                                             \
                                                                                                \
  void Name::Inverse(float* out, float* in) {                                                   \
    copy.inverse(in, m_transform2, m_transform1.spec, nullptr);                                 \
    std::memcpy(out, m_transform2, static_cast<std::size_t>(m_frameLength) * sizeof(float));    \
  }

// Each line defines all members of one class, with its copy fixed at compile time; window and work
// buffer still come from the run-time table. For a frame of 1024 and pad factor 2, the object
// holds 1024 window floats, 2048 work floats and an order 11 specification. Forward multiplies
// 1024 samples, clears floats 1024 to 2047 and transforms all 2048. A failed step in the
// constructor does not stop the later ones: the result stays ErrNoMemory, qtxfFinishCreate deletes
// the object, and the destructor releases whatever was obtained.
QTXF_DEFINE_IPP_FFT_CLASS(CqtxfFFTIntel, kGenericCopy)
QTXF_DEFINE_IPP_FFT_CLASS(CqtxfFFTSSE, kSseCopy)
QTXF_DEFINE_IPP_FFT_CLASS(CqtxfFFTSSE2, kSse2Copy)
QTXF_DEFINE_IPP_FFT_CLASS(CqtxfFFTSSE3, kSse3Copy)

#undef QTXF_DEFINE_IPP_FFT_CLASS
