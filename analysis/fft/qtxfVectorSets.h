// Internal to analysis/fft: the sets of routines that the table of vector
// primitives is filled from, and the system's own SIMD routines of the IPP
// sets (built in the variant files qtxfVectorTable_<level>.cpp).
#pragma once

#include <cstdint>

#include "analysis/fft/qtxfVectorTable.h"

// The portable set (half-complex spectra, CqtxfFFTGen objects).
const qtxfVectorTableType& qtxfPortableSet();

// The IPP set of a processor level (packed spectra, IPP FFT objects);
// CpuLevelNone gives the no-SSE set.
const qtxfVectorTableType& qtxfIppSet(CpuLevel level);

// Entries shared by all five sets.
void qtxfNopRoutine();
ResultCode qtxfFFTDestroyRoutine(CqtxfFFT_If** fft);
void qtxfSpecAddRoutine(float* a, const float* b, std::int32_t h);

// Portable phase wrap of elements 1 ... n-1, also the no-SSE set's.
void qtxfWrapPhasePortable(float* out, const float* in, std::int32_t n);

// Phase wrap of every element in single precision, four at a time with a
// scalar tail of the same formula; any alignment. The SSE routine truncates
// two lanes at a time through the 64-bit multimedia registers, the SSE2
// routine four at a time; both give the same results.
void qtxfWrapPhaseSSE(float* out, const float* in, std::int32_t n);
void qtxfWrapPhaseSSE2(float* out, const float* in, std::int32_t n);
// The scalar tail of both: elements from ... n-1 one at a time with the
// lanes' formula and truncation rule (built at the SSE level, so only the
// SSE and SSE2 routines may call it).
void qtxfWrapPhaseTailSSE(float* out, const float* in, std::int32_t from, std::int32_t n);

// Packed-spectrum multiply-accumulate of the SSE, SSE2 and SSE3 sets: the
// first two pairs in scalar arithmetic, then two complex pairs at a time,
// then a scalar tail; any h, any alignment.
void qtxfSpecMulAddSSE(float* acc, const float* x, const float* y, std::int32_t h);
