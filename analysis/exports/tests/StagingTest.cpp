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
    float out = 99.0f;
    qtxTavlo::StageLeftChannel(frames, 0, 1, &out);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(Staging, StagesFramesFromTheGivenFirstFrameAndNoFurther) {
  std::vector<std::int16_t> frames;
  for (std::int16_t i = 0; i < 20; ++i) {
    frames.push_back(static_cast<std::int16_t>(100 * i));   // left
    frames.push_back(static_cast<std::int16_t>(-100 * i));  // right
  }
  std::vector<float> out(8, 42.0f);
  qtxTavlo::StageLeftChannel(frames.data(), 5, 6, out.data());
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(out[static_cast<std::size_t>(i)], static_cast<float>(100 * (5 + i)) / 32768.0f) << i;
  }
  EXPECT_EQ(out[6], 42.0f);
  EXPECT_EQ(out[7], 42.0f);
  EXPECT_EQ(qtxTavlo::kBlockFrames, 11026);
}

}  // namespace
