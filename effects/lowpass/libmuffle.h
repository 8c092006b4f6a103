// libmuffle: a fourth-order Butterworth lowpass over arrays of 16-bit mono
// samples at 44100 Hz.
//
// One filter per process: CreateLowpassFilter designs it, Lowpass streams
// arrays through it (the history carries from one call to the next, so
// consecutive arrays are filtered as one signal), DestroyLowpassFilter frees
// it. The three calls share that one filter without locks: call them from one
// thread at a time. Plain C functions, caller-pops; none reports an error.
#pragma once

#include <stdint.h>

#if defined(_WIN32)
#define MUFFLE_API
#else
#define MUFFLE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Designs the filter for cutoffHz at 44100 Hz and starts its history from
// silence, replacing (and freeing) any filter made before. A cut-off below
// 26 Hz is taken as 26 Hz, one at or above 22050 Hz (half the sample rate) as
// 22049 Hz. A NaN cut-off, or memory that cannot be allocated, leaves no
// filter: Lowpass then copies its input unchanged.
//
// 26 Hz is the lowest cut-off the filter takes: the coefficients are stored
// in single precision, and below about 25.4 Hz their rounding moves the gain
// at 0 Hz by more than 0.1 dB (1.86 at 2 Hz), and at 1 Hz leaves a pole on the
// unit circle, so the output saturates and never decays. From 26 Hz on every
// cut-off keeps the gain at 0 Hz within 0.1 dB of 1 and a decaying impulse
// response.
MUFFLE_API void CreateLowpassFilter(float cutoffHz);

// Filters src[index] ... src[index + count - 1] into dst[0] ... dst[count - 1]
// (nothing for count <= 0). Outputs beyond the 16-bit range saturate to
// -32768 ... 32767; others are truncated toward zero. Without a filter (before
// the first CreateLowpassFilter, after DestroyLowpassFilter, after a failed
// design) the input is copied unchanged. src and dst may be the same array
// when index is 0.
MUFFLE_API void Lowpass(const int16_t* src, int16_t* dst, int32_t index, int32_t count);

// Frees the filter; Lowpass copies from then on. Calling it again, or without
// a filter, does nothing.
MUFFLE_API void DestroyLowpassFilter(void);

#ifdef __cplusplus
}  // extern "C"
#endif
