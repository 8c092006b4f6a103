// The process-wide table of vector primitives: float-vector operations,
// buffer allocation and the FFT objects, chosen once for the processor.
#pragma once

#include <cstdint>

#include "analysis/fft/CqtxfFFT_If.h"
#include "common/ResultCode.h"

// Processor level of the table (a bit value each; 3 never occurs).
enum CpuLevel : std::int32_t {
  CpuLevelNone = 0,
  CpuLevelSSE = 1,
  CpuLevelSSE2 = 2,
  CpuLevelSSE3 = 4,
};

// The 30 entries, in table order. Counts n are numbers of floats; h is half
// the length N of a packed spectrum of N floats (h complex bins below the
// Nyquist frequency). Element-wise entries take the array they change first,
// then the sources, then the count, and change nothing for n <= 0; the
// reductions take their source first and the place of the result after it,
// and leave the result unchanged for n < 1 (qtxfStdDev: n < 2). No entry
// reports an error.
//
// Spectra: the portable set uses half-complex order (R0, R1 ... R(N/2),
// I(N/2-1) ... I1), the IPP sets the packed order (R0, R(N/2), R1, I1, R2,
// I2 ...); each set's spectral entries work in the layout of its own FFT
// objects. Blocks from qtxfAlloc go back only through qtxfFree (32-byte
// aligned in the IPP sets).
//
// The entries keep no state, so any thread may call them on arrays of its
// own once the table is filled; only qtxfAlloc and qtxfFFTCreate allocate,
// and only qtxfFree and qtxfFFTDestroy release.
struct qtxfVectorTableType {
  void (*qtxfNop)();                                                     // 1: does nothing
  void (*qtxfExp)(float* v, std::int32_t n);                             // 2: v = e^v
  void (*qtxfSub)(float* a, const float* b, std::int32_t n);             // 3: a -= b
  void (*qtxfMulAdd)(float* d, const float* x, const float* y, std::int32_t n);  // 4: d += x y
  void (*qtxfAdd)(float* a, const float* b, std::int32_t n);             // 5: a += b
  // 6: out = in wrapped into (-pi, pi]. Portable and no-SSE sets: elements
  // 1 ... n-1 (out[0] unchanged); SSE, SSE2, SSE3 sets: every element, with
  // -pi in place of +pi at odd multiples of pi above zero.
  void (*qtxfWrapPhase)(float* out, const float* in, std::int32_t n);
  // 7: acc += x y bin by bin as complex numbers; acc shares no storage with
  // x or y.
  void (*qtxfSpecMulAdd)(float* acc, const float* x, const float* y, std::int32_t h);
  void (*qtxfSpecMul)(float* a, const float* b, std::int32_t h);         // 8: a *= b bin by bin
  void (*qtxfFree)(float** p);                 // 9: releases *p (null: nothing), sets *p = null
  // 10: packs re (R0 ... R(N/2)) and im (I1 ... I(N/2-1)) into N floats.
  void (*qtxfSpecPack)(float* out, const float* re, const float* im, std::int32_t N);
  void (*qtxfLogFloor)(float* v, float level, float value, std::int32_t n);  // 11: v = ln(v < level ? value : v)
  // 12: out[0] = |R0|, out[k] = |bin k| for k < h (the Nyquist value is not
  // reported); out may be spec. spec must be writable (the IPP sets clear
  // and restore one float of it).
  void (*qtxfMagnitude)(float* out, float* spec, std::int32_t h);
  void (*qtxfMean)(const float* v, float* mean, std::int32_t n);          // 13
  void (*qtxfDot)(const float* a, const float* b, float* dot, std::int32_t n);  // 14
  void (*qtxfThresholdLT)(float* v, float level, float value, std::int32_t n);  // 15: v = value where v < level
  void (*qtxfAddC)(float* v, float c, std::int32_t n);                    // 16: v += c
  void (*qtxfZero)(float* v, std::int32_t n);                             // 17: v = 0
  // 18: deletes *fft and sets it to null: ErrNone; ErrInvalidArgument (and
  // nothing done) when fft or *fft is null.
  ResultCode (*qtxfFFTDestroy)(CqtxfFFT_If** fft);
  // 19: out[k] = atan2(Ik, Rk) for 1 <= k < h; out[0] is 0 in the portable
  // set and the phase of R0 (0 or pi) in the IPP sets. spec as for 12.
  void (*qtxfPhase)(float* out, float* spec, std::int32_t h);
  // 20: the set's FFT factory (CqtxfFFTGen or an IPP class).
  ResultCode (*qtxfFFTCreate)(CqtxfFFT_If** fft, std::int32_t frameLength, std::int32_t padFactor,
                              std::int32_t windowType);
  void (*qtxfMax)(float* a, const float* b, std::int32_t n);              // 21: a = max(a, b)
  void (*qtxfDiv)(float* a, const float* b, std::int32_t n);              // 22: a /= b
  void (*qtxfMul)(float* a, const float* b, std::int32_t n);              // 23: a *= b
  void (*qtxfMulC)(float* v, float c, std::int32_t n);                    // 24: v *= c
  // 25: largest value and its index: the last of equal maxima in the
  // portable set (which cannot report a maximum below -1e37), the first in
  // the IPP sets.
  void (*qtxfMaxIndex)(const float* v, float* max, std::int32_t* index, std::int32_t n);
  void (*qtxfStdDev)(const float* v, float* sd, std::int32_t n);          // 26: denominator n - 1
  void (*qtxfAbs)(float* v, std::int32_t n);                              // 27: v = |v|
  void (*qtxfSpecAdd)(float* a, const float* b, std::int32_t h);          // 28: qtxfAdd(a, b, 2h)
  void (*qtxfThresholdGT)(float* v, float level, float value, std::int32_t n);  // 29: v = value where v > level
  float* (*qtxfAlloc)(std::int32_t n);         // 30: n floats, or null for n <= 0 or no memory
};

static_assert(sizeof(qtxfVectorTableType) == 30 * sizeof(void (*)()));

// The table: every entry null until the first qtxfInitVectorTable, then
// never changed.
extern qtxfVectorTableType qtxfVectorTable;

// The processor level from cpuid leaf 1: SSE3 (ECX bit 0) first, then SSE2
// (EDX bit 26), then SSE (EDX bit 25), else CpuLevelNone. Assumes a
// processor with cpuid.
CpuLevel qtxfGetCpuLevel();

// Fills the table once per process: the portable set, then the IPP set of
// qtxfGetCpuLevel (the no-SSE set when there is no SSE). Later calls return
// at once. Every user calls it before its first use of the table. The table
// is published before the once-only flag is set, so a thread that finds the
// flag set finds every entry filled; concurrent first calls write the same
// values.
void qtxfInitVectorTable();
