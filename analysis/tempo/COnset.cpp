// COnset: band onset values, autocorrelation periodicity and beat phase of
// one band of the excerpt tempo estimator.
#include "analysis/tempo/COnset.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "analysis/fft/CFFT.h"
#include "analysis/tempo/CAKF.h"
#include "common/AlignedAlloc.h"
#include "common/NumericConvert.h"

namespace {

float* NewZeroedFloats(int count) {
  float* p = new (std::nothrow) float[static_cast<std::size_t>(count)];
  if (p != nullptr) std::memset(p, 0, static_cast<std::size_t>(count) * sizeof(float));
  return p;
}

int* NewZeroedInts(int count) {
  int* p = new (std::nothrow) int[static_cast<std::size_t>(count)];
  if (p != nullptr) std::memset(p, 0, static_cast<std::size_t>(count) * sizeof(int));
  return p;
}

// The autocorrelation size for a curve of `frames` values: twice the next
// power of two at or above it, so that the autocorrelation never wraps.
int AutocorrelationSizeFor(int frames) {
  int p = 1;
  while (p < frames && p < (1 << 29)) p <<= 1;
  return 2 * p;
}

}  // namespace

COnset::COnset(int bandIndex, float binWidth, int depth, int frames, int binCount)
    : m_peakCount(0),
      m_bandEnd(0),
      m_bandStart(0),
      m_depth(depth),
      m_width(0),
      m_frames(frames),
      m_firstPeriod(0),
      m_period(-1),
      m_phase(0),
      m_probeCount(0),
      m_valid(false),
      m_peakLags(nullptr),
      m_probeLags(nullptr),
      m_akf(nullptr),
      m_history{nullptr, nullptr, nullptr, nullptr},
      m_rises(nullptr),
      m_acf(nullptr),
      m_peakValues(nullptr),
      m_combSums(nullptr) {
  const double w = static_cast<double>(binWidth);
  if (frames < 1 || !(w > 0.0) || !std::isfinite(w)) return;

  double lowHz = 4000.0;
  double highHz = 15000.0;
  if (bandIndex <= 0) {
    lowHz = 0.0;
    highHz = 200.0;
  } else if (bandIndex == 1) {
    lowHz = 800.0;
    highHz = 2200.0;
  }
  const int lowBin = bandIndex <= 0 ? 0 : qtxNumeric::TruncToInt32(lowHz / w + 0.5);
  const int highBin = qtxNumeric::TruncToInt32(highHz / w + 0.5);
  m_bandStart = lowBin - 1 > 0 ? lowBin - 1 : 0;
  // Where the top edge rounds to the last bin (30000 ... 30014 Hz for band
  // 2 of 2048-point frames) the band would take in the element past the
  // magnitudes, which holds the Nyquist term in one layout and 0 in the
  // other.
  m_bandEnd = highBin + 1 < binCount ? highBin + 1 : binCount;
  if (m_bandEnd < m_bandStart) m_bandEnd = m_bandStart;  // a band above the spectrum is empty
  m_width = m_bandEnd - m_bandStart;

  const int size = AutocorrelationSizeFor(frames);
  CAKF::CreateInstance(&m_akf, size);
  m_acf = static_cast<float*>(
      qtxAligned::Allocate16(static_cast<std::size_t>(size) * sizeof(float)));
  if (m_acf != nullptr) std::memset(m_acf, 0, static_cast<std::size_t>(size) * sizeof(float));
  for (float*& h : m_history) h = NewZeroedFloats(m_width);
  m_rises = NewZeroedFloats(m_width > 2 ? m_width - 2 : 1);
  m_peakLags = NewZeroedInts(frames);
  m_probeLags = NewZeroedInts(frames);
  m_peakValues = NewZeroedFloats(frames);
  m_combSums = NewZeroedFloats(frames);

  m_valid = m_akf != nullptr && m_acf != nullptr && m_rises != nullptr &&
            m_peakLags != nullptr && m_probeLags != nullptr && m_peakValues != nullptr &&
            m_combSums != nullptr;
  for (const float* h : m_history) m_valid = m_valid && h != nullptr;
}

COnset::~COnset() {
  for (float* h : m_history) delete[] h;
  qtxAligned::Free16(m_acf);
  delete[] m_rises;
  delete[] m_peakLags;
  delete[] m_probeLags;
  delete[] m_peakValues;
  delete[] m_combSums;
  CAKF::DestroyInstance(m_akf);
}

int COnset::GetAutocorrelationSize() const { return m_akf != nullptr ? m_akf->GetSize() : 0; }

float COnset::OnsetValue(const float* magnitudes, int frameIndex) {
  float* const oldest = m_history[3];
  m_history[3] = m_history[2];
  m_history[2] = m_history[1];
  m_history[1] = m_history[0];
  m_history[0] = oldest;
  std::memcpy(oldest, magnitudes + m_bandStart, static_cast<std::size_t>(m_width) * sizeof(float));
  if (frameIndex <= 2) return 0.0f;

  const float* const h0 = m_history[0];
  const float* const h1 = m_history[1];
  const float* const h2 = m_history[2];
  const float* const h3 = m_history[3];
  float* const rises = m_rises;
  const int inner = m_width - 2;
  // Which bins rise depends on the data and mispredicts as a branch, so
  // every rise is formed without branches first, in a loop the compiler can
  // vectorise.
  for (int j = 1; j <= inner; ++j) {
    // Reference: the bin and its neighbours two frames back, the bin three
    // frames back. The bin must stand above it in the previous frame and,
    // across three neighbouring bins, in this one.
    float reference = h2[j - 1];
    reference = h2[j] > reference ? h2[j] : reference;
    reference = h2[j + 1] > reference ? h2[j + 1] : reference;
    reference = h3[j] > reference ? h3[j] : reference;
    float floor = h0[j - 1];
    floor = h0[j] < floor ? h0[j] : floor;
    floor = h0[j + 1] < floor ? h0[j + 1] : floor;
    const double top = static_cast<double>(h0[j] > h1[j] ? h0[j] : h1[j]);
    const float rise = static_cast<float>(top - static_cast<double>(reference));
    // All ones where the bin rises, else 0: the rise or +0.
    const std::uint32_t keep = 0u - (static_cast<std::uint32_t>(reference < h1[j]) &
                                     static_cast<std::uint32_t>(reference < floor));
    rises[j - 1] = std::bit_cast<float>(std::bit_cast<std::uint32_t>(rise) & keep);
  }
  // The sum in order of j, in double. A rise is never negative and the sum
  // starts at +0, so a rise of 0 leaves every partial sum as it is: the rises
  // that are not 0 are moved to the front (without branches) and only they
  // are added, which gives exactly the sum over all of them.
  int nonZero = 0;
  for (int i = 0; i < inner; ++i) {
    const float rise = rises[i];
    rises[nonZero] = rise;
    nonZero += static_cast<int>(std::bit_cast<std::uint32_t>(rise) != 0u);
  }
  double sum = 0.0;
  for (int i = 0; i < nonZero; ++i) sum += static_cast<double>(rises[i]);
  return static_cast<float>(sum);
}

void COnset::FindPeaks(int* lags, int n, const float* x, float* values) {
  m_peakCount = 0;
  int start = n - 2 < 2 ? 2 : n - 2;
  for (int i = 2; i < n - 2; ++i) {
    if (x[i - 1] > x[i] && x[i] < x[i + 1]) {
      start = i;
      break;
    }
  }
  for (int i = start; i <= n - 2; ++i) {
    if (x[i - 1] < x[i] && x[i] > x[i + 1]) {
      lags[m_peakCount] = i;
      values[m_peakCount] = x[i];
      ++m_peakCount;
    }
  }
}

float COnset::PeriodScore() {
  float best = 0.0f;
  for (int i = 0; i < m_peakCount; ++i) {
    if (m_peakValues[i] > best) {
      best = m_peakValues[i];
      m_period = m_peakLags[i];
    }
  }
  const int period = m_period;
  if (period == 0) return 0.0f;
  // 0.04 is the single-precision 0.03999999910593033: for whole periods
  // c = ceil(period / 25), and c = 0 for period -1.
  const int c = qtxNumeric::TruncToInt32(
      std::ceil(static_cast<double>(period) * static_cast<double>(0.04f)));
  const int m = (m_frames - 1) / period;

  m_probeCount = 0;
  double sum = 0.0;
  auto probe = [&](int q) {
    if (m_probeCount < m_frames) m_probeLags[m_probeCount++] = q;
    float v = m_acf[q - 1];
    if (m_acf[q] > v) v = m_acf[q];
    if (m_acf[q + 1] > v) v = m_acf[q + 1];
    sum += static_cast<double>(v);
  };
  for (int d = c; d >= 2; --d) probe(period / d);
  for (int j = 1; j <= m; ++j) probe(period * j);
  return static_cast<float>(sum / static_cast<double>(m + c - 1));
}

void COnset::ZeroProbedPeaks(const int* peakLags, float* peakValues, int peakCount,
                             const int* probeLags, int probeCount) {
  int k = 0;
  for (int i = 0; i < peakCount && k < probeCount; ++i) {
    const int p = peakLags[i];
    if (p > probeLags[k]) ++k;
    if (k >= probeCount) break;
    const int distance = p - probeLags[k];
    if (distance >= -1 && distance <= 1) {
      peakValues[i] = 0.0f;
      ++k;
    }
  }
}

float COnset::PeriodicityRatio() {
  const float x = PeriodScore();
  m_firstPeriod = m_period;
  ZeroProbedPeaks(m_peakLags, m_peakValues, m_peakCount, m_probeLags, m_probeCount);
  const float y = PeriodScore();
  return static_cast<float>((static_cast<double>(x) + 1e-37) / (static_cast<double>(y) + 1e-37));
}

float COnset::Periodicity(const float* curve) {
  m_akf->Calc(curve, m_acf, m_frames);
  FindPeaks(m_peakLags, m_frames, m_acf, m_peakValues);
  return PeriodicityRatio();
}

int COnset::BestPhase(const float* curve) {
  const int period = m_firstPeriod;
  // Without a period (-1) there is no comb and the phase stays as it is.
  if (period <= 0) return m_phase;
  const int repeats = m_frames / period + 1;
  for (int i = 0; i < m_frames; ++i) {
    double sum = static_cast<double>(m_combSums[i]);
    for (int j = 0; j < repeats; ++j) {
      const std::int64_t index =
          (static_cast<std::int64_t>(i) + static_cast<std::int64_t>(j) * period) % m_frames;
      sum += static_cast<double>(curve[index]);
      // Each addition is rounded to the stored float, as a running float sum.
      sum = static_cast<double>(static_cast<float>(sum));
    }
    m_combSums[i] = static_cast<float>(sum);
  }
  FindPeaks(m_peakLags, period, m_combSums, m_peakValues);
  float best = 0.0f;
  for (int i = 0; i < m_peakCount; ++i) {
    if (m_peakValues[i] > best) {
      best = m_peakValues[i];
      m_phase = m_peakLags[i];
    }
  }
  return m_phase;
}

int COnset::PeriodToSamples(int excerptLength, int hop) {
  m_phase *= hop;
  m_firstPeriod *= hop;
  const std::int64_t period = m_firstPeriod;
  if (period == 0) return 0;
  const std::int64_t q = (static_cast<std::int64_t>(excerptLength) - m_phase) / period;
  const std::int64_t next = (q + 1) * period;
  return static_cast<int>(next <= excerptLength ? next : q * period);
}
