// CTempra: the analysis engine (excerpt, onset tracking, beat tracking and
// tempo reconciliation) behind CTempra_If.
#pragma once

#include <cstdint>

#include "analysis/beats/CBeatTrackIf.h"
#include "analysis/engine/CTempra_If.h"
#include "analysis/marks/CBeatMarksIf.h"
#include "analysis/marks/Mark.h"
#include "common/ResultCode.h"

class CBeatMarks;
class CKurnoba;
class COnsetMarks;
class COnsetTracking;

// The factories through which the engine makes its beat list, its beat
// tracker and its tempo estimators, and the step that runs an estimator over
// the excerpt: the real ones unless a test replaces them (to make one store a
// null object, or to hand the engine a chosen excerpt tempo). Nothing but
// tests may change them.
struct TempraFactories {
  ResultCode (*createBeatMarks)(CBeatMarksIf** out);
  ResultCode (*createBeatTracker)(CBeatTrackIf** out, COnsetMarks* onsetMarks,
                                  CBeatMarks* beatMarks, float tempoBpm,
                                  std::int32_t sampleRate);
  ResultCode (*createEstimator)(CKurnoba** out, int bands, int frameLength, int hop,
                                int excerptLength, int sampleRate);
  // Analyses the excerpt with the estimator and answers its tempo in BPM.
  float (*measureTempo)(CKurnoba* estimator, const float* excerpt);
};
extern TempraFactories gTempraFactories;

// Largest sample rate whose excerpt (sampleRate x 24 floats) still has a
// sample count that fits int32 and a byte count that fits size_t.
std::int32_t TempraMaxSampleRate();

// The analysis engine. It keeps a mono excerpt of sampleRate x 24 samples
// (the sum of the channels) for the tempo estimator CKurnoba and feeds every
// block to the onset tracker; Analyse finishes the onsets, lets the beat
// tracker CBeatTrack adapt, keeps a copy of its seven hypotheses and
// reconciles the tempo; TrackBeats places the beats into the beat list.
// Tempos are BPM; positions sample frames counted from the first frame given
// to Process.
//
// Ownership: the engine owns the excerpt, the saved hypotheses, the beat list
// and the beat tracker, and the onset tracker unless it was handed in; it
// borrows the onset tracker's onset list. Threads and allocation as
// CTempra_If.
class CTempra final : public CTempra_If {
 public:
  // Makes an engine. externalTracker: an onset tracker made by the caller
  // for sampleRate and channels, which the engine uses and does not destroy
  // (the caller keeps it alive while the engine lives); null makes the
  // engine's own (one band, onset mode 0). Every failure gives ErrNoMemory
  // with *out null; a null out gives ErrInvalidArgument.
  static ResultCode CreateInstance(CTempra** out, std::int32_t sampleRate,
                                   std::int32_t channels, COnsetTracking* externalTracker);

  // Destroys the beat tracker, the onset tracker (unless external), the beat
  // list and the engine, and sets *instance to null: ErrNone.
  // ErrInvalidArgument when instance or *instance is null.
  static ResultCode DestroyInstance(CTempra** instance);

  ResultCode Reset() override;
  ResultCode Process(float** channelData, std::int32_t frames) override;
  ResultCode Analyse(bool estimateTempo) override;
  bool IsExcerptFull() override;
  float EstimateTempo() override;
  ResultCode GetAnalysisState(const Mark** onsetDataOut, std::int32_t* numOnsets,
                              float** hypotheses, std::int32_t* numHypotheses,
                              float* exponent) override;
  ResultCode SetAnalysisState(const Mark* onsets, std::int32_t numOnsets,
                              const float* hypotheses, std::int32_t numHypotheses,
                              float exponent) override;
  float GetTempo() override;
  ResultCode SetTempo(float tempo) override;
  ResultCode TrackBeats(float newSharpness, std::int32_t startPosition, bool keepBackwardBeats,
                        bool tempoSmoothing) override;
  std::int32_t GetNumBeats() override;
  float GetAverageBeatTempo() override;
  std::int32_t GetDownbeatPhase(std::int32_t cycleLength) override;
  ResultCode GetBeat(BeatInfo* out, std::int32_t index) override;
  std::int32_t GetTempoRelation() override;

  // Makes the beat tracker when there is none, over the onset and beat
  // lists at the engine's tempo. ErrNone; ErrNoMemory when the factory left
  // no tracker.
  ResultCode EnsureBeatTracker();

  // Tracks beats once with sharpness 1.1 into the beat list and returns the
  // tempo of the fullest beat-period bin (see qtxTempra::VoteBeatPeriodTempo);
  // *nonEmptyBins (may be null) receives the number of bins that got a vote.
  float TempoFromBeatPeriods(std::int32_t* nonEmptyBins);

  // Read-only views of the excerpt for tests and diagnostics: the samples
  // (null once released), how many are held, how many left its front before
  // it was aligned, and whether it has been aligned at the first onset.
  const float* ExcerptData() const { return excerpt; }
  std::int32_t ExcerptFill() const { return excerptFill; }
  std::int32_t ExcerptDropped() const { return excerptDropped; }
  bool ExcerptAligned() const { return excerptAligned != 0; }
  bool IsAnalysed() const { return analysed != 0; }
  float Sharpness() const { return sharpness; }
  const CBeatTrackIf* BeatTracker() const { return beatTracker; }

  // The number of excerpt samples below which no tempo is estimated.
  static constexpr std::int32_t kMinExcerptSamples = 4096;

 private:
  CTempra(std::int32_t rateHz, std::int32_t channelCount);
  ~CTempra();

  // Writes count samples of the channel sum, from frame source of every
  // channel on, at excerpt[at].
  void WriteExcerpt(float** channelData, std::int32_t source, std::int32_t count,
                    std::int32_t at);
  // Runs a fresh estimator over the excerpt: BPM, 0 without an estimator.
  float RunEstimator();
  // Initialises the tracker from the saved hypotheses as TrackBeats does.
  void InitTracker(float trackSharpness, std::int32_t startPosition);

  float currentTempo = 0.0f;
  float sharpness = 1.0f;
  float* excerpt = nullptr;          // sampleRate x 24 samples; null once released
  float* savedHypotheses = nullptr;  // 7 x 9 32-bit values, zeroed at construction
  float savedExponent = 1.0f;
  std::int32_t analysed = 0;
  std::int32_t excerptAligned = 0;
  const Mark* onsetData = nullptr;   // borrowed
  const Mark* beatData = nullptr;    // borrowed
  std::int32_t sampleRate;
  std::int32_t channels;
  std::int32_t excerptFill = 0;
  std::int32_t excerptDropped = 0;
  std::int32_t tempoRelation = -1;
  CBeatMarksIf* onsetMarks = nullptr;  // the onset tracker's COnsetMarks; borrowed
  CBeatMarksIf* beatMarks = nullptr;   // a CBeatMarks; owned
  CBeatTrackIf* beatTracker = nullptr;
  std::int32_t externalOnsetTracker = 0;
  COnsetTracking* onsetTracker = nullptr;
};
