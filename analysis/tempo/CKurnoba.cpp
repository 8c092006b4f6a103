// CKurnoba: the excerpt tempo estimator.
#include "analysis/tempo/CKurnoba.h"

#include <cmath>
#include <cstring>
#include <new>

#include "analysis/fft/CFFT.h"
#include "analysis/tempo/COnset.h"
#include "common/AlignedAlloc.h"
#include "common/NumericConvert.h"

// Estimates the tempo of a fixed-length excerpt by turning overlapping frames into magnitude
// spectra, deriving one onset curve per frequency band and taking the period from the best-scoring
// band. CreateInstance hands out an estimator only after Setup has succeeded, so Analyse can use
// its buffers and FFT without checks. Analyse fills the curves and leaves the raw tempo, phase and
// span in members. GetTempo then folds that tempo into 50 to 180, so it has to follow Analyse.
ResultCode CKurnoba::CreateInstance(CKurnoba** out, int bands, int frameLength, int hop,
                                    int excerptLength, int sampleRate) {
  if (out == nullptr) return ErrNone;
  *out = nullptr;
  CKurnoba* estimator =
      new (std::nothrow) CKurnoba(bands, frameLength, hop, excerptLength, sampleRate);
  if (estimator == nullptr) return ErrNone;
  if (!estimator->Setup()) {
    delete estimator;
    return ErrNone;
  }
  *out = estimator;
  return ErrNone;
}

ResultCode CKurnoba::DestroyInstance(CKurnoba* estimator) {
  delete estimator;
  return ErrNone;
}

CKurnoba::CKurnoba(int bands, int frameLength, int hop, int excerptLength, int sampleRate)
    : m_bands(0),
      m_frameLength(frameLength),
      m_hop(hop),
      m_depth(4),
      m_excerptLength(excerptLength),
      m_frames(0),
      m_phase(0),
      m_span(0),
      m_sampleRate(sampleRate),
      m_onsets(nullptr),
      m_fft(nullptr),
      m_frame(nullptr),
      m_scores(nullptr),
      m_curves(nullptr),
      m_binWidth(0.0f),
      m_tempo(0.0f) {
  // Bands whose upper edge lies above the Nyquist frequency are dropped.
  const double nyquist = static_cast<double>(sampleRate) * 0.5;
  // The tests run in descending order so that a low rate falls through several of them: at 4000 Hz
  // the Nyquist frequency is 2000, and 3 bands become 2, then 1.
  if (bands >= 3 && nyquist < 15000.0) bands = 2;
  if (bands >= 2 && nyquist < 2200.0) bands = 1;
  if (bands >= 1 && nyquist < 200.0) bands = 0;
  m_bands = bands < 0 ? 0 : bands;
  if (hop > 0) {
    // Frame t starts at t * hop, and rounding down keeps the last frame inside the excerpt: 10240
    // samples with frame 1024 and hop 512 give 18 frames, the last ending at 9728.
    m_frames = qtxNumeric::TruncToInt32(static_cast<double>(excerptLength - frameLength) /
                                        static_cast<double>(hop));
  }
  if (frameLength > 0) {
    m_binWidth =
        static_cast<float>(static_cast<double>(sampleRate) / static_cast<double>(frameLength));
  }
}

bool CKurnoba::Setup() {
  // The analysis needs at least one frame; the FFT factory refuses lengths
  // that are not powers of two of at least 16.
  if (m_frames < 1 || m_hop < 1) return false;
  const std::size_t bands = static_cast<std::size_t>(m_bands);
  const std::size_t frames = static_cast<std::size_t>(m_frames);

  // The trailing parentheses zero the pointers, so the destructor can run over a table that was
  // only partly filled when a later step failed.
  m_onsets = new (std::nothrow) COnset*[bands > 0 ? bands : 1]();
  m_curves = new (std::nothrow) float*[bands > 0 ? bands : 1]();
  m_scores = new (std::nothrow) float[bands > 0 ? bands : 1]();
  if (m_onsets == nullptr || m_curves == nullptr || m_scores == nullptr) return false;
  for (int i = 0; i < m_bands; ++i) {
    m_onsets[i] = new (std::nothrow) COnset(i, m_binWidth, m_depth, m_frames, m_frameLength / 2);
    if (m_onsets[i] == nullptr || !m_onsets[i]->IsValid()) return false;
    m_curves[i] = new (std::nothrow) float[frames]();
    if (m_curves[i] == nullptr) return false;
  }
  m_frame = static_cast<float*>(
      qtxAligned::Allocate16(static_cast<std::size_t>(m_frameLength) * sizeof(float)));
  if (m_frame == nullptr) return false;
  std::memset(m_frame, 0, static_cast<std::size_t>(m_frameLength) * sizeof(float));
  // An FFT whose set-up failed is never used: the estimator is not made and
  // the caller has no tempo.
  return CFFT::CreateInstance(&m_fft, m_frameLength, 2) == ErrNone && m_fft != nullptr;
}

CKurnoba::~CKurnoba() {
  if (m_onsets != nullptr) {
    for (int i = 0; i < m_bands; ++i) delete m_onsets[i];
  }
  if (m_curves != nullptr) {
    for (int i = 0; i < m_bands; ++i) delete[] m_curves[i];
  }
  // Memory from Allocate16 goes back through Free16, not delete[].
  qtxAligned::Free16(m_frame);
  delete[] m_scores;
  delete[] m_curves;
  delete[] m_onsets;
  CFFT::DestroyInstance(m_fft);
}

const COnset* CKurnoba::GetBand(int index) const {
  if (m_onsets == nullptr || index < 0 || index >= m_bands) return nullptr;
  return m_onsets[index];
}

const float* CKurnoba::GetOnsetCurve(int index) const {
  if (m_curves == nullptr || index < 0 || index >= m_bands) return nullptr;
  return m_curves[index];
}

// samples must hold the whole excerpt. Returns the chosen band's period, or -1 without a usable
// band, in which case phase and span keep their earlier values.
int CKurnoba::Analyse(const float* samples) {
  const std::size_t frameBytes = static_cast<std::size_t>(m_frameLength) * sizeof(float);
  for (int t = 0; t < m_frames; ++t) {
    // The transform overwrites its buffer, so it works on a copy and the caller's samples stay
    // intact.
    std::memcpy(m_frame, samples + static_cast<std::size_t>(t) * static_cast<std::size_t>(m_hop),
                frameBytes);
    m_fft->Forward(m_frame);
    m_fft->Magnitude(m_frame);
    m_fft->ClampTiny(m_frame, m_frameLength / 2);
    // Frame 0's spectrum reaches no band.
    if (t >= 1) {
      // Curves start at frame 1, hence t - 1; their last element keeps the zero from Setup.
      for (int k = 0; k < m_bands; ++k) m_curves[k][t - 1] = m_onsets[k]->OnsetValue(m_frame, t);
    }
  }
  for (int k = 0; k < m_bands; ++k) m_scores[k] = m_onsets[k]->Periodicity(m_curves[k]);

  const int chosen = ChooseBand(m_scores, m_bands);
  if (chosen < 0) {
    m_tempo = 0.0f;
    return -1;
  }
  COnset* const band = m_onsets[chosen];
  m_phase = m_hop * band->BestPhase(m_curves[chosen]);
  m_span = band->PeriodToSamples(m_excerptLength, m_hop);
  const int period = band->GetPeriod();
  m_tempo = BandTempo(chosen, m_sampleRate, period);
  return period;
}

// At 44100 Hz a period of 44100 gives 120, 240 or 480 for bands 0, 1 and 2, all of which fold to
// 120.
float CKurnoba::BandTempo(int band, int sampleRate, int periodSamples) {
  // The factor 2^band: 1 for 0-200 Hz, 2 for 800-2200 Hz, 4 for 4000-15000 Hz.
  const float scale = static_cast<float>(std::ldexp(static_cast<double>(sampleRate) * 120.0, band));
  return static_cast<float>(static_cast<double>(scale) / static_cast<double>(periodSamples));
}

int CKurnoba::ChooseBand(const float* scores, int count) {
  int chosen = -1;
  float best = 0.0f;
  for (int k = 0; k < count; ++k) {
    // Ties go to the higher band, so scores 0.5, 0.8, 0.8 choose 2 and all zeros choose the last.
    // Negative and NaN scores never win.
    if (scores[k] >= best) {
      chosen = k;
      best = scores[k];
    }
  }
  return chosen;
}

// Halving stops above 90 and doubling below 100, so the loops cannot undo each other: 400 becomes
// 100, 20 becomes 80.
float CKurnoba::FoldTempo(float tempo) {
  // Not positive, NaN, or infinite (halving would never end): no tempo.
  if (!(tempo > 0.0f) || std::isinf(tempo)) return 0.0f;
  while (tempo > 180.0f) tempo = static_cast<float>(static_cast<double>(tempo) * 0.5);
  while (tempo < 50.0f) tempo = static_cast<float>(static_cast<double>(tempo) * 2.0);
  return tempo;
}

float CKurnoba::GetTempo() {
  // The folded value replaces the raw one; calling again changes nothing.
  m_tempo = FoldTempo(m_tempo);
  return m_tempo;
}
