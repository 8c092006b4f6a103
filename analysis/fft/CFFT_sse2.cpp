// CFFT_SSE2: the tempo estimator's FFT class over the SSE2 copy of the IPP
// operations (SSE2 variant file); window, magnitude and power come from
// CFFT_SSE.
#include <cstring>

#include "analysis/fft/CFFT_SSE.h"
#include "common/AlignedAlloc.h"
#include "platform/ipp/qtxIpp.h"

CFFT_SSE2::CFFT_SSE2(int length) : CFFT_SSE(length, NoSpecTag{}) {
  qtxIpp::sse2::ippsFFTInitAlloc_R_32f(&m_spec, qtxCfft::FftOrder(length),
                                       qtxIpp::IPP_FFT_NODIV_BY_ANY, qtxIpp::ippAlgHintFast);
  int workBytes = 0;
  if (m_spec != nullptr) qtxIpp::sse2::ippsFFTGetBufSize_R_32f(m_spec, &workBytes);
  m_output = static_cast<float*>(
      qtxAligned::Allocate16(static_cast<std::size_t>(length) * sizeof(float)));
  m_work = static_cast<unsigned char*>(
      qtxAligned::Allocate16(static_cast<std::size_t>(workBytes > 0 ? workBytes : 0)));
}

CFFT_SSE2::~CFFT_SSE2() {
  // The buffers and the window go back in ~CFFT_SSE; the transform specification is
  // released here, by the copy that made it.
  if (m_spec != nullptr) qtxIpp::sse2::ippsFFTFree_R_32f(m_spec);
  m_spec = nullptr;
}

int CFFT_SSE2::Forward(float* x) {
  if (m_spec == nullptr || m_work == nullptr || m_output == nullptr) return 1;
  ApplyWindow(x);
  qtxIpp::sse2::ippsFFTFwd_RToPerm_32f(x, m_output, m_spec, m_work);
  std::memcpy(x, m_output, static_cast<std::size_t>(m_length) * sizeof(float));
  return 1;
}

int CFFT_SSE2::Inverse(float* x) {
  if (m_spec == nullptr || m_work == nullptr || m_output == nullptr) return 0;
  qtxIpp::sse2::ippsFFTInv_PermToR_32f(x, m_output, m_spec, m_work);
  std::memcpy(x, m_output, static_cast<std::size_t>(m_length) * sizeof(float));
  return 0;
}

int CFFT_SSE2::ClampTiny(float* x, int count) {
  qtxIpp::sse2::ippsThreshold_LTVal_32f_I(x, count, 1e-37f, 0.0f);
  return 0;
}
