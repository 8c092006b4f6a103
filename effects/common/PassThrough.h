// The copy a DSP unit makes of its input when it has nothing else to do.
#pragma once

#include <cstddef>
#include <cstring>

namespace qtxEffects {

// Copies length interleaved frames of `channels` floats from in to out (the
// buffers may be the same or overlap). Nothing for null buffers or a channel
// count below 1. Allocates nothing; safe in a read callback.
inline void PassThrough(const float* in, float* out, unsigned int length, int channels) {
  if (!in || !out || channels <= 0 || in == out) return;
  std::memmove(out, in,
               static_cast<std::size_t>(length) * static_cast<std::size_t>(channels) *
                   sizeof(float));
}

}  // namespace qtxEffects
