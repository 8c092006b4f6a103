// libswirl's description and callbacks.
#include "effects/phaser/SwirlPlugin.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "effects/common/EffectAlloc.h"
#include "effects/common/PassThrough.h"
#include "effects/phaser/CLFO.h"

namespace qtxSwirl {

namespace {

using qtxPhaser::CPhaserIf;

static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

// The engine parameter that each of the unit's parameter indices drives.
constexpr qtxPhaser::PhaserParam kParamOfIndex[kSwirlNumParams] = {
    qtxPhaser::kDepth,       qtxPhaser::kRate,     qtxPhaser::kMix,
    qtxPhaser::kDirectLevel, qtxPhaser::kFeedback, qtxPhaser::kWetLevel,
};

constexpr float kNoValue = -1.0f;

void FreeInstance(swirl_instance* inst) {
  if (inst->phaser) CPhaserIf::DestroyInstance(&inst->phaser);
  qtxEffects::RawFree(inst->left);
  qtxEffects::RawFree(inst->right);
  inst->~swirl_instance();
  qtxEffects::RawFree(inst);
}

void ApplyPending(swirl_instance* inst) {
  for (int index = 0; index < kSwirlNumParams; ++index) {
    const std::uint32_t seq = inst->sequence[index].load(std::memory_order_acquire);
    if (seq == inst->applied[index]) continue;
    inst->applied[index] = seq;
    const float value = inst->pending[index].load(std::memory_order_relaxed);
    // The engine drops a value outside its range; -1.0 marks no value.
    if (value != kNoValue) inst->phaser->SetParam(kParamOfIndex[index], value);
  }
}

FMOD_RESULT QTX_FMOD_CALLBACK swirl_create(FMOD_DSP_STATE* state) noexcept {
  void* memory = qtxEffects::RawAlloc(sizeof(swirl_instance));
  if (!memory) return kFmodResultCreateFailed;
  auto* inst = new (memory) swirl_instance{};
  inst->left = static_cast<float*>(qtxEffects::RawAlloc(kSwirlBufferFrames * sizeof(float)));
  inst->right = static_cast<float*>(qtxEffects::RawAlloc(kSwirlBufferFrames * sizeof(float)));
  bool ok = inst->left && inst->right &&
            CPhaserIf::CreateInstance(&inst->phaser, 44100.0f, 2) == qtxPhaser::PhaserErrNone;
  // The engine always runs the sine; making its oscillators anew can fail.
  ok = ok && inst->phaser->SetLfoType(qtxfxpack::kLfoSine) == qtxPhaser::PhaserErrNone;
  if (!ok) {
    FreeInstance(inst);
    return kFmodResultCreateFailed;
  }
  inst->phaser->SetStereoPhase(1);
  inst->phaser->SetNumStages(5);
  inst->phaser->SetBypass(false);
  for (int index = 0; index < kSwirlNumParams; ++index) {
    inst->pending[index].store(kNoValue, std::memory_order_relaxed);
    inst->sequence[index].store(0, std::memory_order_relaxed);
    inst->applied[index] = 0;
  }
  state->plugindata = inst;
  return FMOD_OK;
}

FMOD_RESULT QTX_FMOD_CALLBACK swirl_release(FMOD_DSP_STATE* state) noexcept {
  if (!state || !state->plugindata) return FMOD_OK;
  FreeInstance(static_cast<swirl_instance*>(state->plugindata));
  state->plugindata = nullptr;
  return FMOD_OK;
}

FMOD_RESULT QTX_FMOD_CALLBACK swirl_setparam(FMOD_DSP_STATE* state, int index,
                                             float value) noexcept {
  if (!state || !state->plugindata || index < 0 || index >= kSwirlNumParams) return FMOD_OK;
  auto* inst = static_cast<swirl_instance*>(state->plugindata);
  inst->pending[index].store(value, std::memory_order_relaxed);
  // One writer per cell: a plain load and store, no read-modify-write.
  const std::uint32_t seq = inst->sequence[index].load(std::memory_order_relaxed);
  inst->sequence[index].store(seq + 1, std::memory_order_release);
  return FMOD_OK;
}

// Takes channels 0 and 1 of n frames of `stride` floats into left and right;
// a single channel feeds both.
void swirl_deinterleave(const float* in, float* left, float* right, std::size_t n,
                        std::size_t stride) {
  if (stride == 1) {
    for (std::size_t i = 0; i < n; ++i) left[i] = right[i] = in[i];
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    left[i] = in[i * stride];
    right[i] = in[i * stride + 1];
  }
}

// Writes left and right as channels 0 and 1 of n frames of `outStride` floats
// (a single channel takes left). A four-channel frame repeats the pair on
// channels 2 and 3; three or more than four channels take channels 2 on from
// the input frames of `inStride` floats unchanged, and silence where the
// input has no such channel.
void swirl_interleave(const float* left, const float* right, const float* in, float* out,
                      std::size_t n, std::size_t inStride, std::size_t outStride) {
  if (outStride == 1) {
    for (std::size_t i = 0; i < n; ++i) out[i] = left[i];
  } else if (outStride == 4) {
    for (std::size_t i = 0; i < n; ++i) {
      out[4 * i] = left[i];
      out[4 * i + 1] = right[i];
      out[4 * i + 2] = left[i];
      out[4 * i + 3] = right[i];
    }
  } else {
    const std::size_t passed = inStride < outStride ? inStride : outStride;
    for (std::size_t i = 0; i < n; ++i) {
      float* const frame = out + i * outStride;
      frame[0] = left[i];
      frame[1] = right[i];
      for (std::size_t k = 2; k < passed; ++k) frame[k] = in[i * inStride + k];
      for (std::size_t k = passed > 2 ? passed : 2; k < outStride; ++k) frame[k] = 0.0f;
    }
  }
}

// Input frames of `inchannels` floats, output frames of `outchannels`:
// channels 0 and 1 go through the engine, in pieces of at most one buffer.
FMOD_RESULT QTX_FMOD_CALLBACK swirl_read(FMOD_DSP_STATE* state, float* inbuffer,
                                         float* outbuffer, unsigned int length, int inchannels,
                                         int outchannels) noexcept {
  auto* inst = state ? static_cast<swirl_instance*>(state->plugindata) : nullptr;
  if (!inst) {
    qtxEffects::PassThrough(inbuffer, outbuffer, length, inchannels, outchannels);
    return FMOD_OK;
  }
  ApplyPending(inst);
  if (outchannels <= 0 || length == 0 || !inbuffer || !outbuffer) return FMOD_OK;
  const auto outStride = static_cast<std::size_t>(outchannels);
  if (inchannels <= 0) {
    // No input channel: every output channel is silence.
    std::fill(outbuffer, outbuffer + length * outStride, 0.0f);
    return FMOD_OK;
  }

  const auto inStride = static_cast<std::size_t>(inchannels);
  float* channels[2] = {inst->left, inst->right};
  for (std::size_t done = 0; done < length;) {
    const std::size_t n = std::min<std::size_t>(length - done, kSwirlBufferFrames);
    const float* const in = inbuffer + done * inStride;
    float* const out = outbuffer + done * outStride;
    swirl_deinterleave(in, inst->left, inst->right, n, inStride);
    inst->phaser->Process(channels, channels, static_cast<std::int32_t>(n));
    swirl_interleave(inst->left, inst->right, in, out, n, inStride, outStride);
    done += n;
  }
  return FMOD_OK;
}

FMOD_DSP_PARAMETERDESC g_paramDesc[kSwirlNumParams] = {
    {0.0f, 100.0f, 1.0f, "Level", "%", "Gain level"},
    {0.0f, 100.0f, 1.0f, "Level", "%", "Gain level Instant"},
    {0.0f, 100.0f, 1.0f, "Level", "%", "Gain level Instant"},
    {0.0f, 100.0f, 1.0f, "Level", "%", "Gain level Instant"},
    {0.0f, 100.0f, 1.0f, "Level", "%", "Gain level Instant"},
    {0.0f, 100.0f, 1.0f, "Level", "%", "Gain level Instant"},
};

FMOD_DSP_DESCRIPTION g_description = {
    "FMOD gain example",
    0x00010000,
    0,
    swirl_create,
    swirl_release,
    nullptr,
    swirl_read,
    nullptr,
    kSwirlNumParams,
    g_paramDesc,
    swirl_setparam,
    nullptr,
    nullptr,
    0,
    0,
    nullptr,
};

}  // namespace

FMOD_DSP_DESCRIPTION* SwirlDescription() { return &g_description; }

}  // namespace qtxSwirl
