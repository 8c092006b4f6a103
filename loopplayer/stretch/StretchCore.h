// The time-stretch core: the phase-vocoder state record StretchCore and the
// plain functions that set it up, step it frame by frame and release it.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/ResultCode.h"

namespace qtxIpp {
struct IppsFFTSpec_R_32f;
}

// Channel slots of the per-channel arrays: the core handles 1 to 48 channels.
inline constexpr std::int32_t kStretchCoreMaxChannels = 48;
// Floats of the harmonic-mode scratch held inside the record; that mode needs
// a transform length of at most this many points.
inline constexpr std::int32_t kStretchCoreHarmonicScratch = 8192;

// State of one phase vocoder (one per time-stretch engine).
//
// Notation: N = frameSize (analysis window in samples, even, >= 2),
// F = N * zeroPad (transform length, a power of two), B = F / 2 (spectral
// bins; bin B is Nyquist), L = binLimit, C = channels (1..48). Per-channel
// arrays have 48 slots of which the first C are used. All buffers are owned
// by the record: they are taken by the init function (from the C heap in the
// generic variant, 16-byte aligned in the SSE and SSE2 variants) and released
// by the destroy function of the same variant. The generic variant keeps its
// spectra in half-complex order (R0, R1 ... R(B), I(B-1) ... I1), the SSE and
// SSE2 variants in packed order (R0, R(B), R1, I1, R2, I2 ...); both scale each
// analysis spectrum by 2/F.
//
// Thread safety: the functions on one record run on one thread at a time;
// different records are independent. Nothing allocates after init.
struct StretchCore {
  std::int32_t frameSize;       // N
  std::int32_t aux;             // value given to init and each parameter change; unused by the step
  std::int32_t inHop;           // analysis hop, 1..N samples
  std::int32_t outHop;          // synthesis hop, 1..N samples
  std::int32_t binLimit;        // L: bins processed per frame; B after init and reset
  std::int32_t fundamentalBin;  // harmonic mode only
  std::int32_t harmonicCount;   // harmonic mode only
  std::int32_t* harmonicBins;   // [B] harmonic mode only
  std::int32_t zeroPad;         // F / N
  std::int32_t channels;        // C
  std::int32_t peakCount;       // peaks of the current frame
  std::int32_t* binToPeak;      // [B] frequency estimate, then the owning peak's bin
  std::int32_t* peakBins;       // [B] candidates, then peaks ascending and the end marker L - 1
  std::int32_t* selectedBins;   // [B] peak picker scratch
  float* spectrum[kStretchCoreMaxChannels];       // [F] analysis spectrum
  float* synthSpectrum[kStretchCoreMaxChannels];  // [F] synthesis spectrum
  float* prevMagnitude;         // [F] channel 0 magnitudes one frame back (first B used)
  float* prevPrevMagnitude;     // [F] channel 0 magnitudes two frames back (first B used)
  float* history[kStretchCoreMaxChannels];        // [2N] input window (second half stays 0)
  float* accumulator[kStretchCoreMaxChannels];    // [N] overlap-add accumulator
  float* magnitude;             // [B + 1]
  float* phase;                 // [B + 1] analysis phases of the channel being processed
  float* prevPhase[kStretchCoreMaxChannels];      // [B] analysis phases one frame back
  float* refPhase;              // [B] channel 0 analysis phases of the current frame
  float* deviation;             // [B] measured phase advance per analysis hop, radians
  float* rotation;              // [B] per peak bin
  float* rotationCos;           // [B]
  float* rotationSin;           // [B]
  float* peakPhase;             // [B + 1] per peak bin: synthesis phase
  float* synthPhase[kStretchCoreMaxChannels];     // [B] synthesis phases of the last frame
  float* refSynthPhase;         // [B] channel 0 synthesis phases of the current frame
  float* phaseFactor;           // [B] per peak: 1 (phase reset) or stretchPercent * 0.01
  float stretchPercent;         // outHop / inHop * 100
  float* refEnergy;             // [F] transient measure scratch
  float* fluxRatio;             // [B] per peak transient measure
  float* normalization;         // [N] overlap-add normalisation
  float* expectedAdvance;       // [F] expected phase advance per analysis hop (first B used)
  float* window;                // [N] sine window
  float* sineTable;             // [2 (F/8 - 1)] generic variant only
  float* cosineTable;           // [2 (F/8 - 1)] generic variant only
  float* harmonicOffsets;       // [B] harmonic mode only
  float harmonicScratch[kStretchCoreHarmonicScratch];  // harmonic mode only
  float* scratch;               // [F] output staging (SSE/SSE2: also the transform buffer)
  std::int32_t harmonicMode;    // 0 after every init; nothing sets it
  qtxIpp::IppsFFTSpec_R_32f* fftSpec;  // SSE/SSE2 variants only
  unsigned char* fftWork;              // SSE/SSE2 variants only
};

// The variant functions installed by StretchCoreSelectCpu.
//
// Init(core, frameSize, aux, inHop, outHop, zeroPad, stretchPercent, channels):
//   sets every field and takes every buffer; ErrNone, or ErrNoMemory at the
//   first allocation that fails (the buffers taken so far stay attached; the
//   record may then only be destroyed). Arguments are not checked: N even and
//   >= 2, F = N * zeroPad a power of two, 0 < hops <= N, 1 <= channels <= 48.
// Step(core, in, out, k): phase k - 5c of channel c = k / 5 of one frame; a
//   frame of C channels is k = 0 ... 5C - 1 in order. in[c] holds inHop new
//   samples, out[c] receives outHop samples (in phase 4). Always ErrNone; a
//   negative k does nothing.
// Destroy(core): releases every buffer and the record itself (null does
//   nothing); always ErrNone. Safe after a failed init.
// HarmonicPeaks(core): the harmonic-mode peak finder; the number of peaks.
using StretchCoreInitFn = ResultCode (*)(StretchCore* core, std::int32_t frameSize, std::int32_t aux,
                                         std::int32_t inHop, std::int32_t outHop, std::int32_t zeroPad,
                                         float stretchPercent, std::int32_t channels);
using StretchCoreStepFn = ResultCode (*)(StretchCore* core, float* const in[], float* const out[],
                                         std::int32_t k);
using StretchCoreDestroyFn = ResultCode (*)(StretchCore* core);
using StretchCoreHarmonicPeaksFn = std::int32_t (*)(StretchCore* core);

// The process-wide variant pointers, null until the first StretchCoreSelectCpu.
// They are written before the selection flag is published, so a caller that
// has returned from StretchCoreSelectCpu always sees them filled.
extern std::atomic<StretchCoreInitFn> StretchCoreInitPtr;
extern std::atomic<StretchCoreStepFn> StretchCoreStepPtr;
extern std::atomic<StretchCoreDestroyFn> StretchCoreDestroyPtr;
extern std::atomic<StretchCoreHarmonicPeaksFn> StretchCoreHarmonicPeaksPtr;

// Chooses the SSE2, the SSE or the generic variant from the processor probe
// (SSE2 first) and fills the four pointers, once per process. Later calls
// return at once. Any thread may call it; no lock is taken (two first calls
// at once both write the same values).
void StretchCoreSelectCpu();

// A new record from the C heap, every field zero (so that destroy is safe
// whatever init did). ErrNone, or ErrNoMemory with *out = null.
ResultCode StretchCoreAlloc(StretchCore** out);

// Calls through the installed pointers (StretchCoreSelectCpu must have run).
ResultCode StretchCoreInit(StretchCore* core, std::int32_t frameSize, std::int32_t aux,
                           std::int32_t inHop, std::int32_t outHop, std::int32_t zeroPad,
                           float stretchPercent, std::int32_t channels);
ResultCode StretchCoreStep(StretchCore* core, float* const in[], float* const out[], std::int32_t k);
ResultCode StretchCoreDestroy(StretchCore* core);

// New hops and stretch percent (frameSize must be the one given to init).
// Nothing changes when stretchPercent (exact float comparison) and both hops
// equal the stored ones. Otherwise the expected-advance table is rebuilt when
// inHop changed, the normalisation is recomputed for outHop and the signal
// already accumulated is rescaled to keep its normalisation. Always ErrNone.
// Shared by all variants.
ResultCode StretchCoreSetParams(StretchCore* core, std::int32_t frameSize, std::int32_t aux,
                                std::int32_t inHop, std::int32_t outHop, float stretchPercent);

// Back to the signal state of a fresh init (histories, phases, spectra,
// accumulators and magnitudes zero; binLimit = B); parameters and tables stay.
// Always ErrNone. Shared by all variants.
ResultCode StretchCoreReset(StretchCore* core);

// Bins processed per frame, 0 ... B, unchecked: from then on every frame's
// synthesis spectrum is silent from bin `bins` up (the Nyquist bin too when
// bins < B, and DC when bins is 0). Shared by all variants.
void StretchCoreSetBinLimit(StretchCore* core, std::int32_t bins);

// w[i] = sin(pi * i / (n - 1)), i = 0 ... n - 1 (n >= 2); w[n-1] is about
// -8.74e-8 since pi is the float constant.
void MakeSineWindow(float* w, std::int32_t n);

// 1 / sum of w[i + k hop]^2 over i + k hop < n; *sumOut receives the sum.
float OverlapNormalization(const float* w, std::int32_t hop, std::int32_t n, std::int32_t i,
                           float* sumOut);
