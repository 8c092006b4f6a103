// The portable FFT object of the table of vector primitives.
#pragma once

#include <cstdint>

#include "analysis/fft/CqtxfFFT_If.h"

// CqtxfFFT_If over the portable split-radix kernels (qtxfRealFFT,
// qtxfRealIFFT), in place in the caller's array; spectra in half-complex
// order. Transform lengths from 8 upwards (4 gives ErrNoMemory: its twiddle
// tables would have no entries).
class CqtxfFFTGen final : public CqtxfFFT_If {
 public:
  // Factory (see qtxfBeginCreate / qtxfFinishCreate): ErrNone with *out
  // set, else ErrInvalidArgument or ErrNoMemory with *out null.
  static ResultCode CreateInstance(CqtxfFFT_If** out, std::int32_t frameLength,
                                   std::int32_t padFactor, std::int32_t windowType);

  CqtxfFFTGen(std::int32_t frameLength, std::int32_t transformLength, std::int32_t windowType);
  ~CqtxfFFTGen() override;

  void Forward(float* out, const float* in) override;
  void Inverse(float* out, float* in) override;
  ResultCode InitTransform() override;
  void FreeTransform() override;
};
