// Windowed-sinc resampler over 16-bit samples: table, integer taps and output loops.
#include "loopplayer/resample/CResampleInt.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

// Sums of the 32-bit accumulators wrap as the processor's adds do, without
// the undefined behaviour of a signed overflow.
inline std::int32_t WrapAdd(std::int32_t x, std::int32_t y) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) + static_cast<std::uint32_t>(y));
}

// An output beyond the 16-bit range (the interpolated signal overshoots
// near full scale) is held at the range's end.
inline std::int16_t Saturate16(std::int64_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<std::int16_t>(v);
}

}  // namespace

CResampleInt::CResampleInt(std::int32_t zeroCrossings, std::int32_t capacity,
                           std::int32_t channels, std::int32_t stereoSimdFlag)
    : CResampleBase(zeroCrossings, capacity, channels, stereoSimdFlag) {}

CResampleInt::~CResampleInt() {
  delete[] table;
  delete[] deltas;
  delete[] buffer;
}

bool CResampleInt::Allocate() {
  const std::int64_t samples = BufferSamples();
  if (samples < 0) return false;
  table = new (std::nothrow) std::int16_t[static_cast<std::size_t>(tableLength)]();
  deltas = new (std::nothrow) std::int16_t[static_cast<std::size_t>(tableLength)]();
  buffer = new (std::nothrow) std::int16_t[static_cast<std::size_t>(samples)]();
  if (table == nullptr || deltas == nullptr || buffer == nullptr) return false;
  origin = buffer + reserve;
  return true;
}

std::int32_t CResampleInt::BuildTable(std::int32_t length) {
  table[0] = static_cast<std::int16_t>(static_cast<double>(cutoff) * 32767.0);
  for (std::int32_t i = 1; i < length; ++i) {
    const float s = ResampleSinc(i, cutoff);
    const float w = ResampleKaiser(i, length, beta);
    const float scaled = static_cast<float>(static_cast<double>(s) * 32767.0);
    const float value = static_cast<float>(static_cast<double>(w) * static_cast<double>(scaled));
    table[i] = static_cast<std::int16_t>(qtxNumeric::RoundToInt32(static_cast<double>(value)));
    deltas[i - 1] = static_cast<std::int16_t>(table[i] - table[i - 1]);
  }
  deltas[length - 1] = 0;
  return 0;
}

std::int32_t CResampleInt::Reset() {
  origin = buffer + reserve;
  std::memset(buffer, 0, static_cast<std::size_t>(BufferSamples()) * sizeof(std::int16_t));
  ResetCounters();
  return 0;
}

std::int16_t CResampleInt::Sample(const std::int16_t* base, std::int32_t channels,
                                  std::int32_t gain) const {
  const WingStart w = Wings();
  const std::int32_t end = tableLength * kSubPoints;

  std::int32_t backward = 0;
  const std::int16_t* p = base + w.frame * channels;
  for (std::int32_t i = w.backward; i < end; i += step, p -= channels) {
    const std::int32_t k = i >> 7;
    const std::int32_t c = table[k] + ((deltas[k] * (i & 127)) >> 7);
    backward = WrapAdd(backward, (c * *p) >> 8);
  }
  std::int32_t forward = 0;
  p = base + (w.frame + 1) * channels;
  for (std::int32_t i = w.forward; i < end - kSubPoints; i += step, p += channels) {
    const std::int32_t k = i >> 7;
    const std::int32_t c = table[k] + ((deltas[k] * (i & 127)) >> 7);
    forward = WrapAdd(forward, (c * *p) >> 8);
  }
  // The sum is 2^15 * 2^8 times the output; the final product is taken in
  // 64 bits and saturated to 16.
  const std::int32_t sum = WrapAdd(backward, forward) >> 7;
  return Saturate16((static_cast<std::int64_t>(sum) * gain) >> 15);
}

// Both channels in one pass, as a packed 16-bit loop does it: every sample
// is first scaled by the gain (high half of the 16 x 16-bit product,
// doubled), each tap adds coefficient times scaled sample in 32 bits, and
// each wing's sums are shifted down by 15 to 16 bits. The two wings are
// added per channel and saturated to 16 bits, so that nothing passes from
// the left channel into the right.
void CResampleInt::SampleStereo(const std::int16_t* base, std::int32_t gain,
                                std::int16_t* out) const {
  const WingStart w = Wings();
  const std::int32_t end = tableLength * kSubPoints;
  auto scaled = [gain](std::int16_t x) {
    return static_cast<std::int32_t>(((static_cast<std::int32_t>(x) * gain) >> 16) * 2);
  };

  std::int32_t backward[2] = {0, 0};
  const std::int16_t* p = base + w.frame * 2;
  for (std::int32_t i = w.backward; i < end; i += step, p -= 2) {
    const std::int32_t k = i >> 7;
    const std::int32_t c = table[k] + ((deltas[k] * (i & 127)) >> 7);
    backward[0] = WrapAdd(backward[0], c * scaled(p[0]));
    backward[1] = WrapAdd(backward[1], c * scaled(p[1]));
  }
  std::int32_t forward[2] = {0, 0};
  p = base + (w.frame + 1) * 2;
  for (std::int32_t i = w.forward; i < end - kSubPoints; i += step, p += 2) {
    const std::int32_t k = i >> 7;
    const std::int32_t c = table[k] + ((deltas[k] * (i & 127)) >> 7);
    forward[0] = WrapAdd(forward[0], c * scaled(p[0]));
    forward[1] = WrapAdd(forward[1], c * scaled(p[1]));
  }
  for (int ch = 0; ch < 2; ++ch) {
    out[ch] = Saturate16(static_cast<std::int64_t>(backward[ch] >> 15) + (forward[ch] >> 15));
  }
}

std::int32_t CResampleInt::Process(const void* in, void* out, float a, float b,
                                   std::int32_t channels, std::int32_t count) {
  auto* dst = static_cast<std::int16_t*>(out);
  return RunProcess(origin, static_cast<const std::int16_t*>(in), a, b, channels, count,
                    [&](std::int32_t frames, float d, float gain, double increment) {
                      const std::int32_t g =
                          qtxNumeric::TruncToInt32(static_cast<double>(gain) * 32768.0);
                      return RunOutputs(
                          OutputCount(d, frames), channels, increment,
                          [&](std::int32_t j) { SampleStereo(origin, g, dst + 2 * j); },
                          [&](std::int32_t c, std::int32_t j) {
                            dst[j * channels + c] = Sample(origin + c, channels, g);
                          });
                    });
}
