// Windowed-sinc resampler over float samples.
#pragma once

#include <cstdint>

#include "loopplayer/resample/CResampleBase.h"

// CResampleBase on interleaved float frames with a float coefficient table.
// Made by CResampleBase::CreateInstance with type 0; see CResampleBase for
// the ratio, gain, latency, limits and threads.
class CResampleFloat : public CResampleBase {
 public:
  CResampleFloat(std::int32_t zeroCrossings, std::int32_t capacity, std::int32_t channels,
                 std::int32_t stereoSimd);
  ~CResampleFloat() override;

  // Takes the zeroed sample buffer and the table arrays; false when one of
  // them cannot be allocated (the object may then only be deleted).
  bool Allocate();

  // in and out point to float samples.
  std::int32_t Process(const void* in, void* out, float a, float b, std::int32_t channels,
                       std::int32_t count) override;
  std::int32_t Reset() override;
  std::int32_t BuildTable(std::int32_t length) override;

  // The coefficient table and its deltas, GetTableLength() entries each.
  const float* Table() const { return table; }
  const float* Deltas() const { return deltas; }

  // Process(inFirst, outFirst, a, b, 1, count) on first and
  // Process(inSecond, outSecond, a, b, 1, count) on second, bit for bit,
  // for two one-channel resamplers made alike and fed alike so far (as the
  // two channels of a stereo stream are): their outputs then fall at the
  // same times, and every coefficient is computed once for both. Resamplers
  // in different states are simply processed one after the other. Returns
  // the output frames of each.
  static std::int32_t ProcessPair(CResampleFloat* first, CResampleFloat* second,
                                  const float* inFirst, const float* inSecond, float* outFirst,
                                  float* outSecond, float a, float b, std::int32_t count);

 private:
  // One output sample of the channel whose first sample is base (frame 0 at
  // base, frame stride channels) at the current time.
  float Sample(const float* base, std::int32_t channels, float gain) const;
  void SampleStereo(const float* base, float gain, float* out) const;

  // Whether other would place its next outputs where this one does: the
  // same kernel, the same counts and the same time.
  bool InStep(const CResampleFloat& other) const;

  // The coefficient of table position i (in 1/128 points): the point plus
  // the 7-bit fraction of its delta, in double, rounded to float.
  float Coefficient(std::int32_t i) const {
    const double* point = points + 2 * (i >> 7);
    return static_cast<float>(point[0] + static_cast<double>(i & 127) * point[1]);
  }

  float* table = nullptr;
  float* deltas = nullptr;
  // Per table point k: table[k] and deltas[k] / 128 as doubles (both exact),
  // so that a tap converts and scales nothing.
  double* points = nullptr;
  float* origin = nullptr;
  float* buffer = nullptr;
};
