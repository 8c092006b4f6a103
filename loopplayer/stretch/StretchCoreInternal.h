// Functions of the time-stretch core shared by its variants, the variants'
// entry points and the test hook; not for the engine.
//
// Everything declared here is defined out of line in baseline code (or, for
// the variant entry points, in the variant's own file), so no function built
// with an instruction-set flag is ever shared with baseline code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "loopplayer/stretch/StretchCore.h"

namespace qtxStretchCore {

// Single-precision constants the core's formulas are written with.
inline constexpr float kPi = 3.1415927f;
inline constexpr float kHalfPi = 1.5707964f;
inline constexpr float kTwoPi = 6.2831855f;
inline constexpr float kInvTwoPi = 0.15915494f;

// x + 2 pi (1 + floor(-(x + pi) / (2 pi))), in (-pi, pi]: s = x + pi rounded
// to float, q from the unrounded sum, result s + 2pi q + pi, evaluated in
// double (the caller rounds). Odd multiples of pi give +pi. The bin analysis
// wraps inline like this, on its unrounded phase difference.
double WrapPhaseD(double x);
// The same on a float argument, rounded to float: the wrap that the peak
// phase rule calls.
float WrapPhase(float x);

// Peak picking of channel 0 over bins 0 ... L - 1: writes the peaks (ascending,
// then the end marker L - 1) to peakBins and the owning peak of every bin to
// binToPeak; returns the number of peaks.
std::int32_t FindSpectralPeaks(StretchCore* core);
// Sets phaseFactor (1: phase reset, else stretchPercent * 0.01), refEnergy
// and fluxRatio for the first count peaks. Always ErrNone.
ResultCode MeasurePeakTransients(StretchCore* core, std::int32_t count);
// Channel 0's peak phase rule: peakPhase, rotation and its cosine and sine
// for peaks first ... last - 1 (the frame's synthPhase[0] still holds the
// previous frame's values).
void ApplyPeakPhaseRule(StretchCore* core, std::int32_t first, std::int32_t last);
// Other channels: peak phases moved by channel 0's synthesis-minus-analysis
// difference. Always ErrNone.
ResultCode DeriveSecondChannelPhases(StretchCore* core);

// Harmonic mode (never enabled by any operation).
// The frequency estimates, the harmonics of fundamentalBin below B as peaks
// and the bin-to-peak map, after the autocorrelation in a (F floats, any
// layout that holds lag i at element i) has been computed; returns the count.
std::int32_t FinishHarmonicPeaks(StretchCore* core, const float* a, std::int32_t minLagStart);
std::int32_t MeasureHarmonicOffsets(StretchCore* core);
ResultCode ApplyHarmonicPhases(StretchCore* core);

// Pieces of the frame step common to every variant. perm selects the packed
// spectrum layout of the SSE and SSE2 variants (bin j at elements 2j, 2j + 1,
// Nyquist at element 1) instead of the half-complex one (bin j at j, F - j).
//
// Phase 1, start: shifts history[c] by inHop and sets phase[0] and phase[B]
// (pi for a negative or NaN real value, else 0).
void ShiftHistoryAndEdgePhases(StretchCore* core, std::int32_t c, const float* spec, bool perm);
// Phase 1: phase and deviation of bins first ... last - 1 of channel c.
void AnalyseBins(StretchCore* core, std::int32_t c, const float* spec, std::int32_t first,
                 std::int32_t last, bool perm);
// Phase 1: halved DC and Nyquist magnitudes; for channel 0 also the shift of
// the magnitude history. Returns whether the bin magnitudes are wanted
// (channel 0 only).
bool EdgeMagnitudes(StretchCore* core, std::int32_t c, const float* spec, bool perm);
// Phase 1, channel 0: magnitudes of bins first ... last - 1 in double.
void BinMagnitudes(StretchCore* core, const float* spec, std::int32_t first, std::int32_t last,
                   bool perm);
// Phase 2 with the variant's own harmonic peak finder.
void PeakSearch(StretchCore* core, std::int32_t c, StretchCoreHarmonicPeaksFn harmonic);
// Phase 3: phase locking and the synthesis spectrum of channel c. Every bin
// turns with its peak; a frame without peaks keeps its own spectrum with
// every phase reset; DC and Nyquist keep their analysis values, sign
// included; bins from the bin limit up are silent.
void BuildSynthesisSpectrum(StretchCore* core, std::int32_t c, bool perm);
// Phase 4, end: copies outHop staged samples from scratch to out and shifts
// the accumulator of channel c by outHop.
void EmitAndShift(StretchCore* core, std::int32_t c, float* out);

// Zeroed C-heap buffer of count elements, or null.
float* AllocFloats(std::size_t count);
// Zeroed C-heap block of bytes, or null; release with std::free.
void* AllocZeroed(std::size_t bytes);
// Zeroed 16-byte-aligned buffer, or null; release with FreeAligned.
void* AllocAligned(std::size_t bytes);
void FreeAligned(void* p);

// The set-up every variant shares: stores the parameters, takes every
// per-channel and shared buffer from alloc (zeroed blocks; the generic
// variant's twiddle tables and the SIMD variants' transform are the
// variant's own) and fills the expected-advance table, the window and the
// normalisation. ErrNone, or ErrNoMemory at the first refused buffer (those
// taken stay attached for ReleaseBuffers).
ResultCode SetUpRecord(StretchCore* core, std::int32_t frameSize, std::int32_t aux,
                       std::int32_t inHop, std::int32_t outHop, std::int32_t zeroPad,
                       float stretchPercent, std::int32_t channels,
                       void* (*alloc)(std::size_t bytes));
// Gives every buffer SetUpRecord takes, in all 48 channel slots, back to
// release (null pointers included).
void ReleaseBuffers(StretchCore* core, void (*release)(void*));

}  // namespace qtxStretchCore

// The three variants' own functions.
ResultCode StretchCoreInit_generic(StretchCore* core, std::int32_t frameSize, std::int32_t aux,
                                   std::int32_t inHop, std::int32_t outHop, std::int32_t zeroPad,
                                   float stretchPercent, std::int32_t channels);
ResultCode StretchCoreStep_generic(StretchCore* core, float* const in[], float* const out[],
                                   std::int32_t k);
ResultCode StretchCoreDestroy_generic(StretchCore* core);
std::int32_t FindHarmonicPeaks_generic(StretchCore* core);

ResultCode StretchCoreInit_sse(StretchCore* core, std::int32_t frameSize, std::int32_t aux,
                               std::int32_t inHop, std::int32_t outHop, std::int32_t zeroPad,
                               float stretchPercent, std::int32_t channels);
ResultCode StretchCoreStep_sse(StretchCore* core, float* const in[], float* const out[],
                               std::int32_t k);
ResultCode StretchCoreDestroy_sse(StretchCore* core);
std::int32_t FindHarmonicPeaks_sse(StretchCore* core);

ResultCode StretchCoreInit_sse2(StretchCore* core, std::int32_t frameSize, std::int32_t aux,
                                std::int32_t inHop, std::int32_t outHop, std::int32_t zeroPad,
                                float stretchPercent, std::int32_t channels);
ResultCode StretchCoreStep_sse2(StretchCore* core, float* const in[], float* const out[],
                                std::int32_t k);
ResultCode StretchCoreDestroy_sse2(StretchCore* core);
std::int32_t FindHarmonicPeaks_sse2(StretchCore* core);

// Test hooks: only tests and benchmarks call them.
namespace qtxStretchCoreTest {

// Forgets the selection so that the next StretchCoreSelectCpu probes again
// (tests force the level with qtxCpuFeaturesTest::InjectCpuid first). Records
// made under the old selection must still be stepped and destroyed with the
// functions they were made with.
void ForgetSelection();

// observer (null: none) runs inside every selection after the probe, just
// before the four pointers are written, so a test can start a second
// selection at that moment.
void ObserveSelectionBeforePublish(void (*observer)());

// From now on the record and the core's buffers are refused (null) after
// count more allocations succeed; -1 lets every allocation through again.
// The vector library's own set-up is not affected.
void RefuseAllocationsAfter(std::int32_t count);

}  // namespace qtxStretchCoreTest
