// The lowpass filter's design (analog prototypes, prewarping, bilinear
// transform) and its cascade of second-order sections.
#pragma once

#include <cstdint>

namespace qtxMuffle {

// One analog second-order section: (a0 + a1 s + a2 s^2) / (b0 + b1 s + b2 s^2).
struct analog_section {
  double a0, a1, a2;
  double b0, b1, b2;
};

// The filter that iir_filter runs.
//   history: 2 * numSections floats, w[n-1] then w[n-2] of each section.
//   coefficients: 1 + 4 * numSections floats: the overall gain, then each
//   section's c0, c1, c2, c3 of (1 + c2 z^-1 + c3 z^-2) / (1 + c0 z^-1 + c1 z^-2).
struct iir_cascade {
  std::uint32_t numSections;
  float* history;
  float* coefficients;
};

// Sample rate of the design, Hz.
inline constexpr double kSampleRateHz = 44100.0;

// The lowest cut-off the design takes, Hz; lower ones are raised to it. The
// float coefficients of every cut-off from 25.3722343 Hz up give a gain at
// 0 Hz within 0.1 dB of 1 and poles inside the unit circle (checked float by
// float from 1 to 22047 Hz). The gain at 0 Hz divides by each section's
// 1 + c0 + c1, about 1.4e-5 at 26 Hz and shrinking with the square of the
// cut-off, while c0 near -2 is stored to a step of 1.2e-7: below the edge
// that rounding throws the gain off by more than 0.1 dB (to 1.86 at 2 Hz), and at 1 Hz one
// section's 1 + c0 + c1 rounds to 0, a pole on z = 1. The bound is the next
// whole hertz above the edge.
inline constexpr float kLowestCutOffHz = 26.0f;

// Prewarps the section (normalised to 1 rad/s) to the cut-off fc (Hz) at
// sample rate fs, scaling a1, a2, b1, b2 in place, then maps it to the
// z-domain into coefficients[0..3] and multiplies *gain by its gain.
void design_section(double& a0, double& a1, double& a2, double& b0, double& b1, double& b2,
                    double fc, double fs, double* gain, float* coefficients);

// Bilinear transform s = 2 fs (1 - z^-1) / (1 + z^-1) of one section, with
// numerator and denominator normalised to a leading 1; the ratio of the
// leading terms multiplies *gain. Writes c0, c1, c2, c3 rounded to float.
void map_section_to_z(double a0, double a1, double a2, double b0, double b1, double b2,
                      double* gain, double fs, float* coefficients);

// One sample through the cascade (direct form II per section). A cascade
// without history or coefficients passes x through unchanged.
float iir_filter(float x, iir_cascade* cascade);

// The process-wide filter that the exports work on (for tests).
const iir_cascade& CurrentCascade();

}  // namespace qtxMuffle
