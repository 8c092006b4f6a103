// Tests of dsp_flipside: the plug-in loaded at run time by the stand-in
// engine, and (for a failed create) its callbacks linked in.
#include "effects/flipside/FlipsidePlugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "SharedLibrary.h"
#include "Signals.h"
#include "effects/common/EffectAlloc.h"
#include "platform/fmodex/StandInEngine.h"
#include "platform/fmodex/testing/CalleePops.h"
#include "platform/fmodex/testing/DescriptionCheck.h"

namespace {

// Drives a four-channel routing effect through its FMOD callbacks and compares every output sample
// exactly. The fixture loads the library and creates one unit per test; a test sets the selection,
// pushes a block through Read and checks both the routed samples and the guard values behind them.
// The selection lives in the unit, so it carries from one Read to the next until it is set again.
// The failed-create test bypasses the engine and calls the callbacks directly on a state of its
// own.
const std::string kPluginFile = qtxTest::DeliverableFileName("dsp_flipside");
constexpr float kGuard = 12345.0f;

class Flipside : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin_ = StandInLoadPlugin(kPluginFile.c_str());
    ASSERT_NE(plugin_, nullptr);
    // Starts as a non-OK value, so a create that never writes its result fails the check below.
    FMOD_RESULT result = -1;
    unit_ = StandInCreateUnit(plugin_, &result);
    ASSERT_NE(unit_, nullptr);
    EXPECT_EQ(result, FMOD_OK);
  }
  void TearDown() override {
    // The unit goes first, because its release callback is code inside the library that the next
    // line unloads.
    StandInReleaseUnit(unit_);
    StandInUnloadPlugin(plugin_);
  }
  // Reads frames of `channels` floats into frames of outchannels (by default
  // as many); the input is exactly as long as the block (the sanitizer build
  // catches a read past it), and the output has two guard frames.
  std::vector<float> Read(const std::vector<float>& in, int channels, int outchannels = -1) {
    const std::size_t frames = in.size() / static_cast<std::size_t>(channels);
    const auto outWidth = static_cast<std::size_t>(outchannels < 0 ? channels : outchannels);
    // The unit gets a copy, so the caller's samples stay intact for comparison with the output.
    std::vector<float> input = in;
    // Five frames of four channels give (5 + 2) * 4 = 28 floats, of which indices 20 to 27 must
    // keep the guard value.
    std::vector<float> out((frames + 2) * outWidth, kGuard);
    // A non-fatal check, since gtest's ASSERT macros can't be used in a function that returns a
    // value.
    EXPECT_EQ(StandInRead(unit_, input.data(), out.data(), static_cast<unsigned>(frames), channels,
                          outchannels < 0 ? channels : outchannels),
              FMOD_OK);
    return out;
  }

  // Null until SetUp fills them; gtest runs TearDown even after a fatal failure in SetUp.
  StandInPlugin* plugin_ = nullptr;
  FMOD_DSP* unit_ = nullptr;
};

// Gives 0.5, 1.5, 2.5 and so on: no value repeats or is zero, so a swapped channel, a wrong stride
// or unexpected silence shows up, and each is exact in float for the lengths used here.
std::vector<float> Ramp(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = 0.5f + static_cast<float>(i);
  return v;
}

TEST_F(Flipside, DescriptionMatchesByteForByte) {
  const FMOD_DSP_DESCRIPTION* d = StandInGetDescription(plugin_);
  qtxFmodTest::ExpectDescription(
      d, {.name = "Flip Side",
          .create = true,
          .release = true,
          .read = true,
          .setposition = false,
          .setparameter = true,
          .parameters = {{0.0f, 4.0f, 0.0f, "Channel", "", "Channel Index"}}});

  qtxTest::SharedLibrary lib(kPluginFile);
  const auto entry = qtxFmodTest::FindPluginEntry(lib);
  ASSERT_NE(entry, nullptr);
  // Compares addresses, not contents: repeated calls must hand out the one description object that
  // the engine already holds.
  EXPECT_EQ(entry(), d);
  EXPECT_EQ(entry(), d);
}

TEST_F(Flipside, SelectionRoutesTheFrontInputPairOfAQuadBlock) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  enum Route { kToFront, kToRear, kSilence };
  struct Case {
    float value;
    Route route;
  };
  // Only 0 and 2 select a route, though the declared range runs to 4; NaN counts as 0.
  const Case cases[] = {
      {0.0f, kToFront},  {2.0f, kToRear},       {2.9f, kToRear},  // truncated to 2
      {-0.5f, kToFront},                                          // truncated to 0
      {1.0f, kSilence},  {3.0f, kSilence},      {4.0f, kSilence},
      {nan, kToFront},   {70000.0f, kSilence},  {-70000.0f, kSilence},
      {65538.0f, kSilence},  // held at 32767, not wrapped to 2
  };
  const std::vector<float> in = Ramp(4 * 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    StandInSetParameter(unit_, 0, c.value);
    const std::vector<float> out = Read(in, 4);
    for (std::size_t i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      const float in0 = in[4 * i];
      const float in1 = in[4 * i + 1];
      // The first frame is 0.5, 1.5, 2.5, 3.5, so selection 2 must give 0, 0, 0.5, 1.5. Inputs 2
      // and 3 are dropped on every route.
      const float expected[4] = {c.route == kToFront ? in0 : 0.0f,
                                 c.route == kToFront ? in1 : 0.0f,
                                 c.route == kToRear ? in0 : 0.0f,
                                 c.route == kToRear ? in1 : 0.0f};
      for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(out[4 * i + k], expected[k]) << k;
    }
    for (std::size_t k = 20; k < out.size(); ++k) EXPECT_EQ(out[k], kGuard);
  }
}

TEST_F(Flipside, ParameterIndexIsNotLookedAt) {
  StandInSetParameter(unit_, 7, 2.0f);
  const std::vector<float> out = Read({1, 2, 3, 4}, 4);
  // Silence in front proves that the value sent to index 7 took effect, as the unit would
  // otherwise still route to the front.
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[2], 1.0f);
  EXPECT_EQ(out[3], 2.0f);
}

TEST_F(Flipside, UnequalChannelCountsStepEachBufferByItsOwnWidth) {
  // A four-channel input is routed into as many of the four channels as the
  // output has; any other input passes through channel by channel. Output
  // channels that nothing feeds are silent.
  struct Case {
    int inchannels;
    int outchannels;
  };
  // Covers outputs that cut a route short: with 4 in and 3 out, selection 2 keeps only input 0, in
  // channel 2; with 4 in and 1 out it leaves silence.
  const Case cases[] = {{4, 2}, {4, 1}, {4, 3}, {4, 6}, {4, 8}, {2, 4}, {2, 1},
                        {1, 2}, {6, 4}, {6, 2}, {2, 6}, {3, 8}, {8, 3}};
  for (const float selection : {0.0f, 2.0f, 1.0f}) {
    StandInSetParameter(unit_, 0, selection);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "selection " << selection << ", " << c.inchannels
                                        << " in, " << c.outchannels << " out");
      constexpr std::size_t kFrames = 6;
      const auto inWidth = static_cast<std::size_t>(c.inchannels);
      const auto outWidth = static_cast<std::size_t>(c.outchannels);
      const std::vector<float> in = Ramp(inWidth * kFrames);
      const std::vector<float> out = Read(in, c.inchannels, c.outchannels);
      for (std::size_t i = 0; i < kFrames; ++i) {
        const float* const frame = in.data() + i * inWidth;
        for (std::size_t k = 0; k < outWidth; ++k) {
          // Stays zero for selection 1 and for output channels beyond what the input or route
          // supplies.
          float expected = 0.0f;
          if (inWidth == 4) {
            if (selection == 0.0f && k < 2) expected = frame[k];
            if (selection == 2.0f && (k == 2 || k == 3)) expected = frame[k - 2];
          } else if (k < inWidth) {
            expected = frame[k];
          }
          EXPECT_EQ(out[i * outWidth + k], expected) << "frame " << i << " channel " << k;
        }
      }
      for (std::size_t k = kFrames * outWidth; k < out.size(); ++k) EXPECT_EQ(out[k], kGuard);
    }
  }
}

TEST_F(Flipside, OtherChannelCountsPassThroughWithTheirOwnStride) {
  // Selects the rear route, which would silence the first two channels if it were applied to these
  // widths.
  StandInSetParameter(unit_, 0, 2.0f);
  // Four is left out because it is the one width that gets routed.
  for (int channels : {1, 2, 3, 6, 8}) {
    SCOPED_TRACE(channels);
    const std::vector<float> in = Ramp(static_cast<std::size_t>(channels) * 7);
    const std::vector<float> out = Read(in, channels);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(in.size())),
              in);
    for (std::size_t k = in.size(); k < out.size(); ++k) EXPECT_EQ(out[k], kGuard);
  }
}

TEST_F(Flipside, EmptyBlockWritesNothing) {
  std::vector<float> in = {1, 2, 3, 4};
  std::vector<float> out(4, kGuard);
  // Zero frames are tried on both paths, routed (4 channels) and pass-through (2 channels).
  EXPECT_EQ(StandInRead(unit_, in.data(), out.data(), 0, 4, 4), FMOD_OK);
  EXPECT_EQ(StandInRead(unit_, in.data(), out.data(), 0, 2, 2), FMOD_OK);
  EXPECT_EQ(out, std::vector<float>(4, kGuard));
}

TEST_F(Flipside, SelectionHoldsAcrossBlocksUntilChanged) {
  StandInSetParameter(unit_, 0, 2.0f);
  EXPECT_EQ(Read({1, 2, 3, 4}, 4)[2], 1.0f);
  // No parameter is set before this block, so the rear route must come from the unit's stored
  // selection.
  EXPECT_EQ(Read({5, 6, 7, 8}, 4)[2], 5.0f);
  StandInSetParameter(unit_, 0, 0.0f);
  EXPECT_EQ(Read({5, 6, 7, 8}, 4)[0], 5.0f);
}

TEST(FlipsideCallbacks, FailedCreateAnswers40AndTheUnitPassesItsInputThrough) {
  FMOD_DSP_DESCRIPTION* d = qtxFlipside::FlipsideDescription();
  FMOD_DSP_STATE state{nullptr, nullptr};
  qtxEffects::FailAllocationForTesting(1);
  EXPECT_EQ(d->create(&state), 40);
  // Switches the forced failure off again, since it would otherwise outlast this check.
  qtxEffects::FailAllocationForTesting(0);
  EXPECT_EQ(state.plugindata, nullptr);

  std::vector<float> in = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<float> out(8, kGuard);
  // Without an instance the call still succeeds but has no effect: the read below returns the
  // whole input, not the rear route's 0, 0, 1, 2.
  EXPECT_EQ(d->setparameter(&state, 0, 2.0f), FMOD_OK);
  EXPECT_EQ(d->read(&state, in.data(), out.data(), 2, 4, 4), FMOD_OK);
  EXPECT_EQ(out, in);
  std::vector<float> narrow(4, kGuard);
  EXPECT_EQ(d->read(&state, in.data(), narrow.data(), 2, 4, 2), FMOD_OK);
  // The input advances by four and the output by two, so each frame keeps its first two samples
  // and 3, 4, 7 and 8 are dropped.
  EXPECT_EQ(narrow, (std::vector<float>{1, 2, 5, 6}));
  EXPECT_EQ(d->release(&state), FMOD_OK);
  EXPECT_EQ(d->release(nullptr), FMOD_OK);
}

TEST_F(Flipside, EveryCallbackPopsItsOwnArgumentsOn32BitWindows) {
#ifndef QTX_CAN_MEASURE_CALLEE_POPS
  GTEST_SKIP() << "one calling convention on this platform";
#else
  qtxFmodTest::ExpectEveryCallbackPopsItsArguments(StandInGetDescription(plugin_), 4);
#endif
}

}  // namespace
