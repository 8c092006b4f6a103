// dsp_flipside's description and callbacks.
#include "effects/flipside/FlipsidePlugin.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "common/NumericConvert.h"
#include "effects/common/EffectAlloc.h"
#include "effects/common/PassThrough.h"

namespace qtxFlipside {

namespace {

// The unit's record: the channel selection, written by setparameter and read
// by read once per frame, possibly on another thread.
using SelectionCell = std::atomic<std::int16_t>;
static_assert(SelectionCell::is_always_lock_free);

constexpr std::int16_t kFront = 0;
constexpr std::int16_t kRear = 2;

FMOD_RESULT QTX_FMOD_CALLBACK flipside_create(FMOD_DSP_STATE* state) noexcept {
  void* memory = qtxEffects::RawAlloc(sizeof(SelectionCell));
  if (!memory) return kFmodResultCreateFailed;
  state->plugindata = new (memory) SelectionCell(kFront);
  return FMOD_OK;
}

FMOD_RESULT QTX_FMOD_CALLBACK flipside_release(FMOD_DSP_STATE* state) noexcept {
  if (!state || !state->plugindata) return FMOD_OK;
  static_cast<SelectionCell*>(state->plugindata)->~SelectionCell();
  qtxEffects::RawFree(state->plugindata);
  state->plugindata = nullptr;
  return FMOD_OK;
}

// The index is not looked at: there is one parameter. The value is truncated
// toward zero and held to the 16-bit range (NaN gives 0).
FMOD_RESULT QTX_FMOD_CALLBACK flipside_setparam(FMOD_DSP_STATE* state, int /*index*/,
                                                float value) noexcept {
  if (!state || !state->plugindata) return FMOD_OK;
  std::int32_t v = qtxNumeric::TruncToInt32(static_cast<double>(value));
  if (v > 32767) v = 32767;
  if (v < -32768) v = -32768;
  static_cast<SelectionCell*>(state->plugindata)
      ->store(static_cast<std::int16_t>(v), std::memory_order_relaxed);
  return FMOD_OK;
}

// A four-channel input is routed, any other passes through. Input frames are
// inchannels floats, output frames outchannels: a routed frame is written
// into as many of its four channels as the output has, and output channels
// beyond those (or beyond the input's, when passing through) are silence.
FMOD_RESULT QTX_FMOD_CALLBACK flipside_read(FMOD_DSP_STATE* state, float* inbuffer,
                                            float* outbuffer, unsigned int length, int inchannels,
                                            int outchannels) noexcept {
  auto* cell = state ? static_cast<SelectionCell*>(state->plugindata) : nullptr;
  if (!cell || inchannels != 4) {
    qtxEffects::PassThrough(inbuffer, outbuffer, length, inchannels, outchannels);
    return FMOD_OK;
  }
  if (!inbuffer || !outbuffer || outchannels <= 0) return FMOD_OK;
  const auto width = static_cast<std::size_t>(outchannels);
  const std::size_t routed = width < 4 ? width : 4;
  for (std::size_t i = 0; i < length; ++i) {
    const float in0 = inbuffer[4 * i];
    const float in1 = inbuffer[4 * i + 1];
    // A new selection takes effect from the next frame, even within a block.
    const std::int16_t selection = cell->load(std::memory_order_relaxed);
    const float frame[4] = {selection == kFront ? in0 : 0.0f, selection == kFront ? in1 : 0.0f,
                            selection == kRear ? in0 : 0.0f, selection == kRear ? in1 : 0.0f};
    float* const out = outbuffer + i * width;
    for (std::size_t k = 0; k < routed; ++k) out[k] = frame[k];
    for (std::size_t k = routed; k < width; ++k) out[k] = 0.0f;
  }
  return FMOD_OK;
}

FMOD_DSP_PARAMETERDESC g_paramDesc[1] = {
    {0.0f, 4.0f, 0.0f, "Channel", "", "Channel Index"},
};

FMOD_DSP_DESCRIPTION g_description = {
    "Flip Side",
    0x00010000,
    0,
    flipside_create,
    flipside_release,
    nullptr,
    flipside_read,
    nullptr,
    1,
    g_paramDesc,
    flipside_setparam,
    nullptr,
    nullptr,
    0,
    0,
    nullptr,
};

}  // namespace

FMOD_DSP_DESCRIPTION* FlipsideDescription() { return &g_description; }

}  // namespace qtxFlipside
