// The window generator, the size helpers and the shared factory steps of the
// table's FFT objects.
#include "analysis/fft/CqtxfFFT_If.h"

#include <cmath>
#include <cstdint>

#include "analysis/fft/qtxfVectorTable.h"

namespace {

// The float values of the window constants, evaluated in double.
constexpr double kPi = static_cast<double>(3.1415927f);
constexpr double kTwoPi = static_cast<double>(6.2831855f);
constexpr double kFourPi = static_cast<double>(12.566371f);
constexpr double kHalf = static_cast<double>(0.5f);
constexpr double kHamming0 = static_cast<double>(0.54f);
constexpr double kHamming1 = static_cast<double>(0.46f);
constexpr double kBlackman0 = static_cast<double>(0.42f);
constexpr double kBlackman2 = static_cast<double>(0.08f);

constexpr std::int64_t kMaxTransformLength = std::int64_t{1} << 30;

bool IsPowerOfTwo(std::int32_t n) {
  // The test for n >= 1 comes first because qtxfCeilLog2 answers -1 below that, which is no valid
  // shift. The shift is 64 bits wide since n above 2^30 gives 31. For 12 the logarithm is 4, and
  // 16 differs from 12.
  return n >= 1 && static_cast<std::int64_t>(n) == (std::int64_t{1} << qtxfCeilLog2(n));
}

}  // namespace

void CqtxfFFT_If::InitWindow(std::int32_t windowType) {
  const std::int32_t length = m_frameLength;
  float* w = m_window;
  const double l = static_cast<double>(length);
  switch (windowType) {
    // Counting from j + 1 over L + 1 keeps the end samples above zero: for L = 4 the values are
    // about 0.588, 0.951, 0.951, 0.588.
    case qtxfWindowSine:
      for (std::int32_t j = 0; j < length; ++j)
        w[j] = static_cast<float>(std::sin(kPi * static_cast<double>(j + 1) / (l + 1.0)));
      break;
    case qtxfWindowHann:
      for (std::int32_t j = 0; j < length; ++j)
        w[j] = static_cast<float>(
            kHalf * (1.0 - std::cos(kTwoPi * static_cast<double>(j + 1) / (l + 1.0))));
      break;
    // Dividing by L - 1 puts the first and last samples exactly on the ends of the period, where
    // the value is about 0.08. It needs L above 1, which the factory's minimum of 4 ensures.
    case qtxfWindowHamming:
      for (std::int32_t j = 0; j < length; ++j)
        w[j] = static_cast<float>(kHamming0 -
                                  kHamming1 * std::cos(kTwoPi * static_cast<double>(j) / (l - 1.0)));
      break;
    case qtxfWindowBlackman:
      for (std::int32_t j = 0; j < length; ++j) {
        const double x = static_cast<double>(j) / (l - 1.0);
        w[j] = static_cast<float>(kBlackman0 - kHalf * std::cos(kTwoPi * x) +
                                  kBlackman2 * std::cos(kFourPi * x));
      }
      break;
    case qtxfWindowTriangle:
    case qtxfWindowTriangleSquared:
      // Each pass writes a mirrored pair, which covers the whole window because L is even. For L =
      // 8 the rising half is 0, 2/7, 4/7, 6/7, so the peak stays below 1.
      for (std::int32_t j = 0; j < length / 2; ++j) {
        const double t = 2.0 * static_cast<double>(j) / (l - 1.0);
        const float v = static_cast<float>(windowType == qtxfWindowTriangle ? t : t * t);
        w[j] = v;
        w[length - 1 - j] = v;
      }
      break;
    default:  // qtxfWindowNone and the rectangle
      for (std::int32_t j = 0; j < length; ++j) w[j] = 1.0f;
      break;
  }
}

std::int32_t qtxfCeilLog2(std::int32_t n) {
  if (n <= 0) return -1;
  const auto u = static_cast<std::uint32_t>(n);
  std::int32_t bits = 0;
  while ((u >> bits) != 0) ++bits;
  // Here bits is the position just past the top set bit. For 1024 it is 11 and no lower bit is
  // set, giving 10; for 1025 a lower bit remains, giving 11.
  return (u & ((std::uint32_t{1} << (bits - 1)) - 1)) == 0 ? bits - 1 : bits;
}

std::int32_t qtxfNextPow2(std::int32_t n) {
  const std::int32_t k = qtxfCeilLog2(n);
  if (k < 0 || k > 30) return 0;
  return std::int32_t{1} << k;
}

ResultCode qtxfBeginCreate(CqtxfFFT_If** out, std::int32_t frameLength, std::int32_t padFactor) {
  if (!out) return ErrInvalidArgument;
  *out = nullptr;
  // The remainder test turns away 1 and 2, which are powers of two but too short; 12 passes it and
  // fails the power-of-two test below.
  if (padFactor <= 0 || frameLength <= 0 || frameLength % 4 != 0) return ErrInvalidArgument;
  if (!IsPowerOfTwo(padFactor) || !IsPowerOfTwo(frameLength)) return ErrInvalidArgument;
  // Products above 2^30 are beyond every transform the classes can run (and
  // beyond int32 from 2^31 on).
  if (static_cast<std::int64_t>(frameLength) * padFactor > kMaxTransformLength)
    return ErrInvalidArgument;
  return ErrNone;
}

ResultCode qtxfFinishCreate(CqtxfFFT_If** out, CqtxfFFT_If* made) {
  if (!made) return ErrNoMemory;
  if (made->ConstructionResult() != ErrNone) {
    // The virtual destructor releases whatever the constructor did obtain; *out is still null from
    // qtxfBeginCreate.
    delete made;
    return ErrNoMemory;
  }
  *out = made;
  return ErrNone;
}
