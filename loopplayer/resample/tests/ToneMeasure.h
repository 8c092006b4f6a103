// Test helpers that measure a tone: frequency from interpolated zero
// crossings, level as RMS, pitch differences in cents.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace qtxLoopTest {

// Frequency in Hz of a steady tone x[first ... last) sampled at rateHz, from
// the first and last rising zero crossings (linearly interpolated) and the
// number of periods between them. 0 when fewer than two crossings.
inline double ToneFrequencyHz(const float* x, std::size_t first, std::size_t last,
                              double rateHz) {
  double firstCross = -1.0;
  double lastCross = -1.0;
  int periods = -1;
  for (std::size_t i = first + 1; i < last; ++i) {
    const double a = static_cast<double>(x[i - 1]);
    const double b = static_cast<double>(x[i]);
    if (a < 0.0 && b >= 0.0) {
      const double at = static_cast<double>(i - 1) + a / (a - b);
      if (firstCross < 0.0) firstCross = at;
      lastCross = at;
      ++periods;
    }
  }
  if (periods < 1) return 0.0;
  return static_cast<double>(periods) * rateHz / (lastCross - firstCross);
}

// Root mean square of x[first ... last).
inline double Rms(const float* x, std::size_t first, std::size_t last) {
  double sum = 0.0;
  for (std::size_t i = first; i < last; ++i) sum += static_cast<double>(x[i]) * static_cast<double>(x[i]);
  return last > first ? std::sqrt(sum / static_cast<double>(last - first)) : 0.0;
}

inline double Cents(double measured, double reference) {
  return 1200.0 * std::log2(measured / reference);
}

inline double Db(double ratio) { return 20.0 * std::log10(ratio); }

// amplitude * sin(2 pi hz t / rate) for t = 0 ... n - 1.
inline std::vector<float> Tone(std::size_t n, double hz, double rateHz, double amplitude = 0.5) {
  std::vector<float> x(n);
  for (std::size_t t = 0; t < n; ++t) {
    x[t] = static_cast<float>(amplitude * std::sin(2.0 * 3.141592653589793 * hz *
                                                   static_cast<double>(t) / rateHz));
  }
  return x;
}

// Power of the component at hz in x[centre - half ... centre + half), Hann
// weighted (0 outside x).
inline double TonePower(const float* x, std::size_t size, double centre, std::size_t half,
                        double hz, double rateHz) {
  double re = 0.0;
  double im = 0.0;
  const double first = std::floor(centre) - static_cast<double>(half);
  for (std::size_t k = 0; k < 2 * half; ++k) {
    const double at = first + static_cast<double>(k);
    if (at < 0.0 || at >= static_cast<double>(size)) continue;
    const double w = 0.5 - 0.5 * std::cos(3.141592653589793 * static_cast<double>(k) /
                                          static_cast<double>(half));
    const double v = w * static_cast<double>(x[static_cast<std::size_t>(at)]);
    const double phase = 2.0 * 3.141592653589793 * hz * at / rateHz;
    re += v * std::cos(phase);
    im -= v * std::sin(phase);
  }
  return re * re + im * im;
}

// Where, in x, a tone at fromHz gives way to one at toHz: the frame between
// lo and hi at which the two components are equally strong (measured over
// 1024 frames, linearly interpolated between 16-frame steps); -1 when they
// do not cross there.
inline double ToneStepAt(const float* x, std::size_t size, double lo, double hi, double fromHz,
                         double toHz, double rateHz) {
  double prevAt = -1.0;
  double prevDiff = 0.0;
  for (double at = lo; at <= hi; at += 16.0) {
    const double diff = TonePower(x, size, at, 512, toHz, rateHz) -
                        TonePower(x, size, at, 512, fromHz, rateHz);
    if (prevAt >= 0.0 && prevDiff < 0.0 && diff >= 0.0) {
      return prevAt + 16.0 * prevDiff / (prevDiff - diff);
    }
    prevAt = at;
    prevDiff = diff;
  }
  return -1.0;
}

// Tone steps as a player's source report sees them: steps 1 ... steps lie
// at input frames origin + s * segment, from a tone at hz[(s - 1) % 2] to
// one at hz[s % 2], and are heard in out about s * segment * tempo frames
// after its start. blockSource[b] is the input frame reported for the block
// of blockFrames output frames from frame b * blockFrames. Returns the
// median, over the steps, of how far the report for the block a step is
// heard in, advanced by the step's place in the block over the tempo, lies
// from the step's input frame; NaN when a step is not heard.
inline double MedianStepError(const std::vector<float>& out, const std::vector<double>& blockSource,
                              double blockFrames, double tempo, double origin, double segment,
                              int steps, const double hz[2], double rateHz) {
  std::vector<double> errors;
  for (int s = 1; s <= steps; ++s) {
    const double truth = origin + static_cast<double>(s) * segment;
    const double expectedAt = static_cast<double>(s) * segment * tempo;
    const double heard = ToneStepAt(out.data(), out.size(), expectedAt - 3000.0,
                                    expectedAt + 3000.0, hz[(s - 1) % 2], hz[s % 2], rateHz);
    if (heard < 0.0) return std::nan("");
    const auto b = static_cast<std::size_t>(heard / blockFrames);
    if (b >= blockSource.size()) return std::nan("");
    errors.push_back(blockSource[b] + (heard - blockFrames * static_cast<double>(b)) / tempo -
                     truth);
  }
  std::sort(errors.begin(), errors.end());
  return errors[errors.size() / 2];
}

}  // namespace qtxLoopTest
