// Tests of the staging of 16-bit stereo frames into the engine's blocks.
#include "analysis/exports/Staging.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(Staging, LeftSamplesScaleExactlyByTwoToTheMinusFifteen) {
  struct Case {
    std::int16_t sample;
    float expected;
  } const cases[] = {
      {-32768, -1.0f}, {32767, 0.999969482421875f}, {0, 0.0f}, {1, 3.0517578125e-05f},
      {-1, -3.0517578125e-05f}, {16384, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    // Right sample set to the opposite extreme: it must not leak in.
    const std::int16_t frames[2] = {c.sample, static_cast<std::int16_t>(c.sample == 0 ? 7 : -c.sample / 2)};
    // Staged values lie in [-1, 1), so 99 can't pass for a result if nothing is written.
    float out = 99.0f;
    qtxTavlo::StageLeftChannel(frames, 0, 1, &out);
    // Exact comparison holds because a 16-bit integer fits a float's 24-bit significand and
    // dividing by a power of two changes only the exponent.
    EXPECT_EQ(out, c.expected);
  }
}

TEST(Staging, StagesFramesFromTheGivenFirstFrameAndNoFurther) {
  std::vector<std::int16_t> frames;
  for (std::int16_t i = 0; i < 20; ++i) {
    // Opposite signs in the two channels expose a mix-up for every frame but frame 0, where both
    // are 0.
    frames.push_back(static_cast<std::int16_t>(100 * i));   // left
    frames.push_back(static_cast<std::int16_t>(-100 * i));  // right
  }
  std::vector<float> out(8, 42.0f);
  // Starts at frame 5 and takes six: out[0] is 500 / 32768 and out[5] is 1000 / 32768. The last
  // two slots keep 42, a value no sample can give, unless staging writes too far.
  qtxTavlo::StageLeftChannel(frames.data(), 5, 6, out.data());
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(out[static_cast<std::size_t>(i)], static_cast<float>(100 * (5 + i)) / 32768.0f) << i;
  }
  EXPECT_EQ(out[6], 42.0f);
  EXPECT_EQ(out[7], 42.0f);
  EXPECT_EQ(qtxTavlo::kBlockFrames, 11026);
}

TEST(Staging, FramesGoToTheEngineInBlocksOfAtMost11026) {
  struct Case {
    std::int32_t numFrames;
    std::vector<std::int32_t> blocks;
  } const cases[] = {
      {0, {}},
      {-5, {}},
      {1, {1}},
      {11026, {11026}},
      {11027, {11026, 1}},
      {22052, {11026, 11026}},
      {22053, {11026, 11026, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.numFrames);
    // Left sample of frame i: i modulo 30000, so each block's first and last
    // staged value name the frames it holds; right samples -1.
    const std::size_t n = c.numFrames > 0 ? static_cast<std::size_t>(c.numFrames) : 0;
    // The spare frame keeps the vector non-empty for counts of 0 and -5, so data() still points at
    // real storage.
    std::vector<std::int16_t> frames(2 * n + 2, -1);
    for (std::size_t i = 0; i < n; ++i) frames[2 * i] = static_cast<std::int16_t>(i % 30000);
    std::vector<float> block(static_cast<std::size_t>(qtxTavlo::kBlockFrames));
    std::vector<std::int32_t> sizes;
    // Number of the track frame expected first in the next block; for 22053 frames the callback
    // sees 0, 11026 and 22052.
    std::int32_t next = 0;
    qtxTavlo::StageBlocks(frames.data(), c.numFrames, block.data(),
                          [&](float* staged, std::int32_t count) {
                            // Each block reuses the one buffer, so its contents have to be checked
                            // inside the callback, before the next block overwrites them.
                            EXPECT_EQ(staged, block.data());
                            EXPECT_EQ(staged[0], static_cast<float>(next % 30000) / 32768.0f);
                            EXPECT_EQ(staged[count - 1],
                                      static_cast<float>((next + count - 1) % 30000) / 32768.0f);
                            sizes.push_back(count);
                            next += count;
                          });
    // For 0 and -5 the list must stay empty: the callback may not run at all, not even with a
    // count of 0.
    EXPECT_EQ(sizes, c.blocks);
  }
}

}  // namespace
