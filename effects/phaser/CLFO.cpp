// The low-frequency oscillators.
#include "effects/phaser/CLFO.h"

#include <cmath>
#include <cstdlib>

#include "effects/common/EffectAlloc.h"

namespace qtxfxpack {

namespace {

// The oscillators' pi, a float constant.
constexpr float kPi = 3.1415927f;

// Whole cycles dropped from a non-negative phase (x less x truncated toward
// zero).
double Frac(double x) { return x - std::trunc(x); }

// The run time's generator as 0 ... 32767 on every platform.
std::uint32_t Rand15() { return static_cast<std::uint32_t>(std::rand()) & 0x7FFFu; }

}  // namespace

ResultCode CLFO::CreateInstance(CLFO** lfo, float sampleRate, unsigned type) {
  // The type is unsigned, so a negative value cast by a caller becomes a huge number and this one
  // comparison rejects it too. After it, the default branch below can only mean kLfoNoise.
  if (type > kLfoNoise) return ErrInvalidArgument;
  CLFO* made = nullptr;
  switch (type) {
    case kLfoSine: made = qtxEffects::NewObject<CSineLFO>(sampleRate); break;
    case kLfoSaw: made = qtxEffects::NewObject<CSawLFO>(sampleRate); break;
    case kLfoTriangle: made = qtxEffects::NewObject<CTriangLFO>(sampleRate); break;
    case kLfoNone: made = qtxEffects::NewObject<CNoLFO>(); break;
    default: made = qtxEffects::NewObject<CNoiseLFO>(sampleRate); break;
  }
  *lfo = made;
  return ErrNone;
}

// Works for any of the shapes because the destructor is virtual. Deleting null does nothing, so
// callers may pass slots of an array whose filling stopped early, provided those slots hold null.
std::int32_t CLFO::DestroyInstance(CLFO** lfo) {
  delete *lfo;
  *lfo = nullptr;
  return 0;
}

CLFO::~CLFO() = default;

// --- CSineLFO

void CSineLFO::SetFrequency(float hz) {
  frequency = hz;
  // Only the step changes here; s0 and s1 keep their values, so the wave goes on from where it
  // was. At 1 Hz and a 44100 Hz rate the coefficient is about 1.42e-4.
  coefficient = static_cast<float>(
      2.0 * std::sin(static_cast<double>(kPi) * static_cast<double>(hz) /
                     static_cast<double>(sampleRate)));
}

void CSineLFO::SetPhase(std::int32_t q) {
  // -s1, -s0, +s1, +s0: quarter-period steps of the output, state untouched.
  switch (q) {
    case 0: sign = -1.0f; selector = 1; break;
    case 1: sign = -1.0f; selector = 0; break;
    case 2: sign = 1.0f; selector = 1; break;
    case 3: sign = 1.0f; selector = 0; break;
    default: break;
  }
}

// Needs the frequency to be set first. Starting from s0 = cos(pi f / fs) and s1 = 0 puts the
// recursion on an orbit whose peak is 1 for both states; the sign and selector of the phase
// setting stay.
void CSineLFO::Reset() {
  s0 = static_cast<float>(std::cos(static_cast<double>(kPi) * static_cast<double>(frequency) /
                                   static_cast<double>(sampleRate)));
  s1 = 0.0f;
}

float CSineLFO::Tick() {
  const double c = static_cast<double>(coefficient);
  // The second update takes the freshly stored s0 (the magic circle).
  s0 = static_cast<float>(static_cast<double>(s0) - c * static_cast<double>(s1));
  s1 = static_cast<float>(static_cast<double>(s1) + c * static_cast<double>(s0));
  const double out = static_cast<double>(selector == 1 ? s1 : s0);
  // The factor 0.999 keeps the output just inside -1 ... 1 for an orbit of peak 1.
  return static_cast<float>(out * static_cast<double>(sign) * 0.999);
}

// --- CSawLFO

void CSawLFO::SetFrequency(float hz) {
  increment = static_cast<float>(static_cast<double>(hz) / static_cast<double>(sampleRate));
  smooth = 0.0f;
}

void CSawLFO::SetPhase(std::int32_t q) {
  phaseSetting = q;
  // Half-period moves are wrapped by the next tick.
  switch (q) {
    case 0: sign = 1.0f; break;
    case 1:
      // The half period is added to the running phase, not set. A phase of 0.7 becomes 1.2, and
      // the next Tick brings it back to 0.2 plus the increment.
      phase = static_cast<float>(static_cast<double>(phase) + 0.5);
      sign = 1.0f;
      break;
    case 2: sign = -1.0f; break;
    case 3:
      phase = static_cast<float>(static_cast<double>(phase) + 0.5);
      sign = -1.0f;
      break;
    default: break;
  }
}

void CSawLFO::Reset() {
  phase = 0.0f;
  // The phase must be zero before this call, since settings 1 and 3 add to it: they restart at
  // 0.5, settings 0 and 2 at 0.
  SetPhase(phaseSetting);
}

float CSawLFO::Tick() {
  phase = static_cast<float>(Frac(static_cast<double>(phase) + static_cast<double>(increment)));
  // Maps the phase from 0 ... 1 to -1 ... 1: with sign 1, a phase of 0.75 gives 0.5. The smoothing
  // below moves the output only a thousandth of the way per tick, which rounds off the jump at the
  // wrap.
  const double ramp = 2.0 * (static_cast<double>(phase) - 0.5) * static_cast<double>(sign);
  smooth = static_cast<float>(ramp * static_cast<double>(0.001f) +
                              static_cast<double>(smooth) * static_cast<double>(0.999f));
  return smooth;
}

// --- CTriangLFO

void CTriangLFO::SetFrequency(float hz) {
  increment = static_cast<float>(static_cast<double>(hz) / static_cast<double>(sampleRate));
}

void CTriangLFO::SetPhase(std::int32_t q) {
  phaseSetting = q;
  // Both phases move together because Tick relies on their staying half a cycle apart. A sign flip
  // equals a half-period shift of a triangle, so this quarter step and the sign together give all
  // four settings.
  const auto quarter = [this] {
    phaseA = static_cast<float>(static_cast<double>(phaseA) + 0.25);
    phaseB = static_cast<float>(static_cast<double>(phaseB) + 0.25);
  };
  switch (q) {
    case 0: sign = 1.0f; break;
    case 1: quarter(); sign = 1.0f; break;
    case 2: sign = -1.0f; break;
    case 3: quarter(); sign = -1.0f; break;
    default: break;
  }
}

void CTriangLFO::Reset() {
  phaseA = 0.0f;
  phaseB = 0.5f;
  SetPhase(phaseSetting);
}

float CTriangLFO::Tick() {
  const double inc = static_cast<double>(increment);
  phaseA = static_cast<float>(Frac(static_cast<double>(phaseA) + inc));
  phaseB = static_cast<float>(Frac(static_cast<double>(phaseB) + inc));
  const double a = static_cast<double>(phaseA);
  const double b = static_cast<double>(phaseB);
  // 2 phaseA while phaseA < 0.5, else 2 (1 - phaseA): a triangle in 0 ... 1.
  const double c = 4.0 * (b - 0.5) * (b - a);
  // With phaseA 0.2 and phaseB 0.7, c is 4 * 0.2 * 0.5 = 0.4 and the output about -0.2.
  // Subtracting 0.5 centres the triangle before it is scaled.
  return static_cast<float>((c - 0.5) * static_cast<double>(sign) * 1.9993288181);
}

// --- CNoiseLFO

CNoiseLFO::CNoiseLFO(float sampleRateHz) : CLFO(sampleRateHz), seed(Rand15() * 32767u) {}

void CNoiseLFO::SetFrequency(float) { seed = 0; }

float CNoiseLFO::Tick() {
  // Unsigned arithmetic wraps modulo 2^32, which the generator needs. Read as signed and divided
  // by 2^31, the seed gives a value from -1 up to just below 1: the first step from seed 0 gives
  // about 0.472, of which 0.000472 reaches a smooth value of 0.
  seed = seed * 1664525u + 1013904223u;
  const double raw = static_cast<double>(static_cast<std::int32_t>(seed)) * (1.0 / 2147483648.0);
  smooth = static_cast<float>(static_cast<double>(smooth) * static_cast<double>(0.999f) +
                              raw * static_cast<double>(0.001f));
  return smooth;
}

}  // namespace qtxfxpack
