// Our own implementation of the platform vector library's signal-processing
// operations that the code base calls, one copy per processor level.
//
// The names of the operations, their argument order, the packed spectrum
// layout and the status values are those the callers rely on. Every copy
// lives in its own namespace (qtxIpp::generic, ::sse, ::sse2, ::sse3) and
// declares the same operations; a copy uses no instruction above its level,
// except that none is ever used above SSE2 in the SSE3 copy's ippsAdd_32f_I
// and ippsMul_32f_I. Nothing here is exported from any shared library.
//
// Shared by all copies:
// - Blocks from any copy's ippsMalloc_32f go back through any copy's ippsFree.
// - A real-FFT specification made by any copy may be used and released by any
//   copy (the transform specification holds data only).
// - With a null work buffer a transform works in scratch memory that the
//   specification itself holds (allocated with it, released with it), so it
//   never allocates; such calls on one specification must then not run on two
//   threads at once. With a caller's buffer a specification may serve several
//   threads at once, each with its own buffer (one buffer serves one call at a
//   time).
// - Lengths are counts of elements (floats, or complex pairs for the *_32fc
//   operations). A length below 1 answers kStatusBadLength and changes
//   nothing; a null pointer answers kStatusNullPointer and changes nothing.
#pragma once

#include <cstdint>

namespace qtxIpp {

using Ipp8u = unsigned char;
using Ipp32f = float;
using IppStatus = int;

// One complex value, real part first; an array of n of them is 2n floats.
struct Ipp32fc {
  Ipp32f re;
  Ipp32f im;
};
static_assert(sizeof(Ipp32fc) == 2 * sizeof(Ipp32f));

// Status values. Negative: the operation failed and changed nothing.
// Positive: a warning; the operation completed.
inline constexpr IppStatus kStatusOk = 0;
inline constexpr IppStatus kStatusBadLength = -6;
inline constexpr IppStatus kStatusNullPointer = -8;
inline constexpr IppStatus kStatusNoMemory = -9;
inline constexpr IppStatus kStatusBadFftOrder = -15;   // order outside 0..30
inline constexpr IppStatus kStatusBadFftFlag = -16;
inline constexpr IppStatus kStatusWrongSpec = -17;     // not a real-FFT specification
inline constexpr IppStatus kWarnDivByZero = 6;         // a divisor was zero
inline constexpr IppStatus kWarnLnOfZero = 7;          // logarithm of zero
inline constexpr IppStatus kWarnLnOfNegative = 8;      // logarithm of a negative value

// Scaling flag of the real FFT: neither direction scales. It is the only
// flag the transforms accept.
inline constexpr int IPP_FFT_NODIV_BY_ANY = 8;

// Algorithm hint of the FFT set-up and the reductions. Any value is accepted
// and every value gives the same results.
using IppHintAlgorithm = int;
inline constexpr IppHintAlgorithm ippAlgHintFast = 1;

// Largest real-FFT order (transform length 2^30).
inline constexpr int kMaxFftOrder = 30;

// Opaque real-FFT specification: twiddle tables for one transform length.
struct IppsFFTSpec_R_32f;

namespace generic {
#include "platform/ipp/qtxIppOps.inc"
}  // namespace generic

namespace sse {
#include "platform/ipp/qtxIppOps.inc"
}  // namespace sse

namespace sse2 {
#include "platform/ipp/qtxIppOps.inc"
}  // namespace sse2

namespace sse3 {
#include "platform/ipp/qtxIppOps.inc"
}  // namespace sse3

}  // namespace qtxIpp
