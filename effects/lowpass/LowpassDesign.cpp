// The lowpass filter's design, its cascade, and the three exports of libmuffle.
#include "effects/lowpass/LowpassDesign.h"

#include <cmath>

#include "common/NumericConvert.h"
#include "common/SampleFormat.h"
#include "effects/common/EffectAlloc.h"
#include "effects/lowpass/libmuffle.h"

namespace qtxMuffle {

namespace {

// Lowpass's loop (FilterTwoSections) is written for exactly two.
constexpr std::uint32_t kNumSections = 2;

// The two quadratic factors of the fourth-order Butterworth polynomial,
// normalised to 1 rad/s, with their constants to six decimals; rewritten at
// each design.
analog_section g_prototypes[kNumSections];

iir_cascade g_cascade = {kNumSections, nullptr, nullptr};

// The design's sample rate, cut-off and running gain; they matter only while
// CreateLowpassFilter runs.
double g_fs = kSampleRateHz;
double g_fc = 0.0;
double g_gain = 1.0;

void FreeCascade() {
  qtxEffects::RawFree(g_cascade.history);
  qtxEffects::RawFree(g_cascade.coefficients);
  g_cascade.history = nullptr;
  g_cascade.coefficients = nullptr;
}

// The filter's output y (a float value, here held in a double) as a 16-bit
// sample.
std::int16_t SaturateToInt16(double y) {
  // y * 32768 is exact (a power of two); truncation toward zero as for any
  // in-range sample, then the 16-bit range, since a full-scale step
  // overshoots by about 11 %.
  const std::int32_t v = qtxNumeric::TruncToInt32(y * 32768.0);
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<std::int16_t>(v);
}

// Lowpass's loop for the two sections the design always makes: iir_filter
// unrolled, with the coefficients and the history in locals for the whole
// array (written back once at the end), so the history's recursion does not
// pass through memory at every sample. The history is held as doubles that
// are float values; every rounding to float is where iir_filter has it, so
// the numbers are the same. count is at least 1; each input sample is read
// before the output two places behind it is written, so src and dst may be
// the same array from index 0.
void FilterTwoSections(const std::int16_t* in, std::int16_t* dst, std::int32_t count,
                       iir_cascade& cascade) {
  const float* const coef = cascade.coefficients;
  const double gain = static_cast<double>(coef[0]);
  const double a0 = static_cast<double>(coef[1]), a1 = static_cast<double>(coef[2]);
  const double a2 = static_cast<double>(coef[3]), a3 = static_cast<double>(coef[4]);
  const double b0 = static_cast<double>(coef[5]), b1 = static_cast<double>(coef[6]);
  const double b2 = static_cast<double>(coef[7]), b3 = static_cast<double>(coef[8]);
  float* const history = cascade.history;
  double p1 = static_cast<double>(history[0]), p2 = static_cast<double>(history[1]);
  double q1 = static_cast<double>(history[2]), q2 = static_cast<double>(history[3]);
  // One section, written as iir_filter writes it, rounding into a float
  // variable at every step (which is also where an x87 build rounds).
  const auto section = [](float y, double& h1, double& h2, double c0, double c1, double c2,
                          double c3) {
    const float a = static_cast<float>(static_cast<double>(y) - c0 * h1);
    const float w = static_cast<float>(static_cast<double>(a) - c1 * h2);
    const float b = static_cast<float>(static_cast<double>(w) + c2 * h1);
    const float out = static_cast<float>(static_cast<double>(b) + c3 * h2);
    h2 = h1;
    h1 = static_cast<double>(w);
    return out;
  };
  const auto firstSection = [&](std::int32_t i) {
    const float x = static_cast<float>(in[i]) * kInt16ToFloat;
    const float y = static_cast<float>(static_cast<double>(x) * gain);
    return section(y, p1, p2, a0, a1, a2, a3);
  };
  const auto secondSection = [&](float mid) { return section(mid, q1, q2, b0, b1, b2, b3); };
  // A software pipeline: each step runs the first section on sample i, the
  // second on sample i - 1 and stores sample i - 2, in that order, so both
  // recursions and the output's conversion are in flight together (about a
  // fifth faster than one sample at a time; the order was measured).
  float mid = firstSection(0);
  float out = 0.0f;
  if (count > 1) {
    out = secondSection(mid);
    mid = firstSection(1);
  }
  for (std::int32_t i = 2; i < count; ++i) {
    const float nextMid = firstSection(i);
    const float nextOut = secondSection(mid);
    dst[i - 2] = SaturateToInt16(static_cast<double>(out));
    mid = nextMid;
    out = nextOut;
  }
  if (count > 1) dst[count - 2] = SaturateToInt16(static_cast<double>(out));
  dst[count - 1] = SaturateToInt16(static_cast<double>(secondSection(mid)));
  history[0] = static_cast<float>(p1);
  history[1] = static_cast<float>(p2);
  history[2] = static_cast<float>(q1);
  history[3] = static_cast<float>(q2);
}

}  // namespace

void design_section(double& a0, double& a1, double& a2, double& b0, double& b1, double& b2,
                    double fc, double fs, double* gain, float* coefficients) {
  const double pi = 4.0 * std::atan(1.0);
  const double wp = std::tan(pi * fc / fs) * (2.0 * fs);
  a2 = a2 / (wp * wp);
  a1 = a1 / wp;
  b2 = b2 / (wp * wp);
  b1 = b1 / wp;
  map_section_to_z(a0, a1, a2, b0, b1, b2, gain, fs, coefficients);
}

void map_section_to_z(double a0, double a1, double a2, double b0, double b1, double b2,
                      double* gain, double fs, float* coefficients) {
  const double T = fs;
  const double T2 = T * T;
  const double ad = (2.0 * a1 * T + 4.0 * a2 * T2) + a0;
  const double bd = (4.0 * b2 * T2 + 2.0 * b1 * T) + b0;
  *gain = (ad / bd) * *gain;
  coefficients[0] = static_cast<float>((2.0 * b0 - 8.0 * b2 * T2) / bd);
  coefficients[1] = static_cast<float>((4.0 * b2 * T2 - 2.0 * b1 * T + b0) / bd);
  coefficients[2] = static_cast<float>((2.0 * a0 - 8.0 * a2 * T2) / ad);
  coefficients[3] = static_cast<float>((4.0 * a2 * T2 - 2.0 * a1 * T + a0) / ad);
}

float iir_filter(float x, iir_cascade* cascade) {
  if (!cascade || !cascade->history || !cascade->coefficients) return x;
  float* const history = cascade->history;
  const float* const coef = cascade->coefficients;
  // Each product and sum is formed in double from float operands and rounded
  // to float where it is assigned, as the filter was designed to run.
  float y = static_cast<float>(static_cast<double>(x) * static_cast<double>(coef[0]));
  for (std::uint32_t s = 0; s < cascade->numSections; ++s) {
    const double h1 = static_cast<double>(history[2 * s]);
    const double h2 = static_cast<double>(history[2 * s + 1]);
    const double c0 = static_cast<double>(coef[1 + 4 * s]);
    const double c1 = static_cast<double>(coef[2 + 4 * s]);
    const double c2 = static_cast<double>(coef[3 + 4 * s]);
    const double c3 = static_cast<double>(coef[4 + 4 * s]);
    y = static_cast<float>(static_cast<double>(y) - c0 * h1);
    const float w = static_cast<float>(static_cast<double>(y) - c1 * h2);
    y = static_cast<float>(static_cast<double>(w) + c2 * h1);
    y = static_cast<float>(static_cast<double>(y) + c3 * h2);
    history[2 * s + 1] = history[2 * s];
    history[2 * s] = w;
  }
  return y;
}

const iir_cascade& CurrentCascade() { return g_cascade; }

}  // namespace qtxMuffle

extern "C" {

void CreateLowpassFilter(float cutoffHz) {
  using namespace qtxMuffle;
  // A new filter replaces the old one and frees its arrays.
  FreeCascade();
  g_prototypes[0] = {1.0, 0.0, 0.0, 1.0, 0.765367, 1.0};
  g_prototypes[1] = {1.0, 0.0, 0.0, 1.0, 1.847759, 1.0};
  g_cascade.numSections = kNumSections;
  if (std::isnan(cutoffHz)) return;
  // tan(pi fc / fs) is degenerate at 0 and at half the sample rate, and the
  // float coefficients are too coarse below kLowestCutOffHz.
  if (!(cutoffHz >= kLowestCutOffHz)) cutoffHz = kLowestCutOffHz;
  if (!(cutoffHz < 22050.0f)) cutoffHz = 22049.0f;

  float* const coefficients =
      static_cast<float*>(qtxEffects::RawCalloc(1 + 4 * kNumSections, sizeof(float)));
  float* const history =
      static_cast<float*>(qtxEffects::RawCalloc(2 * kNumSections, sizeof(float)));
  if (!coefficients || !history) {
    qtxEffects::RawFree(coefficients);
    qtxEffects::RawFree(history);
    return;
  }

  g_gain = 1.0;
  g_fc = static_cast<double>(cutoffHz);
  g_fs = kSampleRateHz;
  for (std::uint32_t s = 0; s < kNumSections; ++s) {
    analog_section copy = g_prototypes[s];
    design_section(copy.a0, copy.a1, copy.a2, copy.b0, copy.b1, copy.b2, g_fc, g_fs, &g_gain,
                   coefficients + 1 + 4 * s);
  }
  coefficients[0] = static_cast<float>(g_gain);
  g_cascade.coefficients = coefficients;
  g_cascade.history = history;
}

void Lowpass(const int16_t* src, int16_t* dst, int32_t index, int32_t count) {
  using namespace qtxMuffle;
  if (count <= 0) return;
  const int16_t* const in = src + index;
  if (!g_cascade.history || !g_cascade.coefficients) {
    for (int32_t i = 0; i < count; ++i) dst[i] = in[i];
    return;
  }
  FilterTwoSections(in, dst, count, g_cascade);
}

void DestroyLowpassFilter(void) { qtxMuffle::FreeCascade(); }

}  // extern "C"
