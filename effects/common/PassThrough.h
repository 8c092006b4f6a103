// The copy a DSP unit makes of its input when it has nothing else to do.
#pragma once

#include <cstddef>
#include <cstring>

namespace qtxEffects {

// Copies length interleaved frames from in (inchannels floats a frame) to out
// (outchannels floats a frame): each output channel takes the input channel
// of the same number, and output channels beyond the input's are silence.
// With equal counts the buffers may be the same or overlap; with unequal
// counts they must not overlap. Nothing for null buffers or an output count
// below 1; an input count below 1 gives silence. Allocates nothing; safe in a
// read callback.
inline void PassThrough(const float* in, float* out, unsigned int length, int inchannels,
                        int outchannels) {
  if (!in || !out || outchannels <= 0) return;
  const auto frames = static_cast<std::size_t>(length);
  const auto outWidth = static_cast<std::size_t>(outchannels);
  if (inchannels == outchannels) {
    if (in != out) std::memmove(out, in, frames * outWidth * sizeof(float));
    return;
  }
  const std::size_t inWidth = inchannels > 0 ? static_cast<std::size_t>(inchannels) : 0;
  const std::size_t shared = inWidth < outWidth ? inWidth : outWidth;
  for (std::size_t i = 0; i < frames; ++i) {
    float* const frame = out + i * outWidth;
    for (std::size_t k = 0; k < shared; ++k) frame[k] = in[i * inWidth + k];
    for (std::size_t k = shared; k < outWidth; ++k) frame[k] = 0.0f;
  }
}

}  // namespace qtxEffects
