// Tests of libswirl: the plug-in loaded at run time by the stand-in engine,
// and (for allocation failures) its callbacks linked in.
#include "effects/phaser/SwirlPlugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "SharedLibrary.h"
#include "Signals.h"
#include "effects/common/EffectAlloc.h"
#include "effects/phaser/CLFO.h"
#include "platform/fmodex/StandInEngine.h"
#include "platform/fmodex/testing/CalleePops.h"
#include "platform/fmodex/testing/DescriptionCheck.h"

namespace {

using qtxPhaser::CPhaserIf;
using qtxSwirl::swirl_instance;

const std::string kPluginFile = qtxTest::DeliverableFileName("libswirl");

// A plug-in and its units, released at the end.
class Swirl : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin_ = StandInLoadPlugin(kPluginFile.c_str());
    ASSERT_NE(plugin_, nullptr);
  }
  void TearDown() override {
    for (FMOD_DSP* u : units_) StandInReleaseUnit(u);
    StandInUnloadPlugin(plugin_);
  }
  // Units made alike: each engine fills its anti-denormal table from rand(),
  // and on the x87 unit those entries can move an output's last bit.
  FMOD_DSP* NewUnit() {
    std::srand(1);
    FMOD_RESULT result = -1;
    FMOD_DSP* unit = StandInCreateUnit(plugin_, &result);
    EXPECT_EQ(result, FMOD_OK);
    units_.push_back(unit);
    return unit;
  }
  // The unit's engine, through its record (the test shares the layout).
  static CPhaserIf* Engine(FMOD_DSP* unit) {
    return static_cast<swirl_instance*>(StandInGetState(unit)->plugindata)->phaser;
  }
  // Reads frames of `channels` floats into frames of outchannels (by default
  // as many), followed by `guard` guard values; the input is exactly as long
  // as the block (the sanitizer build catches a read past it).
  static std::vector<float> Read(FMOD_DSP* unit, std::vector<float> in, int channels,
                                 std::size_t guard = 0, int outchannels = -1) {
    const std::size_t frames = in.size() / static_cast<std::size_t>(channels);
    if (outchannels < 0) outchannels = channels;
    std::vector<float> out(frames * static_cast<std::size_t>(outchannels) + guard, 12345.0f);
    EXPECT_EQ(StandInRead(unit, in.data(), out.data(), static_cast<unsigned>(frames), channels,
                          outchannels),
              FMOD_OK);
    return out;
  }

  StandInPlugin* plugin_ = nullptr;
  std::vector<FMOD_DSP*> units_;
};

// Interleaves planar channels.
std::vector<float> Interleave(const std::vector<std::vector<float>>& planar) {
  const std::size_t frames = planar[0].size();
  std::vector<float> out(frames * planar.size());
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < planar.size(); ++c) out[i * planar.size() + c] = planar[c][i];
  }
  return out;
}

std::vector<float> Channel(const std::vector<float>& interleaved, std::size_t channels,
                           std::size_t c, std::size_t frames) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) out[i] = interleaved[i * channels + c];
  return out;
}

TEST_F(Swirl, DescriptionMatchesByteForByteAndIsTheSameOnEveryCall) {
  const FMOD_DSP_DESCRIPTION* d = StandInGetDescription(plugin_);
  qtxFmodTest::ExpectedDescription expected{.name = "FMOD gain example",
                                            .create = true,
                                            .release = true,
                                            .read = true,
                                            .setposition = false,
                                            .setparameter = true,
                                            .parameters = {}};
  expected.parameters.push_back({0.0f, 100.0f, 1.0f, "Level", "%", "Gain level"});
  for (int k = 1; k < 6; ++k)
    expected.parameters.push_back({0.0f, 100.0f, 1.0f, "Level", "%", "Gain level Instant"});
  qtxFmodTest::ExpectDescription(d, expected);

  qtxTest::SharedLibrary lib(kPluginFile);
  const auto entry = qtxFmodTest::FindPluginEntry(lib);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry(), d);
  EXPECT_EQ(entry(), d);
}

TEST_F(Swirl, UnitStartsWithSinesFiveStagesBypassOffAndNoiseOn) {
  FMOD_DSP* unit = NewUnit();
  CPhaserIf* e = Engine(unit);
  EXPECT_EQ(e->GetLfoType(), qtxfxpack::kLfoSine);
  EXPECT_EQ(e->GetStereoPhase(), 1);
  EXPECT_EQ(e->GetNumStages(), 5);
  EXPECT_FALSE(e->GetBypass());
  EXPECT_TRUE(e->GetNoise());
}

TEST_F(Swirl, ParametersArePassedUnscaledAtTheNextReadAndTheEngineDecides) {
  FMOD_DSP* unit = NewUnit();
  CPhaserIf* e = Engine(unit);
  float buffer[2] = {0.0f, 0.0f};

  StandInSetParameter(unit, 2, 0.5f);  // kMix
  EXPECT_EQ(e->GetParam(qtxPhaser::kMix), 1.0f);  // nothing before the read
  StandInRead(unit, buffer, buffer, 0, 2, 2);     // a 0-frame block still applies
  EXPECT_EQ(e->GetParam(qtxPhaser::kMix), 0.5f);

  struct Case {
    int index;
    float value;
    qtxPhaser::PhaserParam param;
    float expected;
  };
  const Case cases[] = {
      {2, 50.0f, qtxPhaser::kMix, 0.5f},           // above the engine's 1
      {4, 1.0f, qtxPhaser::kFeedback, 0.5f},       // above the engine's 0.9999
      {4, 0.25f, qtxPhaser::kFeedback, 0.25f},
      {0, 0.75f, qtxPhaser::kDepth, 0.75f},
      {1, 20.0f, qtxPhaser::kRate, 20.0f},
      {1, 21.0f, qtxPhaser::kRate, 20.0f},
      {3, 0.125f, qtxPhaser::kDirectLevel, 0.125f},
      {5, 0.375f, qtxPhaser::kWetLevel, 0.375f},
      {5, -1.0f, qtxPhaser::kWetLevel, 0.375f},    // -1.0 is never forwarded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.index << " " << c.value);
    StandInSetParameter(unit, c.index, c.value);
    StandInRead(unit, buffer, buffer, 1, 2, 2);
    EXPECT_EQ(e->GetParam(c.param), c.expected);
  }
  // Damping and cross-mix have no unit parameter and keep the defaults.
  EXPECT_EQ(e->GetParam(qtxPhaser::kFeedbackDamping), 0.2f);
  EXPECT_EQ(e->GetParam(qtxPhaser::kCrossMix), 0.5f);
}

TEST_F(Swirl, OnlyTheLastValueBetweenReadsCountsAndBadIndicesAreIgnored) {
  FMOD_DSP* unit = NewUnit();
  CPhaserIf* e = Engine(unit);
  StandInSetParameter(unit, 2, 0.2f);
  StandInSetParameter(unit, 2, 0.7f);
  StandInSetParameter(unit, -1, 0.3f);
  StandInSetParameter(unit, 6, 0.3f);
  StandInSetParameter(unit, 1000000, 0.3f);
  float buffer[2] = {};
  StandInRead(unit, buffer, buffer, 0, 2, 2);
  EXPECT_EQ(e->GetParam(qtxPhaser::kMix), 0.7f);
  for (int k = 0; k < qtxPhaser::kNumPhaserParams; ++k) {
    if (k != qtxPhaser::kMix) {
      EXPECT_NE(e->GetParam(k), 0.3f) << k;
    }
  }
}

TEST_F(Swirl, AValueSetDuringAReadIsNotLost) {
  // Many short rounds. In each, the reader releases the setter and at once
  // reads over and over while the setter writes one new value, so over the
  // rounds the write lands inside the reader's hand-over code again and
  // again: a hand-over that drops a value written between reading the cell
  // and clearing it lost at least 5 of these 5000 rounds in each of 30 runs
  // (up to nearly all of them, as the threads' timing goes).
  FMOD_DSP* unit = NewUnit();
  CPhaserIf* e = Engine(unit);
  constexpr int kRounds = 5000;
  std::atomic<int> released{0};
  std::atomic<int> written{0};
  const auto valueOfRound = [](int round) { return static_cast<float>(round % 1000 + 1) / 1000.0f; };
  std::thread setter([&] {
    for (int round = 1; round <= kRounds; ++round) {
      while (released.load(std::memory_order_acquire) != round) std::this_thread::yield();
      StandInSetParameter(unit, 2, valueOfRound(round));
      written.store(round, std::memory_order_release);
    }
  });
  float buffer[2] = {};
  int lost = 0;
  int firstLost = 0;
  for (int round = 1; round <= kRounds; ++round) {
    released.store(round, std::memory_order_release);
    while (written.load(std::memory_order_acquire) != round) {
      StandInRead(unit, buffer, buffer, 0, 2, 2);
    }
    StandInRead(unit, buffer, buffer, 0, 2, 2);
    if (e->GetParam(qtxPhaser::kMix) != valueOfRound(round)) {
      if (lost++ == 0) firstLost = round;
    }
  }
  setter.join();
  EXPECT_EQ(lost, 0) << "first in round " << firstLost;

  // And the last value is not applied again and again: a later change holds.
  e->SetParam(qtxPhaser::kMix, 0.25f);
  StandInRead(unit, buffer, buffer, 0, 2, 2);
  EXPECT_EQ(e->GetParam(qtxPhaser::kMix), 0.25f);
}

TEST_F(Swirl, QuadBlockRepeatsThePhasedPairAndDiscardsInputChannels2And3) {
  FMOD_DSP* stereo = NewUnit();
  FMOD_DSP* quad = NewUnit();
  FMOD_DSP* quadOther = NewUnit();
  constexpr std::size_t kFrames = 3000;
  const std::vector<float> l = qtxTest::WhiteNoise(kFrames, 1u, 0.5f);
  const std::vector<float> r = qtxTest::WhiteNoise(kFrames, 2u, 0.5f);
  const std::vector<float> a = qtxTest::WhiteNoise(kFrames, 3u, 0.5f);
  const std::vector<float> b = qtxTest::WhiteNoise(kFrames, 4u, 0.5f);

  const std::vector<float> outStereo = Read(stereo, Interleave({l, r}), 2);
  const std::vector<float> outQuad = Read(quad, Interleave({l, r, a, b}), 4);
  const std::vector<float> outOther = Read(quadOther, Interleave({l, r, b, a}), 4);
  EXPECT_EQ(outQuad, outOther);
  const std::vector<float> left = Channel(outStereo, 2, 0, kFrames);
  const std::vector<float> right = Channel(outStereo, 2, 1, kFrames);
  EXPECT_NE(left, l);
  EXPECT_EQ(Channel(outQuad, 4, 0, kFrames), left);
  EXPECT_EQ(Channel(outQuad, 4, 1, kFrames), right);
  EXPECT_EQ(Channel(outQuad, 4, 2, kFrames), left);
  EXPECT_EQ(Channel(outQuad, 4, 3, kFrames), right);
}

TEST_F(Swirl, BlocksLongerThanTheBuffersRunInPieces) {
  FMOD_DSP* whole = NewUnit();
  FMOD_DSP* steps = NewUnit();
  constexpr std::size_t kFrames = 50000;  // more than two buffers of 22096
  const std::vector<float> in =
      Interleave({qtxTest::WhiteNoise(kFrames, 5u, 0.5f), qtxTest::WhiteNoise(kFrames, 6u, 0.5f)});
  const std::vector<float> outWhole = Read(whole, in, 2, 8);
  for (std::size_t k = kFrames * 2; k < outWhole.size(); ++k) EXPECT_EQ(outWhole[k], 12345.0f);

  // The same as reads of at most one buffer each.
  std::vector<float> outSteps(in.size());
  for (std::size_t done = 0; done < kFrames;) {
    const std::size_t n = std::min<std::size_t>(kFrames - done, qtxSwirl::kSwirlBufferFrames);
    std::vector<float> part(in.begin() + static_cast<std::ptrdiff_t>(2 * done),
                            in.begin() + static_cast<std::ptrdiff_t>(2 * (done + n)));
    const std::vector<float> out = Read(steps, part, 2);
    std::copy(out.begin(), out.end(), outSteps.begin() + static_cast<std::ptrdiff_t>(2 * done));
    done += n;
  }
  EXPECT_EQ(std::vector<float>(outWhole.begin(), outWhole.begin() + kFrames * 2), outSteps);
}

TEST_F(Swirl, OtherChannelCountsKeepTheirStride) {
  constexpr std::size_t kFrames = 2000;
  const std::vector<float> l = qtxTest::WhiteNoise(kFrames, 7u, 0.5f);
  const std::vector<float> r = qtxTest::WhiteNoise(kFrames, 8u, 0.5f);
  const std::vector<float> outStereo = Read(NewUnit(), Interleave({l, r}), 2);

  // One channel is phased alone: both engine channels take it.
  const std::vector<float> outDual = Read(NewUnit(), Interleave({l, l}), 2);
  const std::vector<float> outMono = Read(NewUnit(), l, 1, 4);
  EXPECT_EQ(std::vector<float>(outMono.begin(), outMono.begin() + kFrames),
            Channel(outDual, 2, 0, kFrames));
  for (std::size_t k = kFrames; k < outMono.size(); ++k) EXPECT_EQ(outMono[k], 12345.0f);

  // Three and six channels: the pair is phased, the rest passes through.
  for (std::size_t channels : {std::size_t{3}, std::size_t{6}}) {
    SCOPED_TRACE(channels);
    std::vector<std::vector<float>> planar = {l, r};
    for (std::size_t c = 2; c < channels; ++c) {
      planar.push_back(qtxTest::WhiteNoise(kFrames, 20u + static_cast<std::uint32_t>(c), 0.5f));
    }
    const std::vector<float> out =
        Read(NewUnit(), Interleave(planar), static_cast<int>(channels), 4);
    EXPECT_EQ(Channel(out, channels, 0, kFrames), Channel(outStereo, 2, 0, kFrames));
    EXPECT_EQ(Channel(out, channels, 1, kFrames), Channel(outStereo, 2, 1, kFrames));
    for (std::size_t c = 2; c < channels; ++c) EXPECT_EQ(Channel(out, channels, c, kFrames), planar[c]);
    for (std::size_t k = kFrames * channels; k < out.size(); ++k) EXPECT_EQ(out[k], 12345.0f);
  }
}

// The layout the read callback has always had for equal counts, over an
// engine of the test's own set up as the unit's create sets up its engine:
// channels 0 and 1 (a mono frame feeds both) phased into channels 0 and 1, a
// four-channel frame repeating the pair, other counts keeping channels 2 on.
std::vector<float> EqualCountReference(const std::vector<float>& in, std::size_t channels) {
  const std::size_t frames = in.size() / channels;
  CPhaserIf* engine = nullptr;
  EXPECT_EQ(CPhaserIf::CreateInstance(&engine, 44100.0f, 2), qtxPhaser::PhaserErrNone);
  if (!engine) return {};
  engine->SetLfoType(qtxfxpack::kLfoSine);
  engine->SetStereoPhase(1);
  engine->SetNumStages(5);
  engine->SetBypass(false);
  engine->SetNoise(false);
  std::vector<float> left = Channel(in, channels, 0, frames);
  std::vector<float> right = Channel(in, channels, channels > 1 ? 1 : 0, frames);
  float* planar[2] = {left.data(), right.data()};
  engine->Process(planar, planar, static_cast<std::int32_t>(frames));
  CPhaserIf::DestroyInstance(&engine);
  std::vector<float> out = in;
  for (std::size_t i = 0; i < frames; ++i) {
    float* const frame = out.data() + i * channels;
    frame[0] = left[i];
    if (channels > 1) frame[1] = right[i];
    if (channels == 4) {
      frame[2] = left[i];
      frame[3] = right[i];
    }
  }
  return out;
}

TEST_F(Swirl, EqualChannelCountsKeepTheirLayoutBitForBit) {
  constexpr std::size_t kFrames = 3000;
  for (std::size_t channels : {1u, 2u, 3u, 4u, 6u}) {
    SCOPED_TRACE(channels);
    std::vector<std::vector<float>> planar;
    for (std::size_t c = 0; c < channels; ++c) {
      planar.push_back(qtxTest::WhiteNoise(kFrames, 60u + static_cast<std::uint32_t>(c), 0.5f));
    }
    const std::vector<float> in = Interleave(planar);
    FMOD_DSP* unit = NewUnit();
    Engine(unit)->SetNoise(false);  // the reference engine's noise table is its own
    EXPECT_EQ(Read(unit, in, static_cast<int>(channels)), EqualCountReference(in, channels));
  }
}

TEST_F(Swirl, UnequalChannelCountsStepEachBufferByItsOwnWidth) {
  // More than one buffer of 22096 frames, so the pieces are stepped too.
  constexpr std::size_t kFrames = 23000;
  const std::vector<float> l = qtxTest::WhiteNoise(kFrames, 70u, 0.5f);
  const std::vector<float> r = qtxTest::WhiteNoise(kFrames, 71u, 0.5f);
  const std::vector<float> stereo = Read(NewUnit(), Interleave({l, r}), 2);
  const std::vector<float> dual = Read(NewUnit(), Interleave({l, l}), 2);

  struct Case {
    int inchannels;
    int outchannels;
  };
  const Case cases[] = {{2, 4}, {4, 2}, {1, 2}, {2, 1}, {1, 4}, {4, 1}, {6, 2},
                        {2, 6}, {3, 6}, {6, 3}, {2, 3}, {3, 2}, {4, 6}, {6, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.inchannels << " in, " << c.outchannels << " out");
    const auto inWidth = static_cast<std::size_t>(c.inchannels);
    const auto outWidth = static_cast<std::size_t>(c.outchannels);
    std::vector<std::vector<float>> planar = {l, r};
    planar.resize(inWidth);
    for (std::size_t k = 2; k < inWidth; ++k) {
      planar[k] = qtxTest::WhiteNoise(kFrames, 72u + static_cast<std::uint32_t>(k), 0.5f);
    }
    const std::vector<float>& phased = c.inchannels == 1 ? dual : stereo;
    const std::vector<float> out =
        Read(NewUnit(), Interleave(planar), c.inchannels, kFrames * outWidth, c.outchannels);

    for (std::size_t k = 0; k < outWidth; ++k) {
      SCOPED_TRACE(k);
      std::vector<float> expected;
      if (k < 2 || outWidth == 4) {
        expected = Channel(phased, 2, k % 2, kFrames);  // the phased pair
      } else if (k < inWidth) {
        expected = planar[k];  // passed through
      } else {
        expected.assign(kFrames, 0.0f);  // no input channel: silence
      }
      EXPECT_EQ(Channel(out, outWidth, k, kFrames), expected);
    }
    for (std::size_t k = kFrames * outWidth; k < out.size(); ++k) {
      ASSERT_EQ(out[k], 12345.0f) << k;
    }
  }
}

TEST_F(Swirl, WithoutInputChannelsTheOutputIsSilence) {
  FMOD_DSP* unit = NewUnit();
  float in[1] = {0.5f};
  std::vector<float> out(3 * 4 + 4, 12345.0f);
  StandInSetParameter(unit, 2, 0.5f);
  EXPECT_EQ(StandInRead(unit, in, out.data(), 3, 0, 4), FMOD_OK);
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 12), std::vector<float>(12, 0.0f));
  EXPECT_EQ(std::vector<float>(out.begin() + 12, out.end()), std::vector<float>(4, 12345.0f));
  EXPECT_EQ(Engine(unit)->GetParam(qtxPhaser::kMix), 0.5f);  // parameters still applied
}

// The callbacks linked in, so allocations can be made to fail.
class SwirlCallbacks : public ::testing::Test {
 protected:
  void TearDown() override { qtxEffects::FailAllocationForTesting(0); }
  FMOD_DSP_DESCRIPTION* d = qtxSwirl::SwirlDescription();
};

TEST_F(SwirlCallbacks, EveryFailedAllocationInCreateAnswers40AndFreesWhatWasMade) {
  // Leaks would be reported by the sanitizer build.
  int nth = 1;
  for (;; ++nth) {
    SCOPED_TRACE(nth);
    FMOD_DSP_STATE state{nullptr, nullptr};
    qtxEffects::FailAllocationForTesting(nth);
    const FMOD_RESULT result = d->create(&state);
    const bool hookFired = qtxEffects::g_allocationsBeforeFailure == 0;
    qtxEffects::FailAllocationForTesting(0);
    if (!hookFired) {
      EXPECT_EQ(result, FMOD_OK);
      EXPECT_NE(state.plugindata, nullptr);
      EXPECT_EQ(d->release(&state), FMOD_OK);
      EXPECT_EQ(state.plugindata, nullptr);
      break;
    }
    EXPECT_EQ(result, 40);
    EXPECT_EQ(state.plugindata, nullptr);
  }
  // Fourteen allocations: the record, two buffers, the engine's eight (object,
  // oscillator array, two oscillators, four per-channel arrays), then the
  // sines made anew (array and two oscillators).
  EXPECT_EQ(nth, 15);
}

TEST_F(SwirlCallbacks, ReadAndReleaseTolerateANullRecord) {
  FMOD_DSP_STATE state{nullptr, nullptr};
  const std::vector<float> in = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
  std::vector<float> out(6, 9.0f);
  EXPECT_EQ(d->read(&state, const_cast<float*>(in.data()), out.data(), 3, 2, 2), FMOD_OK);
  EXPECT_EQ(out, in);  // passed through
  // Passed through with each buffer's own width.
  std::vector<float> wide(12, 9.0f);
  EXPECT_EQ(d->read(&state, const_cast<float*>(in.data()), wide.data(), 3, 2, 4), FMOD_OK);
  EXPECT_EQ(wide, (std::vector<float>{0.1f, 0.2f, 0, 0, 0.3f, 0.4f, 0, 0, 0.5f, 0.6f, 0, 0}));
  std::vector<float> narrow(3, 9.0f);
  EXPECT_EQ(d->read(&state, const_cast<float*>(in.data()), narrow.data(), 3, 2, 1), FMOD_OK);
  EXPECT_EQ(narrow, (std::vector<float>{0.1f, 0.3f, 0.5f}));
  EXPECT_EQ(d->setparameter(&state, 2, 0.5f), FMOD_OK);
  EXPECT_EQ(d->release(&state), FMOD_OK);
}

TEST_F(Swirl, EveryCallbackPopsItsOwnArgumentsOn32BitWindows) {
#ifndef QTX_CAN_MEASURE_CALLEE_POPS
  GTEST_SKIP() << "one calling convention on this platform";
#else
  qtxFmodTest::ExpectEveryCallbackPopsItsArguments(StandInGetDescription(plugin_), 2);
#endif
}

}  // namespace
