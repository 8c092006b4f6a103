// The low-frequency oscillators of the effects: the abstract CLFO and its
// five shapes, made by type through CLFO::CreateInstance.
//
// Each gives one control value per Tick (per sample), roughly within -1 ... 1.
// Frequencies are in Hz at the sample rate given at creation. Nothing here
// allocates after creation; an oscillator is used from one thread at a time.
#pragma once

#include <cstdint>

#include "common/ResultCode.h"

namespace qtxfxpack {

// Oscillator shapes, as CLFO::CreateInstance takes them.
enum LfoType : std::int32_t {
  kLfoSine = 0,      // CSineLFO
  kLfoSaw = 1,       // CSawLFO
  kLfoTriangle = 2,  // CTriangLFO
  kLfoNone = 3,      // CNoLFO
  kLfoNoise = 4,     // CNoiseLFO
};

class CLFO {
 public:
  // Makes an oscillator of the type at sampleRate (Hz) into *lfo.
  // ErrInvalidArgument for a type above 4 (*lfo untouched). When memory runs
  // out *lfo becomes null and the result is still ErrNone: test the pointer.
  static ResultCode CreateInstance(CLFO** lfo, float sampleRate, unsigned type);

  // Deletes *lfo (when not null) and clears it; always 0.
  static std::int32_t DestroyInstance(CLFO** lfo);

  virtual ~CLFO();

  // The oscillator's frequency in Hz.
  virtual void SetFrequency(float hz) = 0;
  // A quarter-period setting 0 ... 3; other values change no output.
  virtual void SetPhase(std::int32_t q) = 0;
  // Restarts the oscillator's state.
  virtual void Reset() = 0;
  // The next value.
  virtual float Tick() = 0;

 protected:
  explicit CLFO(float sampleRateHz) : sampleRate(sampleRateHz) {}
  CLFO(const CLFO&) = delete;
  CLFO& operator=(const CLFO&) = delete;

  float sampleRate;  // Hz
};

// The magic-circle quadrature oscillator: s0 and s1 a quarter period apart;
// the phase setting selects and signs one of them. Output within about
// +-0.999 after Reset.
class CSineLFO final : public CLFO {
 public:
  explicit CSineLFO(float sampleRateHz) : CLFO(sampleRateHz) {}
  void SetFrequency(float hz) override;
  void SetPhase(std::int32_t q) override;
  void Reset() override;
  float Tick() override;

 private:
  float frequency = 0.0f;  // Hz
  float sign = 1.0f;
  float coefficient = 0.0f;  // 2 sin(pi f / fs)
  float s0 = 1.0f;
  float s1 = 0.0f;
  std::int32_t selector = 1;  // 1: output s1, 0: output s0
};

// A ramp from -1 to 1 over each period, signed by the phase setting and
// smoothed by a one-pole lowpass (about a thousand samples).
class CSawLFO final : public CLFO {
 public:
  explicit CSawLFO(float sampleRateHz) : CLFO(sampleRateHz) {}
  void SetFrequency(float hz) override;
  void SetPhase(std::int32_t q) override;
  void Reset() override;
  float Tick() override;

 private:
  float sign = 1.0f;
  float increment = 0.0f;  // cycles per sample
  std::int32_t phaseSetting = 0;
  float phase = 0.0f;  // cycles, [0, 1) once ticked
  float smooth = 0.0f;
};

// A triangle between about -0.99966 and +0.99966 from two phases half a
// period apart.
class CTriangLFO final : public CLFO {
 public:
  explicit CTriangLFO(float sampleRateHz) : CLFO(sampleRateHz) {}
  void SetFrequency(float hz) override;
  void SetPhase(std::int32_t q) override;
  void Reset() override;
  float Tick() override;

 private:
  float sign = 1.0f;
  float increment = 0.0f;  // cycles per sample
  std::int32_t phaseSetting = 0;
  float phaseA = 0.0f;
  float phaseB = 0.5f;
};

// No modulation: every tick is 0.
class CNoLFO final : public CLFO {
 public:
  CNoLFO() : CLFO(0.0f) {}
  void SetFrequency(float) override {}
  void SetPhase(std::int32_t) override {}
  void Reset() override {}
  float Tick() override { return 0.0f; }
};

// Smoothed noise from a 32-bit linear congruential generator; SetFrequency
// restarts the sequence (seed 0), so oscillators given a frequency together
// produce the same values.
class CNoiseLFO final : public CLFO {
 public:
  explicit CNoiseLFO(float sampleRateHz);
  void SetFrequency(float hz) override;
  void SetPhase(std::int32_t) override {}
  void Reset() override {}
  float Tick() override;

 private:
  float smooth = 0.0f;
  std::uint32_t seed;
};

}  // namespace qtxfxpack
