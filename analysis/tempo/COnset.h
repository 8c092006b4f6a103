// COnset: one frequency band of the excerpt tempo estimator: its onset value
// per frame and the periodicity of its onset curve.
#pragma once

#include <limits>

class CAKF;

// One band of CKurnoba. Frame by frame OnsetValue turns the band's bins of a
// magnitude spectrum into one onset value (how far the band rose above the
// frames before); over the finished onset curve Periodicity scores how
// periodic the band is by autocorrelation and keeps the strongest lag as the
// first period; BestPhase and PeriodToSamples then place the beat grid.
//
// Bands in Hz: 0: 0-200, 1: 800-2200, 2 and above: 4000-15000, in bins of
// binWidth Hz rounded to the nearest bin, widened by one bin below.
//
// Construction allocates (without throwing: check IsValid); nothing else
// does. One thread at a time. Periodicity runs once, BestPhase and
// PeriodToSamples at most once each, in that order (the comb sums and the
// change of units are not repeatable).
class COnset {
 public:
  // bandIndex: 0, 1, 2 ...; binWidth in Hz per bin; depth: frames of history
  // (4); frames: length of the onset curve; binCount: the magnitudes of a
  // spectrum (half the frame length), at which the band ends at the latest,
  // so that it never reads the Nyquist element.
  COnset(int bandIndex, float binWidth, int depth, int frames,
         int binCount = std::numeric_limits<int>::max());
  virtual ~COnset();

  // Whether every buffer and the autocorrelation object could be had. An
  // object that is not valid must not be used.
  bool IsValid() const { return m_valid; }

  // Onset value of frame frameIndex from magnitudes (indexed by bin; the band
  // reads bins start ... end-1). 0 for frame indices up to 2.
  float OnsetValue(const float* magnitudes, int frameIndex);

  // Score of the curve's periodicity (frames values): the mean autocorrelation
  // at the first period's multiples and sub-multiples against the same for
  // the strongest other peak; 1 when the curve has no positive
  // autocorrelation peak. Sets the first period.
  float Periodicity(const float* curve);

  // The offset in frames, within the first period, of the strongest comb sum
  // of the curve at that period.
  int BestPhase(const float* curve);

  // Turns the first period and the phase into samples (hop samples per frame)
  // and returns the span of whole periods in samples that fits
  // excerptLength from the phase on.
  int PeriodToSamples(int excerptLength, int hop);

  // The first period (in samples after PeriodToSamples), or -1 when there is
  // none.
  int GetPeriod() const { return m_firstPeriod < -1 ? -1 : m_firstPeriod; }

  // The steps of Periodicity, public for tests.
  //
  // Records the strict local maxima of x[s ... n-2] into lags/values, s being
  // the first strict local minimum in 2 ... n-3 (n-2 without one, but at least
  // 2); sets the peak count. lags and values need room for n/2 entries.
  void FindPeaks(int* lags, int n, const float* x, float* values);
  // The mean autocorrelation (each probe the largest of three neighbouring
  // lags) at the sub-multiples and multiples of the lag of the largest
  // positive peak; records the probes.
  float PeriodScore();
  // The first score against the score once the peaks that the first
  // period's probes hit are removed: (x + 1e-37) / (y + 1e-37).
  float PeriodicityRatio();
  // The walk of PeriodicityRatio: zeroes the value of every peak that lies
  // within one lag of the probe it is compared with. Never reads past
  // probeCount probes.
  static void ZeroProbedPeaks(const int* peakLags, float* peakValues, int peakCount,
                              const int* probeLags, int probeCount);

  // Views for tests.
  int GetBandStart() const { return m_bandStart; }
  int GetBandEnd() const { return m_bandEnd; }
  int GetBandWidth() const { return m_width; }
  int GetFrames() const { return m_frames; }
  int GetPeakCount() const { return m_peakCount; }
  int GetProbeCount() const { return m_probeCount; }
  int GetPhase() const { return m_phase; }
  int GetLastPeriod() const { return m_period; }
  int* PeakLags() { return m_peakLags; }
  float* PeakValues() { return m_peakValues; }
  const int* ProbeLags() const { return m_probeLags; }
  // The autocorrelation buffer (GetAutocorrelationSize floats).
  float* Autocorrelation() { return m_acf; }
  int GetAutocorrelationSize() const;
  const float* CombSums() const { return m_combSums; }

 private:
  int m_peakCount;
  int m_bandEnd;
  int m_bandStart;
  int m_depth;
  int m_width;
  int m_frames;
  int m_firstPeriod;
  int m_period;
  int m_phase;
  int m_probeCount;
  bool m_valid;
  int* m_peakLags;
  int* m_probeLags;
  CAKF* m_akf;
  float* m_history[4];
  float* m_rises;
  float* m_acf;
  float* m_peakValues;
  float* m_combSums;
};
