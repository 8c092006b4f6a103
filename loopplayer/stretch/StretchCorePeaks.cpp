// Time-stretch core: the phase wrap, spectral peak picking, the transient
// measure, the peak phase rules and the harmonic mode, shared by all variants.
#include <cmath>
#include <cstdlib>

#include "common/NumericConvert.h"
#include "loopplayer/stretch/StretchCoreInternal.h"

namespace qtxStretchCore {

namespace {

// The frequency estimates of step 1 of the peak picker: the bin at which the
// sinusoid dominating bin j lies, from its measured phase advance per hop.
void EstimateFrequencies(StretchCore* core) {
  const std::int32_t fftSize = core->frameSize * core->zeroPad;
  const std::int32_t bins = fftSize / 2;
  const std::int32_t limit = core->binLimit;
  // The divisor is 2 pi in double, not the float constant used elsewhere.
  const float scale = static_cast<float>(static_cast<double>(fftSize) /
                                         (static_cast<double>(core->inHop) * 6.2831854820251465));
  const double scaleD = static_cast<double>(scale);
  for (std::int32_t j = 0; j < limit; ++j) {
    const float r = static_cast<float>(static_cast<double>(core->deviation[j]) * scaleD);
    // Saturating: a NaN or huge deviation gives 0 or INT32_MAX, which the
    // clamps below then turn into bin j or B - 1.
    std::int32_t target = qtxNumeric::RoundToInt32(static_cast<double>(r));
    if (target <= 0) {
      target = j;
    } else if (target > bins - 1) {
      target = bins - 1;
    }
    core->binToPeak[j] = target;
  }
}

// Step 8: every bin below L is given to the nearest peak (ties to the lower
// one), searching upward only from two peaks below the last match.
void MapBinsToPeaks(StretchCore* core, std::int32_t count) {
  if (count < 1) {
    return;
  }
  const std::int32_t* peaks = core->peakBins;
  std::int32_t start = 1;
  for (std::int32_t j = 0; j < core->binLimit; ++j) {
    const std::int32_t r = core->binToPeak[j];
    std::int32_t l = start;
    while (l < count && std::abs(r - peaks[l - 1]) > std::abs(r - peaks[l])) {
      ++l;
    }
    core->binToPeak[j] = peaks[l - 1];
    start = l - 2 > 1 ? l - 2 : 1;
  }
}

void SetRotation(StretchCore* core, std::int32_t b) {
  const float rotation = static_cast<float>(static_cast<double>(core->peakPhase[b]) -
                                            static_cast<double>(core->phase[b]));
  core->rotation[b] = rotation;
  core->rotationCos[b] = static_cast<float>(std::cos(static_cast<double>(rotation)));
  core->rotationSin[b] = static_cast<float>(std::sin(static_cast<double>(rotation)));
}

}  // namespace

double WrapPhaseD(double x) {
  const double sum = x + static_cast<double>(kPi);
  const float s = static_cast<float>(sum);
  const double q = std::floor(sum * static_cast<double>(-kInvTwoPi));
  return static_cast<double>(s) + static_cast<double>(kTwoPi) * q + static_cast<double>(kPi);
}

float WrapPhase(float x) { return static_cast<float>(WrapPhaseD(static_cast<double>(x))); }

std::int32_t FindSpectralPeaks(StretchCore* core) {
  const std::int32_t fftSize = core->frameSize * core->zeroPad;
  const std::int32_t bins = fftSize / 2;
  const std::int32_t limit = core->binLimit;
  const float* mag = core->magnitude;
  std::int32_t* cand = core->peakBins;
  std::int32_t* selected = core->selectedBins;

  EstimateFrequencies(core);

  // Candidates: the estimates turn from pointing upward to pointing at or
  // below their own bin (d(0) counts as pointing upward).
  std::int32_t candidates = 0;
  std::int32_t prevDelta = 1;
  for (std::int32_t j = 1; j < limit; ++j) {
    const std::int32_t delta = core->binToPeak[j] - j;
    if (delta <= 0 && prevDelta > 0) {
      cand[candidates++] = j;
    }
    prevDelta = delta;
  }

  std::int32_t count = 0;
  if (candidates > 0) {
    float maxMag = 0.0f;
    std::int32_t maxBin = 2;
    for (std::int32_t i = 2; i < limit; ++i) {
      if (mag[i] > maxMag) {
        maxMag = mag[i];
        maxBin = i;
      }
    }
    const double levelFloor = 0.03 * static_cast<double>(maxMag);

    const std::int32_t lowBound = bins / 32;
    std::int32_t n = 1;
    if (cand[0] < lowBound) {
      n = 0;
      while (n < candidates && cand[n] < lowBound) {
        const std::int32_t b = cand[n];
        bool shapeOk;
        if (b < 2) {
          shapeOk = !(mag[b] < mag[b + 1]);
        } else {
          // Fails only in a valley of the distance-2 neighbourhood.
          shapeOk = !(mag[b - 1] < mag[b - 2] && mag[b + 1] < mag[b + 2]);
        }
        const bool levelOk = b >= maxBin || static_cast<double>(mag[b]) > levelFloor;
        if (shapeOk && levelOk) {
          selected[count++] = b;
        }
        ++n;
      }
      if (count == 0) {
        n = 1;
      }
    }
    // The comparisons with the next candidate may read the entry just after
    // the list: whatever an earlier frame left there, always a bin in 0 ... B
    // (0 after init or reset), so the read stays inside the magnitudes. A NaN
    // magnitude passes these comparisons.
    if (n == 1 && candidates >= 2) {
      const std::int32_t b = cand[1];
      if (!(mag[b] < mag[cand[2]]) || mag[b] < mag[cand[0]]) {
        selected[count++] = b;
      }
      n = 2;
    }
    for (; n < candidates; ++n) {
      const std::int32_t b = cand[n];
      if (!(mag[b] < mag[cand[n + 1]]) && !(mag[b] < mag[cand[n - 1]])) {
        selected[count++] = b;
      }
    }
  }

  for (std::int32_t k = 0; k < count; ++k) {
    cand[k] = selected[k];
  }
  cand[count] = limit - 1;
  MapBinsToPeaks(core, count);
  return count;
}

ResultCode MeasurePeakTransients(StretchCore* core, std::int32_t count) {
  const std::int32_t n = core->frameSize;
  const std::int32_t bins = n * core->zeroPad / 2;
  const float* mag = core->magnitude;
  const float f0 = static_cast<float>(static_cast<double>(core->stretchPercent) *
                                      static_cast<double>(0.01f));
  core->phaseFactor[0] = f0;

  float maxPeak = 0.0f;
  for (std::int32_t k = 0; k < count; ++k) {
    const float m = mag[core->peakBins[k]];
    if (m > maxPeak) {
      maxPeak = m;
    }
  }
  const float threshold = static_cast<float>(static_cast<double>(maxPeak) *
                                             static_cast<double>(0.005f));

  // Small stretches compare against the frame before the last: at short hops
  // one frame back changes too little to show a transient.
  const float sp = core->stretchPercent;
  const bool oneBack = (sp > 80.0f && core->inHop == n / 2) || (sp > 50.0f && core->inHop <= n / 4);
  const float* ref = oneBack ? core->prevMagnitude : core->prevPrevMagnitude;

  std::int32_t j = 1;
  for (std::int32_t k = 0; k < count; ++k) {
    const std::int32_t b = core->peakBins[k];
    if (mag[b] > threshold) {
      float energy = 0.0f;
      float diff = 0.0f;
      while (j < bins && core->binToPeak[j] <= b) {
        const double r = static_cast<double>(ref[j]);
        const double d = static_cast<double>(mag[j]) - r;
        energy = static_cast<float>(static_cast<double>(energy) + r * r);
        diff = static_cast<float>(static_cast<double>(diff) + d * d);
        ++j;
      }
      // 1e-38 keeps a silent reference finite (1e38 fits a float).
      const float inv = static_cast<float>(
          1.0 / (static_cast<double>(energy) + static_cast<double>(1e-38f)));
      core->refEnergy[k] = inv;
      const float flux = static_cast<float>(static_cast<double>(inv) * static_cast<double>(diff));
      core->fluxRatio[k] = flux;
      core->phaseFactor[k] = flux > 1.0f ? 1.0f : f0;
    } else {
      core->phaseFactor[k] = f0;
    }
  }
  return ErrNone;
}

void ApplyPeakPhaseRule(StretchCore* core, std::int32_t first, std::int32_t last) {
  const float* prevSynth = core->synthPhase[0];
  for (std::int32_t k = first; k < last; ++k) {
    const std::int32_t b = core->peakBins[k];
    const float f = core->phaseFactor[k];
    const double prev = static_cast<double>(prevSynth[b]);
    // Unlike the inline wrap of the bin analysis, these go through the float
    // wrap: its argument and its result are rounded to float.
    if (f == 1.0f) {
      // Advance measured from the previous synthesis phase, so that the
      // synthesis phase lands on the analysis phase (phase reset).
      const double expected = static_cast<double>(core->expectedAdvance[b]);
      const float wrapped =
          WrapPhase(static_cast<float>(static_cast<double>(core->phase[b]) - prev - expected));
      core->deviation[b] = static_cast<float>(static_cast<double>(wrapped) + expected);
    }
    core->peakPhase[b] = WrapPhase(
        static_cast<float>(static_cast<double>(core->deviation[b]) * static_cast<double>(f) + prev));
    SetRotation(core, b);
  }
}

ResultCode DeriveSecondChannelPhases(StretchCore* core) {
  for (std::int32_t k = 0; k < core->peakCount; ++k) {
    const std::int32_t b = core->peakBins[k];
    core->peakPhase[b] = static_cast<float>(static_cast<double>(core->phase[b]) -
                                            static_cast<double>(core->refPhase[b]) +
                                            static_cast<double>(core->refSynthPhase[b]));
    SetRotation(core, b);
  }
  return ErrNone;
}

std::int32_t FinishHarmonicPeaks(StretchCore* core, const float* a, std::int32_t minLagStart) {
  const std::int32_t fftSize = core->frameSize * core->zeroPad;
  const std::int32_t bins = fftSize / 2;

  std::int32_t minLag = -1;
  float best = 1e38f;
  for (std::int32_t i = minLagStart; i <= bins - 2; ++i) {
    if (a[i] < best && a[i] < a[i - 1] && a[i] < a[i + 1]) {
      best = a[i];
      minLag = i;
    }
  }
  if (minLag < 0) {
    minLag = 4;
  }
  std::int32_t maxLag = -1;
  best = -1e38f;
  for (std::int32_t i = minLag; i <= bins - 2; ++i) {
    if (a[i] > best && a[i] > a[i - 1] && a[i] > a[i + 1]) {
      best = a[i];
      maxLag = i;
    }
  }
  if (maxLag < 0) {
    maxLag = 4;
  }
  core->fundamentalBin =
      qtxNumeric::RoundToInt32(static_cast<double>(fftSize) / static_cast<double>(maxLag));

  EstimateFrequencies(core);
  std::int32_t count = 0;
  const std::int32_t fundamental = core->fundamentalBin;
  if (fundamental > 0) {
    for (std::int32_t h = fundamental; h < bins; h += fundamental) {
      core->peakBins[count++] = h;
    }
  }
  MapBinsToPeaks(core, count);
  return count;
}

std::int32_t MeasureHarmonicOffsets(StretchCore* core) {
  const std::int32_t p0 = core->fundamentalBin;
  if (p0 == 0 || p0 > 512) {
    return 0;
  }
  const float* expected = core->expectedAdvance;
  const double ratio0 = static_cast<double>(core->phase[p0]) / static_cast<double>(expected[p0]);
  std::int32_t n = 0;
  for (std::int32_t k = 0; k < core->peakCount; ++k) {
    const std::int32_t p = core->peakBins[k];
    if (p <= p0) {
      continue;
    }
    const double e = static_cast<double>(expected[p]);
    core->harmonicBins[n] = p;
    const double off = static_cast<double>(core->phase[p]) / e - ratio0;
    const double z = 1.0 - off * static_cast<double>(kInvTwoPi) * e;
    const std::int32_t i = z > 0.0 ? qtxNumeric::TruncToInt32(z) : qtxNumeric::TruncToInt32(z - 0.5);
    core->harmonicOffsets[n] =
        static_cast<float>(off + static_cast<double>(i) * static_cast<double>(kTwoPi) / e);
    ++n;
  }
  core->harmonicCount = n;
  return n;
}

ResultCode ApplyHarmonicPhases(StretchCore* core) {
  const std::int32_t p0 = core->fundamentalBin;
  if (p0 == 0) {
    return ErrNone;
  }
  const float* expected = core->expectedAdvance;
  const double r0 = static_cast<double>(core->peakPhase[p0]) / static_cast<double>(expected[p0]);
  for (std::int32_t n = 0; n < core->harmonicCount; ++n) {
    const std::int32_t p = core->harmonicBins[n];
    core->peakPhase[p] = static_cast<float>((static_cast<double>(core->harmonicOffsets[n]) + r0) *
                                            static_cast<double>(expected[p]));
    SetRotation(core, p);
  }
  return ErrNone;
}

}  // namespace qtxStretchCore
