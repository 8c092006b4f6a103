// Portable split-radix real FFT over caller-supplied twiddle tables.
#pragma once

#include <cstdint>

// In-place forward real FFT of a power-of-two length n, unscaled.
//
// data: n floats; on return the spectrum in half-complex order
//   R0, R1 ... R(n/2), I(n/2-1) ... I1, with X(k) = sum x[t] e^(-2 pi i k t / n).
// sine, cosine: tables of at least 2 (n/8 - 1) entries, with theta = 2 pi / n:
//   entries k-1 (k = 1 ... n/8-1) hold sin/cos(k theta), entries n/8-2+k hold
//   sin/cos(3 k theta). For n <= 8 nothing is read and they may be empty.
// n must be a power of two; nothing is checked. No allocation, no state: any
// number of threads may run it at once, sharing one pair of tables.
void qtxfRealFFT(float* data, std::int64_t n, const float* sine, const float* cosine);

// In-place inverse of qtxfRealFFT, unscaled: the forward transform followed
// by this one gives n times the input. Same arguments and requirements.
void qtxfRealIFFT(float* data, std::int64_t n, const float* sine, const float* cosine);
