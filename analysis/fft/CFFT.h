// CFFT: the real-FFT classes of the excerpt tempo estimator, one per
// processor level, chosen by the processor probe each time one is made.
#pragma once

#include <cstddef>

#include "common/ResultCode.h"

// A real FFT of one power-of-two length N (at least 16) with an optional
// window, over the portable split-radix kernels.
//
// Spectra stay in the class's own layout: HalfComplex here
// (R0, R1 ... R(N/2), I(N/2-1) ... I1), Perm in CFFT_SSE and CFFT_SSE2
// (R0, R(N/2), R1, I1, R2, I2 ...). No spectrum is converted between them.
// The operations work in place on the caller's array of N floats (16-byte
// aligned for the SIMD classes) and return a status that no caller needs: 0,
// except Forward of the SIMD classes, which returns 1.
//
// Numbers: the plain class evaluates every bin in double precision; the SIMD
// classes evaluate bins 1 to 3 in double and the bins from 4 on four at a
// time in single precision.
//
// An object is used by one thread at a time; only CreateInstance and Init
// allocate. The object owns its window, tables and (SIMD classes) its IPP
// specification and buffers.
class CFFT {
 public:
  // Probes the processor (on every call) and makes a CFFT_SSE2 when it
  // reports SSE2, else a CFFT_SSE when it reports SSE, else a plain CFFT;
  // stores it in *out and returns the result of its Init(windowType).
  // When Init fails (ErrNoMemory) the object stays in *out for the caller to
  // destroy, and must not be used. When the object itself cannot be
  // allocated *out is null and the result ErrNoMemory; a length that is not a
  // power of two of at least 16 gives a null *out and ErrInvalidArgument.
  static ResultCode CreateInstance(CFFT** out, int length, int windowType);

  // Deletes fft through its virtual destructor when it is not null; the owner
  // clears its own pointer. Returns ErrNone.
  static ResultCode DestroyInstance(CFFT* fft);

  virtual ~CFFT();

  // Windows x (when there is a window) and replaces it by its unscaled
  // spectrum. Without the tables that Init builds, x is left alone.
  virtual int Forward(float* x);
  // Replaces an unscaled spectrum by N times the signal; no window. Without
  // the tables, x is left alone.
  virtual int Inverse(float* x);
  // Magnitudes of bins 0 ... N/2-1 into x[0] ... x[N/2-1]. The plain class
  // clears x[N/2+1 ... N-1] and leaves the signed Nyquist real part in
  // x[N/2]; the SIMD classes clear x[N/2 ... N-1].
  virtual int Magnitude(float* x);
  // Power spectrum in place, in the class's layout, with every imaginary
  // part 0: bin k holds Re^2 + Im^2, the Nyquist slot its real part squared.
  virtual int Power(float* x);
  // SIMD classes: every value of x[0 ... count-1] below 1e-37 (negative
  // values included) becomes 0. The plain class does nothing.
  virtual int ClampTiny(float* x, int count);
  // Builds the tables (plain class) and the window: 0 none, 1 sin^2,
  // 2 periodic Blackman, any other value none. ErrNoMemory when a buffer
  // cannot be had, else ErrNone. Runs once, from the factory.
  virtual ResultCode Init(int windowType);
  // x[j] *= window[j] for j < N when there is a window.
  virtual int ApplyWindow(float* x);

  int GetLength() const { return m_length; }
  // The window (N values) or null.
  const float* GetWindow() const { return m_window; }

  explicit CFFT(int length);

 protected:
  int m_length;
  float* m_window;
  float* m_sine;
  float* m_cosine;
};

namespace qtxCfft {

// log2 of a power of two; for other values the number of significant bits
// (0 for values below 1).
int FftOrder(int length);

}  // namespace qtxCfft
