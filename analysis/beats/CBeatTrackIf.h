// Abstract interface of the beat tracker.
#pragma once

#include "analysis/beats/BeatHypothesis.h"
#include "common/ResultCode.h"

#include <cstdint>

// The beat tracker behind the analysis engine: it follows seven period
// hypotheses over a borrowed onset list and writes beats into a borrowed beat
// list. Implemented by CBeatTrack, which also has the factory. Objects are
// deleted through the virtual destructor.
//
// Threads: one at a time. The passes and AdaptTempo may allocate (they grow
// the beat list); nothing throws.
//
// The order of the operations below is the order of the virtual slots and
// must not change.
class CBeatTrackIf {
 public:
  virtual ~CBeatTrackIf() {}

  // Re-initialises the tracker from seven caller records (copied) with a
  // fixed sharpness. tempoBpm: when not 0, every period becomes
  // factor x sampleRate x 30 / tempoBpm and every tempo tempoBpm; 0 keeps
  // the copied periods and tempos. sharpness: weight of the exponent update
  // of the passes, raised to 0.01 when below. exponent: match exponent.
  // startPosition (frames): 0 chooses a strong, well-separated onset among
  // the first quarter of the list; a positive position before the last
  // onset is taken as it is; a later one anchors at the last onset; a
  // negative one anchors at the first onset. Records whose unit hypothesis
  // has factor 0 (all zero) anchor at 0. The copied smoothed matches stay.
  // hypotheses must point at 7 records. Always ErrNone.
  virtual ResultCode Init(float tempoBpm, float sharpness, const BeatHypothesis* hypotheses,
                          float exponent, std::int32_t startPosition) = 0;

  // As Init, but derives the sharpness (5 ... 50) and the starting smoothed
  // match (0.5 ... 0.95) from the regularity of the onsets. Always ErrNone.
  virtual ResultCode InitAuto(float tempoBpm, const BeatHypothesis* hypotheses, float exponent,
                              std::int32_t startPosition) = 0;

  // Stores a pointer to the tracker's own 7 records in *hypotheses (valid
  // while the tracker lives; copy them to keep them) and the current match
  // exponent in *exponent. Both pointers must be valid. Returns 7.
  virtual std::int32_t GetHypotheses(const BeatHypothesis** hypotheses, float* exponent) = 0;

  // Appends beats from the anchor up to the last onset, one unit apart, and
  // one final beat. ErrNone; ErrNoMemory when the beat list cannot grow
  // (the pass stops; the beats written so far stay).
  virtual ResultCode TrackForward() = 0;

  // Inserts beats at the front of the beat list from one unit before the
  // anchor down to frame 0, then re-anchors the hypotheses for a forward
  // pass at the earliest beat. ErrNone; ErrNoMemory as for TrackForward.
  virtual ResultCode TrackBackward() = 0;

  // First call on a tracker that is not prepared: builds the hypotheses from
  // the onsets (at least 6 needed, else nothing happens). Next call: adapts
  // them over the whole onset list, appending scratch beats to the beat
  // list. Returns 0, or -1 when prepared and the longest hypothesis'
  // prediction already lies beyond the last onset.
  virtual std::int32_t AdaptTempo() = 0;

  // The phase 0 ... n-1 of an n-beat cycle whose beats carry the largest
  // sum of weight x value (the first one on ties); 0 when no sum is
  // positive and for n <= 0.
  virtual std::int32_t GetDownbeatPhase(std::int32_t n) = 0;

  // Weight (0 ... 1) of an onset's strength in the match score.
  virtual void SetStrengthWeight(float weight) = 0;

  // Non-zero switches on the tempo-dependent smoothing coefficients.
  virtual void SetTempoSmoothing(std::int32_t flag) = 0;
};
