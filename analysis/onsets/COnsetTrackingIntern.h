// The onset tracker's implementation: sizes, per-hop spectral onset
// function, peak picking, onset list and automatic bands.
#pragma once

#include <cstdint>

#include "analysis/onsets/CFIRFilter.h"
#include "analysis/onsets/COnsetTracking.h"
#include "common/ResultCode.h"

class CqtxfFFT_If;

// Every size the tracker derives from the sample rate and the statistics
// period. The products are formed in 64 bits; Compute refuses a rate or a
// period whose sizes do not fit a signed 32-bit integer.
struct COnsetTrackingSizes {
  static constexpr std::int32_t kHopSize = 256;          // samples per hop
  static constexpr std::int32_t kMaxBands = 10;          // bands that can be judged
  static constexpr std::int32_t kDefaultPeriodMs = 6000;
  static constexpr std::int32_t kMinPeriodSamples = 256;  // one hop: periodHops >= 1
  static constexpr std::int32_t kInputHeadroom = 32768;   // samples beyond one frame

  std::int32_t frameLength;     // N: 2048, or 4096 above 48000 Hz
  std::int32_t binCount;        // N/2
  std::int32_t binWidth;        // sampleRate/N in whole Hz, truncated
  std::int32_t firTaps;         // T = sampleRate * 96/256000
  std::int32_t smoothLength;    // L = sampleRate * 384/256000 + 1
  std::int32_t smoothDelay;     // D = L/2
  std::int32_t maskLength;      // M = sampleRate * 120/256000
  std::int32_t minDistance;     // sampleRate * 50/1000: 50 ms in samples
  std::int32_t ampWindowHops;   // W = minDistance/256
  std::int32_t ampRingLength;   // W + D
  std::int32_t periodMs;        // the argument, 6000 for 0
  std::int32_t periodSamples;   // sampleRate * periodMs/1000 (may be below 256: the factory refuses it)
  std::int32_t periodHops;      // periodSamples/256
  std::int32_t lowestSplitBin;  // 250/binWidth
  std::int32_t octaveCount;     // one below 1 + log2(binCount): 10 for 1024 bins, 11 for 2048
  std::int32_t inputCapacity;   // N + 32768

  // Fills *out for sampleRate (at least 1 Hz) and periodMs (0 for 6000).
  // False when a size does not fit 32 bits, including a period so long that
  // the period clock (which runs 256 samples past periodSamples) would not.
  static bool Compute(std::int32_t sampleRate, std::int32_t periodMs, COnsetTrackingSizes* out);
};

// The tracker behind COnsetTracking. Only the factory, this unit and its
// tests see this class; its members are public so that the tests can set up
// and inspect the state of a hop.
//
// Per hop of 256 samples: the magnitude spectrum of the frame (through the
// table of vector primitives and its FFT object), per band the rise of the
// current and previous spectra above the older one (BandRise), FIR
// smoothing into a ring of L values whose centre PickPeak judges against
// the ring's running mean, and one onset per hop whose bands found peaks.
// Buffers are allocated once at construction; a hop allocates nothing.
class COnsetTrackingIntern final : public COnsetTracking {
 public:
  // Builds the tracker from sizes already validated by the factory. Any
  // allocation that fails leaves constructionResult at ErrNoMemory; the
  // factory then deletes the object, which releases what was allocated.
  COnsetTrackingIntern(const COnsetTrackingSizes& sizes, std::int32_t channels,
                       std::int32_t mode, std::int32_t bands, const std::int32_t* bandEdgesHz);
  ~COnsetTrackingIntern() override;

  std::int32_t Process(float** channels, std::int32_t frames) override;
  std::int32_t Finish() override;

  // Appends frames frames starting at frame firstFrame of every channel,
  // averaged over the channels, after the waiting samples; the caller
  // leaves room for them. 0.
  std::int32_t Downmix(float** channels, std::int32_t firstFrame, std::int32_t frames);
  // Drops the count oldest samples of inputBuffer. 0. The others move to
  // the front at the end of the Process call (CompactInput), not at once.
  std::int32_t ShiftInput(std::int32_t count);
  // Moves the waiting samples to the front of inputBuffer.
  void CompactInput();
  // Analyses every complete hop that is buffered, then compacts the input.
  void AnalyseBuffered();
  // One hop of analysis over the oldest frameLength waiting samples.
  void AnalyseHop();
  // The rise of bins lo ... hi (inclusive) of the previous and current
  // magnitude spectra over the older one's local maximum; 0 when hi < lo.
  // 0 <= lo and hi < binCount.
  float BandRise(std::int32_t lo, std::int32_t hi);
  // Of n samples: the bit pattern of the largest magnitude, that of the
  // smallest non-zero one less 1, and the sum by independent accumulators,
  // which is the sum in order only when SumsAreExact.
  struct SampleSummary {
    std::int32_t largest;
    std::int32_t smallestLess1;
    double sum;
  };
  static SampleSummary Summarise(const float* x, std::int32_t n);
  // Whether every partial sum of the n samples summarised is exact in
  // double, in whatever order it is formed.
  static bool SumsAreExact(const SampleSummary& s, std::int32_t n);
  // Lists in riseIndex the bins lo ... hi whose riseFlag is 1, ascending;
  // answers their number.
  std::int32_t ListRisingBins(std::int32_t lo, std::int32_t hi);
  // The mean of x[0 ... n-1] as the double sum of the samples taken in
  // order, divided by n (n >= 1).
  static double FrameMean(const float* x, std::int32_t n);
  // FrameMean of the current hop's frame (frameLength samples), from
  // summaries of its hop-sized blocks that are kept from hop to hop.
  // *firstLargest receives the largest magnitude's bit pattern among the
  // frame's first hopSize samples.
  double HopMean(const float* frame, std::int32_t* firstLargest);
  // out[i] = x[i] - mean for i < n, formed in double and rounded to float
  // (the DC removal of a frame). out may be x.
  static void SubtractMean(float* out, const float* x, double mean, std::int32_t n);
  // Judges the centre of band b's ring: 0, or the value of an accepted peak.
  float PickPeak(std::int32_t b);
  // The hop's onset: adds an onset for a non-zero hop value (both modes);
  // sets onsetLost when the list cannot take it.
  void DecideOnset(float hopValue, float normaliser);
  // The automatic band statistics of one hop over its magnitudes.
  void AutoBandStatistics(const float* magnitude);
  // Recomputes bandCount and bandEdges from longTermSpectrum. 0.
  std::int32_t SplitBands();
  // The octave entry that judges a split below hi (hi >= 1): floor(log2
  // hi), one less when hi is a power of two (1024 gives 9).
  static std::int32_t OctaveIndex(std::int32_t hi);
  // Onset mode 0: merges the onsets within minDistance of a stronger one and
  // rescales the strengths, in place on onsetMarks.
  void ClusterOnsets();

  ResultCode constructionResult = ErrNone;

  std::int32_t ampWindowHops = 0;
  std::int32_t ampRingLength = 0;
  float* ampRing = nullptr;         // per hop, largest |sample| of its first 256; oldest first
  std::int32_t* posRing = nullptr;  // per hop, the absolute position of that sample
  float acceptedRiseSum[COnsetTrackingSizes::kMaxBands] = {};
  float acceptedRiseCount[COnsetTrackingSizes::kMaxBands] = {};
  float rejectedRiseSum[COnsetTrackingSizes::kMaxBands] = {};
  float rejectedRiseCount[COnsetTrackingSizes::kMaxBands] = {};
  float lastPeakLevel[COnsetTrackingSizes::kMaxBands] = {};
  float markAmp = 1.0f;
  std::int32_t candidatePosition = 0;
  float candidateAmp = 0.0f;
  std::int32_t periodHops = 0;
  std::int32_t octaveCount = 0;
  float* octaveSpread = nullptr;  // [octaveCount]
  float* levelDb = nullptr;       // [binCount]
  std::int32_t lowestSplitBin = 0;
  std::int32_t onsetMode = 0;
  std::int32_t minDistance = 0;
  std::int32_t maskLength = 0;
  float* maskCurve = nullptr;  // [maskLength]
  float lastPeakHeight[COnsetTrackingSizes::kMaxBands] = {};
  std::int32_t lastPeakHop[COnsetTrackingSizes::kMaxBands] = {};
  float lastMinimum[COnsetTrackingSizes::kMaxBands] = {};
  float riseRatio = 0.7f;
  float heightRatio = 0.8f;
  float meanFactor = 1.28f;
  float* smoothRing[COnsetTrackingSizes::kMaxBands] = {};    // [smoothLength] each, oldest first
  float* smoothCentre[COnsetTrackingSizes::kMaxBands] = {};  // &smoothRing[b][smoothDelay]
  float smoothMean[COnsetTrackingSizes::kMaxBands] = {};
  std::int32_t smoothLength = 0;
  float smoothLengthInv = 0.0f;
  std::int32_t smoothDelay = 0;
  CqtxfFFT_If* frameFft = nullptr;
  qtxOnsetTracking::CFIRFilter* firFilters[COnsetTrackingSizes::kMaxBands] = {};
  std::int32_t bandEdges[COnsetTrackingSizes::kMaxBands + 1] = {};
  std::int32_t bandCount = 1;
  std::int32_t autoBands = 0;
  std::int32_t periodMs = 0;
  std::int32_t periodSamples = 0;
  std::int32_t samplesSincePeriod = 0;
  std::int32_t hopCount = 0;
  float* spectra[3] = {};  // older (two hops back), previous, current; N floats each
  float* longTermSpectrum = nullptr;  // [binCount]
  std::int32_t channelCount = 0;
  std::int32_t frameLength = 0;
  std::int32_t binCount = 0;
  std::int32_t hopSize = COnsetTrackingSizes::kHopSize;
  std::int32_t binWidth = 0;
  std::int32_t inputFill = 0;
  std::int32_t inputCapacity = 0;
  float* inputBuffer = nullptr;  // [inputCapacity], oldest first
  std::int32_t firTaps = 0;
  // Samples at the front of inputBuffer that the hops of the current
  // Process call have consumed; the rest move to the front once the call
  // has analysed every complete hop, so this is 0 between calls.
  std::int32_t inputStart = 0;
  // BandRise's scratch, [binCount] each.
  std::int32_t* riseFlag = nullptr;    // per bin, 1 where it rises, else 0
  std::uint16_t* riseIndex = nullptr;  // the rising bins, ascending
  // HopMean's summaries of the frame's blocks, by block index modulo the
  // blocks per frame, as of hop summarisedHop; and the last frame's mean.
  SampleSummary blockSummary[4096 / COnsetTrackingSizes::kHopSize] = {};
  std::int32_t summarisedHop = -1;
  double frameMean = 0.0;
  // Set when an onset could not be stored in the list (it could not grow)
  // during the current Process call.
  bool onsetLost = false;
};
