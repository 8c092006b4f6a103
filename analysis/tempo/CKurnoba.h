// CKurnoba: the excerpt tempo estimator (band-wise onset curves and their
// autocorrelation).
#pragma once

#include "common/ResultCode.h"

class CFFT;
class COnset;

// Estimates one tempo in BPM from a mono excerpt of float samples.
//
// The excerpt is cut into frames of frameLength samples, hop samples apart;
// each frame's Blackman-windowed magnitude spectrum feeds up to three bands
// (0-200 Hz, 800-2200 Hz, 4000-15000 Hz; bands above the Nyquist frequency are
// dropped), each of which builds an onset curve. The most periodic band gives
// the tempo from its strongest autocorrelation lag P (in samples):
// 2^band * sampleRate * 120 / P, which GetTempo folds into 50 ... 180 BPM.
//
// Use: CreateInstance, Analyse once, GetTempo any number of times,
// DestroyInstance. One thread at a time. Every call may allocate except
// GetTempo; nothing throws.
class CKurnoba {
 public:
  // Makes an estimator and stores it in *out.
  //   bands: number of bands wanted (the engine passes 3), cut by the
  //     Nyquist frequency; frameLength: FFT length in samples, a power of two
  //     of at least 16 (the engine passes 2048); hop: samples between frame
  //     starts (256); excerptLength: the number of samples Analyse will read,
  //     at least frameLength + 8 * hop; sampleRate in Hz.
  // Always returns ErrNone. When the estimator cannot be set up (memory, an
  // FFT that failed its set-up, or arguments that give no frame at all), *out
  // is null: the caller tests the pointer and has no tempo.
  static ResultCode CreateInstance(CKurnoba** out, int bands, int frameLength, int hop,
                                   int excerptLength, int sampleRate);

  // Deletes the estimator when it is not null; the owner clears its pointer.
  // Returns ErrNone.
  static ResultCode DestroyInstance(CKurnoba* estimator);

  virtual ~CKurnoba();

  // Reads the first excerptLength samples, computes and stores the tempo.
  // Returns the chosen band's period in samples, or -1 when no band has a
  // period. When no band qualifies (none left after the Nyquist cut, or every
  // score negative or NaN) the tempo is 0 and the result -1. Runs once per
  // estimator.
  int Analyse(const float* samples);

  // The stored tempo folded into [50, 180] BPM by halving or doubling; the
  // folded value stays stored. 0 when the tempo is not positive, NaN or
  // infinite.
  float GetTempo();

  // Read-only views for tests and diagnostics.
  int GetNumBands() const { return m_bands; }
  int GetNumFrames() const { return m_frames; }
  const COnset* GetBand(int index) const;
  // Band index's onset curve (GetNumFrames values), or null.
  const float* GetOnsetCurve(int index) const;

  // The tempo in BPM (stored as a float) that a period of periodSamples in
  // band `band` gives at sampleRate: 2^band * sampleRate * 120 / periodSamples.
  static float BandTempo(int band, int sampleRate, int periodSamples);

  // The fold of GetTempo: 0 unless tempo is positive and finite; else halved
  // while above 180 and doubled while below 50.
  static float FoldTempo(float tempo);

  // The band choice of Analyse: the last band with the largest score that is
  // at least 0 (ties go to the later band); -1 when none qualifies.
  static int ChooseBand(const float* scores, int count);

 private:
  CKurnoba(int bands, int frameLength, int hop, int excerptLength, int sampleRate);
  bool Setup();

  int m_bands;
  int m_frameLength;
  int m_hop;
  int m_depth;
  int m_excerptLength;
  int m_frames;
  int m_phase;
  int m_span;
  int m_sampleRate;
  COnset** m_onsets;
  CFFT* m_fft;
  float* m_frame;
  float* m_scores;
  float** m_curves;
  float m_binWidth;
  float m_tempo;
};
