// Windowed-sinc resampler over 16-bit samples with a 16-bit table.
#pragma once

#include <cstdint>

#include "loopplayer/resample/CResampleBase.h"

// CResampleBase on interleaved 16-bit frames with a 16-bit coefficient
// table (full scale 32767) and integer accumulation. Made by
// CResampleBase::CreateInstance with type 1; see CResampleBase for the
// ratio, gain, latency, limits and threads. An output beyond the 16-bit
// range (the interpolated signal can overshoot full scale) saturates to
// -32768 or 32767.
class CResampleInt : public CResampleBase {
 public:
  CResampleInt(std::int32_t zeroCrossings, std::int32_t capacity, std::int32_t channels,
               std::int32_t stereoSimd);
  ~CResampleInt() override;

  // Takes the zeroed sample buffer and the table arrays; false when one of
  // them cannot be allocated (the object may then only be deleted).
  bool Allocate();

  // in and out point to int16_t samples.
  std::int32_t Process(const void* in, void* out, float a, float b, std::int32_t channels,
                       std::int32_t count) override;
  std::int32_t Reset() override;
  std::int32_t BuildTable(std::int32_t length) override;

  // The coefficient table and its deltas, GetTableLength() entries each.
  const std::int16_t* Table() const { return table; }
  const std::int16_t* Deltas() const { return deltas; }

 private:
  std::int16_t Sample(const std::int16_t* base, std::int32_t channels, std::int32_t gain) const;
  void SampleStereo(const std::int16_t* base, std::int32_t gain, std::int16_t* out) const;

  std::int16_t* table = nullptr;
  std::int16_t* deltas = nullptr;
  std::int16_t* origin = nullptr;
  std::int16_t* buffer = nullptr;
};
