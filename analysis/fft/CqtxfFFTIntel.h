// The FFT objects of the table's IPP sets, one class per processor level.
#pragma once

#include <cstdint>

#include "analysis/fft/CqtxfFFT_If.h"

// CqtxfFFT_If over qtxIpp's real FFT: packed spectra (R0, R(N/2), R1, I1 ...),
// unscaled. Each object transforms from its own zeroed 32-byte-aligned work
// buffer of transform-length floats into the caller's array, so the caller's
// input is never changed. Transform lengths from 4 upwards.
//
// The four classes differ only in which qtxIpp copy they call:
//   CqtxfFFTIntel  generic copy
//   CqtxfFFTSSE    SSE copy (the transform specification is released by the generic copy)
//   CqtxfFFTSSE2   SSE2 copy (released by the SSE3 copy)
//   CqtxfFFTSSE3   SSE3 copy
// Factories: as CqtxfFFTGen::CreateInstance; a transform set-up that fails
// answers ErrNoMemory.
#define QTXF_DECLARE_IPP_FFT_CLASS(Name)                                                    \
  class Name final : public CqtxfFFT_If {                                                   \
   public:                                                                                  \
    static ResultCode CreateInstance(CqtxfFFT_If** out, std::int32_t frameLength,           \
                                     std::int32_t padFactor, std::int32_t windowType);      \
    Name(std::int32_t frameLength, std::int32_t transformLength, std::int32_t windowType);  \
    ~Name() override;                                                                       \
    void Forward(float* out, const float* in) override;                                     \
    void Inverse(float* out, float* in) override;                                           \
    ResultCode InitTransform() override;                                                    \
    void FreeTransform() override;                                                          \
  };

QTXF_DECLARE_IPP_FFT_CLASS(CqtxfFFTIntel)
QTXF_DECLARE_IPP_FFT_CLASS(CqtxfFFTSSE)
QTXF_DECLARE_IPP_FFT_CLASS(CqtxfFFTSSE2)
QTXF_DECLARE_IPP_FFT_CLASS(CqtxfFFTSSE3)

#undef QTXF_DECLARE_IPP_FFT_CLASS
