// Staging of the host's 16-bit stereo frames for the analysis engine.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/SampleFormat.h"

namespace qtxTavlo {

// At most this many frames are staged and handed to the engine at a time.
inline constexpr std::int32_t kBlockFrames = 11026;

// out[i] = left sample of frame first + i, scaled by 2^-15 (exact: -32768
// becomes -1.0, 32767 becomes 0.999969482421875), for i = 0 ... count-1.
// frames is interleaved L0 R0 L1 R1 ...; the right samples are never read.
inline void StageLeftChannel(const std::int16_t* frames, std::int32_t first, std::int32_t count,
                             float* out) {
  const std::int16_t* left = frames + 2 * static_cast<std::ptrdiff_t>(first);
  for (std::int32_t i = 0; i < count; ++i) {
    out[i] = static_cast<float>(left[2 * static_cast<std::ptrdiff_t>(i)]) * kInt16ToFloat;
  }
}

// Stages numFrames frames (none for a count of 0 or less) in consecutive
// blocks of at most kBlockFrames frames into block (kBlockFrames floats) and
// calls feed(block, count) once per block, in order: 11027 frames make a
// block of 11026 and one of 1.
template <typename Feed>
void StageBlocks(const std::int16_t* frames, std::int32_t numFrames, float* block, Feed&& feed) {
  for (std::int32_t done = 0; done < numFrames;) {
    const std::int32_t count = std::min(numFrames - done, kBlockFrames);
    StageLeftChannel(frames, done, count, block);
    feed(block, count);
    done += count;
  }
}

}  // namespace qtxTavlo
