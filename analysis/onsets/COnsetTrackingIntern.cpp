// The onset tracker's implementation: sizes, per-hop spectral onset
// function, peak picking, onset list and automatic bands.
#include "analysis/onsets/COnsetTrackingIntern.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <new>

#include "analysis/fft/qtxfVectorTable.h"
#include "analysis/marks/COnsetMarks.h"
#include "common/NumericConvert.h"

using qtxOnsetTracking::CFIRFilter;

namespace {

// pi as the single-precision constant the coefficient and mask formulas use.
constexpr float kPiF = 3.14159274f;
// 1/ln 2 rounded to single precision: slightly below the exact value, so a
// product with ln of a power of two falls just short of the whole number.
constexpr float kInvLn2F = 1.44269502f;
// log10(e) as the single-precision constant of the decibel levels.
constexpr float kLog10EF = 0.4342945f;

// For the four rise flags of bins k ... k+3 gathered into bits 0 ... 3:
// the offsets of the rising bins, in order, as 16-bit fields of one word,
// and their number.
constexpr std::array<std::uint64_t, 16> MakeRisingOffsets() {
  std::array<std::uint64_t, 16> table{};
  for (std::uint32_t bits = 0; bits < 16; ++bits) {
    std::uint32_t n = 0;
    for (std::uint32_t j = 0; j < 4; ++j) {
      if (((bits >> j) & 1u) != 0) table[bits] |= std::uint64_t{j} << (16 * n++);
    }
  }
  return table;
}
constexpr std::array<std::uint64_t, 16> kRisingOffsets = MakeRisingOffsets();
constexpr std::int32_t kRisingCounts[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

// sin^2(k * pi / (count + 1)), evaluated in double with the float pi.
float SineSquared(std::int32_t k, std::int32_t count) {
  const double x = static_cast<double>(k) * static_cast<double>(kPiF) /
                   static_cast<double>(count + 1);
  const double s = std::sin(x);
  return static_cast<float>(s * s);
}

// Every vector operation and the FFT object come through the table of
// vector primitives.
float* TableAlloc(std::int32_t n) { return qtxfVectorTable.qtxfAlloc(n); }
void TableFree(float** p) { qtxfVectorTable.qtxfFree(p); }
void TableZero(float* p, std::int32_t n) { qtxfVectorTable.qtxfZero(p, n); }

}  // namespace

bool COnsetTrackingSizes::Compute(std::int32_t sampleRate, std::int32_t periodMsArg,
                                  COnsetTrackingSizes* out) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  const std::int64_t rate = sampleRate;
  // 48000 Hz itself still uses 2048-sample frames.
  const std::int64_t n = rate > 48000 ? 4096 : 2048;
  const std::int64_t binWidth = rate / n;
  if (binWidth < 1) return false;
  const std::int64_t taps = rate * 96 / 256000;
  const std::int64_t smoothLength = rate * 384 / 256000 + 1;
  const std::int64_t smoothDelay = smoothLength / 2;
  const std::int64_t maskLength = rate * 120 / 256000;
  const std::int64_t minDistance = rate * 50 / 1000;
  const std::int64_t windowHops = minDistance / kHopSize;
  const std::int64_t ringLength = windowHops + smoothDelay;
  const std::int64_t periodMs = periodMsArg == 0 ? kDefaultPeriodMs : periodMsArg;
  const std::int64_t periodSamples = rate * periodMs / 1000;
  // The period clock grows by a hop past periodSamples before it fires.
  if (periodSamples > kMax - kHopSize || periodSamples < kMin) return false;
  for (const std::int64_t v : {taps, smoothLength, maskLength, minDistance, ringLength}) {
    if (v > kMax) return false;
  }
  const std::int64_t binCount = n / 2;

  COnsetTrackingSizes s{};
  s.frameLength = static_cast<std::int32_t>(n);
  s.binCount = static_cast<std::int32_t>(binCount);
  s.binWidth = static_cast<std::int32_t>(binWidth);
  s.firTaps = static_cast<std::int32_t>(taps);
  s.smoothLength = static_cast<std::int32_t>(smoothLength);
  s.smoothDelay = static_cast<std::int32_t>(smoothDelay);
  s.maskLength = static_cast<std::int32_t>(maskLength);
  s.minDistance = static_cast<std::int32_t>(minDistance);
  s.ampWindowHops = static_cast<std::int32_t>(windowHops);
  s.ampRingLength = static_cast<std::int32_t>(ringLength);
  s.periodMs = static_cast<std::int32_t>(periodMs);
  s.periodSamples = static_cast<std::int32_t>(periodSamples);
  s.periodHops = static_cast<std::int32_t>(periodSamples / kHopSize);
  s.lowestSplitBin = static_cast<std::int32_t>(250 / binWidth);
  // ln(binCount) times -1/ln 2 rounded to float lands just short of
  // -log2(binCount), so the count is one below 1 + log2(binCount).
  const double octaves =
      std::log(static_cast<double>(binCount)) * -static_cast<double>(kInvLn2F);
  s.octaveCount = 1 - qtxNumeric::TruncToInt32(octaves);
  s.inputCapacity = static_cast<std::int32_t>(n + kInputHeadroom);
  *out = s;
  return true;
}

COnsetTrackingIntern::COnsetTrackingIntern(const COnsetTrackingSizes& sizes,
                                           std::int32_t channels, std::int32_t mode,
                                           std::int32_t bands, const std::int32_t* bandEdgesHz) {
  qtxfInitVectorTable();

  // Allocates n floats through the table and zeroes them; a failure is
  // remembered and leaves the pointer null for the destructor.
  auto allocZeroed = [this](std::int32_t n) -> float* {
    float* p = TableAlloc(n);
    if (p == nullptr) {
      constructionResult = ErrNoMemory;
      return nullptr;
    }
    TableZero(p, n);
    return p;
  };

  frameLength = sizes.frameLength;
  binCount = sizes.binCount;
  binWidth = sizes.binWidth;
  hopSize = COnsetTrackingSizes::kHopSize;
  inputFill = 0;
  inputCapacity = sizes.inputCapacity;
  channelCount = channels;
  onsetMode = mode;

  for (float*& s : spectra) s = allocZeroed(frameLength);
  inputBuffer = allocZeroed(inputCapacity);

  // Bands: edges given in Hz become bins; band b covers bins bandEdges[b]
  // ... bandEdges[b+1]-1 and the bands together cover every bin.
  bandCount = bands;
  autoBands = 0;
  if (bands > 0) {
    for (std::int32_t b = 1; b < bands; ++b) bandEdges[b] = bandEdgesHz[b - 1] / binWidth;
  } else {
    autoBands = mode == 0 ? 1 : 0;
    bandCount = 1;
  }
  bandEdges[bandCount] = binCount;

  smoothLength = sizes.smoothLength;
  smoothDelay = sizes.smoothDelay;
  smoothLengthInv = static_cast<float>(1.0 / static_cast<double>(smoothLength));

  // The smoothing filter: a sin^2 bell, deliberately not normalised: the
  // onset function and every threshold on it carry its gain of (T+1)/2.
  firTaps = sizes.firTaps;
  float* coefficients = allocZeroed(firTaps);
  if (coefficients != nullptr) {
    for (std::int32_t i = 0; i < firTaps; ++i) coefficients[i] = SineSquared(i + 1, firTaps);
  }
  for (std::int32_t b = 0; b < COnsetTrackingSizes::kMaxBands; ++b) {
    smoothRing[b] = allocZeroed(smoothLength);
    smoothCentre[b] = smoothRing[b] != nullptr ? smoothRing[b] + smoothDelay : nullptr;
    smoothMean[b] = 0.0f;
    if (coefficients != nullptr) {
      static_cast<void>(CFIRFilter::CreateInstance(&firFilters[b], coefficients, firTaps));
      if (firFilters[b] == nullptr) constructionResult = ErrNoMemory;
    }
  }
  TableFree(&coefficients);

  candidateAmp = 0.0f;
  markAmp = 1.0f;
  riseRatio = 0.7f;
  heightRatio = 0.8f;
  meanFactor = 1.28f;
  candidatePosition = 0;
  hopCount = 0;

  const ResultCode fftResult =
      qtxfVectorTable.qtxfFFTCreate(&frameFft, frameLength, 1, qtxfWindowBlackman);
  if (fftResult != ErrNone || frameFft == nullptr) constructionResult = ErrNoMemory;

  // The first half of the mask holds a new peak fully below the last one;
  // the second half falls from nearly 1 towards 0.
  maskLength = sizes.maskLength;
  maskCurve = allocZeroed(maskLength);
  if (maskCurve != nullptr) {
    for (std::int32_t i = 0; i < maskLength; ++i)
      maskCurve[i] = i < maskLength / 2 ? 1.0f : SineSquared(i + 1, maskLength);
  }

  minDistance = sizes.minDistance;
  ampWindowHops = sizes.ampWindowHops;
  ampRingLength = sizes.ampRingLength;
  ampRing = allocZeroed(ampRingLength);
  posRing = new (std::nothrow) std::int32_t[static_cast<std::size_t>(ampRingLength)]();
  if (posRing == nullptr) constructionResult = ErrNoMemory;

  longTermSpectrum = allocZeroed(binCount);
  riseFlag = new (std::nothrow) std::int32_t[static_cast<std::size_t>(binCount)]();
  riseIndex = new (std::nothrow) std::uint16_t[static_cast<std::size_t>(binCount)]();
  if (riseFlag == nullptr || riseIndex == nullptr) constructionResult = ErrNoMemory;
  lowestSplitBin = sizes.lowestSplitBin;
  octaveCount = sizes.octaveCount;
  octaveSpread = allocZeroed(octaveCount);
  levelDb = allocZeroed(binCount);

  periodMs = sizes.periodMs;
  periodSamples = sizes.periodSamples;
  periodHops = sizes.periodHops;
  samplesSincePeriod = 0;
}

COnsetTrackingIntern::~COnsetTrackingIntern() {
  if (frameFft != nullptr) static_cast<void>(qtxfVectorTable.qtxfFFTDestroy(&frameFft));
  for (float*& s : spectra) TableFree(&s);
  for (std::int32_t b = 0; b < COnsetTrackingSizes::kMaxBands; ++b) {
    TableFree(&smoothRing[b]);
    smoothCentre[b] = nullptr;
    delete firFilters[b];
    firFilters[b] = nullptr;
  }
  TableFree(&inputBuffer);
  TableFree(&maskCurve);
  TableFree(&ampRing);
  TableFree(&longTermSpectrum);
  TableFree(&octaveSpread);
  TableFree(&levelDb);
  delete[] riseFlag;
  riseFlag = nullptr;
  delete[] riseIndex;
  riseIndex = nullptr;
  delete[] posRing;
  posRing = nullptr;
}

std::int32_t COnsetTrackingIntern::Process(float** channels, std::int32_t frames) {
  onsetLost = false;
  if (channels == nullptr || frames <= 0) {
    AnalyseBuffered();
    return onsetLost ? ErrNoMemory : 0;
  }
  // The analysis works hop by hop, so a long call taken in pieces that fit
  // the input buffer gives exactly what the same frames in one piece would.
  std::int32_t done = 0;
  while (done < frames) {
    const std::int32_t room = inputCapacity - inputStart - inputFill;
    const std::int32_t take = frames - done < room ? frames - done : room;
    Downmix(channels, done, take);
    done += take;
    AnalyseBuffered();
  }
  return onsetLost ? ErrNoMemory : 0;
}

void COnsetTrackingIntern::AnalyseBuffered() {
  while (inputFill >= frameLength) AnalyseHop();
  CompactInput();
}

std::int32_t COnsetTrackingIntern::Downmix(float** channels, std::int32_t firstFrame,
                                           std::int32_t frames) {
  const double count = static_cast<double>(channelCount);
  float* const dst = inputBuffer + inputStart + inputFill;
  // Frame by frame the same operations in the same order, taken a channel
  // at a time so that the loops vectorise. Only the running sum is stored;
  // each channel's share joins it unrounded. Dividing by a power of two is
  // the same as multiplying by its reciprocal, which is exact.
  const bool powerOfTwo = (channelCount & (channelCount - 1)) == 0;
  const double scale = 1.0 / count;
  const float* const first = channels[0] + firstFrame;
  if (channelCount == 1) {
    // A value divided by 1 is the value itself.
    std::memcpy(dst, first, static_cast<std::size_t>(frames) * sizeof(float));
  } else if (powerOfTwo) {
    for (std::int32_t i = 0; i < frames; ++i)
      dst[i] = static_cast<float>(static_cast<double>(first[i]) * scale);
  } else {
    for (std::int32_t i = 0; i < frames; ++i)
      dst[i] = static_cast<float>(static_cast<double>(first[i]) / count);
  }
  for (std::int32_t c = 1; c < channelCount; ++c) {
    const float* const src = channels[c] + firstFrame;
    // The share is a named double so that x87 rounds it to double too.
    if (powerOfTwo) {
      for (std::int32_t i = 0; i < frames; ++i) {
        const double part = static_cast<double>(src[i]) * scale;
        dst[i] = static_cast<float>(static_cast<double>(dst[i]) + part);
      }
    } else {
      for (std::int32_t i = 0; i < frames; ++i) {
        const double part = static_cast<double>(src[i]) / count;
        dst[i] = static_cast<float>(static_cast<double>(dst[i]) + part);
      }
    }
  }
  inputFill += frames;
  return 0;
}

std::int32_t COnsetTrackingIntern::ShiftInput(std::int32_t count) {
  // Moving the waiting samples once per Process call rather than once per
  // hop keeps a long call from moving its input some forty times over.
  if (count > inputFill) count = inputFill;
  if (count > 0) {
    inputStart += count;
    inputFill -= count;
  }
  return 0;
}

void COnsetTrackingIntern::CompactInput() {
  if (inputStart == 0) return;
  std::memmove(inputBuffer, inputBuffer + inputStart,
               static_cast<std::size_t>(inputFill) * sizeof(float));
  inputStart = 0;
}

void COnsetTrackingIntern::AnalyseHop() {
  ++hopCount;
  float* const current = spectra[2];
  const float* const frame = inputBuffer + inputStart;
  std::int32_t firstLargest = 0;
  const double mean = HopMean(frame, &firstLargest);
  frameMean = mean;

  // The amplitude is taken before the DC removal; the first of equal
  // maxima gives the position. The summary of the frame's first block
  // already holds the largest magnitude, so only its first place is
  // searched for, unless an infinity or a NaN is among the samples.
  float loudest = 0.0f;
  std::int32_t loudestIndex = 0;
  if (firstLargest < 0x7F800000) {
    loudest = std::bit_cast<float>(firstLargest);
    while (loudestIndex < hopSize - 1 && std::fabs(frame[loudestIndex]) != loudest) ++loudestIndex;
  } else {
    for (std::int32_t i = 0; i < hopSize; ++i) {
      const float a = std::fabs(frame[i]);
      if (a > loudest) {
        loudest = a;
        loudestIndex = i;
      }
    }
  }
  SubtractMean(current, frame, mean, frameLength);

  const auto ringMove = static_cast<std::size_t>(ampRingLength - 1);
  std::memmove(ampRing, ampRing + 1, ringMove * sizeof(float));
  std::memmove(posRing, posRing + 1, ringMove * sizeof(std::int32_t));
  ampRing[ampRingLength - 1] = loudest;
  // Positions are 32-bit frame counts from the first sample; beyond 2^31
  // samples they wrap rather than overflow.
  const std::int64_t position =
      static_cast<std::int64_t>(hopCount - 1) * hopSize + loudestIndex;
  posRing[ampRingLength - 1] = static_cast<std::int32_t>(static_cast<std::uint32_t>(position));

  frameFft->Forward(current, current);
  qtxfVectorTable.qtxfMagnitude(current, current, binCount);

  if (autoBands == 1) AutoBandStatistics(current);

  if (samplesSincePeriod > periodSamples) {
    // From here on a band's history weighs as much as one new peak.
    for (std::int32_t b = 0; b < bandCount; ++b) {
      if (acceptedRiseCount[b] != 0.0f) {
        acceptedRiseSum[b] = static_cast<float>(static_cast<double>(acceptedRiseSum[b]) /
                                                static_cast<double>(acceptedRiseCount[b]));
        acceptedRiseCount[b] = 1.0f;
      }
      if (rejectedRiseCount[b] != 0.0f) {
        rejectedRiseSum[b] = static_cast<float>(static_cast<double>(rejectedRiseSum[b]) /
                                                static_cast<double>(rejectedRiseCount[b]));
        rejectedRiseCount[b] = 1.0f;
      }
    }
    samplesSincePeriod = 0;
  }

  float hopValue = 0.0f;
  float normaliser = 0.0f;
  const double inv = static_cast<double>(smoothLengthInv);
  for (std::int32_t b = 0; b < bandCount; ++b) {
    const float rise = BandRise(bandEdges[b], bandEdges[b + 1] - 1);
    const float y = firFilters[b]->Process(rise);
    float* const ring = smoothRing[b];
    smoothMean[b] = static_cast<float>(static_cast<double>(smoothMean[b]) -
                                       static_cast<double>(ring[0]) * inv);
    smoothMean[b] =
        static_cast<float>(static_cast<double>(smoothMean[b]) + static_cast<double>(y) * inv);
    std::memmove(ring, ring + 1, static_cast<std::size_t>(smoothLength - 1) * sizeof(float));
    ring[smoothLength - 1] = y;

    const float v = PickPeak(b);
    if (v != 0.0f) {
      hopValue = static_cast<float>(static_cast<double>(hopValue) + static_cast<double>(v));
      const double counts = static_cast<double>(rejectedRiseCount[b]) +
                            static_cast<double>(acceptedRiseCount[b]);
      const double sums = static_cast<double>(rejectedRiseSum[b]) +
                          static_cast<double>(acceptedRiseSum[b]) + 1.0;
      normaliser = static_cast<float>(static_cast<double>(normaliser) + counts / sums);
    }
  }

  DecideOnset(hopValue, normaliser);

  float* const reused = spectra[0];
  spectra[0] = spectra[1];
  spectra[1] = spectra[2];
  spectra[2] = reused;

  ShiftInput(hopSize);
  samplesSincePeriod += hopSize;
}

COnsetTrackingIntern::SampleSummary COnsetTrackingIntern::Summarise(const float* x,
                                                                    std::int32_t n) {
  // The magnitudes' bit patterns order as the magnitudes do; one less
  // than each (a zero wraps to the largest pattern) finds the smallest
  // non-zero one in a loop the compiler can vectorise.
  SampleSummary s{0, 0x7FFFFFFF, 0.0};
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t bits = std::bit_cast<std::int32_t>(x[i]) & 0x7FFFFFFF;
    s.largest = std::max(s.largest, bits);
    s.smallestLess1 = std::min(s.smallestLess1, (bits - 1) & 0x7FFFFFFF);
  }
  double acc[8] = {};
  std::int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (std::int32_t j = 0; j < 8; ++j) acc[j] += static_cast<double>(x[i + j]);
  }
  for (; i < n; ++i) acc[0] += static_cast<double>(x[i]);
  s.sum = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
  return s;
}

bool COnsetTrackingIntern::SumsAreExact(const SampleSummary& s, std::int32_t n) {
  // Every sample is a multiple of the ulp of the smallest non-zero one,
  // 2^(eMin - 150) for the biased exponent eMin (at least 1), and the sum
  // of the magnitudes stays below n * 2^(eMax - 126). All partial sums, in
  // whatever order, are then multiples of that ulp below 2^53 ulps, hence
  // exact in double, when log2(n) + eMax - eMin <= 29. Infinities and NaNs
  // (eMax 255) never pass.
  const std::int32_t eMax = s.largest >> 23;
  // All zero: 2^31 >> 23 = 256, above any eMax.
  std::int32_t eMin = static_cast<std::int32_t>((std::int64_t{s.smallestLess1} + 1) >> 23);
  if (eMin < 1) eMin = 1;
  std::int32_t log2n = 0;
  while ((std::int64_t{1} << log2n) < n) ++log2n;
  return eMax < 255 && log2n + eMax - eMin <= 29;
}

double COnsetTrackingIntern::FrameMean(const float* x, std::int32_t n) {
  // When every partial sum is exact, the independent accumulators of the
  // summary give the same bits as the one chain of additions, which is
  // bound by the latency of each add.
  const SampleSummary s = Summarise(x, n);
  double sum = s.sum;
  if (!SumsAreExact(s, n)) {
    sum = 0.0;
    for (std::int32_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]);
  }
  return sum / static_cast<double>(n);
}

double COnsetTrackingIntern::HopMean(const float* frame, std::int32_t* firstLargest) {
  // Frames overlap by all but one hop: a summary per hop-sized block is
  // kept in a ring by block index, and only the newest block is summarised
  // in each hop (all of them when the ring does not hold the previous
  // hop's frame). Where the frame's sums are exact, so are those of its
  // blocks and their total.
  const std::int32_t blocks = frameLength / hopSize;
  const std::int64_t firstBlock = static_cast<std::int64_t>(hopCount) - 1;
  auto slot = [blocks](std::int64_t block) { return static_cast<std::size_t>(block % blocks); };
  if (summarisedHop != hopCount - 1 || hopCount < 1) {
    for (std::int32_t j = 0; j < blocks; ++j)
      blockSummary[slot(firstBlock + j)] = Summarise(frame + j * hopSize, hopSize);
  } else {
    blockSummary[slot(firstBlock + blocks - 1)] =
        Summarise(frame + (blocks - 1) * hopSize, hopSize);
  }
  summarisedHop = hopCount;
  *firstLargest = blockSummary[slot(firstBlock)].largest;
  SampleSummary total{0, 0x7FFFFFFF, 0.0};
  for (std::int32_t j = 0; j < blocks; ++j) {
    const SampleSummary& b = blockSummary[j];
    total.largest = std::max(total.largest, b.largest);
    total.smallestLess1 = std::min(total.smallestLess1, b.smallestLess1);
    total.sum += b.sum;
  }
  if (!SumsAreExact(total, frameLength)) {
    total.sum = 0.0;
    for (std::int32_t i = 0; i < frameLength; ++i) total.sum += static_cast<double>(frame[i]);
  }
  return total.sum / static_cast<double>(frameLength);
}

void COnsetTrackingIntern::SubtractMean(float* out, const float* x, double mean, std::int32_t n) {
  // Where the mean is itself a float (as for any 16-bit track whose DC is
  // below a quarter of full scale: the mean of 2048 such samples is a
  // multiple of 2^-26 below 2^-2), both operands of each difference are
  // floats, and the difference formed in double and then rounded to float
  // is the correctly rounded float difference (a double carries more than
  // twice a float's 24 bits plus 2, so rounding twice changes nothing): the
  // one float subtraction gives the same bits (on x87 too, whose extended
  // intermediate is wider still).
  const auto meanF = static_cast<float>(mean);
  if (static_cast<double>(meanF) == mean) {
    for (std::int32_t i = 0; i < n; ++i) out[i] = x[i] - meanF;
  } else {
    for (std::int32_t i = 0; i < n; ++i)
      out[i] = static_cast<float>(static_cast<double>(x[i]) - mean);
  }
}

float COnsetTrackingIntern::BandRise(std::int32_t lo, std::int32_t hi) {
  if (hi < lo) return 0.0f;
  const float* const older = spectra[0];
  const float* const previous = spectra[1];
  const float* const current = spectra[2];
  // The older maximum around bin k, leaving out neighbours outside the band.
  auto olderMax = [&](std::int32_t k) {
    float a = older[k];
    if (k > lo && older[k - 1] > a) a = older[k - 1];
    if (k < hi && older[k + 1] > a) a = older[k + 1];
    return a;
  };
  auto rises = [&](std::int32_t k, float a) {
    return static_cast<std::int32_t>(current[k] > a) & static_cast<std::int32_t>(previous[k] > a);
  };
  // Which bins rise depends on the data and mispredicts as a branch. So
  // every bin's verdict is formed without branches (the inner bins in a
  // loop the compiler can vectorise), the rising bins are listed, and
  // their rises are summed in bin order: exactly the sum that one pass
  // adding bin by bin forms.
  riseFlag[lo] = rises(lo, olderMax(lo));
  for (std::int32_t k = lo + 1; k < hi; ++k) {
    float a = older[k];
    a = older[k - 1] > a ? older[k - 1] : a;
    a = older[k + 1] > a ? older[k + 1] : a;
    riseFlag[k] = rises(k, a);
  }
  if (hi > lo) riseFlag[hi] = rises(hi, olderMax(hi));
  const std::int32_t rising = ListRisingBins(lo, hi);
  // Extended precision for the sum; each bin's rise is exact in double.
  double sum = 0.0;
  for (std::int32_t i = 0; i < rising; ++i) {
    const std::int32_t k = riseIndex[i];
    const float a = olderMax(k);
    const float top = current[k] > previous[k] ? current[k] : previous[k];
    sum += static_cast<double>(top) - static_cast<double>(a);
  }
  return static_cast<float>(sum);
}

std::int32_t COnsetTrackingIntern::ListRisingBins(std::int32_t lo, std::int32_t hi) {
  // Four flags at a time: their bits index a table of the rising bins'
  // offsets, packed four to a 64-bit word, that is stored whole; the list
  // then grows by the number of rising bins among the four. Read as two
  // little-endian 64-bit words, the flags of bins k, k+1 sit on bits 0 and
  // 32 of the first and those of k+2, k+3 on bits 0 and 32 of the second.
  static_assert(std::endian::native == std::endian::little,
                "the flags and the packed offsets are read and stored in little-endian order");
  const std::int32_t* const flag = riseFlag;
  std::uint16_t* const index = riseIndex;
  std::int32_t rising = 0;
  std::int32_t k = lo;
  std::uint64_t base = static_cast<std::uint64_t>(lo) * 0x0001000100010001ull;
  for (; k + 4 <= hi + 1; k += 4) {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::memcpy(&low, flag + k, sizeof low);
    std::memcpy(&high, flag + k + 2, sizeof high);
    // Flags on bits 0, 32, 2 and 34, then on bits 0 ... 3.
    const std::uint64_t spread = low | (high << 2);
    const auto bits = static_cast<std::uint32_t>((spread | (spread >> 31)) & 0xFu);
    const std::uint64_t packed = kRisingOffsets[bits] + base;
    std::memcpy(index + rising, &packed, sizeof packed);
    rising += kRisingCounts[bits];
    base += 4 * 0x0001000100010001ull;
  }
  for (; k <= hi; ++k) {
    index[rising] = static_cast<std::uint16_t>(k);
    rising += flag[k];
  }
  return rising;
}

float COnsetTrackingIntern::PickPeak(std::int32_t b) {
  const float* const c = smoothCentre[b];
  const float r0 = c[0];
  const float before = c[-1];
  const float after = c[1];
  if (before > r0 && after > r0) lastMinimum[b] = r0;
  // Only a strict local maximum is judged: a plateau is never a peak.
  if (!(before < r0 && after < r0)) return 0.0f;

  const double r0d = static_cast<double>(r0);
  const float g = static_cast<float>(static_cast<double>(smoothMean[b]) *
                                     static_cast<double>(meanFactor));
  const float rejectedMean =
      rejectedRiseCount[b] != 0.0f
          ? static_cast<float>(static_cast<double>(rejectedRiseSum[b]) /
                               static_cast<double>(rejectedRiseCount[b]))
          : 0.0f;
  const float rise = static_cast<float>(r0d - static_cast<double>(lastMinimum[b]));
  const float h = g != 0.0f ? static_cast<float>(r0d / static_cast<double>(g)) : 0.0f;
  const float acceptedMean =
      acceptedRiseCount[b] != 0.0f
          ? static_cast<float>(static_cast<double>(acceptedRiseSum[b]) /
                               static_cast<double>(acceptedRiseCount[b]))
          : 0.0f;

  // Where the peak goes: the hop of the window whose amplitude rose most
  // over its predecessor (the earliest on ties).
  const std::int32_t w = ampWindowHops;
  double o = 0.0;
  if (bandCount == 1) {
    candidateAmp = 0.0f;
    candidatePosition = posRing[w];
    float best = 0.0f;
    for (std::int32_t j = 0; j < w; ++j) {
      if (ampRing[j] > candidateAmp) candidateAmp = ampRing[j];
      if (j >= 1) {
        // The increase is compared unrounded; only the best one is stored.
        const double increase =
            static_cast<double>(ampRing[j]) - static_cast<double>(ampRing[j - 1]);
        if (increase > static_cast<double>(best)) {
          best = static_cast<float>(increase);
          candidatePosition = posRing[j];
        }
      }
    }
    // 1e-12 keeps a zero judged value from dividing by zero.
    o = static_cast<double>(lastPeakLevel[b]) / (r0d + 1e-12) *
        static_cast<double>(candidateAmp) / static_cast<double>(markAmp);
  } else {
    candidateAmp = 0.0f;
    for (std::int32_t j = 1; j < w; ++j) {
      const double increase =
          static_cast<double>(ampRing[j]) - static_cast<double>(ampRing[j - 1]);
      if (increase > static_cast<double>(candidateAmp)) {
        candidateAmp = static_cast<float>(increase);
        candidatePosition = posRing[j];
      }
    }
  }

  const bool accepted =
      (g < r0 && rejectedMean < rise && o < 4.0) ||
      (h > heightRatio &&
       static_cast<double>(rise) > static_cast<double>(riseRatio) * static_cast<double>(acceptedMean));
  if (!accepted) {
    rejectedRiseSum[b] =
        static_cast<float>(static_cast<double>(rejectedRiseSum[b]) + static_cast<double>(rise));
    rejectedRiseCount[b] = static_cast<float>(static_cast<double>(rejectedRiseCount[b]) + 1.0);
    return 0.0f;
  }

  const float v = static_cast<float>((r0d + 0.8 * static_cast<double>(rise)) * 0.5);
  // The hop of a position that has wrapped past 2^31 frames is that of its
  // frame count modulo 2^32, and the gap is taken modulo the hops of 2^32
  // frames, so that peaks on both sides of a wrap are as far apart as they
  // are in the stream.
  const std::int32_t u =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(candidatePosition) /
                                static_cast<std::uint32_t>(hopSize));
  const std::int64_t hopWrap = (std::int64_t{1} << 32) / hopSize;
  std::int64_t gap = (static_cast<std::int64_t>(u) - lastPeakHop[b]) % hopWrap;
  if (gap >= hopWrap / 2) gap -= hopWrap;
  if (gap < -hopWrap / 2) gap += hopWrap;
  // A peak placed in the same hop as the band's last one, or before it,
  // is masked as one a hop later would be: the curve has no entry below a
  // gap of 1.
  if (gap < 1) gap = 1;
  if (gap <= maskLength &&
      static_cast<double>(maskCurve[gap - 1]) * static_cast<double>(lastPeakHeight[b]) >
          static_cast<double>(v)) {
    return 0.0f;
  }
  lastPeakHeight[b] = v;
  lastPeakHop[b] = u;
  lastPeakLevel[b] = r0;
  if (h > 1.0f) {
    acceptedRiseSum[b] =
        static_cast<float>(static_cast<double>(acceptedRiseSum[b]) + static_cast<double>(rise));
    acceptedRiseCount[b] = static_cast<float>(static_cast<double>(acceptedRiseCount[b]) + 1.0);
  }
  return v;
}

void COnsetTrackingIntern::DecideOnset(float hopValue, float normaliser) {
  // Until more than D hops have passed the judged values still include the
  // zeros the rings started with.
  if (hopCount <= smoothDelay || hopValue == 0.0f || !(static_cast<double>(candidateAmp) > 0.01))
    return;
  const float last = onsetMarks->GetValue(onsetMarks->GetCount() - 1);
  float value = hopValue;
  if (onsetMode == 1)
    value = static_cast<float>(
        1.0 - std::exp(-static_cast<double>(normaliser) * static_cast<double>(hopValue)));
  const std::int32_t lastPos = onsetMarks->GetLastPosition();
  // An onset at position 0 never counts as close; past 2^31 frames a
  // position reads negative.
  if (onsetMode == 1 && onsetMarks->GetCount() > 0 && lastPos != 0 &&
      qtxNumeric::WrappedDifference(candidatePosition, lastPos) < minDistance) {
    if (value > last) {
      // Cannot fail: the record just removed leaves room.
      static_cast<void>(onsetMarks->RemoveLast());
      static_cast<void>(onsetMarks->Add(candidatePosition, value));
      markAmp = candidateAmp;
    }
    return;
  }
  if (onsetMarks->Add(candidatePosition, value) != ErrNone) {
    onsetLost = true;
    return;
  }
  markAmp = candidateAmp;
}

std::int32_t COnsetTrackingIntern::Finish() {
  // Silence lets the smoothing delay of D hops run out, so that peaks near
  // the end of the signal are judged. Each round appends N + 256 samples
  // (room is always there: fewer than N wait) and may pass the target.
  const std::int64_t target = static_cast<std::int64_t>(hopCount) + smoothDelay;
  const std::int32_t flush = frameLength + hopSize;
  bool lost = false;
  while (hopCount < target) {
    TableZero(inputBuffer + inputStart + inputFill, flush);
    inputFill += flush;
    if (Process(nullptr, 0) != 0) lost = true;
  }
  if (onsetMode == 0) ClusterOnsets();
  return lost ? ErrNoMemory : 0;
}

void COnsetTrackingIntern::ClusterOnsets() {
  Mark* records = nullptr;
  static_cast<void>(onsetMarks->GetData(&records));
  const std::int32_t n = onsetMarks->GetCount();
  if (records == nullptr || n <= 0) return;

  // A cluster head keeps its place and gets -sum as value; the weight field
  // (0 in every onset) flags it meanwhile, so that only heads are emitted,
  // whatever values the others were left with.
  float maxSum = 0.0f;
  for (;;) {
    std::int32_t head = -1;
    float best = 0.0f;
    for (std::int32_t j = 0; j < n; ++j) {
      if (records[j].value > best) {
        best = records[j].value;
        head = j;
      }
    }
    if (head < 0) break;
    // Positions past 2^31 frames have wrapped: they are compared by their
    // wrapped difference, which the order of the list keeps exact.
    const std::int32_t headPos = records[head].position;
    float sum = records[head].value;
    for (std::int32_t j = head - 1; j >= 0; --j) {
      if (qtxNumeric::WrappedDifference(headPos, records[j].position) >= minDistance) break;
      sum = static_cast<float>(static_cast<double>(sum) + static_cast<double>(records[j].value));
      records[j].value = 0.0f;
    }
    for (std::int32_t j = head + 1; j < n; ++j) {
      if (qtxNumeric::WrappedDifference(records[j].position, headPos) >= minDistance) break;
      sum = static_cast<float>(static_cast<double>(sum) + static_cast<double>(records[j].value));
      records[j].value = 0.0f;
    }
    if (sum > maxSum) maxSum = sum;
    records[head].value = -sum;
    records[head].weight = 1.0f;
  }

  // Heads move to the front in list order; nothing is emitted when no
  // cluster had a positive sum.
  std::int32_t kept = 0;
  for (std::int32_t j = 0; j < n; ++j) {
    const bool head = records[j].weight != 0.0f;
    const float value = records[j].value;
    records[j].weight = 0.0f;
    if (!head || !(value < 0.0f) || !(maxSum > 0.0f)) continue;
    const double strength =
        1.0 - std::exp(3.0 * static_cast<double>(value) / static_cast<double>(maxSum));
    Mark& dst = records[kept++];
    dst.position = records[j].position;
    dst.value = static_cast<float>(strength);
    dst.tempo = 0.0f;
    dst.weight = 0.0f;
  }
  for (std::int32_t j = kept; j < n; ++j) {
    static_cast<void>(onsetMarks->RemoveLast());
    records[j] = Mark{0, 0.0f, 0.0f, 0.0f};
  }
}

void COnsetTrackingIntern::AutoBandStatistics(const float* magnitude) {
  if (samplesSincePeriod > periodSamples) {
    SplitBands();
    TableZero(longTermSpectrum, binCount);
    samplesSincePeriod = 0;
  }
  const double hops = static_cast<double>(periodHops);
  for (std::int32_t k = 0; k < binCount; ++k) {
    const double m = static_cast<double>(magnitude[k]);
    longTermSpectrum[k] = static_cast<float>(static_cast<double>(longTermSpectrum[k]) + m / hops);
    // A magnitude of exactly 0 counts as 0 dB rather than minus infinity.
    levelDb[k] = m == 0.0
                     ? 0.0f
                     : static_cast<float>(std::log(m) * static_cast<double>(kLog10EF) * 20.0);
  }
  for (std::int32_t i = 1; i < octaveCount; ++i) {
    const std::int32_t d = std::int32_t{1} << i;
    double total = 0.0;
    for (std::int32_t j = 0; j < d; ++j) total += static_cast<double>(levelDb[j]);
    const double mean = total / static_cast<double>(d);
    double spread = 0.0;
    for (std::int32_t j = 0; j < d; ++j) {
      const double e = static_cast<double>(levelDb[j]) - mean;
      spread += e * e;
    }
    octaveSpread[i] = static_cast<float>(static_cast<double>(octaveSpread[i]) + spread / hops);
  }
}

std::int32_t COnsetTrackingIntern::OctaveIndex(std::int32_t hi) {
  // ln(hi) times 1/ln 2 rounded to float falls just short of log2 hi; for
  // hi <= binCount the index stays below octaveCount.
  return qtxNumeric::TruncToInt32(std::log(static_cast<double>(hi)) *
                                  static_cast<double>(kInvLn2F));
}

std::int32_t COnsetTrackingIntern::SplitBands() {
  constexpr std::int32_t kMax = COnsetTrackingSizes::kMaxBands;
  std::int32_t found[kMax] = {};
  std::int32_t foundCount = 0;
  bandCount = 1;
  std::int32_t hi = binCount;
  const std::int32_t lo = lowestSplitBin;
  while (hi > lo && bandCount < kMax) {
    double x = 0.0;
    double y = 0.0;
    for (std::int32_t j = 1; j < hi; ++j) {
      const double e = static_cast<double>(longTermSpectrum[j]);
      x += e;
      y += static_cast<double>(j) * e;
    }
    // No energy below hi: no split can be found there, and the centroid
    // would not move.
    if (x == 0.0) break;
    const double c = y / x;
    if (c < static_cast<double>(hi) * 0.5 && c >= static_cast<double>(lo)) {
      if (octaveSpread[OctaveIndex(hi)] < 12000.0f) {
        found[foundCount++] = qtxNumeric::TruncToInt32(c);
        ++bandCount;
      }
    }
    const std::int32_t next = qtxNumeric::TruncToInt32(c);
    if (next >= hi) break;  // only a NaN spectrum gets here
    hi = next;
  }
  bandEdges[0] = 0;
  for (std::int32_t i = 0; i < foundCount; ++i) bandEdges[1 + i] = found[foundCount - 1 - i];
  bandEdges[bandCount] = binCount;
  return 0;
}
