// Time-stretch core, generic variant: set-up, frame step and release over the
// portable real FFT (half-complex spectra, buffers from the C heap).
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/qtxfRealFFT.h"
#include "loopplayer/stretch/StretchCoreInternal.h"

using qtxStretchCore::AllocFloats;

namespace {

constexpr std::int32_t kPhases = 5;

// The portable kernels read no twiddles below 16 points, but the tables are
// always taken so that init has one shape.
std::size_t TwiddleCount(std::int32_t fftSize) {
  const std::int32_t m = fftSize / 8 - 1;
  return m > 0 ? static_cast<std::size_t>(2 * m) : 1u;
}

void ReleaseHeap(void* p) { std::free(p); }

}  // namespace

ResultCode StretchCoreInit_generic(StretchCore* core, std::int32_t frameSize, std::int32_t aux,
                                   std::int32_t inHop, std::int32_t outHop, std::int32_t zeroPad,
                                   float stretchPercent, std::int32_t channels) {
  const ResultCode rc = qtxStretchCore::SetUpRecord(core, frameSize, aux, inHop, outHop, zeroPad,
                                                    stretchPercent, channels,
                                                    &qtxStretchCore::AllocZeroed);
  if (rc != ErrNone) {
    return rc;
  }
  const std::int32_t fftSize = frameSize * zeroPad;
  const std::int32_t bins = fftSize / 2;
  core->sineTable = AllocFloats(TwiddleCount(fftSize));
  if (core->sineTable == nullptr) {
    return ErrNoMemory;
  }
  core->cosineTable = AllocFloats(TwiddleCount(fftSize));
  if (core->cosineTable == nullptr) {
    return ErrNoMemory;
  }

  // Single- and triple-angle twiddle blocks of the F-point portable kernels.
  const std::int32_t m = fftSize / 8 - 1;
  const double theta = static_cast<double>(qtxStretchCore::kPi) / static_cast<double>(bins);
  const double theta3 = 3.0 * theta;
  for (std::int32_t k = 0; k < m; ++k) {
    const double kk = static_cast<double>(k + 1);
    core->sineTable[k] = static_cast<float>(std::sin(kk * theta));
    core->cosineTable[k] = static_cast<float>(std::cos(kk * theta));
    core->sineTable[m + k] = static_cast<float>(std::sin(kk * theta3));
    core->cosineTable[m + k] = static_cast<float>(std::cos(kk * theta3));
  }
  return ErrNone;
}

std::int32_t FindHarmonicPeaks_generic(StretchCore* core) {
  const std::int32_t fftSize = core->frameSize * core->zeroPad;
  const std::int32_t bins = fftSize / 2;
  // The autocorrelation is formed in the record's fixed scratch: a longer
  // transform would run past it, so such a frame has no peaks.
  if (fftSize > kStretchCoreHarmonicScratch) {
    return 0;
  }
  float* a = core->harmonicScratch;
  std::memset(a, 0, static_cast<std::size_t>(fftSize) * sizeof(float));
  for (std::int32_t i = 0; i < bins; ++i) {
    const double m = static_cast<double>(core->magnitude[i]);
    a[i] = static_cast<float>(m * m);
  }
  qtxfRealIFFT(a, fftSize, core->sineTable, core->cosineTable);
  return qtxStretchCore::FinishHarmonicPeaks(core, a, 4);
}

ResultCode StretchCoreStep_generic(StretchCore* core, float* const in[], float* const out[],
                                   std::int32_t k) {
  if (k < 0) {
    return ErrNone;
  }
  const std::int32_t c = k / kPhases;
  const std::int32_t phaseIndex = k - kPhases * c;
  const std::int32_t n = core->frameSize;
  const std::int32_t half = n / 2;
  const std::int32_t fftSize = n * core->zeroPad;
  const float* window = core->window;

  switch (phaseIndex) {
    case 0: {
      float* hist = core->history[c];
      float* spec = core->spectrum[c];
      const std::int32_t hop = core->inHop;
      std::memcpy(hist + (n - hop), in[c], static_cast<std::size_t>(hop) * sizeof(float));
      std::memset(spec + half, 0, static_cast<std::size_t>(fftSize - n) * sizeof(float));
      // Zero-phase placement: the frame's centre at element 0.
      for (std::int32_t j = 0; j < half; ++j) {
        spec[j] = hist[half + j] * window[half + j];
        spec[fftSize - half + j] = window[j] * hist[j];
      }
      qtxfRealFFT(spec, fftSize, core->sineTable, core->cosineTable);
      const double scale = 1.0 / static_cast<double>(fftSize / 2);
      for (std::int32_t i = 0; i < fftSize; ++i) {
        spec[i] = static_cast<float>(static_cast<double>(spec[i]) * scale);
      }
      break;
    }
    case 1: {
      const float* spec = core->spectrum[c];
      qtxStretchCore::ShiftHistoryAndEdgePhases(core, c, spec, false);
      qtxStretchCore::AnalyseBins(core, c, spec, 1, core->binLimit, false);
      if (qtxStretchCore::EdgeMagnitudes(core, c, spec, false)) {
        qtxStretchCore::BinMagnitudes(core, spec, 1, core->binLimit, false);
      }
      break;
    }
    case 2:
      qtxStretchCore::PeakSearch(core, c, &FindHarmonicPeaks_generic);
      break;
    case 3:
      qtxStretchCore::BuildSynthesisSpectrum(core, c, false);
      break;
    case 4: {
      float* y = core->synthSpectrum[c];
      float* acc = core->accumulator[c];
      qtxfRealIFFT(y, fftSize, core->sineTable, core->cosineTable);
      // The inverse returns twice the rotated frame (forward scaled by 2/F,
      // inverse unscaled): the 0.5 restores unit gain.
      for (std::int32_t j = 0; j < half; ++j) {
        acc[j] = static_cast<float>(static_cast<double>(acc[j]) +
                                    static_cast<double>(window[j]) *
                                        static_cast<double>(y[fftSize - half + j]) * 0.5);
        acc[half + j] = static_cast<float>(static_cast<double>(acc[half + j]) +
                                           static_cast<double>(window[half + j]) *
                                               static_cast<double>(y[j]) * 0.5);
      }
      const float* norm = core->normalization;
      for (std::int32_t i = 0; i < core->outHop; ++i) {
        core->scratch[i] =
            static_cast<float>(static_cast<double>(acc[i]) * static_cast<double>(norm[i]));
      }
      qtxStretchCore::EmitAndShift(core, c, out[c]);
      break;
    }
    default:
      break;
  }
  return ErrNone;
}

ResultCode StretchCoreDestroy_generic(StretchCore* core) {
  if (core == nullptr) {
    return ErrNone;
  }
  // Every slot, not only the first C: a record whose init failed may hold
  // buffers in any of them, and the others are null.
  qtxStretchCore::ReleaseBuffers(core, &ReleaseHeap);
  std::free(core->sineTable);
  std::free(core->cosineTable);
  std::free(core);
  return ErrNone;
}
