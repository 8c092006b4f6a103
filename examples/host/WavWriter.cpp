// WAV files that the example host writes.
#include "WavWriter.h"

#include <cstring>
#include <vector>

#include "common/NumericConvert.h"

namespace qtxHost {

namespace {

// Streams interleaved samples into a little-endian WAV file whose header goes out first with zero
// sizes. Both Write overloads convert to the file's format and hand bytes to Append, which counts
// them. Close seeks back and patches the sizes from that count, so it has to come last. A failure
// clears ok_, which turns later writes into no-ops.
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t* p, std::uint32_t v) {
  Put16(p, static_cast<std::uint16_t>(v));
  Put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

// Full scale is 32768, so -1.0 gives -32768 exactly, while 1.0 gives 32768 and is clamped to
// 32767.
std::int16_t FloatToInt16(float x) {
  std::int32_t v = qtxNumeric::RoundToInt32(static_cast<double>(x) * 32768.0);
  if (v > 32767) v = 32767;
  if (v < -32768) v = -32768;
  return static_cast<std::int16_t>(v);
}

// Offsets in the header: the RIFF size, and for float files the frame count
// of the fact chunk (which every format but PCM carries).
constexpr long kRiffSizeAt = 4;
// 36 bytes up to the end of the 16-byte format body, 2 for the extension size, 8 for the fact
// chunk's own header: 46.
constexpr long kFactFramesAt = 46;

}  // namespace

WavWriter::WavWriter(const std::string& path, int channels, std::int32_t sampleRateHz,
                     Format format)
    : file_(std::fopen(path.c_str(), "wb")), channels_(channels), format_(format) {
  // ok_ keeps its initial false here.
  if (!file_) return;
  const bool isFloat = format == Format::kFloat32;
  const std::uint32_t sampleBytes = isFloat ? 4u : 2u;
  const auto rate = static_cast<std::uint32_t>(sampleRateHz);
  const auto width = static_cast<std::uint32_t>(channels);
  std::uint8_t header[58] = {};
  std::uint8_t* p = header;
  std::memcpy(p, "RIFF", 4);
  std::memcpy(p + 8, "WAVEfmt ", 8);
  // A non-PCM format chunk carries the size of its (empty) extension.
  Put32(p + 16, isFloat ? 18u : 16u);
  Put16(p + 20, isFloat ? 3u : 1u);  // IEEE float or PCM
  Put16(p + 22, static_cast<std::uint16_t>(width));
  Put32(p + 24, rate);
  Put32(p + 28, rate * width * sampleBytes);
  Put16(p + 32, static_cast<std::uint16_t>(width * sampleBytes));
  Put16(p + 34, static_cast<std::uint16_t>(8 * sampleBytes));
  p += 36;
  if (isFloat) {
    p += 2;  // the extension size, 0
    std::memcpy(p, "fact", 4);
    Put32(p + 4, 4);
    p += 12;  // the frame count, filled in by Close
  }
  std::memcpy(p, "data", 4);
  // 44 bytes for PCM, 58 for float.
  headerBytes_ = static_cast<std::uint32_t>(p + 8 - header);
  ok_ = std::fwrite(header, 1, headerBytes_, file_) == headerBytes_;
}

void WavWriter::Append(const std::uint8_t* bytes, std::size_t count) {
  if (!Ok()) return;
  // The RIFF size counts everything after its own field.
  const std::uint64_t riffSize = static_cast<std::uint64_t>(headerBytes_) - 8 + dataBytes_ + count;
  // The sum is 64-bit so that it can't wrap before this test. A block that doesn't fit is refused
  // whole, which also keeps dataBytes_ within 32 bits.
  if (riffSize > 0xFFFFFFFFu) {
    ok_ = false;
    return;
  }
  ok_ = std::fwrite(bytes, 1, count, file_) == count;
  if (ok_) dataBytes_ += static_cast<std::uint32_t>(count);
}

void WavWriter::Write(const std::int16_t* samples, std::size_t frames) {
  if (!Ok()) return;
  const std::size_t n = frames * static_cast<std::size_t>(channels_);
  if (format_ == Format::kFloat32) {
    std::vector<float> values(n);
    // Exact: a 16-bit integer fits a float's mantissa and the divisor is a power of two.
    for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<float>(samples[i]) / 32768.0f;
    Write(values.data(), frames);
    return;
  }
  std::vector<std::uint8_t> bytes(2 * n);
  for (std::size_t i = 0; i < n; ++i) Put16(&bytes[2 * i], static_cast<std::uint16_t>(samples[i]));
  Append(bytes.data(), bytes.size());
}

void WavWriter::Write(const float* samples, std::size_t frames) {
  if (!Ok()) return;
  const std::size_t n = frames * static_cast<std::size_t>(channels_);
  if (format_ == Format::kInt16) {
    std::vector<std::uint8_t> bytes(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
      Put16(&bytes[2 * i], static_cast<std::uint16_t>(FloatToInt16(samples[i])));
    }
    Append(bytes.data(), bytes.size());
    return;
  }
  std::vector<std::uint8_t> bytes(4 * n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t bits = 0;
    // Taking the bit pattern as an integer lets Put32 fix the byte order whatever the machine's
    // own.
    std::memcpy(&bits, &samples[i], 4);
    Put32(&bytes[4 * i], bits);
  }
  Append(bytes.data(), bytes.size());
}

bool WavWriter::Close() {
  // Reached when the destructor follows an explicit Close, or when opening failed.
  if (!file_) return false;
  std::uint8_t size[4];
  const auto put = [this, &size](long at, std::uint32_t value) {
    Put32(size, value);
    return std::fseek(file_, at, SEEK_SET) == 0 && std::fwrite(size, 1, 4, file_) == 4;
  };
  ok_ = ok_ && put(kRiffSizeAt, headerBytes_ - 8 + dataBytes_);
  if (format_ == Format::kFloat32) {
    const std::uint32_t frameBytes = 4u * static_cast<std::uint32_t>(channels_);
    // In stereo a frame is 8 bytes, so 352800 data bytes give 44100 frames.
    ok_ = ok_ && put(kFactFramesAt, dataBytes_ / frameBytes);
  }
  // The data size is the header's last field, at 40 for PCM and 54 for float.
  ok_ = ok_ && put(static_cast<long>(headerBytes_) - 4, dataBytes_);
  // fclose stands first so that the file is closed even after a failure; its own result counts
  // because buffered bytes may only be written now.
  ok_ = std::fclose(file_) == 0 && ok_;
  file_ = nullptr;
  return ok_;
}

}  // namespace qtxHost
