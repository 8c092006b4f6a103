// The nine exports of TavloUtils2 over the analysis engine.
#include "analysis/exports/TavloUtils2.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "analysis/engine/CTempra.h"
#include "analysis/engine/CTempra_If.h"
#include "analysis/exports/Staging.h"
#include "analysis/marks/Mark.h"
#include "common/ResultCode.h"

// The host reads the engine's Mark records as TavloOnset: 16 bytes.
static_assert(sizeof(TavloOnset) == 16 && sizeof(TavloOnset) == sizeof(Mark));
static_assert(offsetof(TavloOnset, position) == offsetof(Mark, position));
static_assert(offsetof(TavloOnset, strength) == offsetof(Mark, value));
static_assert(offsetof(TavloOnset, tempo) == offsetof(Mark, tempo));
static_assert(offsetof(TavloOnset, weight) == offsetof(Mark, weight));

// The record behind a handle, on the C heap.
struct TavloHandle {
  float* block;          // kBlockFrames floats: one staged block of the left channel
  CTempra_If* engine;    // owned
  std::int32_t finished; // Finish has run: nothing more is fed
  float finishResult;    // what Finish answered
};

namespace {

constexpr std::int32_t kMinSampleRate = 11025;
constexpr std::int32_t kDownbeatCycle = 8;
constexpr float kFinishSharpness = 40.0f;

struct OnsetList {
  const Mark* records;
  std::int32_t count;
};

// The onsets as the engine's analysis state reports them; the engine refuses
// before Finish, and the list then stays {null, 0}. The other outputs of the
// state are not needed here.
OnsetList ReadOnsets(TavloHandle* handle) {
  OnsetList list{nullptr, 0};
  float* hypotheses = nullptr;
  std::int32_t numHypotheses = 0;
  float exponent = 0.0f;
  static_cast<void>(handle->engine->GetAnalysisState(&list.records, &list.count, &hypotheses,
                                                     &numHypotheses, &exponent));
  return list;
}

}  // namespace

extern "C" {

TAVLO_EXPORT TavloHandle* TAVLO_CALL Create(std::int32_t version, std::int32_t sampleRate) {
  try {
    if (version != kTavloInterfaceVersion) return nullptr;
    // Refused before anything is allocated.
    if (sampleRate < kMinSampleRate || sampleRate > TempraMaxSampleRate()) return nullptr;
    auto* handle = static_cast<TavloHandle*>(std::calloc(1, sizeof(TavloHandle)));
    if (handle == nullptr) return nullptr;
    if (CTempra_If::CreateInstance(&handle->engine, sampleRate, 1) != ErrNone ||
        handle->engine == nullptr) {
      std::free(handle);
      return nullptr;
    }
    handle->block =
        static_cast<float*>(std::malloc(sizeof(float) * static_cast<std::size_t>(qtxTavlo::kBlockFrames)));
    if (handle->block == nullptr) {
      static_cast<void>(CTempra_If::DestroyInstance(&handle->engine));
      std::free(handle);
      return nullptr;
    }
    return handle;
  } catch (...) {
    return nullptr;
  }
}

TAVLO_EXPORT void TAVLO_CALL Destroy(TavloHandle* handle) {
  if (handle == nullptr) return;
  try {
    if (handle->engine != nullptr) static_cast<void>(CTempra_If::DestroyInstance(&handle->engine));
  } catch (...) {
  }
  std::free(handle->block);
  std::free(handle);
}

TAVLO_EXPORT float TAVLO_CALL Preprocess(TavloHandle* handle, std::int32_t /*reserved*/,
                                         std::int32_t numFrames, const std::int16_t* frames,
                                         TavloBool wantTempo) {
  if (handle == nullptr || handle->finished) return 0.0f;
  try {
    if (frames != nullptr) {
      CTempra_If* engine = handle->engine;
      qtxTavlo::StageBlocks(frames, numFrames, handle->block,
                            [engine](float* block, std::int32_t count) {
                              float* channels[1] = {block};
                              static_cast<void>(engine->Process(channels, count));
                            });
    }
    if (wantTempo == 0) return 0.0f;
    return handle->engine->IsExcerptFull() ? handle->engine->EstimateTempo() : 0.0f;
  } catch (...) {
    return 0.0f;
  }
}

TAVLO_EXPORT float TAVLO_CALL Finish(TavloHandle* handle) {
  if (handle == nullptr) return 0.0f;
  if (handle->finished) return handle->finishResult;
  try {
    // Neither result is looked at: a track with 6 onsets or fewer simply has
    // no beats, and the average tempo is then 0.
    static_cast<void>(handle->engine->Analyse(true));
    static_cast<void>(handle->engine->TrackBeats(kFinishSharpness, 0, false, true));
    handle->finishResult = handle->engine->GetAverageBeatTempo();
  } catch (...) {
    handle->finishResult = 0.0f;
  }
  handle->finished = 1;
  return handle->finishResult;
}

TAVLO_EXPORT std::int32_t TAVLO_CALL GetNumMarks(TavloHandle* handle) {
  if (handle == nullptr) return 0;
  try {
    return handle->engine->GetNumBeats();
  } catch (...) {
    return 0;
  }
}

TAVLO_EXPORT void TAVLO_CALL GetMarks(TavloHandle* handle, std::int32_t count,
                                      std::int32_t* positions) {
  if (handle == nullptr || positions == nullptr || count <= 0) return;
  try {
    const std::int32_t n = std::min(count, handle->engine->GetNumBeats());
    for (std::int32_t i = 0; i < n; ++i) {
      BeatInfo beat{};
      if (handle->engine->GetBeat(&beat, i) == ErrNone) positions[i] = beat.position;
    }
  } catch (...) {
  }
}

TAVLO_EXPORT std::int32_t TAVLO_CALL GetFirstDownBeat(TavloHandle* handle) {
  if (handle == nullptr) return -1;
  try {
    return handle->engine->GetDownbeatPhase(kDownbeatCycle);
  } catch (...) {
    return -1;
  }
}

TAVLO_EXPORT std::int32_t TAVLO_CALL GetNumOnsets(TavloHandle* handle) {
  if (handle == nullptr) return 0;
  try {
    return ReadOnsets(handle).count;
  } catch (...) {
    return 0;
  }
}

TAVLO_EXPORT const TavloOnset* TAVLO_CALL GetOnsets(TavloHandle* handle) {
  if (handle == nullptr) return nullptr;
  try {
    return reinterpret_cast<const TavloOnset*>(ReadOnsets(handle).records);
  } catch (...) {
    return nullptr;
  }
}

}  // extern "C"
