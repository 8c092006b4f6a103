// Time-stretch core: the one-time variant choice, the record's allocation and
// the set-up operations shared by every variant.
#include "loopplayer/stretch/StretchCore.h"

#include <cmath>
#include <cstdlib>
#include <cstring>


#include "common/AlignedAlloc.h"
#include "common/CpuFeatures.h"
#include "loopplayer/stretch/StretchCoreInternal.h"

// Constant-initialised (no static constructor runs): null until the first
// selection.
std::atomic<StretchCoreInitFn> StretchCoreInitPtr{nullptr};
std::atomic<StretchCoreStepFn> StretchCoreStepPtr{nullptr};
std::atomic<StretchCoreDestroyFn> StretchCoreDestroyPtr{nullptr};
std::atomic<StretchCoreHarmonicPeaksFn> StretchCoreHarmonicPeaksPtr{nullptr};

namespace {

// Set once the four pointers hold a variant. The pointers are stored before
// the flag with release order and the flag is read with acquire order, so a
// thread that finds the flag set also finds the pointers (plain moves on x86).
std::atomic<std::int32_t> gSelected{0};

// Test hook: called after the probe, just before the pointers are written.
std::atomic<void (*)()> gBeforePublish{nullptr};

// Test hook: the number of allocations still to succeed, or -1 for all.
std::atomic<std::int32_t> gAllocationsLeft{-1};

// Counts down one permit per call. With the counter at 2, two allocations go ahead and the third
// and all later ones are refused, since the counter then stays at 0. A negative counter is never
// decremented, so the hook stays off.
bool AllocationRefused() {
  const std::int32_t left = gAllocationsLeft.load(std::memory_order_relaxed);
  if (left < 0) {
    return false;
  }
  if (left == 0) {
    return true;
  }
  gAllocationsLeft.store(left - 1, std::memory_order_relaxed);
  return false;
}

// The guards matter: memset on a null pointer is undefined, and a negative count would turn into a
// huge size_t. All-zero bytes read back as 0.0f.
void ZeroFloats(float* p, std::int32_t count) {
  if (p != nullptr && count > 0) {
    std::memset(p, 0, static_cast<std::size_t>(count) * sizeof(float));
  }
}

void ZeroInts(std::int32_t* p, std::int32_t count) {
  if (p != nullptr && count > 0) {
    std::memset(p, 0, static_cast<std::size_t>(count) * sizeof(std::int32_t));
  }
}

}  // namespace

// Installs the four functions of one variant together. Init, step and destroy must come from the
// same set, because the variants differ in spectrum order and in the heap their buffers come from.
void StretchCoreSelectCpu() {
  if (gSelected.load(std::memory_order_acquire) != 0) {
    return;
  }
  const std::uint32_t features = GetCpuFeatures();
  // The flag is set only after the pointers (below): an engine constructed
  // meanwhile on another thread runs the selection itself instead of finding
  // the flag set and the pointers still empty.
  if (void (*observer)() = gBeforePublish.load(std::memory_order_relaxed)) {
    observer();
  }
  // SSE2 is tested first because a processor that has it also reports SSE; in the other order the
  // SSE2 branch would never be reached.
  if ((features & CpuFeatureSSE2) != 0) {
    StretchCoreInitPtr.store(&StretchCoreInit_sse2, std::memory_order_relaxed);
    StretchCoreStepPtr.store(&StretchCoreStep_sse2, std::memory_order_relaxed);
    StretchCoreDestroyPtr.store(&StretchCoreDestroy_sse2, std::memory_order_relaxed);
    StretchCoreHarmonicPeaksPtr.store(&FindHarmonicPeaks_sse2, std::memory_order_relaxed);
  } else if ((features & CpuFeatureSSE) != 0) {
    StretchCoreInitPtr.store(&StretchCoreInit_sse, std::memory_order_relaxed);
    StretchCoreStepPtr.store(&StretchCoreStep_sse, std::memory_order_relaxed);
    StretchCoreDestroyPtr.store(&StretchCoreDestroy_sse, std::memory_order_relaxed);
    StretchCoreHarmonicPeaksPtr.store(&FindHarmonicPeaks_sse, std::memory_order_relaxed);
  } else {
    StretchCoreInitPtr.store(&StretchCoreInit_generic, std::memory_order_relaxed);
    StretchCoreStepPtr.store(&StretchCoreStep_generic, std::memory_order_relaxed);
    StretchCoreDestroyPtr.store(&StretchCoreDestroy_generic, std::memory_order_relaxed);
    StretchCoreHarmonicPeaksPtr.store(&FindHarmonicPeaks_generic, std::memory_order_relaxed);
  }
  // This release store orders the relaxed pointer stores above it. Moved ahead of them, it would
  // let another thread return early and call through a null pointer.
  gSelected.store(1, std::memory_order_release);
}

// The record comes from calloc whichever variant is selected; only its buffers depend on the
// variant. *out is written on failure too, so a caller never keeps a stale pointer.
ResultCode StretchCoreAlloc(StretchCore** out) {
  // Zero-filled so that every buffer pointer is null until init sets it: the
  // destroy functions can then release a record whose init failed part way.
  auto* core = AllocationRefused()
                   ? nullptr
                   : static_cast<StretchCore*>(std::calloc(1, sizeof(StretchCore)));
  *out = core;
  return core != nullptr ? ErrNone : ErrNoMemory;
}

ResultCode StretchCoreInit(StretchCore* core, std::int32_t frameSize, std::int32_t aux,
                           std::int32_t inHop, std::int32_t outHop, std::int32_t zeroPad,
                           float stretchPercent, std::int32_t channels) {
  // A relaxed load is enough once this thread has returned from StretchCoreSelectCpu, whose
  // acquire load or own stores make the pointer visible. Before that the pointer is null and the
  // call would crash.
  return StretchCoreInitPtr.load(std::memory_order_relaxed)(core, frameSize, aux, inHop, outHop,
                                                            zeroPad, stretchPercent, channels);
}

ResultCode StretchCoreStep(StretchCore* core, float* const in[], float* const out[],
                           std::int32_t k) {
  return StretchCoreStepPtr.load(std::memory_order_relaxed)(core, in, out, k);
}

ResultCode StretchCoreDestroy(StretchCore* core) {
  // Uses the variant installed now, not one remembered in the record, so the selection must not
  // change between a record's init and its destroy.
  return StretchCoreDestroyPtr.load(std::memory_order_relaxed)(core);
}

// Changes the hops in the middle of a signal without clearing any state: it rebuilds the tables
// that depend on a hop and converts the accumulator to the new normalisation. The new values are
// stored last, because the checks still need the old ones.
ResultCode StretchCoreSetParams(StretchCore* core, std::int32_t frameSize, std::int32_t aux,
                                std::int32_t inHop, std::int32_t outHop, float stretchPercent) {
  // aux and frameSize take no part in the test, so a call that changes only aux returns here and
  // the stored aux stays.
  if (stretchPercent == core->stretchPercent && inHop == core->inHop && outHop == core->outHop) {
    return ErrNone;
  }
  const std::int32_t fftSize = core->zeroPad * frameSize;
  // The table depends on inHop and the transform length alone, so a new outHop leaves it valid.
  // For 2048 points and inHop 1024 the step is pi, and bin 3 holds 3 pi: the advances are not
  // wrapped.
  if (inHop != core->inHop) {
    // Unlike init, the per-bin step is rounded to float before it is
    // multiplied out; the table differs from init's in the last bits only.
    const float step = static_cast<float>(static_cast<double>(inHop) *
                                          static_cast<double>(qtxStretchCore::kTwoPi) /
                                          static_cast<double>(fftSize));
    const double stepD = static_cast<double>(step);
    for (std::int32_t k = 0; k < fftSize; ++k) {
      core->expectedAdvance[k] = static_cast<float>(static_cast<double>(k) * stepD);
    }
  }
  const std::int32_t channels = core->channels;
  for (std::int32_t i = 0; i < frameSize; ++i) {
    // The old factor must be read before the table entry is overwritten below. Multiplying by it
    // gives the accumulated sample its final level under the old hop.
    const double oldNorm = static_cast<double>(core->normalization[i]);
    for (std::int32_t c = 0; c < channels; ++c) {
      core->accumulator[c][i] =
          static_cast<float>(static_cast<double>(core->accumulator[c][i]) * oldNorm);
    }
    float sum = 0.0f;
    core->normalization[i] = OverlapNormalization(core->window, outHop, frameSize, i, &sum);
    // The step multiplies the accumulator by the new table: dividing by the
    // new factor here keeps the old normalisation of what is already there.
    const double sumD = static_cast<double>(sum);
    // Example: an accumulated 4 with old factor 0.5 becomes 2; with a new sum of 4 it is stored as
    // 8, and the step's new factor 0.25 brings it back to 2. Without this the output level would
    // jump at a hop change.
    for (std::int32_t c = 0; c < channels; ++c) {
      core->accumulator[c][i] =
          static_cast<float>(static_cast<double>(core->accumulator[c][i]) * sumD);
    }
  }
  core->stretchPercent = stretchPercent;
  core->outHop = outHop;
  core->inHop = inHop;
  core->aux = aux;
  core->frameSize = frameSize;
  return ErrNone;
}

ResultCode StretchCoreReset(StretchCore* core) {
  const std::int32_t n = core->frameSize;
  const std::int32_t fftSize = n * core->zeroPad;
  const std::int32_t bins = fftSize / 2;
  // Reset also lifts a limit set by StretchCoreSetBinLimit, so a caller that wants to keep its
  // bandwidth limit has to set it again afterwards.
  core->binLimit = bins;
  for (std::int32_t c = 0; c < core->channels; ++c) {
    // The lengths here repeat those taken in SetUpRecord. If a buffer's size changes there, it
    // must change here too, or the clear overruns it or leaves old signal behind.
    ZeroFloats(core->history[c], 2 * n);
    ZeroFloats(core->spectrum[c], fftSize);
    ZeroFloats(core->synthSpectrum[c], fftSize);
    ZeroFloats(core->accumulator[c], n);
    ZeroFloats(core->prevPhase[c], bins);
    ZeroFloats(core->synthPhase[c], bins);
  }
  ZeroInts(core->peakBins, bins);
  ZeroFloats(core->phaseFactor, bins);
  ZeroInts(core->binToPeak, bins);
  ZeroFloats(core->prevMagnitude, fftSize);
  ZeroFloats(core->prevPrevMagnitude, fftSize);
  // One element more than the bins, for the Nyquist bin at index B.
  ZeroFloats(core->magnitude, bins + 1);
  ZeroFloats(core->phase, bins + 1);
  ZeroFloats(core->peakPhase, bins + 1);
  ZeroFloats(core->refEnergy, fftSize);
  ZeroFloats(core->fluxRatio, bins);
  ZeroInts(core->selectedBins, bins);
  ZeroFloats(core->rotation, bins);
  ZeroFloats(core->rotationCos, bins);
  ZeroFloats(core->rotationSin, bins);
  ZeroFloats(core->deviation, bins);
  ZeroFloats(core->scratch, fftSize);
  return ErrNone;
}

// The limit survives StretchCoreSetParams but not StretchCoreReset or a new set-up, which both put
// it back to B.
void StretchCoreSetBinLimit(StretchCore* core, std::int32_t bins) { core->binLimit = bins; }

// Dividing by n - 1 puts the zeros on the first and last sample and makes the window symmetric.
// For n = 4 the values are about 0, 0.866, 0.866 and 0.
void MakeSineWindow(float* w, std::int32_t n) {
  const double inv = 1.0 / static_cast<double>(n - 1);
  const double pi = static_cast<double>(qtxStretchCore::kPi);
  for (std::int32_t i = 0; i < n; ++i) {
    w[i] = static_cast<float>(std::sin(pi * static_cast<double>(i) * inv));
  }
}

// Adds the squared window values that overlapping frames contribute to one output position. For n
// = 4 and hop 2, position 0 gets 0 + 0.75 and position 1 gets 0.75 + 0, so both return about
// 1.333. Hop must be positive, or the loop never ends.
float OverlapNormalization(const float* w, std::int32_t hop, std::int32_t n, std::int32_t i,
                           float* sumOut) {
  float sum = 0.0f;
  for (std::int32_t j = i; j < n; j += hop) {
    const double wj = static_cast<double>(w[j]);
    // The sum is rounded to float after each term, and the reciprocal is taken from that same
    // rounded value. *sumOut and the result therefore cancel up to rounding, which the rescaling
    // in StretchCoreSetParams relies on.
    sum = static_cast<float>(static_cast<double>(sum) + wj * wj);
  }
  *sumOut = sum;
  return static_cast<float>(1.0 / static_cast<double>(sum));
}

namespace qtxStretchCore {

// Memory from here and from AllocZeroed belongs to the C heap and has to be released with free,
// not with FreeAligned.
float* AllocFloats(std::size_t count) {
  if (AllocationRefused()) {
    return nullptr;
  }
  return static_cast<float*>(std::calloc(count, sizeof(float)));
}

void* AllocZeroed(std::size_t bytes) {
  if (AllocationRefused()) {
    return nullptr;
  }
  return std::calloc(1, bytes);
}

// Fills a record fresh from StretchCoreAlloc: scalars, then buffers, then the tables computed from
// them. It overwrites pointers without releasing them, so a second run on the same record would
// leak. alloc must return zeroed memory, because the signal buffers get no other initial value.
ResultCode SetUpRecord(StretchCore* core, std::int32_t frameSize, std::int32_t aux,
                       std::int32_t inHop, std::int32_t outHop, std::int32_t zeroPad,
                       float stretchPercent, std::int32_t channels,
                       void* (*alloc)(std::size_t bytes)) {
  core->stretchPercent = stretchPercent;
  core->aux = aux;
  core->inHop = inHop;
  core->outHop = outHop;
  core->zeroPad = zeroPad;
  core->frameSize = frameSize;
  core->channels = channels;
  const std::int32_t n = frameSize;
  const std::int32_t fftSize = n * zeroPad;
  const std::int32_t bins = fftSize / 2;
  core->binLimit = bins;
  core->fundamentalBin = 0;
  core->harmonicCount = 0;
  core->harmonicMode = 0;
  core->peakCount = 0;

  const std::size_t un = static_cast<std::size_t>(n);
  const std::size_t uf = static_cast<std::size_t>(fftSize);
  const std::size_t ub = static_cast<std::size_t>(bins);

// The return inside the macro leaves SetUpRecord itself at the first failure. Buffers already
// taken stay in the record and the remaining pointers are still null, so ReleaseBuffers can clean
// up.
#define QTX_TAKE(field, type, count)                                         \
  do {                                                                       \
    core->field = static_cast<type*>(alloc((count) * sizeof(type)));         \
    if (core->field == nullptr) {                                            \
      return ErrNoMemory;                                                    \
    }                                                                        \
  } while (0)

  // Slots from channels upward keep the null pointers of the zeroed record.
  for (std::int32_t c = 0; c < channels; ++c) {
    QTX_TAKE(history[c], float, 2 * un);
    QTX_TAKE(spectrum[c], float, uf);
    QTX_TAKE(synthSpectrum[c], float, uf);
    QTX_TAKE(accumulator[c], float, un);
    QTX_TAKE(prevPhase[c], float, ub);
    QTX_TAKE(synthPhase[c], float, ub);
  }
  QTX_TAKE(harmonicBins, std::int32_t, ub);
  QTX_TAKE(binToPeak, std::int32_t, ub);
  QTX_TAKE(peakBins, std::int32_t, ub);
  QTX_TAKE(selectedBins, std::int32_t, ub);
  QTX_TAKE(prevMagnitude, float, uf);
  QTX_TAKE(prevPrevMagnitude, float, uf);
  QTX_TAKE(magnitude, float, ub + 1);
  QTX_TAKE(phase, float, ub + 1);
  QTX_TAKE(refPhase, float, ub);
  QTX_TAKE(deviation, float, ub);
  QTX_TAKE(rotation, float, ub);
  QTX_TAKE(rotationCos, float, ub);
  QTX_TAKE(rotationSin, float, ub);
  QTX_TAKE(peakPhase, float, ub + 1);
  QTX_TAKE(refSynthPhase, float, ub);
  QTX_TAKE(phaseFactor, float, ub);
  QTX_TAKE(refEnergy, float, uf);
  QTX_TAKE(fluxRatio, float, ub);
  QTX_TAKE(normalization, float, un);
  QTX_TAKE(expectedAdvance, float, uf);
  QTX_TAKE(window, float, un);
  QTX_TAKE(harmonicOffsets, float, ub);
  QTX_TAKE(scratch, float, uf);
#undef QTX_TAKE

  // Per-bin step kept in double here (a parameter change rounds it to float).
  const double step = static_cast<double>(inHop) * static_cast<double>(kTwoPi) /
                      static_cast<double>(fftSize);
  for (std::int32_t k = 0; k < fftSize; ++k) {
    core->expectedAdvance[k] = static_cast<float>(static_cast<double>(k) * step);
  }
  MakeSineWindow(core->window, n);
  // Needs the finished window. The sum is dropped here because the accumulator is still all zero
  // and has nothing to rescale.
  for (std::int32_t i = 0; i < n; ++i) {
    float sum = 0.0f;
    core->normalization[i] = OverlapNormalization(core->window, outHop, n, i, &sum);
  }
  return ErrNone;
}

// Walks all 48 slots, not just the channels in use, so release must accept null. It must also
// match the alloc given to SetUpRecord. The pointers are not cleared, so this may run only once
// per record; freeing the record itself is left to the caller.
void ReleaseBuffers(StretchCore* core, void (*release)(void*)) {
  for (std::int32_t c = 0; c < kStretchCoreMaxChannels; ++c) {
    release(core->history[c]);
    release(core->spectrum[c]);
    release(core->synthSpectrum[c]);
    release(core->accumulator[c]);
    release(core->prevPhase[c]);
    release(core->synthPhase[c]);
  }
  // Has to list each buffer that SetUpRecord takes outside its channel loop; one added there and
  // not here would leak.
  void* shared[] = {
      core->harmonicBins,  core->binToPeak,     core->peakBins,       core->selectedBins,
      core->prevMagnitude, core->prevPrevMagnitude, core->magnitude, core->phase,
      core->refPhase,      core->deviation,     core->rotation,       core->rotationCos,
      core->rotationSin,   core->peakPhase,     core->refSynthPhase,  core->phaseFactor,
      core->refEnergy,     core->fluxRatio,     core->normalization,  core->expectedAdvance,
      core->window,        core->harmonicOffsets, core->scratch};
  for (void* p : shared) {
    release(p);
  }
}

void* AllocAligned(std::size_t bytes) {
  // Rounded up to whole 16-byte blocks: the group loops of the SIMD variants
  // load and store 16 bytes at a time.
  const std::size_t size = (bytes + 15u) & ~static_cast<std::size_t>(15u);
  // A byte count near the top of size_t wraps to a small size when rounded up, and the first test
  // catches that. A request for 0 bytes also gives null, which SetUpRecord reports as ErrNoMemory.
  // Normal case: 1025 floats are 4100 bytes, rounded up to 4112.
  if (size < bytes || size == 0 || AllocationRefused()) {
    return nullptr;
  }
  void* p = qtxAligned::Allocate16(size);
  if (p != nullptr) {
    // Clears the padding as well, so a 16-byte load at the end of a buffer reads zeros there.
    std::memset(p, 0, size);
  }
  return p;
}

void FreeAligned(void* p) { qtxAligned::Free16(p); }

}  // namespace qtxStretchCore

namespace qtxStretchCoreTest {

// Clears only the flag. The pointers keep the previous variant, so calls still work until the next
// StretchCoreSelectCpu probes again and overwrites them.
void ForgetSelection() { gSelected.store(0, std::memory_order_release); }

void ObserveSelectionBeforePublish(void (*observer)()) {
  gBeforePublish.store(observer, std::memory_order_relaxed);
}

// The setting is process-wide and does not expire: after a test it takes a negative count to let
// allocations succeed again.
void RefuseAllocationsAfter(std::int32_t count) {
  gAllocationsLeft.store(count, std::memory_order_relaxed);
}

}  // namespace qtxStretchCoreTest
