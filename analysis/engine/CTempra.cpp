// CTempra: the analysis engine behind CTempra_If.
#include "analysis/engine/CTempra.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "analysis/beats/BeatHypothesis.h"
#include "analysis/beats/CBeatTrack.h"
#include "analysis/engine/TempoStatistics.h"
#include "analysis/marks/CBeatMarks.h"
#include "analysis/marks/COnsetMarks.h"
#include "analysis/onsets/COnsetTracking.h"
#include "analysis/tempo/CKurnoba.h"

namespace {

float MeasureTempo(CKurnoba* estimator, const float* excerpt) {
  static_cast<void>(estimator->Analyse(excerpt));
  return estimator->GetTempo();
}

constexpr std::int32_t kExcerptSeconds = 24;
constexpr std::int32_t kSavedValues = kBeatHypothesisCount * 9;
constexpr std::int32_t kBeatListReserve = 8192;
// Beat tracking needs more onsets than this.
constexpr std::int32_t kMinTrackedOnsets = 6;
// The tempo estimator's set-up: 3 bands, frames of 2048 samples, hop 256.
constexpr int kEstimatorBands = 3;
constexpr int kEstimatorFrame = 2048;
constexpr int kEstimatorHop = 256;
constexpr float kTrialSharpness = 1.1f;
constexpr float kFinalStrengthWeight = 0.05f;

static_assert(sizeof(BeatHypothesis) == 9 * sizeof(float));

bool ReadBeatTempo(const void* context, std::int32_t index, float* tempo) {
  // The readers take the engine as a const context; GetBeat only reads.
  auto* engine = const_cast<CTempra*>(static_cast<const CTempra*>(context));
  BeatInfo beat{};
  if (engine->GetBeat(&beat, index) != ErrNone) return false;
  *tempo = beat.tempo;
  return true;
}

}  // namespace

TempraFactories gTempraFactories = {&CBeatMarks::CreateInstance, &CBeatTrack::CreateInstance,
                                    &CKurnoba::CreateInstance, &MeasureTempo};

std::int32_t TempraMaxSampleRate() {
  constexpr std::size_t bySize =
      std::numeric_limits<std::size_t>::max() / sizeof(float) / kExcerptSeconds;
  constexpr std::size_t byCount =
      static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / kExcerptSeconds);
  return static_cast<std::int32_t>(std::min(bySize, byCount));
}

// ---------------------------------------------------------------------------
// Construction and removal

CTempra::CTempra(std::int32_t rateHz, std::int32_t channelCount)
    : sampleRate(rateHz), channels(channelCount) {
  // Zeroed: SetTempo and Reset hand the saved hypotheses to the tracker
  // before Analyse has filled them.
  savedHypotheses = new (std::nothrow) float[kSavedValues]();
  excerpt = new (std::nothrow) float[static_cast<std::size_t>(rateHz) * kExcerptSeconds];
}

CTempra::~CTempra() {
  delete[] excerpt;
  delete[] savedHypotheses;
}

ResultCode CTempra::CreateInstance(CTempra** out, std::int32_t sampleRate,
                                   std::int32_t channels, COnsetTracking* externalTracker) {
  if (out == nullptr) return ErrInvalidArgument;
  *out = nullptr;
  // Sizes are checked before anything is allocated.
  if (sampleRate < 1 || sampleRate > TempraMaxSampleRate() || channels < 1) return ErrNoMemory;

  CTempra* engine = new (std::nothrow) CTempra(sampleRate, channels);
  if (engine == nullptr) return ErrNoMemory;
  if (engine->excerpt == nullptr || engine->savedHypotheses == nullptr) {
    DestroyInstance(&engine);
    return ErrNoMemory;
  }

  static_cast<void>(gTempraFactories.createBeatMarks(&engine->beatMarks));
  if (engine->beatMarks == nullptr) {
    DestroyInstance(&engine);
    return ErrNoMemory;
  }
  // Without the reservation the list still works, growing one record at a
  // time.
  static_cast<void>(engine->beatMarks->Reserve(kBeatListReserve));

  if (externalTracker != nullptr) {
    engine->onsetTracker = externalTracker;
    engine->externalOnsetTracker = 1;
  } else if (COnsetTracking::CreateInstance(&engine->onsetTracker, sampleRate, channels, 0, 1,
                                            nullptr, 0) != ErrNone ||
             engine->onsetTracker == nullptr) {
    // Whatever the tracker's own reason (sample rate, channels, memory).
    DestroyInstance(&engine);
    return ErrNoMemory;
  }
  engine->onsetMarks = engine->onsetTracker->onsetMarks;
  if (engine->onsetMarks == nullptr) {
    DestroyInstance(&engine);
    return ErrNoMemory;
  }
  *out = engine;
  return ErrNone;
}

ResultCode CTempra::DestroyInstance(CTempra** instance) {
  if (instance == nullptr || *instance == nullptr) return ErrInvalidArgument;
  CTempra* engine = *instance;
  delete engine->beatTracker;
  engine->beatTracker = nullptr;
  if (!engine->externalOnsetTracker && engine->onsetTracker != nullptr) {
    static_cast<void>(COnsetTracking::DestroyInstance(&engine->onsetTracker));
  }
  engine->onsetTracker = nullptr;
  engine->onsetMarks = nullptr;
  delete engine->beatMarks;
  engine->beatMarks = nullptr;
  delete engine;
  *instance = nullptr;
  return ErrNone;
}

ResultCode CTempra_If::CreateInstance(CTempra_If** out, std::int32_t sampleRate,
                                      std::int32_t channels) {
  if (out == nullptr) return ErrInvalidArgument;
  *out = nullptr;
  CTempra* engine = nullptr;
  if (CTempra::CreateInstance(&engine, sampleRate, channels, nullptr) != ErrNone ||
      engine == nullptr) {
    return ErrNoMemory;
  }
  *out = engine;
  return ErrNone;
}

ResultCode CTempra_If::DestroyInstance(CTempra_If** instance) {
  if (instance == nullptr || *instance == nullptr) return ErrInvalidArgument;
  // Every CTempra_If is a CTempra: CreateInstance makes nothing else.
  CTempra* engine = static_cast<CTempra*>(*instance);
  static_cast<void>(CTempra::DestroyInstance(&engine));
  *instance = nullptr;
  return ErrNone;
}

// ---------------------------------------------------------------------------
// Feeding

void CTempra::WriteExcerpt(float** channelData, std::int32_t source, std::int32_t count,
                           std::int32_t at) {
  float* dst = excerpt + at;
  std::memcpy(dst, channelData[0] + source, static_cast<std::size_t>(count) * sizeof(float));
  // A plain sum of the channels: the estimator only looks at periodicity.
  for (std::int32_t c = 1; c < channels; ++c) {
    const float* src = channelData[c] + source;
    for (std::int32_t i = 0; i < count; ++i) dst[i] += src[i];
  }
}

ResultCode CTempra::Process(float** channelData, std::int32_t frames) {
  // Once analysed the onset tracker has finished: nothing more may reach it,
  // also when a short excerpt is still held.
  if (analysed || excerpt == nullptr) return ErrNotAllowed;
  if (channelData == nullptr || frames <= 0) return ErrNone;

  const std::int32_t cap = sampleRate * kExcerptSeconds;
  if (static_cast<std::int64_t>(excerptFill) + frames < cap) {
    WriteExcerpt(channelData, 0, frames, excerptFill);
    excerptFill += frames;
  } else {
    const std::int32_t room = std::max(0, cap - excerptFill);
    // An aligned excerpt that is already full stays frozen.
    if (!excerptAligned || room > 0) {
      const std::int32_t shift = frames - room;
      if (shift <= excerptFill) {
        std::memmove(excerpt, excerpt + shift,
                     static_cast<std::size_t>(excerptFill - shift) * sizeof(float));
        excerptFill -= shift;
        WriteExcerpt(channelData, 0, frames, excerptFill);
        excerptFill += frames;
      } else {
        // A block longer than the excerpt: only its latest cap samples stay.
        WriteExcerpt(channelData, frames - cap, cap, 0);
        excerptFill = cap;
      }
      // Saturated: only a track of many hours without an onset gets there.
      excerptDropped = static_cast<std::int32_t>(std::min<std::int64_t>(
          static_cast<std::int64_t>(excerptDropped) + shift,
          std::numeric_limits<std::int32_t>::max()));
    }
  }

  // ErrNoMemory when an onset could not be stored; the feeding goes on.
  const ResultCode fed = static_cast<ResultCode>(onsetTracker->Process(channelData, frames));

  if (onsetMarks->GetCount() == 0) {
    excerptAligned = 0;
    return fed;
  }
  if (excerptAligned) return fed;

  // The first onset's index in the excerpt. It lies in 0 ... excerptFill
  // unless the onset left the excerpt's front before it was reported; the
  // clamp keeps the move inside the array either way.
  const std::int64_t first =
      static_cast<std::int64_t>(onsetMarks->GetPosition(0)) - excerptDropped;
  const std::int32_t d = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(first, 0, static_cast<std::int64_t>(excerptFill)));
  std::memmove(excerpt, excerpt + d, static_cast<std::size_t>(excerptFill - d) * sizeof(float));
  excerptFill -= d;
  excerptAligned = 1;
  return fed;
}

bool CTempra::IsExcerptFull() { return excerptFill == sampleRate * kExcerptSeconds; }

// ---------------------------------------------------------------------------
// Tempo and analysis

float CTempra::RunEstimator() {
  CKurnoba* estimator = nullptr;
  static_cast<void>(gTempraFactories.createEstimator(&estimator, kEstimatorBands,
                                                     kEstimatorFrame, kEstimatorHop,
                                                     excerptFill, sampleRate));
  if (estimator == nullptr) return 0.0f;
  const float tempo = gTempraFactories.measureTempo(estimator, excerpt);
  static_cast<void>(CKurnoba::DestroyInstance(estimator));
  return tempo;
}

float CTempra::EstimateTempo() {
  // The excerpt is gone once Analyse has run; the engine's tempo stays.
  if (excerpt == nullptr) return 0.0f;
  if (excerptFill < kMinExcerptSamples) {
    currentTempo = 0.0f;
    return 0.0f;
  }
  currentTempo = RunEstimator();
  return currentTempo;
}

ResultCode CTempra::Analyse(bool estimateTempo) {
  if (analysed || excerpt == nullptr) return ErrNotAllowed;

  float excerptTempo = 0.0f;
  if (!estimateTempo) {
    currentTempo = 0.0f;
    delete[] excerpt;
    excerpt = nullptr;
  } else if (excerptFill >= kMinExcerptSamples) {
    const float t = qtxTempra::DoubleAtOrBelow55(RunEstimator());
    currentTempo = t;
    excerptTempo = t;
    delete[] excerpt;
    excerpt = nullptr;
  } else {
    // Too short to estimate; the excerpt stays until the engine goes.
    currentTempo = 0.0f;
  }

  // An onset lost for lack of memory while flushing is reported once the
  // analysis is complete.
  const ResultCode finished = static_cast<ResultCode>(onsetTracker->Finish());
  onsetData = onsetTracker->GetOnsetData();

  delete beatTracker;
  beatTracker = nullptr;
  static_cast<void>(gTempraFactories.createBeatTracker(
      &beatTracker, static_cast<COnsetMarks*>(onsetMarks), static_cast<CBeatMarks*>(beatMarks),
      currentTempo, sampleRate));
  if (beatTracker != nullptr) {
    beatTracker->SetStrengthWeight(0.0f);
    beatTracker->SetTempoSmoothing(1);
    static_cast<void>(beatTracker->AdaptTempo());
    static_cast<void>(beatTracker->AdaptTempo());
    const BeatHypothesis* adapted = nullptr;
    const std::int32_t count = beatTracker->GetHypotheses(&adapted, &savedExponent);
    if (adapted != nullptr) {
      const std::int32_t n = std::clamp(count, 0, kBeatHypothesisCount);
      std::memcpy(savedHypotheses, adapted, static_cast<std::size_t>(n) * sizeof(BeatHypothesis));
    }
  }
  // The adaptation runs leave scratch beats in the beat list; they belong to
  // no result, and a later refused TrackBeats must not leave them readable.
  static_cast<void>(beatMarks->Reset());

  analysed = 1;
  currentTempo = qtxTempra::FoldAbove150(currentTempo);
  const float beatPeriodTempo = qtxTempra::FoldAbove150(TempoFromBeatPeriods(nullptr));
  currentTempo = qtxTempra::ReconcileTempo(currentTempo, excerptTempo, beatPeriodTempo,
                                           &tempoRelation);

  if (beatTracker != nullptr) beatTracker->SetStrengthWeight(kFinalStrengthWeight);
  return finished;
}

float CTempra::TempoFromBeatPeriods(std::int32_t* nonEmptyBins) {
  // A refusal leaves the beat list as it was (normally empty): the vote then
  // answers the lowest bin.
  static_cast<void>(TrackBeats(kTrialSharpness, 0, false, true));
  return qtxTempra::VoteBeatPeriodTempo(sampleRate, GetNumBeats(), ReadBeatTempo, this,
                                        nonEmptyBins);
}

// ---------------------------------------------------------------------------
// Beat tracking

ResultCode CTempra::EnsureBeatTracker() {
  if (beatTracker == nullptr) {
    static_cast<void>(gTempraFactories.createBeatTracker(
        &beatTracker, static_cast<COnsetMarks*>(onsetMarks), static_cast<CBeatMarks*>(beatMarks),
        currentTempo, sampleRate));
  }
  return beatTracker != nullptr ? ErrNone : ErrNoMemory;
}

void CTempra::InitTracker(float trackSharpness, std::int32_t startPosition) {
  // The saved values are handed over as records; copying keeps the float
  // array and the record type apart.
  BeatHypothesis records[kBeatHypothesisCount];
  std::memcpy(records, savedHypotheses, sizeof records);
  if (trackSharpness != 0.0f) {
    sharpness = trackSharpness;
    static_cast<void>(
        beatTracker->Init(currentTempo, trackSharpness, records, savedExponent, startPosition));
  } else {
    static_cast<void>(beatTracker->InitAuto(currentTempo, records, savedExponent, startPosition));
  }
}

ResultCode CTempra::TrackBeats(float newSharpness, std::int32_t startPosition,
                               bool keepBackwardBeats, bool tempoSmoothing) {
  if (!analysed || onsetMarks->GetCount() <= kMinTrackedOnsets) return ErrNotAllowed;
  if (EnsureBeatTracker() != ErrNone) return ErrNoMemory;

  InitTracker(newSharpness, startPosition);
  static_cast<void>(beatMarks->Reset());
  beatTracker->SetTempoSmoothing(tempoSmoothing ? 1 : 0);
  // A pass that cannot grow the list stops early and answers ErrNoMemory;
  // the beats it wrote stay readable. A backward pass stopped that way has
  // not anchored the forward pass, which is then not run.
  ResultCode result = beatTracker->TrackBackward();
  if (result == ErrNone) {
    if (keepBackwardBeats) {
      InitTracker(newSharpness, startPosition);
    } else {
      // The forward pass goes on from the state the backward pass left.
      static_cast<void>(beatMarks->Reset());
    }
    result = beatTracker->TrackForward();
  }

  // Also after a failed pass: the list may have moved while it grew.
  Mark* records = nullptr;
  static_cast<void>(beatMarks->GetData(&records));
  beatData = records;
  return result;
}

// ---------------------------------------------------------------------------
// State

ResultCode CTempra::GetAnalysisState(const Mark** onsetDataOut, std::int32_t* numOnsets,
                                     float** hypotheses, std::int32_t* numHypotheses,
                                     float* exponent) {
  if (!analysed) return ErrNotAllowed;
  if (onsetDataOut != nullptr) *onsetDataOut = onsetData;
  if (numOnsets != nullptr) *numOnsets = onsetMarks->GetCount();
  if (hypotheses != nullptr) *hypotheses = savedHypotheses;
  if (numHypotheses != nullptr) *numHypotheses = kBeatHypothesisCount;
  if (exponent != nullptr) *exponent = savedExponent;
  return ErrNone;
}

ResultCode CTempra::SetAnalysisState(const Mark* onsets, std::int32_t numOnsets,
                                     const float* hypotheses, std::int32_t /*numHypotheses*/,
                                     float exponent) {
  if (hypotheses == nullptr) return ErrInvalidArgument;
  if (EnsureBeatTracker() != ErrNone) return ErrNoMemory;

  // A refused copy leaves the onsets as they were.
  static_cast<void>(onsetMarks->SetData(onsets, numOnsets));
  Mark* records = nullptr;
  static_cast<void>(onsetMarks->GetData(&records));
  onsetData = records;

  BeatHypothesis given[kBeatHypothesisCount];
  std::memcpy(given, hypotheses, sizeof given);
  static_cast<void>(beatTracker->InitAuto(currentTempo, given, exponent, 0));
  const BeatHypothesis* initialised = nullptr;
  const std::int32_t count = beatTracker->GetHypotheses(&initialised, &savedExponent);
  if (initialised != nullptr) {
    const std::int32_t n = std::clamp(count, 0, kBeatHypothesisCount);
    std::memcpy(savedHypotheses, initialised, static_cast<std::size_t>(n) * sizeof(BeatHypothesis));
  }
  analysed = 1;
  return ErrNone;
}

float CTempra::GetTempo() { return currentTempo; }

ResultCode CTempra::SetTempo(float tempo) {
  const ResultCode ensured = EnsureBeatTracker();
  currentTempo = tempo;
  if (ensured != ErrNone) return ErrNoMemory;
  BeatHypothesis records[kBeatHypothesisCount];
  std::memcpy(records, savedHypotheses, sizeof records);
  static_cast<void>(beatTracker->InitAuto(tempo, records, savedExponent, 0));
  return ErrNone;
}

ResultCode CTempra::Reset() {
  tempoRelation = -1;
  static_cast<void>(onsetMarks->Reset());
  static_cast<void>(beatMarks->Reset());
  if (beatTracker != nullptr) {
    BeatHypothesis records[kBeatHypothesisCount];
    std::memcpy(records, savedHypotheses, sizeof records);
    static_cast<void>(beatTracker->InitAuto(0.0f, records, savedExponent, 0));
  }
  analysed = 0;
  currentTempo = 0.0f;
  excerptAligned = 0;
  excerptFill = 0;
  excerptDropped = 0;
  sharpness = 1.0f;
  return ErrNone;
}

// ---------------------------------------------------------------------------
// Readers

std::int32_t CTempra::GetNumBeats() { return analysed ? beatMarks->GetCount() : 0; }

float CTempra::GetAverageBeatTempo() {
  return qtxTempra::AverageBeatTempo(beatMarks->GetCount(), ReadBeatTempo, this);
}

std::int32_t CTempra::GetDownbeatPhase(std::int32_t cycleLength) {
  if (!analysed || beatTracker == nullptr) return -1;
  return beatTracker->GetDownbeatPhase(cycleLength);
}

ResultCode CTempra::GetBeat(BeatInfo* out, std::int32_t index) {
  if (out == nullptr || index < 0 || index >= beatMarks->GetCount() || beatData == nullptr) {
    return ErrInvalidArgument;
  }
  const Mark& beat = beatData[index];
  *out = BeatInfo{beat.position, beat.tempo, beat.weight};
  return ErrNone;
}

std::int32_t CTempra::GetTempoRelation() { return tempoRelation; }
