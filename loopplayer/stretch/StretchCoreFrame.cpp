// Time-stretch core: the parts of the frame step that every variant runs the
// same way (scalar bin analysis, peak search, phase locking, output).
#include <cmath>
#include <cstring>

#include "loopplayer/stretch/StretchCoreInternal.h"

namespace qtxStretchCore {

namespace {

inline float RealOf(const float* spec, std::int32_t j, bool perm) {
  return perm ? spec[2 * j] : spec[j];
}

inline float ImagOf(const float* spec, std::int32_t fftSize, std::int32_t j, bool perm) {
  return perm ? spec[2 * j + 1] : spec[fftSize - j];
}

// Stores bin j (0 < j < B) of a spectrum in the layout that RealOf and
// ImagOf read.
inline void SetBin(float* spec, std::int32_t fftSize, std::int32_t j, bool perm, float re,
                   float im) {
  if (perm) {
    spec[2 * j] = re;
    spec[2 * j + 1] = im;
  } else {
    spec[j] = re;
    spec[fftSize - j] = im;
  }
}

inline float EdgePhase(float x) {
  // NaN counts as negative.
  return (x < 0.0f || x != x) ? kPi : 0.0f;
}

}  // namespace

void ShiftHistoryAndEdgePhases(StretchCore* core, std::int32_t c, const float* spec, bool perm) {
  const std::int32_t n = core->frameSize;
  const std::int32_t fftSize = n * core->zeroPad;
  const std::int32_t bins = fftSize / 2;
  // The source range reaches into the second half of the array, which stays
  // zero, so the last inHop entries become 0.
  std::memmove(core->history[c], core->history[c] + core->inHop,
               static_cast<std::size_t>(n) * sizeof(float));
  core->phase[0] = EdgePhase(spec[0]);
  core->phase[bins] = EdgePhase(perm ? spec[1] : spec[bins]);
}

void AnalyseBins(StretchCore* core, std::int32_t c, const float* spec, std::int32_t first,
                 std::int32_t last, bool perm) {
  const std::int32_t fftSize = core->frameSize * core->zeroPad;
  const float* prev = core->prevPhase[c];
  const float* expected = core->expectedAdvance;
  for (std::int32_t j = first; j < last; ++j) {
    const double re = static_cast<double>(RealOf(spec, j, perm));
    const double im = static_cast<double>(ImagOf(spec, fftSize, j, perm));
    double ph;
    if (re != 0.0 || re != re) {
      ph = std::atan2(im, re);
    } else if (im != 0.0) {
      // A purely imaginary bin counts as +pi/2 whatever the sign of im.
      ph = static_cast<double>(kHalfPi);
    } else {
      ph = std::atan2(im, re);
    }
    core->phase[j] = static_cast<float>(ph);
    // The deviation uses the phase before it is rounded to float.
    const double e = static_cast<double>(expected[j]);
    core->deviation[j] =
        static_cast<float>(WrapPhaseD(ph - static_cast<double>(prev[j]) - e) + e);
  }
}

bool EdgeMagnitudes(StretchCore* core, std::int32_t c, const float* spec, bool perm) {
  const std::int32_t fftSize = core->frameSize * core->zeroPad;
  const std::int32_t bins = fftSize / 2;
  core->magnitude[0] = static_cast<float>(std::fabs(static_cast<double>(spec[0])) * 0.5);
  core->magnitude[bins] =
      static_cast<float>(std::fabs(static_cast<double>(perm ? spec[1] : spec[bins])) * 0.5);
  if (c != 0) {
    return false;
  }
  const std::size_t bytes = static_cast<std::size_t>(bins) * sizeof(float);
  std::memcpy(core->prevPrevMagnitude, core->prevMagnitude, bytes);
  std::memcpy(core->prevMagnitude, core->magnitude, bytes);
  return true;
}

void BinMagnitudes(StretchCore* core, const float* spec, std::int32_t first, std::int32_t last,
                   bool perm) {
  const std::int32_t fftSize = core->frameSize * core->zeroPad;
  for (std::int32_t j = first; j < last; ++j) {
    const double re = static_cast<double>(RealOf(spec, j, perm));
    const double im = static_cast<double>(ImagOf(spec, fftSize, j, perm));
    core->magnitude[j] = static_cast<float>(std::sqrt(re * re + im * im));
  }
}

void PeakSearch(StretchCore* core, std::int32_t c, StretchCoreHarmonicPeaksFn harmonic) {
  if (c != 0) {
    return;
  }
  core->peakCount = core->harmonicMode != 0 ? harmonic(core) : FindSpectralPeaks(core);
}

void BuildSynthesisSpectrum(StretchCore* core, std::int32_t c, bool perm) {
  const std::int32_t fftSize = core->frameSize * core->zeroPad;
  const std::int32_t bins = fftSize / 2;
  const std::int32_t count = core->peakCount;
  const bool harmonic = core->harmonicMode != 0;
  float* synth = core->synthSpectrum[c];
  const std::size_t binBytes = static_cast<std::size_t>(bins) * sizeof(float);
  const std::int32_t limit = core->binLimit < bins ? core->binLimit : bins;

  if (c == 0 && count > 0) {
    MeasurePeakTransients(core, count);
  }
  if (c == 0 && harmonic) {
    MeasureHarmonicOffsets(core);
  }
  const float* spec = core->spectrum[c];
  float* synthPhase = core->synthPhase[c];
  if (count == 0) {
    // A frame without peaks (a lone click has a flat spectrum) is its own
    // spectrum with every phase reset, as a transient peak's region is: it
    // keeps its energy and its timing.
    for (std::int32_t j = 1; j < limit; ++j) {
      synthPhase[j] = core->phase[j];
      SetBin(synth, fftSize, j, perm, RealOf(spec, j, perm), ImagOf(spec, fftSize, j, perm));
    }
  } else {
    if (c == 0) {
      if (harmonic) {
        ApplyPeakPhaseRule(core, 0, 1);
        ApplyHarmonicPhases(core);
      } else {
        ApplyPeakPhaseRule(core, 0, count);
      }
    } else {
      DeriveSecondChannelPhases(core);
    }
    for (std::int32_t j = 1; j < limit; ++j) {
      const std::int32_t p = core->binToPeak[j];
      const double re = static_cast<double>(RealOf(spec, j, perm));
      const double im = static_cast<double>(ImagOf(spec, fftSize, j, perm));
      const double rc = static_cast<double>(core->rotationCos[p]);
      const double rs = static_cast<double>(core->rotationSin[p]);
      synthPhase[j] = static_cast<float>(static_cast<double>(core->rotation[p]) +
                                         static_cast<double>(core->phase[j]));
      SetBin(synth, fftSize, j, perm, static_cast<float>(re * rc - rs * im),
             static_cast<float>(re * rs + rc * im));
    }
  }
  // DC and Nyquist are never rotated: they keep their magnitude and the sign
  // that their analysis phase (0 or pi) tells.
  synth[0] = static_cast<float>(std::cos(static_cast<double>(core->phase[0])) *
                                static_cast<double>(core->magnitude[0]) * 2.0);
  synth[perm ? 1 : bins] =
      static_cast<float>(std::cos(static_cast<double>(core->phase[bins])) *
                         static_cast<double>(core->magnitude[bins]) * 2.0);
  if (limit < bins) {
    // Bins from the limit up are silent (the Nyquist bin among them, and DC
    // with a limit of 0).
    for (std::int32_t j = limit > 1 ? limit : 1; j < bins; ++j) {
      SetBin(synth, fftSize, j, perm, 0.0f, 0.0f);
    }
    synth[perm ? 1 : bins] = 0.0f;
    if (limit <= 0) {
      synth[0] = 0.0f;
    }
  }
  std::memcpy(core->prevPhase[c], core->phase, binBytes);
  if (c == 0) {
    std::memcpy(core->refPhase, core->phase, binBytes);
    std::memcpy(core->refSynthPhase, core->synthPhase[0], binBytes);
  }
}

void EmitAndShift(StretchCore* core, std::int32_t c, float* out) {
  const std::int32_t n = core->frameSize;
  const std::int32_t hop = core->outHop;
  float* acc = core->accumulator[c];
  std::memcpy(out, core->scratch, static_cast<std::size_t>(hop) * sizeof(float));
  std::memmove(acc, acc + hop, static_cast<std::size_t>(n - hop) * sizeof(float));
  std::memset(acc + (n - hop), 0, static_cast<std::size_t>(hop) * sizeof(float));
}

}  // namespace qtxStretchCore
