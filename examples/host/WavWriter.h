// WAV files that the example host writes: 16-bit PCM or 32-bit float,
// written as the samples arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qtxHost {

// One WAV file of a fixed channel count and sample rate. Samples are
// interleaved (one value per channel per frame); float samples are full
// scale at +-1.0 and become 16-bit values rounded to the nearest, saturated,
// in a 16-bit file. The sizes in the header are filled in by Close; a file
// whose data would pass the format's 4 GiB limit stops growing and reports
// the failure. Writing after a failure does nothing.
class WavWriter {
 public:
  enum class Format { kInt16, kFloat32 };

  WavWriter(const std::string& path, int channels, std::int32_t sampleRateHz,
            Format format = Format::kInt16);
  ~WavWriter() { Close(); }
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // false once opening or any write has failed.
  bool Ok() const { return file_ != nullptr && ok_; }

  // frames frames of the file's channel count, each value converted to the
  // file's format.
  void Write(const std::int16_t* samples, std::size_t frames);
  void Write(const float* samples, std::size_t frames);

  // Fills in the sizes and closes the file; false when anything failed.
  bool Close();

 private:
  // Appends bytes of sample data, keeping the data within the format's limit.
  void Append(const std::uint8_t* bytes, std::size_t count);

  std::FILE* file_;
  int channels_;
  Format format_;
  bool ok_ = false;
  std::uint32_t headerBytes_ = 0;
  std::uint32_t dataBytes_ = 0;
};

}  // namespace qtxHost
