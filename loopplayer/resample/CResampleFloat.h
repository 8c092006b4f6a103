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

 private:
  // One output sample of the channel whose first sample is base (frame 0 at
  // base, frame stride channels) at the current time.
  float Sample(const float* base, std::int32_t channels, float gain) const;
  void SampleStereo(const float* base, float gain, float* out) const;

  float* table = nullptr;
  float* deltas = nullptr;
  float* origin = nullptr;
  float* buffer = nullptr;
};
