// The phaser engine behind CPhaserIf.
#pragma once

#include <cstdint>

#include "effects/phaser/CLFO.h"
#include "effects/phaser/CPhaserIf.h"

namespace qtxPhaser {

// See CPhaserIf. Every channel's pass through the chain continues from the
// stage states the previous channel left (one set of states for the engine).
class CPhaser final : public CPhaserIf {
 public:
  std::int32_t Process(float** in, float** out, std::int32_t frames) override;
  PhaserResult SetLfoType(std::int32_t type) override;
  std::int32_t GetLfoType() override { return lfoType; }
  std::int32_t SetStereoPhase(std::int32_t q) override;
  std::int32_t GetStereoPhase() override { return stereoPhase; }
  PhaserResult SetParam(std::int32_t index, float value) override;
  float GetParam(std::int32_t index) override;
  PhaserResult SetNumStages(std::int32_t n) override;
  std::int32_t GetNumStages() override { return numStages; }
  std::int32_t SetNoise(bool on) override;
  bool GetNoise() override { return noise != 0; }
  std::int32_t SetBypass(bool on) override;
  bool GetBypass() override { return bypass != 0; }
  std::int32_t Reset() override;

 private:
  friend class CPhaserIf;
  CPhaser(float sampleRateHz, std::int32_t channels);
  ~CPhaser();
  // Allocates the arrays and oscillators and applies the defaults; false
  // when memory runs out (the destructor frees what was made).
  bool Construct();
  template <bool kBypass, bool kNoise>
  void ProcessFrames(float** in, float** out, std::int32_t frames);

  float sampleRate;
  std::int32_t numChannels;
  std::int32_t bypass = 0;
  std::int32_t noise = 1;
  std::int32_t stereoPhase = 1;
  std::int32_t lfoType = qtxfxpack::kLfoSine;
  float params[kNumPhaserParams] = {};
  float* feedback = nullptr;
  float* dampedFeedback = nullptr;
  float noiseTable[512] = {};
  float* wet = nullptr;
  std::int32_t numStages = 5;
  float stageState[kMaxPhaserStages] = {};
  qtxfxpack::CLFO** lfos = nullptr;
  float* savedInput = nullptr;  // each channel's input sample of the current frame
};

}  // namespace qtxPhaser
