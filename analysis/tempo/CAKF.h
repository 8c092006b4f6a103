// CAKF: unnormalised autocorrelation by forward FFT, power spectrum and
// inverse FFT.
#pragma once

#include "common/ResultCode.h"

class CFFT;

// Autocorrelation over a CFFT of size N without window. Calc leaves in work[m]
// N times sum_t input[t] * input[t + m] for lags m below the input length,
// provided N is at least twice that length (else the sums wrap around
// circularly). No division by N takes place. One thread at a time; only
// CreateInstance allocates.
class CAKF {
 public:
  // Makes an autocorrelation of transform size N (a power of two of at least
  // 16) and stores it in *out. Always ErrNone; *out is null when the object
  // or its FFT cannot be set up, and the caller tests the pointer.
  static ResultCode CreateInstance(CAKF** out, int size);

  // Deletes the object when it is not null; the owner clears its pointer.
  // Returns ErrNone.
  static ResultCode DestroyInstance(CAKF* akf);

  virtual ~CAKF();

  // work (N floats, 16-byte aligned for the SIMD FFT classes) receives the
  // unnormalised circular autocorrelation of input[0 ... n-1] zero-padded to
  // N (n is clamped to 0 ... N). Returns 0.
  int Calc(const float* input, float* work, int n);

  int GetSize() const { return m_size; }

 private:
  explicit CAKF(int size);

  int m_size;
  CFFT* m_fft;
};
