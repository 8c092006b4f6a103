// Tempo statistics of the analysis engine: the beat-period vote, the
// reconciliation of two tempo estimates and the average beat tempo.
#pragma once

#include <cstdint>

namespace qtxTempra {

// Reads the tempo in BPM of beat `index` into *tempo; false when the beat
// list refuses the index (the beat is then skipped). `context` is the
// caller's own.
using BeatTempoReader = bool (*)(const void* context, std::int32_t index, float* tempo);

// Counter range of the beat-period histogram, one counter per 100 samples of
// period from lo * 100 to hi * 100 samples: periods of 240 BPM down to 50 BPM
// at sampleRate * 0.6 samples per beat-period hundred. At 44100 Hz lo is 110
// and hi 529.
struct BeatPeriodBins {
  std::int32_t lo;
  std::int32_t hi;
};
BeatPeriodBins BeatPeriodRange(std::int32_t sampleRate);

// Tempo in BPM of the fullest beat-period bin over the tempos of numBeats
// beats. Tempos outside (50, 240) BPM and tempos that are not finite do not
// vote. The first fullest bin wins; with no votes the lowest bin answers
// (240 BPM at 44100 and 48000 Hz, 245 at 11025 Hz). *nonEmptyBins (may be
// null) receives the number of bins with at least one vote. Answers 0 and 0
// non-empty bins only when the counters cannot be allocated.
float VoteBeatPeriodTempo(std::int32_t sampleRate, std::int32_t numBeats, BeatTempoReader read,
                          const void* context, std::int32_t* nonEmptyBins);

// Halves a tempo above 150 BPM (150 itself stays): both the excerpt tempo and
// the beat-period tempo are folded this way before they are compared.
float FoldAbove150(float tempo);

// Doubles a tempo at or below 55 BPM (55 included): the excerpt tempo in
// Analyse and the reconciled tempo are lifted out of the slow range this way.
float DoubleAtOrBelow55(float tempo);

// Weighs the (folded) engine tempo against the (folded) beat-period tempo and
// returns the reconciled tempo. excerptTempo is the estimator's tempo as
// Analyse kept it (after its doubling at or below 55 BPM). When tempo is 0 or
// less nothing is reconciled: tempo comes back unchanged and *relation is left
// as it was; the same when beatPeriodTempo is 0 or less (its vote could not
// run). Otherwise the beat-period tempo replaces tempo when their agreement
// 1 - |tempo - beatPeriodTempo| / tempo, formed in single precision step by
// step, is below 0.94; a result at or below 55 BPM doubles, and *relation
// receives 0 (nearest to 1, 2 or 0.5 times the excerpt tempo), 1 (1.25 times)
// or 2 (0.75 or 1.5 times); on equal distances the earlier multiple in the
// order 1, 1.25, 0.75, 1.5, 2, 0.5 keeps its code.
float ReconcileTempo(float tempo, float excerptTempo, float beatPeriodTempo,
                     std::int32_t* relation);

// Mean tempo in BPM of the beats around the fullest 5-BPM bin: the bins start
// at the lowest beat tempo, the first fullest bin wins, and the mean covers
// the tempos from 2.5 BPM below that bin's centre to 7.5 BPM above it (both
// ends included). 0 without beats. Tempos that are not finite are skipped.
// When the counters cannot be allocated the mean covers every beat.
float AverageBeatTempo(std::int32_t numBeats, BeatTempoReader read, const void* context);

}  // namespace qtxTempra
