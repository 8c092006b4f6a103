// The phaser engine's interface: a multi-channel phaser of up to ten swept
// first-order all-pass stages with damped feedback and partner cross-mix.
#pragma once

#include <cstdint>

namespace qtxPhaser {

// Results of the phaser's own operations.
enum PhaserResult : std::int32_t {
  PhaserErrNone = 0,
  PhaserErrNoMemory = 1,
  PhaserErrInvalidArgument = 2,
};

// The engine's parameters, with their ranges and defaults:
//   kDepth           0 ... 1       0.5  sweep depth
//   kRate            0 ... 20      1.0  oscillator frequency, Hz
//   kFeedback        0 ... 0.9999  0.5  gain of the feedback added to the input
//   kWetLevel        0 ... 1       0.5  level of the cross-mixed chain output
//   kDirectLevel     0 ... 1       0.5  level of the chain input in the output
//   kFeedbackDamping 0 ... 0.9999  0.2  one-pole coefficient on the feedback
//   kCrossMix        0 ... 1       0.5  share of the partner channel's chain output
//   kMix             0 ... 1       1.0  crossfade from the input to the wet signal
enum PhaserParam : std::int32_t {
  kDepth = 0,
  kRate = 1,
  kFeedback = 2,
  kWetLevel = 3,
  kDirectLevel = 4,
  kFeedbackDamping = 5,
  kCrossMix = 6,
  kMix = 7,
};
inline constexpr std::int32_t kNumPhaserParams = 8;
inline constexpr std::int32_t kMaxPhaserStages = 10;

// Made by CreateInstance, removed by DestroyInstance (not by delete: there is
// no virtual destructor). Use from one thread at a time. Process allocates
// nothing; SetLfoType allocates the new oscillators.
class CPhaserIf {
 public:
  // A new engine at sampleRate (Hz) for channels (>= 1) channels into
  // *instance (null first, and null on failure). PhaserErrInvalidArgument for
  // channels <= 0; PhaserErrNoMemory when any part cannot be allocated
  // (nothing stays allocated).
  static PhaserResult CreateInstance(CPhaserIf** instance, float sampleRate,
                                     std::int32_t channels);
  // Destroys *instance and clears it; PhaserErrInvalidArgument for null.
  static PhaserResult DestroyInstance(CPhaserIf** instance);

  // Processes frames of each channel from in[channel] into out[channel]; in
  // and out may be the same arrays. Always 0.
  virtual std::int32_t Process(float** in, float** out, std::int32_t frames) = 0;
  // New oscillators of the LfoType (0 ... 4) on every channel, at the current
  // rate and stereo phase. PhaserErrInvalidArgument for another type,
  // PhaserErrNoMemory when they cannot be made; both change nothing.
  virtual PhaserResult SetLfoType(std::int32_t type) = 0;
  virtual std::int32_t GetLfoType() = 0;
  // Channel j's oscillator gets the quarter-period setting j * (q rem 4).
  virtual std::int32_t SetStereoPhase(std::int32_t q) = 0;
  virtual std::int32_t GetStereoPhase() = 0;
  // PhaserErrInvalidArgument (nothing changes) for an index outside 0 ... 7
  // or a value outside the parameter's range (NaN included).
  virtual PhaserResult SetParam(std::int32_t index, float value) = 0;
  // The parameter's value; 0 for an index outside 0 ... 7.
  virtual float GetParam(std::int32_t index) = 0;
  // 0 ... 10 stages; PhaserErrInvalidArgument otherwise. Stage states stay.
  virtual PhaserResult SetNumStages(std::int32_t n) = 0;
  virtual std::int32_t GetNumStages() = 0;
  // Adds the anti-denormal noise table (entries below 2e-20 in magnitude) to
  // the input. On after creation.
  virtual std::int32_t SetNoise(bool on) = 0;
  virtual bool GetNoise() = 0;
  // Passes the input through while the state advances as if the effect ran.
  // Off after creation.
  virtual std::int32_t SetBypass(bool on) = 0;
  virtual bool GetBypass() = 0;
  // Stage states, feedback, chain outputs and oscillators back to rest;
  // parameters, stage count, stereo phase and switches stay.
  virtual std::int32_t Reset() = 0;

 protected:
  CPhaserIf() = default;
  ~CPhaserIf() = default;
  CPhaserIf(const CPhaserIf&) = delete;
  CPhaserIf& operator=(const CPhaserIf&) = delete;
};

}  // namespace qtxPhaser
