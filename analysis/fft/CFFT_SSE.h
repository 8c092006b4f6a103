// CFFT_SSE and CFFT_SSE2: the FFT classes of the tempo estimator over the
// SSE and SSE2 copies of the IPP operations.
#pragma once

#include "analysis/fft/CFFT.h"

namespace qtxIpp {
struct IppsFFTSpec_R_32f;
}

// A CFFT over the SSE copy of IPP's real FFT. Spectra in Perm order
// (R0, R(N/2), R1, I1 ...); the caller's arrays and the object's buffers are
// 16-byte aligned so that the window, magnitude and power loops use aligned
// loads. Forward returns 1.
//
// Everything is defined in the SSE variant file; nothing here is inline, so no
// code compiled for SSE reaches the baseline.
class CFFT_SSE : public CFFT {
 public:
  explicit CFFT_SSE(int length);
  ~CFFT_SSE() override;

  int Forward(float* x) override;
  int Inverse(float* x) override;
  int Magnitude(float* x) override;
  int Power(float* x) override;
  int ClampTiny(float* x, int count) override;
  ResultCode Init(int windowType) override;
  int ApplyWindow(float* x) override;

 protected:
  // For CFFT_SSE2: stores the length and makes no specification.
  struct NoSpecTag {};
  CFFT_SSE(int length, NoSpecTag);

  qtxIpp::IppsFFTSpec_R_32f* m_spec;
  unsigned char* m_work;
  float* m_output;
};

// The same over the SSE2 copy of IPP. It shares Magnitude, Power, Init and
// ApplyWindow with CFFT_SSE; its transforms, clamping, set-up and release go
// to the SSE2 copy.
class CFFT_SSE2 : public CFFT_SSE {
 public:
  explicit CFFT_SSE2(int length);
  ~CFFT_SSE2() override;

  int Forward(float* x) override;
  int Inverse(float* x) override;
  int ClampTiny(float* x, int count) override;
};
