// Tempo statistics of the analysis engine: the beat-period vote, the
// reconciliation of two tempo estimates and the average beat tempo.
#include "analysis/engine/TempoStatistics.h"

#include <cmath>
#include <new>

#include "common/NumericConvert.h"

namespace qtxTempra {

namespace {

// Single-precision constants of the vote: the products and quotients are
// evaluated in double over these float values, so 0.6 is just above the exact
// value and A = 44100 * 0.6 is 26460.00105...
constexpr float kBeatPeriodScale = 0.6f;
constexpr float kTenth = 0.1f;
constexpr double kMinVoteBpm = 50.0;
constexpr double kMaxVoteBpm = 240.0;
constexpr double kAgreementLevel = 0.94;
constexpr float kRelationStart = 1e38f;
constexpr double kAverageBinBpm = 5.0;

struct RelationPair {
  double factor;
  std::int32_t code;
};
constexpr RelationPair kRelations[] = {{1.0, 0}, {1.25, 1}, {0.75, 2},
                                       {1.5, 2}, {2.0, 0},  {0.5, 0}};

// Index of the first counter with the greatest count: a counter takes over
// only when strictly fuller, so ties go to the earlier one and all-empty
// counters give 0.
std::int32_t FirstFullestBin(const std::int32_t* counters, std::int32_t count) {
  std::int32_t best = 0;
  std::int32_t bestCount = 0;
  for (std::int32_t b = 0; b < count; ++b) {
    if (counters[b] > bestCount) {
      bestCount = counters[b];
      best = b;
    }
  }
  return best;
}

double BeatPeriodNumerator(std::int32_t sampleRate) {
  return static_cast<double>(sampleRate) * static_cast<double>(kBeatPeriodScale);
}

}  // namespace

BeatPeriodBins BeatPeriodRange(std::int32_t sampleRate) {
  const double a = BeatPeriodNumerator(sampleRate);
  const std::int32_t hi = qtxNumeric::TruncToInt32(a / 50.0);
  // The quotient is rounded to float before the floor, as it was stored.
  const float loQuotient = static_cast<float>(a / 240.0);
  const std::int32_t lo = qtxNumeric::FloorToInt32(static_cast<double>(loQuotient));
  return {lo, hi};
}

float VoteBeatPeriodTempo(std::int32_t sampleRate, std::int32_t numBeats, BeatTempoReader read,
                          const void* context, std::int32_t* nonEmptyBins) {
  if (nonEmptyBins) *nonEmptyBins = 0;
  const double a = BeatPeriodNumerator(sampleRate);
  const BeatPeriodBins range = BeatPeriodRange(sampleRate);
  if (range.hi < range.lo) return 0.0f;
  const std::int32_t binCount = range.hi - range.lo + 1;
  std::int32_t* counters = new (std::nothrow) std::int32_t[static_cast<std::size_t>(binCount)]();
  if (!counters) return 0.0f;

  for (std::int32_t i = 0; i < numBeats; ++i) {
    float t = 0.0f;
    if (!read(context, i, &t)) continue;
    const double tempo = static_cast<double>(t);
    // Strict bounds; a NaN fails both and infinities fail one.
    if (!std::isfinite(tempo) || !(tempo > kMinVoteBpm && tempo < kMaxVoteBpm)) continue;
    const float tenths = static_cast<float>(tempo * 10.0);
    const double f = std::floor(static_cast<double>(tenths));
    const float g = static_cast<float>(a / (f * static_cast<double>(kTenth)));
    // floor(g) lies in lo ... hi for every tempo inside the bounds; the test
    // only keeps a counter write from ever leaving the array.
    const std::int32_t bin = qtxNumeric::FloorToInt32(static_cast<double>(g)) - range.lo;
    if (bin < 0 || bin >= binCount) continue;
    ++counters[bin];
  }

  const std::int32_t best = FirstFullestBin(counters, binCount);
  std::int32_t nonEmpty = 0;
  for (std::int32_t b = 0; b < binCount; ++b) {
    if (counters[b] > 0) ++nonEmpty;
  }
  delete[] counters;
  if (nonEmptyBins) *nonEmptyBins = nonEmpty;

  const float period = static_cast<float>((range.lo + best) * 100);
  const float q = static_cast<float>(static_cast<double>(sampleRate) * 60.0 /
                                     static_cast<double>(period));
  return static_cast<float>(std::floor(static_cast<double>(q)));
}

float FoldAbove150(float tempo) {
  const double t = static_cast<double>(tempo);
  return t > 150.0 ? static_cast<float>(t * 0.5) : tempo;
}

float DoubleAtOrBelow55(float tempo) {
  const double t = static_cast<double>(tempo);
  return t <= 55.0 ? static_cast<float>(2.0 * t) : tempo;
}

float ReconcileTempo(float tempo, float excerptTempo, float beatPeriodTempo,
                     std::int32_t* relation) {
  const double t = static_cast<double>(tempo);
  const double t2 = static_cast<double>(beatPeriodTempo);
  // No beat-period tempo (its vote could not run): nothing to weigh.
  if (!(t > 0.0) || !(t2 > 0.0)) return tempo;
  // In single precision step by step: the difference, its ratio to the
  // tempo and the agreement are each rounded to float. Near 0.94 this
  // decides differently from one rounding of the double quotient.
  const float difference = static_cast<float>(t - t2);
  const float ratio = static_cast<float>(std::fabs(static_cast<double>(difference)) / t);
  const float agreement = static_cast<float>(1.0 - static_cast<double>(ratio));
  float result = tempo;
  if (static_cast<double>(agreement) < kAgreementLevel) result = beatPeriodTempo;
  result = DoubleAtOrBelow55(result);

  const double s = static_cast<double>(excerptTempo);
  const double r = static_cast<double>(result);
  float best = kRelationStart;
  for (const RelationPair& pair : kRelations) {
    const double d = std::fabs(s * pair.factor - r);
    if (d < static_cast<double>(best)) {
      best = static_cast<float>(d);
      if (relation) *relation = pair.code;
    }
  }
  return result;
}

float AverageBeatTempo(std::int32_t numBeats, BeatTempoReader read, const void* context) {
  float lowest = 500.0f;
  float highest = 0.0f;
  std::int32_t finiteBeats = 0;
  for (std::int32_t i = 0; i < numBeats; ++i) {
    float t = 0.0f;
    if (!read(context, i, &t) || !std::isfinite(t)) continue;
    ++finiteBeats;
    if (t > highest) highest = t;
    if (t < lowest) lowest = t;
  }
  if (finiteBeats == 0) return 0.0f;

  const double low = static_cast<double>(lowest);
  const double spread = static_cast<double>(highest) - low;
  std::int32_t binCount = qtxNumeric::TruncToInt32(spread / kAverageBinBpm + 1.5);
  if (binCount < 1) binCount = 1;
  // Without counters the fullest bin cannot be found: the window then
  // covers every beat, so that beats never average to 0.
  float lower = lowest;
  float upper = highest;
  std::int32_t* counters = new (std::nothrow) std::int32_t[static_cast<std::size_t>(binCount)]();
  if (counters) {
    for (std::int32_t i = 0; i < numBeats; ++i) {
      float t = 0.0f;
      if (!read(context, i, &t) || !std::isfinite(t)) continue;
      // Nearest 5-BPM step above the lowest tempo, halves rounding up; it
      // never exceeds binCount - 1 because the highest tempo sets binCount.
      const std::int32_t bin =
          qtxNumeric::TruncToInt32((static_cast<double>(t) - low) / kAverageBinBpm + 0.5);
      if (bin >= 0 && bin < binCount) ++counters[bin];
    }

    const std::int32_t best = FirstFullestBin(counters, binCount);
    delete[] counters;

    // The window covers the fullest bin and the bin above it.
    lower = static_cast<float>(low + kAverageBinBpm * static_cast<double>(best) - 2.5);
    upper = static_cast<float>(static_cast<double>(lower) + 10.0);
  }
  float sum = 0.0f;
  std::int32_t count = 0;
  for (std::int32_t i = 0; i < numBeats; ++i) {
    float t = 0.0f;
    if (!read(context, i, &t) || !std::isfinite(t)) continue;
    if (t >= lower && t <= upper) {
      sum = static_cast<float>(static_cast<double>(sum) + static_cast<double>(t));
      ++count;
    }
  }
  if (count == 0) return 0.0f;
  return static_cast<float>(static_cast<double>(sum) / static_cast<double>(count));
}

}  // namespace qtxTempra
