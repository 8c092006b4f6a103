// Abstract interface of the analysis engine and the beat record it reports.
#pragma once

#include <cstdint>

#include "analysis/marks/Mark.h"
#include "common/ResultCode.h"

// One beat as the engine reports it: the position, tempo and weight fields of
// the beat's Mark (its value is not reported).
struct BeatInfo {
  std::int32_t position;  // sample frames from the first frame given to Process
  float tempo;            // BPM of the hypothesis that placed the beat
  float weight;           // weight of that hypothesis, 0 ... 1
};

// The analysis engine behind each handle of TavloUtils2. The host streams a
// track through Process, calls Analyse once, then TrackBeats, and reads the
// results. Tempos are BPM, positions sample frames at the engine's sample
// rate, counted from the first frame given to Process.
//
// "Before analysis" means before Analyse or SetAnalysisState has run: the
// readers then answer 0, -1, null or ErrNotAllowed.
//
// The interface has no virtual destructor: an engine is always removed with
// DestroyInstance, which deletes it as the class that CreateInstance made.
// The destructor is protected so that nothing deletes through the interface.
//
// Threads: none of its own; one caller at a time. Allocation: CreateInstance
// allocates the excerpt (sampleRate x 24 floats) and the onset tracker;
// Process allocates only when the onset list outgrows its reservation;
// EstimateTempo, Analyse and TrackBeats allocate their working objects.
// Nothing throws.
//
// The order of the operations below is the order of the virtual slots and
// must not change.
class CTempra_If {
 public:
  // Makes an engine with its own onset tracker. *out is null unless the
  // result is ErrNone. sampleRate in Hz (at least 11025), channels per block
  // given to Process (at least 1). Every failure (allocation, a sample rate
  // or channel count the onset tracker refuses, sizes that overflow) gives
  // ErrNoMemory. A null out gives ErrInvalidArgument.
  static ResultCode CreateInstance(CTempra_If** out, std::int32_t sampleRate,
                                   std::int32_t channels);

  // Deletes *instance and sets it to null: ErrNone. ErrInvalidArgument when
  // instance or *instance is null.
  static ResultCode DestroyInstance(CTempra_If** instance);

  CTempra_If(const CTempra_If&) = delete;
  CTempra_If& operator=(const CTempra_If&) = delete;

  // Returns the engine's own state to that of a fresh engine (tempo 0,
  // relation -1, no onsets, no beats, excerpt empty and unaligned, not
  // analysed). The onset tracker's own state, the saved hypotheses and a
  // released excerpt are not restored. ErrNone.
  virtual ResultCode Reset() = 0;

  // Feeds frames frames of every channel (channelData[c][i] for c below the
  // engine's channel count) to the excerpt and the onset tracker. The
  // excerpt keeps the latest 24 seconds of the channel sum until the first
  // onset is found, is then cut to start at that onset, fills up and stays
  // unchanged once full. frames of 0 or less, or a null channelData, feed
  // nothing. ErrNone; ErrNoMemory when the onset tracker could not store an
  // onset (the block is fed all the same; the onset list lacks that onset);
  // ErrNotAllowed, with nothing changed, once the engine is analysed or
  // Analyse has released the excerpt.
  virtual ResultCode Process(float** channelData, std::int32_t frames) = 0;

  // Finishes the analysis: the excerpt tempo (when estimateTempo is set and
  // the excerpt holds at least 4096 samples, else 0), the final onsets, the
  // beat tracker's adaptation, a trial beat tracking and the reconciled
  // tempo. Releases the excerpt unless it was too short to estimate.
  // ErrNone; ErrNoMemory, the analysis being complete all the same, when the
  // onset tracker could not store an onset while it finished; ErrNotAllowed,
  // with nothing changed, when the engine is already analysed or the excerpt
  // has been released.
  virtual ResultCode Analyse(bool estimateTempo) = 0;

  // True exactly when the excerpt holds sampleRate x 24 samples.
  virtual bool IsExcerptFull() = 0;

  // Runs a whole tempo estimate over the excerpt and stores the result as
  // the engine's tempo: BPM, 0 when the excerpt holds fewer than 4096
  // samples or no estimator could be made. After Analyse has released the
  // excerpt: 0, and the engine's tempo stays.
  virtual float EstimateTempo() = 0;

  // The analysis results: the onset records (the engine's own array, valid
  // until the engine is destroyed), their count, the saved hypotheses (7
  // records of 9 32-bit values, the layout of BeatHypothesis), 7 and the
  // saved match exponent. Null output pointers are skipped. ErrNotAllowed
  // before analysis, with nothing written.
  virtual ResultCode GetAnalysisState(const Mark** onsetData, std::int32_t* numOnsets,
                                      float** hypotheses, std::int32_t* numHypotheses,
                                      float* exponent) = 0;

  // Restores a state saved with GetAnalysisState: numOnsets onset records
  // copied from onsets, the tracker initialised from the 7 hypotheses
  // (numHypotheses is not read) and exponent; the engine is then analysed.
  // ErrNone; ErrInvalidArgument for null hypotheses and ErrNoMemory when no
  // beat tracker can be made, both with nothing changed.
  virtual ResultCode SetAnalysisState(const Mark* onsets, std::int32_t numOnsets,
                                      const float* hypotheses, std::int32_t numHypotheses,
                                      float exponent) = 0;

  // The engine's tempo in BPM: the excerpt tempo, then the reconciled one.
  virtual float GetTempo() = 0;

  // Sets the engine's tempo (BPM) and re-initialises the beat tracker from
  // the saved hypotheses at that tempo. ErrNone; ErrNoMemory when no beat
  // tracker can be made (the tempo is set all the same).
  virtual ResultCode SetTempo(float tempo) = 0;

  // Replaces the beat list: a backward and a forward pass of the beat
  // tracker from startPosition (frames; 0 lets the tracker choose), with the
  // given sharpness (0 lets the tracker derive it). keepBackwardBeats keeps
  // the backward pass' beats in front of the forward ones; tempoSmoothing
  // switches on the tempo-dependent smoothing. ErrNone; ErrNotAllowed before
  // analysis and with 6 onsets or fewer, ErrNoMemory when no beat tracker can
  // be made, each with the beat list unchanged. ErrNoMemory also when the
  // beat list could not grow: the list then holds the beats placed until
  // then (a backward pass stopped that way is not followed by the forward
  // pass).
  virtual ResultCode TrackBeats(float sharpness, std::int32_t startPosition,
                                bool keepBackwardBeats, bool tempoSmoothing) = 0;

  // Number of beats; 0 before analysis.
  virtual std::int32_t GetNumBeats() = 0;

  // Mean tempo in BPM of the beats around the fullest 5-BPM bin; 0 without
  // beats.
  virtual float GetAverageBeatTempo() = 0;

  // Index 0 ... cycleLength-1 of the beat that starts the first cycle of
  // cycleLength beats (0 when no beat carries weight, and for a cycleLength
  // below 1); -1 before analysis and without a beat tracker.
  virtual std::int32_t GetDownbeatPhase(std::int32_t cycleLength) = 0;

  // *out = position, tempo and weight of beat index. ErrInvalidArgument,
  // *out untouched, for an index outside 0 ... GetNumBeats()-1, before any
  // beat tracking and for a null out.
  virtual ResultCode GetBeat(BeatInfo* out, std::int32_t index) = 0;

  // How the reconciled tempo relates to the excerpt tempo: -1 not
  // determined, 0 about 1, 2 or 0.5 times, 1 about 1.25 times, 2 about 0.75
  // or 1.5 times.
  virtual std::int32_t GetTempoRelation() = 0;

 protected:
  CTempra_If() = default;
  ~CTempra_If() = default;
};
