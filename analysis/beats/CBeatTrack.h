// The beat tracker: seven period hypotheses over an onset list.
#pragma once

#include "analysis/beats/BeatHypothesis.h"
#include "analysis/beats/CBeatTrackIf.h"
#include "analysis/marks/CBeatMarks.h"
#include "analysis/marks/COnsetMarks.h"
#include "common/ResultCode.h"

#include <cstdint>

// Places beats on an onset list. Seven hypotheses with the factors 4, 2, 1,
// 0.5, 6, 3 and 1.5 of one common unit period (sampleRate x 30 / tempo
// frames, half a beat) share one anchor. Each tracking step writes a beat at
// the anchor, matches every hypothesis' prediction against the nearest onset,
// takes the hypothesis that has matched best over time, moves the anchor on
// by one unit and corrects the unit and the tempos; a deviation too large for
// the best hypothesis re-anchors everything on the unit hypothesis'
// prediction. Successive beats of a pass lie one unit apart to the frame.
//
// Positions are sample frames (int32 in the mark lists, float here), tempos
// BPM. Values are stored as float and evaluated in double. The lists'
// positions are frame counts modulo 2^32 (past 2^31 frames they read
// negative); the tracker reads them as the frame counts they stand for, and
// every float that becomes a frame position or a search target is floored
// and wrapped back into 32 bits, so that a track of up to 2^32 frames is
// tracked across the wrap.
//
// Ownership: the tracker borrows both mark lists (the engine owns them and
// keeps them alive while the tracker exists) and owns nothing but itself.
// Threads: one at a time; the passes and AdaptTempo grow the beat list.
class CBeatTrack final : public CBeatTrackIf {
 public:
  // Makes a tracker over onsetMarks (the onsets to track) and beatMarks
  // (receives the beats), both borrowed and non-null. tempoBpm: the
  // estimated tempo, 0 when none was estimated (then the first AdaptTempo
  // derives the unit from the onset intervals). sampleRate in Hz. Stores the
  // tracker in *out, or null when it cannot be allocated. Always ErrNone:
  // the caller tests the pointer.
  static ResultCode CreateInstance(CBeatTrackIf** out, COnsetMarks* onsetMarks,
                                   CBeatMarks* beatMarks, float tempoBpm,
                                   std::int32_t sampleRate);

  ~CBeatTrack() override = default;
  CBeatTrack(const CBeatTrack&) = delete;
  CBeatTrack& operator=(const CBeatTrack&) = delete;

  ResultCode Init(float tempoBpm, float newSharpness, const BeatHypothesis* source,
                  float newExponent, std::int32_t startPosition) override;
  ResultCode InitAuto(float tempoBpm, const BeatHypothesis* source, float newExponent,
                      std::int32_t startPosition) override;
  std::int32_t GetHypotheses(const BeatHypothesis** out, float* outExponent) override;
  ResultCode TrackForward() override;
  ResultCode TrackBackward() override;
  std::int32_t AdaptTempo() override;
  std::int32_t GetDownbeatPhase(std::int32_t n) override;
  void SetStrengthWeight(float weight) override;
  void SetTempoSmoothing(std::int32_t flag) override;

 private:
  friend struct CBeatTrackTestPeer;

  // The anchor, unit and step of one tracking step's update.
  struct StepFrame {
    double g;          // relative deviation limit
    std::int32_t u;    // current unit in whole frames
    double q;          // next anchor, whole frames
    double limit;      // u x g
  };

  CBeatTrack(COnsetMarks* onsets, CBeatMarks* beats, float tempoBpm, std::int32_t rateHz);

  // Builds the seven hypotheses from the onsets alone (at least 6); sets
  // prepared. A unit that is not positive leaves everything unchanged.
  void InitHypotheses();

  // Periods and tempos from a tempo in BPM; nothing for 0.
  void ApplyTempoPeriods(float tempoBpm);
  // Finds longestHypothesis, unitHypothesis and dottedHypothesis.
  void ScanIndices();
  // The anchor of an initialisation in frames; sets startGiven.
  double ChooseStart(std::int32_t startPosition);
  // Anchors every hypothesis at start (whole frames) with no onset and no
  // match yet.
  void AnchorAll(double start);

  // 0.25, 0.5 or 1: how well onset c stands apart from its neighbours.
  float ContextWeight(std::int32_t c);
  // The value of the beat at the current anchor.
  float BeatValue();
  // The weight of the beat at the current anchor: s_i1 ^ (1 / exponent).
  float BeatWeight();

  // Smoothing coefficient of the smoothed matches (0.9 ... 0.98).
  double MatchSmoothing() const;
  // Smoothing coefficient of the tempos for a best hypothesis at tempoBpm.
  double TempoSmoothing(float tempoBpm) const;
  // 0.9 x exponent + numerator / (1 - s)^2, at most 50.
  float NextExponent(double numerator, float s) const;

  float MatchForward(std::int32_t from, float& best, float& d, float& D, std::int32_t& k,
                     std::int32_t& onset);
  float MatchBackward(std::int32_t from, float& best, float& d, float& D, std::int32_t& k,
                      std::int32_t& onset);
  float Match(bool backward, std::int32_t from, float& best, float& d, float& D,
              std::int32_t& k, std::int32_t& onset);

  // g, u, q and the limit for best hypothesis k; false when the unit is
  // below one frame (the pass then ends: no step could move the anchor).
  bool Frame(std::int32_t k, std::int32_t sigma, StepFrame& frame) const;
  // Every hypothesis on the unit hypothesis' prediction, periods from the
  // tempo of hypothesis k.
  void Reanchor(std::int32_t k, std::int32_t sigma);
  // Every hypothesis at anchor q with unit u + correction, tempos smoothed by c.
  void Adapt(double q, double unit, double c, std::int32_t sigma);
  // The step update of the beat passes; false ends the pass.
  bool StepUpdate(std::int32_t k, std::int32_t sigma, float& d, float& D);
  // The step update of AdaptTempo; false ends the run.
  bool AdaptStep(std::int32_t k, float& d, float& D);
  // Turns the hypotheses round for a backward pass from the current anchor.
  void PrepareBackward();

  BeatHypothesis hypotheses[kBeatHypothesisCount] = {};
  float exponent = 1.0f;               // applied to the match score, at most 50 after a step
  COnsetMarks* onsetMarks;             // borrowed
  CBeatMarks* beatMarks;               // borrowed
  std::int32_t prepared = 0;           // 1 once InitHypotheses has built the hypotheses
  std::int32_t startGiven = 0;         // 1 when the caller's start position was taken
  std::int32_t tempoSmoothing = 1;     // tempo-dependent smoothing coefficients
  std::int32_t stepCount = 0;          // tracking steps since the last initialisation
  std::int32_t unitHypothesis = 0;     // the record with factor 1
  std::int32_t longestHypothesis = 0;  // the first record with the largest factor
  std::int32_t dottedHypothesis = 0;   // the record with factor 1.5
  std::int32_t unitOnset = 0;          // onset found for the unit hypothesis at the latest step
  float sampleRate;                    // Hz
  float tempo;                         // BPM given at construction, 0 when none
  float sharpness = 0.1f;              // numerator weight of the passes' exponent update
  float strengthWeight = 0.0f;         // weight of the onset strength in the match score
};
