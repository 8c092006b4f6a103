// Reference signals for tests: impulse, DC, a sine centred on a bin, white
// noise with a fixed seed and a click track at a known tempo.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace qtxTest {

inline std::vector<float> Impulse(std::size_t n, std::size_t at = 0, float amplitude = 1.0f) {
  std::vector<float> x(n, 0.0f);
  if (at < n) x[at] = amplitude;
  return x;
}

inline std::vector<float> Dc(std::size_t n, float value) { return std::vector<float>(n, value); }

// amplitude * sin(2 pi bin t / n + phase), computed in double and rounded once.
inline std::vector<float> SineOnBin(std::size_t n, double bin, double amplitude = 1.0,
                                    double phase = 0.0) {
  std::vector<float> x(n);
  for (std::size_t t = 0; t < n; ++t) {
    const double w = 2.0 * std::numbers::pi * bin * static_cast<double>(t) / static_cast<double>(n);
    x[t] = static_cast<float>(amplitude * std::sin(w + phase));
  }
  return x;
}

// Uniform white noise in [-amplitude, amplitude) from a 32-bit xorshift
// generator: the same sequence on every platform and compiler.
inline std::vector<float> WhiteNoise(std::size_t n, std::uint32_t seed = 12345u,
                                     float amplitude = 1.0f) {
  std::vector<float> x(n);
  std::uint32_t s = seed ? seed : 1u;
  for (auto& v : x) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    const double u = static_cast<double>(s) / 4294967296.0;  // [0, 1)
    v = static_cast<float>((2.0 * u - 1.0) * static_cast<double>(amplitude));
  }
  return x;
}

// Decaying clicks at a fixed tempo: every 60 / bpm seconds a burst of
// clickFrames samples of alternating sign with a linear decay, else silence.
inline std::vector<float> ClickTrack(std::size_t frames, double sampleRateHz, double bpm,
                                     float amplitude = 0.8f, std::size_t clickFrames = 64,
                                     std::size_t firstClickFrame = 0) {
  std::vector<float> x(frames, 0.0f);
  const double periodFrames = sampleRateHz * 60.0 / bpm;
  for (double start = static_cast<double>(firstClickFrame);
       start < static_cast<double>(frames); start += periodFrames) {
    const auto s = static_cast<std::size_t>(start);
    for (std::size_t k = 0; k < clickFrames && s + k < frames; ++k) {
      const double decay = 1.0 - static_cast<double>(k) / static_cast<double>(clickFrames);
      x[s + k] = static_cast<float>((k % 2 ? -1.0 : 1.0) * static_cast<double>(amplitude) * decay);
    }
  }
  return x;
}

}  // namespace qtxTest
