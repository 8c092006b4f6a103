// Internal to platform/ipp: the layout of a real-FFT specification and the
// baseline helpers that every processor-level copy shares.
//
// Data and plain (out-of-line) functions only: the SIMD copies include this
// header, so it must hold no inline function.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ipp/qtxIpp.h"

namespace qtxIpp {

// A real transform of N = 2^order points runs as a complex transform of
// M = N/2 points (even samples as real parts, odd samples as imaginary parts)
// followed by a split into the real spectrum. The complex transform is a
// self-sorting (Stockham) decimation in frequency: radix-4 stages of n points
// (n = M, M/4, ... while n >= 4) and, when log2 M is odd, one radix-2 stage
// last. Scratch memory holds two ping-pong buffers, each a real and an
// imaginary array of M floats.
struct IppsFFTSpec_R_32f {
  std::uint32_t tag;     // kSpecTag while live, cleared on release
  int order;
  int length;            // N
  int half;              // M = N / 2 (0 for N = 1)
  int radix4Stages;      // number of radix-4 stages
  int radix2Last;        // 1 when a radix-2 stage ends the complex transform
  // Twiddles of radix-4 stage i (n points, n1 = n / 4) start at
  // stageTwiddles + stageOffset[i]: six rows of stageRowStride[i] floats,
  // the real and imaginary parts of w^p, w^2p, w^3p for p < n1 with
  // w = e^(-2 pi i / n). Every row starts on a 32-byte boundary.
  const float* stageTwiddles;
  std::ptrdiff_t stageOffset[16];
  std::ptrdiff_t stageRowStride[16];
  // The same twiddles of every radix-4 stage after the first, each value
  // repeated four times, for the SIMD copies: stage i (i >= 1) starts at
  // laterTwiddles + laterOffset[i] and holds, for each p, 24 floats (w^p,
  // w^2p, w^3p, real then imaginary, each four times). 32-byte aligned.
  const float* laterTwiddles;
  std::ptrdiff_t laterOffset[16];
  // cos(2 pi k / N) and sin(2 pi k / N) for k = 0 ... M/2 (32-byte aligned).
  const float* postCos;
  const float* postSin;
  // Floats per scratch array (a multiple of 8, at least M + 16: the padding
  // keeps the four arrays off each other's cache sets) and the bytes
  // ippsFFTGetBufSize_R_32f reports (four arrays plus alignment slack).
  std::ptrdiff_t scratchStride;
  int bufferBytes;
  void* tables;          // the one block behind all the tables above
  // Scratch of bufferBytes (32-byte aligned) for the transforms that are given
  // no work buffer; made with the transform specification and released with it, so such
  // a transform neither allocates nor can fail for lack of memory.
  float* ownScratch;
};

namespace detail {

inline constexpr std::uint32_t kSpecTag = 0x52464654u;  // "TFFR"

// 32-byte-aligned raw blocks over malloc; null for 0 bytes or on failure.
void* AlignedAlloc(std::size_t bytes);
void AlignedFree(void* block);

IppStatus FFTInitAlloc(IppsFFTSpec_R_32f** spec, int order, int flag);
IppStatus FFTFree(IppsFFTSpec_R_32f* spec);
IppStatus FFTGetBufSize(const IppsFFTSpec_R_32f* spec, int* size);

// Scratch of one transform: the caller's buffer aligned up to 32 bytes, or
// the transform specification's own scratch when buffer is null.
float* AcquireScratch(const IppsFFTSpec_R_32f* spec, Ipp8u* buffer);

}  // namespace detail
}  // namespace qtxIpp
