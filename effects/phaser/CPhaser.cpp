// The phaser engine.
#include "effects/phaser/CPhaser.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "effects/common/EffectAlloc.h"

namespace qtxPhaser {

namespace {

using qtxfxpack::CLFO;

// Both bounds are inclusive in SetParam, and Construct sends each default through that same check,
// so a default must lie within its own range.
struct ParamRange {
  float min;
  float max;
  float defaultValue;
};

// Indexed by PhaserParam; 0.9999f is the float nearest to 0.9999.
constexpr ParamRange kParamRanges[kNumPhaserParams] = {
    {0.0f, 1.0f, 0.5f},      // kDepth
    {0.0f, 20.0f, 1.0f},     // kRate
    {0.0f, 0.9999f, 0.5f},   // kFeedback
    {0.0f, 1.0f, 0.5f},      // kWetLevel
    {0.0f, 1.0f, 0.5f},      // kDirectLevel
    {0.0f, 0.9999f, 0.2f},   // kFeedbackDamping
    {0.0f, 1.0f, 0.5f},      // kCrossMix
    {0.0f, 1.0f, 1.0f},      // kMix
};

// Base break frequency of each stage, Hz.
constexpr double kStageBaseHz[kMaxPhaserStages] = {100, 100, 100, 100, 200,
                                                   200, 200, 200, 400, 400};

constexpr float kPi = 3.1415927f;

// 1e-20 / 32767: two draws of 0 ... 32767 give entries in -2e-20 ... 0.
constexpr float kNoiseScale = 3.0518509e-25f;

}  // namespace

// Creation has two steps, because the constructor only stores its arguments and Construct reports
// whether the memory was found. The constructor and destructor are private, so the engine is made
// and deleted here, where CPhaserIf has access as a friend.
PhaserResult CPhaserIf::CreateInstance(CPhaserIf** instance, float sampleRate,
                                       std::int32_t channels) {
  *instance = nullptr;
  if (channels <= 0) return PhaserErrInvalidArgument;
  CPhaser* phaser = qtxEffects::AllocationFails()
                        ? nullptr
                        : new (std::nothrow) CPhaser(sampleRate, channels);
  if (!phaser) return PhaserErrNoMemory;
  if (!phaser->Construct()) {
    delete phaser;
    return PhaserErrNoMemory;
  }
  *instance = phaser;
  return PhaserErrNone;
}

PhaserResult CPhaserIf::DestroyInstance(CPhaserIf** instance) {
  if (!*instance) return PhaserErrInvalidArgument;
  // The interface's destructor is protected and not virtual, so the delete has to go through the
  // concrete type. CreateInstance makes nothing but CPhaser objects, which makes the cast valid.
  delete static_cast<CPhaser*>(*instance);
  *instance = nullptr;
  return PhaserErrNone;
}

CPhaser::CPhaser(float sampleRateHz, std::int32_t channels)
    : sampleRate(sampleRateHz), numChannels(channels) {}

CPhaser::~CPhaser() {
  if (lfos) {
    // Also runs after a Construct that stopped partway, so it relies on slots without an
    // oscillator being null.
    for (std::int32_t j = 0; j < numChannels; ++j) CLFO::DestroyInstance(&lfos[j]);
  }
  delete[] lfos;
  delete[] feedback;
  delete[] dampedFeedback;
  delete[] wet;
  delete[] savedInput;
}

// The order matters: the oscillators must exist before SetParam hands them the rate, and the rate
// and the channel buffers must be in place before Reset, which reads the frequency in the sine
// oscillator and clears the buffers.
bool CPhaser::Construct() {
  const auto n = static_cast<std::size_t>(numChannels);
  lfos = qtxEffects::NewArray<CLFO*>(n);
  if (!lfos) return false;
  stereoPhase = 1;
  for (std::int32_t j = 0; j < numChannels; ++j) {
    CLFO::CreateInstance(&lfos[j], sampleRate, qtxfxpack::kLfoSine);
    if (!lfos[j]) return false;
  }
  // The defaults; kRate gives every oscillator its 1 Hz.
  for (std::int32_t p = 0; p < kNumPhaserParams; ++p) SetParam(p, kParamRanges[p].defaultValue);
  for (float& entry : noiseTable) {
    // The mask keeps each draw within 15 bits even where RAND_MAX is larger; otherwise the sum
    // could exceed 65534 and the entries leave their range.
    const int r1 = std::rand() & 0x7FFF;
    const int r2 = std::rand() & 0x7FFF;
    entry = static_cast<float>(static_cast<double>(r1 + r2 - 65534) *
                               static_cast<double>(kNoiseScale));
  }
  feedback = qtxEffects::NewArray<float>(n);
  dampedFeedback = qtxEffects::NewArray<float>(n);
  wet = qtxEffects::NewArray<float>(n);
  savedInput = qtxEffects::NewArray<float>(n);
  if (!feedback || !dampedFeedback || !wet || !savedInput) return false;
  numStages = 5;
  for (std::int32_t j = 0; j < numChannels; ++j) lfos[j]->SetPhase(j * (stereoPhase % 4));
  Reset();
  return true;
}

// Each frame takes two passes. The first runs every channel through the stage chain and stores its
// output in wet; the second mixes partners, so it can start only when all channels are done. With
// bypass the first pass still runs to keep the state moving, and the input is copied at the end.
template <bool kBypass, bool kNoise>
void CPhaser::ProcessFrames(float** in, float** out, std::int32_t frames) {
  // Parameters and stage count are read once here and hold for the whole call.
  const double fs = static_cast<double>(sampleRate);
  const double pi = static_cast<double>(kPi);
  const double feedbackGain = static_cast<double>(params[kFeedback]);
  const double depth = static_cast<double>(params[kDepth]);
  const double damping = static_cast<double>(params[kFeedbackDamping]);
  const double directLevel = static_cast<double>(params[kDirectLevel]);
  const double crossMix = static_cast<double>(params[kCrossMix]);
  const double mix = static_cast<double>(params[kMix]);
  const double wetLevel = static_cast<double>(params[kWetLevel]);
  const std::int32_t stages = numStages;
  const std::int32_t channels = numChannels;

  for (std::int32_t i = 0; i < frames; ++i) {
    for (std::int32_t j = 0; j < channels; ++j) {
      const float x = in[j][i];
      // feedback[j] is this channel's damped chain output from the previous frame.
      double chainIn = static_cast<double>(feedback[j]) * feedbackGain + static_cast<double>(x);
      // The index is the frame within this call, so each call starts at entry 0 and the table
      // repeats every 512 frames.
      if constexpr (kNoise) chainIn += static_cast<double>(noiseTable[i % 512]);
      const float xs = static_cast<float>(chainIn);

      const double v = static_cast<double>(lfos[j]->Tick());
      // Maps the oscillator's -1 ... 1 to 0 ... depth. With v = 0 and depth 0.5, m is 0.25; at
      // 44100 Hz the sweep factor is then 28.5625, so a 100 Hz stage breaks at about 2856 Hz, with
      // u near 0.203 and a near 0.662.
      const double m = (v + 1.0) * depth * 0.5;
      // u stands in for tan(pi f / fs) at the stage's break frequency
      // F[k] (1 + 0.0025 fs m), without prewarping.
      const double sweep = fs * 0.0025 * m + 1.0;
      double o = static_cast<double>(xs);
      // With zero stages the loop is skipped and the chain output is simply the chain input.
      for (std::int32_t k = 0; k < stages; ++k) {
        const double u = (sweep * kStageBaseHz[k] / fs) * pi;
        const double a = (1.0 - u) / (1.0 + u);
        const double t = static_cast<double>(stageState[k]);
        // A first-order all-pass with one stored value, w of the previous pass. Its gain is 1 at
        // every frequency for a fixed a and only the phase turns, so notches appear when the
        // result is added to the direct signal.
        const double w = o + a * t;
        stageState[k] = static_cast<float>(w);
        o = t - a * w;
      }
      const double y = o;
      // Equals (1 - damping) * y + damping * previous feedback: with damping 0.2, a y of 1 after
      // rest stores 0.8.
      dampedFeedback[j] =
          static_cast<float>(y + damping * (static_cast<double>(feedback[j]) - y));
      feedback[j] = dampedFeedback[j];
      if constexpr (!kBypass) {
        // In place, out[j][i] is in[j][i]: the input sample is kept first.
        savedInput[j] = x;
        // Holds the direct part, feedback included, until the second pass adds the rest.
        out[j][i] = static_cast<float>(directLevel * static_cast<double>(xs));
        wet[j] = static_cast<float>(y);
      }
    }
    if constexpr (!kBypass) {
      for (std::int32_t j = 0; j < channels; ++j) {
        std::int32_t p = (j % 2 == 0) ? j + 1 : j - 1;
        // In an odd channel count the last channel has no partner and is paired with itself: of
        // three channels, channel 2 gets p = 3, clamped to 2, and cross-mixing leaves its wet
        // value unchanged.
        if (p > channels - 1) p = channels - 1;
        const double wj = static_cast<double>(wet[j]);
        const double W = wj + crossMix * (static_cast<double>(wet[p]) - wj);
        const double x = static_cast<double>(savedInput[j]);
        // The direct part already in out is not subject to mix. The rest goes from x at mix 0 to
        // wetLevel * W at mix 1: x = 0.4, W = 0.2, wetLevel 0.5 and mix 0.25 add 0.4 + 0.25 * (0.1
        // - 0.4) = 0.325.
        out[j][i] = static_cast<float>(static_cast<double>(out[j][i]) + x +
                                       mix * (wetLevel * W - x));
      }
    }
  }
  if constexpr (kBypass) {
    // The frames test also keeps a negative count from turning into a huge size in the copy.
    // Channels are compared one by one, as different pointer arrays may share some buffers.
    if (out != in && frames > 0) {
      for (std::int32_t j = 0; j < channels; ++j) {
        if (out[j] != in[j]) {
          std::memmove(out[j], in[j], static_cast<std::size_t>(frames) * sizeof(float));
        }
      }
    }
  }
}

std::int32_t CPhaser::Process(float** in, float** out, std::int32_t frames) {
  // The switches are read once per call; each combination has its own loop.
  const bool bypassOn = bypass != 0;
  const bool noiseOn = noise != 0;
  if (bypassOn) {
    if (noiseOn) {
      ProcessFrames<true, true>(in, out, frames);
    } else {
      ProcessFrames<true, false>(in, out, frames);
    }
  } else if (noiseOn) {
    ProcessFrames<false, true>(in, out, frames);
  } else {
    ProcessFrames<false, false>(in, out, frames);
  }
  return 0;
}

PhaserResult CPhaser::SetLfoType(std::int32_t type) {
  if (type < qtxfxpack::kLfoSine || type > qtxfxpack::kLfoNoise) return PhaserErrInvalidArgument;
  // All new oscillators are made before any old one goes, so running out of
  // memory leaves the engine as it was.
  const auto n = static_cast<std::size_t>(numChannels);
  CLFO** made = qtxEffects::NewArray<CLFO*>(n);
  if (!made) return PhaserErrNoMemory;
  bool complete = true;
  for (std::int32_t j = 0; j < numChannels && complete; ++j) {
    CLFO::CreateInstance(&made[j], sampleRate, static_cast<unsigned>(type));
    // CreateInstance returns ErrNone even without memory, so the pointer is what tells.
    complete = made[j] != nullptr;
  }
  if (!complete) {
    for (std::int32_t j = 0; j < numChannels; ++j) CLFO::DestroyInstance(&made[j]);
    delete[] made;
    return PhaserErrNoMemory;
  }
  for (std::int32_t j = 0; j < numChannels; ++j) {
    CLFO::DestroyInstance(&lfos[j]);
    lfos[j] = made[j];
    // Reset is not called, so a new oscillator starts from its initial member values; it only
    // needs the current rate here and its phase setting from SetStereoPhase below.
    lfos[j]->SetFrequency(params[kRate]);
  }
  delete[] made;
  lfoType = type;
  SetStereoPhase(stereoPhase);
  return PhaserErrNone;
}

std::int32_t CPhaser::SetStereoPhase(std::int32_t q) {
  stereoPhase = q;
  // With q = 5, r is 1 and channels 0 to 3 get settings 0 to 3, while GetStereoPhase still returns
  // 5.
  const std::int32_t r = q % 4;  // the sign of q
  for (std::int32_t j = 0; j < numChannels; ++j) lfos[j]->SetPhase(j * r);
  return 0;
}

PhaserResult CPhaser::SetParam(std::int32_t index, float value) {
  if (index < 0 || index >= kNumPhaserParams) return PhaserErrInvalidArgument;
  const ParamRange& range = kParamRanges[index];
  // Written so that NaN fails too.
  if (!(value >= range.min && value <= range.max)) return PhaserErrInvalidArgument;
  params[index] = value;
  // Only the rate has to be passed on, because the oscillators keep their own step. ProcessFrames
  // picks up the other parameters at its next call.
  if (index == kRate) {
    for (std::int32_t j = 0; j < numChannels; ++j) lfos[j]->SetFrequency(value);
  }
  return PhaserErrNone;
}

float CPhaser::GetParam(std::int32_t index) {
  if (index < 0 || index >= kNumPhaserParams) return 0.0f;
  return params[index];
}

PhaserResult CPhaser::SetNumStages(std::int32_t n) {
  // The unsigned comparison covers both ends: -1 becomes 4294967295 and fails like 11 does.
  if (static_cast<std::uint32_t>(n) > static_cast<std::uint32_t>(kMaxPhaserStages)) {
    return PhaserErrInvalidArgument;
  }
  numStages = n;
  return PhaserErrNone;
}

std::int32_t CPhaser::SetNoise(bool on) {
  // Takes effect at the next Process call, which chooses its loop from this switch.
  noise = on ? 1 : 0;
  return 0;
}

std::int32_t CPhaser::SetBypass(bool on) {
  bypass = on ? 1 : 0;
  return 0;
}

// The oscillators keep their frequency and phase setting through their own Reset. savedInput needs
// no clearing, since each frame writes it before reading it.
std::int32_t CPhaser::Reset() {
  for (float& s : stageState) s = 0.0f;
  for (std::int32_t j = 0; j < numChannels; ++j) {
    lfos[j]->Reset();
    feedback[j] = 0.0f;
    dampedFeedback[j] = 0.0f;
    wet[j] = 0.0f;
  }
  return 0;
}

}  // namespace qtxPhaser
