// Tests of the time-stretch engine CFlexio: set-up, stretch settings, the
// block protocol the player follows, and the stretched audio itself.
#include "loopplayer/stretch/CFlexio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "Signals.h"
#include "Tolerance.h"
#include "common/CpuFeatures.h"
#include "loopplayer/resample/tests/ToneMeasure.h"
#include "loopplayer/stretch/StretchCoreInternal.h"

namespace {

struct Deleter {
  void operator()(CFlexioIf* e) const { CFlexioIf::DestroyInstance(e); }
};
using Engine = std::unique_ptr<CFlexioIf, Deleter>;

Engine Make(std::int32_t channels = 2, float rate = 44100.0f, std::int32_t mode = 0,
            std::int32_t block = 256) {
  CFlexioIf* e = nullptr;
  EXPECT_EQ(CFlexioIf::CreateInstance(&e, block, channels, rate, mode), ErrNone);
  return Engine(e);
}

CFlexio& Impl(const Engine& e) { return *static_cast<CFlexio*>(e.get()); }

// What the player does after creating its engine.
void PlayerSetUp(CFlexioIf* e) {
  float stretch = 1.0f;
  ASSERT_EQ(e->SetStretchPitch(&stretch, 1.0f), ErrNone);
}

// An engine set up as the player does, then set to tempo as the player sets
// it; *pitch receives the pitch factor used.
Engine MakeAtTempo(float tempo, float* pitch) {
  Engine e = Make();
  PlayerSetUp(e.get());
  *pitch = 1.0f;
  EXPECT_EQ(e->SetTempoExact(tempo, pitch), ErrNone);
  return e;
}

// Input and output of a run, per channel.
struct StretchRun {
  std::vector<float> out[2];
  std::int64_t framesIn = 0;
};

// Feeds the input the way the player does: before each block it asks how
// many frames the engine needs, hands exactly those (in a staging copy, which
// the engine may use as scratch) and collects the block. Stops when the
// input cannot cover the next request.
void Feed(CFlexioIf* e, const std::vector<float>* in, std::int32_t channels, StretchRun& run,
          std::size_t& at) {
  const std::size_t total = in[0].size();
  std::vector<float> stage[2] = {std::vector<float>(70000), std::vector<float>(70000)};
  std::vector<float> block[2] = {std::vector<float>(4096), std::vector<float>(4096)};
  const std::int32_t size = static_cast<CFlexio*>(e)->GetBlockSize();
  for (;;) {
    const std::int32_t need = e->GetFramesNeeded();
    ASSERT_GE(need, 0);
    if (at + static_cast<std::size_t>(need) > total) return;
    for (std::int32_t c = 0; c < channels; ++c) {
      std::copy(in[c].begin() + static_cast<std::ptrdiff_t>(at),
                in[c].begin() + static_cast<std::ptrdiff_t>(at) + need, stage[c].begin());
    }
    float* ins[2] = {stage[0].data(), stage[1].data()};
    float* outs[2] = {block[0].data(), block[1].data()};
    at += static_cast<std::size_t>(need);
    run.framesIn += need;
    ASSERT_EQ(e->Process(ins, need, outs), 0) << "at " << at;
    for (std::int32_t c = 0; c < channels; ++c) {
      run.out[c].insert(run.out[c].end(), block[c].begin(), block[c].begin() + size);
    }
  }
}

StretchRun Stretch(CFlexioIf* e, const std::vector<float>* in, std::int32_t channels) {
  StretchRun run;
  std::size_t at = 0;
  Feed(e, in, channels, run, at);
  return run;
}

constexpr double kRate = 44100.0;

}  // namespace

TEST(CFlexio, FrameLengthFollowsTheSampleRateAndMode) {
  struct Case {
    float rate;
    std::int32_t mode;
    std::int32_t frameSize;
    std::int32_t inHop;
  };
  const Case cases[] = {
      {31999.0f, 0, 1024, 512},    {32000.0f, 0, 2048, 1024},   {44100.0f, 0, 2048, 1024},
      {63999.0f, 0, 2048, 1024},   {64000.0f, 0, 4096, 2048},   {128000.0f, 0, 8192, 4096},
      {255999.0f, 0, 8192, 4096},  {256000.0f, 0, 16384, 8192}, {std::nanf(""), 0, 16384, 8192},
      {44100.0f, 1, 4096, 2048},   {44100.0f, 2, 2048, 512},    {44100.0f, 7, 2048, 1024},
      {11025.0f, 1, 2048, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rate " << c.rate << " mode " << c.mode);
    Engine e = Make(2, c.rate, c.mode);
    EXPECT_EQ(Impl(e).GetFrameSize(), c.frameSize);
    EXPECT_EQ(Impl(e).GetInHop(), c.inHop);
    EXPECT_EQ(Impl(e).GetOutHop(), c.inHop);
    EXPECT_EQ(e->GetOutputFill(), -Impl(e).GetLatency());
    EXPECT_EQ(Impl(e).GetCore()->frameSize, c.frameSize);
    EXPECT_EQ(Impl(e).GetCore()->channels, 2);
  }
}

TEST(CFlexio, CreateInstanceRejectsBadArgumentsAndLeavesTheOutPointer) {
  struct Case {
    std::int32_t block, channels;
    ResultCode expected;
  };
  const Case cases[] = {{256, 3, ErrInvalidArgument},
                        {256, 48, ErrInvalidArgument},
                        {256, 0, ErrNoChannels},
                        {256, -1, ErrNoChannels},
                        {-1, 2, ErrInvalidArgument},
                        {-256, 1, ErrInvalidArgument}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "block " << c.block << " channels " << c.channels);
    auto* sentinel = reinterpret_cast<CFlexioIf*>(static_cast<std::uintptr_t>(0x4560));
    CFlexioIf* e = sentinel;
    EXPECT_EQ(CFlexioIf::CreateInstance(&e, c.block, c.channels, 44100.0f, 0), c.expected);
    EXPECT_EQ(e, sentinel);
  }
  EXPECT_EQ(CFlexioIf::DestroyInstance(nullptr), 0);
}

TEST(CFlexio, AFailedAllocationGivesNoMemoryAndReleasesWhatWasTaken) {
  static int countdown = 0;
  auto failing = [](std::size_t floats) -> float* {
    if (countdown-- == 0) return nullptr;
    return new (std::nothrow) float[floats]();
  };
  auto* const original = gFlexioAllocateFloats;
  // Two channels take four buffers: each one in turn fails.
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    countdown = k;
    gFlexioAllocateFloats = failing;
    auto* sentinel = reinterpret_cast<CFlexioIf*>(static_cast<std::uintptr_t>(0x7890));
    CFlexioIf* e = sentinel;
    const ResultCode rc = CFlexioIf::CreateInstance(&e, 256, 2, 44100.0f, 0);
    gFlexioAllocateFloats = original;
    EXPECT_EQ(rc, ErrNoMemory);
    EXPECT_EQ(e, sentinel);
  }
}

TEST(CFlexio, UnitStretchAt44100StartsWithOneHopOfLatencyAndAsksForTwoHops) {
  Engine e = Make();
  PlayerSetUp(e.get());
  EXPECT_EQ(Impl(e).GetInHop(), 1024);
  EXPECT_EQ(Impl(e).GetOutHop(), 1024);
  EXPECT_EQ(e->GetOutputFill(), -1024);
  EXPECT_EQ(e->GetFramesNeeded(), 2048);
  EXPECT_EQ(Impl(e).GetHopRatio(), 1.0f);
  EXPECT_EQ(Impl(e).GetResampleFactor(), 1.0f);
  EXPECT_EQ(Impl(e).GetCore()->stretchPercent, 100.0f);
}

TEST(CFlexio, SetTempoExactMakesUpTheHopRatioByResampling) {
  Engine e = Make();
  float pitch = 1.0f;
  ASSERT_EQ(e->SetTempoExact(1.3f, &pitch), ErrNone);
  EXPECT_EQ(Impl(e).GetInHop(), 1024);
  EXPECT_EQ(Impl(e).GetOutHop(), 1330);
  EXPECT_EQ(Impl(e).GetHopRatio(), 1.298828125f);
  // r / 1.3 = 0.99909856 (documented as about 0.9990986).
  qtxTest::ExpectRelNear(pitch, 0.9990986, 1e-7);
  EXPECT_EQ(Impl(e).GetResampleFactor(), pitch);
  EXPECT_EQ(Impl(e).GetCore()->outHop, 1330);
  EXPECT_EQ(Impl(e).GetCore()->stretchPercent, 129.8828125f);
  // The latency with the new hops: N/2 + 1330 * (1024 / 1024 - 1).
  EXPECT_EQ(e->GetOutputFill(), -1024);
}

TEST(CFlexio, SetStretchPitchReportsTheStretchAchieved) {
  Engine e = Make();
  float stretch = 1.0f;
  ASSERT_EQ(e->SetStretchPitch(&stretch, 1.25f), ErrNone);
  EXPECT_EQ(Impl(e).GetOutHop(), 1280);
  EXPECT_EQ(Impl(e).GetResampleFactor(), 1.25f);
  EXPECT_EQ(stretch, 1.0f);
  stretch = 1.3f;
  ASSERT_EQ(e->SetStretchPitch(&stretch, 1.0f), ErrNone);
  EXPECT_EQ(stretch, 1.298828125f);
  EXPECT_EQ(Impl(e).GetResampleFactor(), 1.0f);
}

TEST(CFlexio, TheProductOfTheSettingChoosesTheAnalysisHop) {
  struct Case {
    float stretch;
    std::int32_t mode;
    std::int32_t inHop, outHop;
  };
  const Case cases[] = {
      // 1.65f is 1.64999998, not above 1.65: N/2.
      {1.65f, 0, 1024, 1688},
      // 2.2f is 2.20000005, above 2.2: N/8.
      {2.2f, 0, 256, 562},
      // 4.2f is 4.19999981: N/16.
      {4.2f, 0, 128, 536},
      {10.0f, 0, 64, 640},
      {2.0f, 0, 512, 1024},
      {3.0f, 0, 256, 768},
      {1.0f, 2, 512, 512},
      {1.65f, 2, 512, 844},
      {0.1f, 0, 1024, 102},
      {0.1f, 2, 512, 50},
      {0.37f, 0, 1024, 378},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stretch " << c.stretch << " mode " << c.mode);
    Engine e = Make(2, 44100.0f, c.mode);
    float pitch = 1.0f;
    ASSERT_EQ(e->SetTempoExact(c.stretch, &pitch), ErrNone);
    EXPECT_EQ(Impl(e).GetInHop(), c.inHop);
    EXPECT_EQ(Impl(e).GetOutHop(), c.outHop);
    EXPECT_EQ(Impl(e).GetCore()->inHop, c.inHop);
    EXPECT_EQ(Impl(e).GetCore()->outHop, c.outHop);
    const std::int32_t latency = 1024 + c.outHop * (1024 / c.inHop - 1);
    EXPECT_EQ(e->GetOutputFill(), -latency);
    EXPECT_EQ(Impl(e).GetLatency(), latency);
  }
}

TEST(CFlexio, AProductOutsideTheRangeChangesNothing) {
  const float nan = std::nanf("");
  struct Case {
    float stretch, pitch;
  };
  // 0.0999999940 is the float just below 0.1f.
  const Case cases[] = {{0.05f, 1.0f}, {10.5f, 1.0f}, {nan, 1.0f},         {1.0f, nan},
                        {2.0f, 5.5f},  {0.0f, 3.0f},  {0.0999999940f, 1.0f}, {-1.0f, 1.0f},
                        {INFINITY, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stretch << " x " << c.pitch);
    Engine e = Make();
    float pitch0 = 1.25f;
    ASSERT_EQ(e->SetTempoExact(1.3f, &pitch0), ErrNone);
    const std::int32_t fill = e->GetOutputFill();
    const float factor = Impl(e).GetResampleFactor();

    float pitch = c.pitch;
    EXPECT_EQ(e->SetTempoExact(c.stretch, &pitch), ErrInvalidArgument);
    float stretch = c.stretch;
    EXPECT_EQ(e->SetStretchPitch(&stretch, c.pitch), ErrInvalidArgument);
    EXPECT_EQ(Impl(e).GetInHop(), 1024);
    EXPECT_EQ(Impl(e).GetOutHop(), 1664);
    EXPECT_EQ(Impl(e).GetResampleFactor(), factor);
    EXPECT_EQ(e->GetOutputFill(), fill);
    EXPECT_TRUE(pitch == c.pitch || (std::isnan(pitch) && std::isnan(c.pitch)));
  }
  // 0.2f * 0.5f is exactly 0.1f, inside the range.
  Engine e = Make();
  float pitch = 0.5f;
  EXPECT_EQ(e->SetTempoExact(0.2f, &pitch), ErrNone);
}

TEST(CFlexio, ResetRearmsTheLatencyAndKeepsTheExactTempoPath) {
  Engine e = Make();
  PlayerSetUp(e.get());
  float pitch = 1.0f;
  ASSERT_EQ(e->SetTempoExact(2.0f, &pitch), ErrNone);
  // No frame has run yet: the discard follows the new hops,
  // N/2 + 1024 * (1024 / 512 - 1).
  EXPECT_EQ(e->GetOutputFill(), -2048);
  std::vector<float> l(4096, 0.1f), r(4096, 0.1f), ol(256), orr(256);
  float* in[2] = {l.data(), r.data()};
  float* out[2] = {ol.data(), orr.data()};
  ASSERT_EQ(e->Process(in, e->GetFramesNeeded(), out), 0);
  const std::int32_t fill = e->GetOutputFill();
  // Once frames have run a setting leaves the fill alone: no jump.
  ASSERT_EQ(e->SetTempoExact(1.0f, &pitch), ErrNone);
  EXPECT_EQ(e->GetOutputFill(), fill);
  ASSERT_EQ(e->SetTempoExact(2.0f, &pitch), ErrNone);

  EXPECT_EQ(e->Reset(), ErrNone);
  EXPECT_EQ(e->GetOutputFill(), -2048);
  EXPECT_EQ(Impl(e).GetInFill(), 0);
  EXPECT_EQ(Impl(e).GetCore()->binLimit, 2048);
  EXPECT_EQ(Impl(e).GetOutHop(), 1024);
  // The exact-tempo path survives: with f = 1 the input still goes through
  // the resampler, which asks for its look-ahead of 8 frames on top of the
  // three hops of 512 that the first block needs.
  EXPECT_EQ(Impl(e).GetResampleFactor(), 1.0f);
  EXPECT_EQ(e->GetFramesNeeded(), 3 * 512 + 8);
  // A setting before the first frame after the reset re-arms the discard
  // for its hops.
  ASSERT_EQ(e->SetTempoExact(1.0f, &pitch), ErrNone);
  EXPECT_EQ(e->GetOutputFill(), -1024);
}

TEST(CFlexio, StereoModeNeedsTwoChannelsAndAKnownMode) {
  Engine mono = Make(1);
  EXPECT_EQ(mono->SetStereoMode(1), ErrNotAllowed);
  EXPECT_EQ(mono->SetStereoMode(0), ErrNotAllowed);
  Engine stereo = Make(2);
  EXPECT_EQ(stereo->SetStereoMode(1), ErrNone);
  EXPECT_EQ(stereo->SetStereoMode(0), ErrNone);
  EXPECT_EQ(stereo->SetStereoMode(2), ErrInvalidArgument);
  EXPECT_EQ(stereo->SetStereoMode(-1), ErrInvalidArgument);
}

TEST(CFlexio, BandwidthBecomesABinLimitWithinTheFrame) {
  struct Case {
    float hz;
    std::int32_t bins;
  };
  // N = 2048 at 44100 Hz: bins = ceil(hz / 44100 * 4096), at most N.
  const Case cases[] = {{-5.0f, 0},    {44100.0f, 2048}, {22050.0f, 2048}, {11025.0f, 1024},
                        {1000.0f, 93}, {0.0f, 0},        {std::nanf(""), 0}, {1e30f, 2048}};
  Engine e = Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    EXPECT_EQ(e->SetBandwidth(c.hz), ErrNone);
    EXPECT_EQ(Impl(e).GetCore()->binLimit, c.bins);
  }
}

TEST(CFlexio, SetBlockSizeReturnsTheNewRequestAndIgnoresNegativeSizes) {
  Engine e = Make();
  PlayerSetUp(e.get());
  // Fill -1024: a block of 1024 frames needs two hops, of 1025 three.
  EXPECT_EQ(e->SetBlockSize(1024), 2048);
  EXPECT_EQ(e->SetBlockSize(1025), 3072);
  EXPECT_EQ(e->SetBlockSize(-5), 3072);
  EXPECT_EQ(Impl(e).GetBlockSize(), 1025);
  // A block of no frames only needs the latency worked off: one hop.
  EXPECT_EQ(e->SetBlockSize(0), 1024);
  EXPECT_EQ(Impl(e).GetBlockSize(), 0);
}

TEST(CFlexio, ABlockOfNoFramesIsReturnedOnceTheLatencyIsWorkedOff) {
  CFlexioIf* raw = nullptr;
  ASSERT_EQ(CFlexioIf::CreateInstance(&raw, 0, 2, 44100.0f, 0), ErrNone);
  Engine e(raw);
  PlayerSetUp(e.get());
  std::vector<float> l(1024, 0.25f);
  std::vector<float> r(1024, 0.25f);
  std::vector<float> ol(16, 9.0f);
  std::vector<float> orr(16, 9.0f);
  float* in[2] = {l.data(), r.data()};
  float* out[2] = {ol.data(), orr.data()};
  EXPECT_EQ(e->GetFramesNeeded(), 1024);
  // The one hop brings the fill from -1024 to 0: an empty block, and from
  // then on every call is one, with nothing written and nothing consumed.
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(e->Process(in, k == 0 ? 1024 : 0, out), 0);
    EXPECT_EQ(e->GetOutputFill(), 0);
    EXPECT_EQ(e->GetFramesNeeded(), 0);
  }
  EXPECT_EQ(ol[0], 9.0f);
  EXPECT_EQ(e->Flush(out), 0);
}

TEST(CFlexio, ProcessReturnsABlockOnlyWhenOneIsFinished) {
  Engine e = Make();
  PlayerSetUp(e.get());
  std::vector<float> l(4096, 0.0f);
  std::vector<float> r(4096, 0.0f);
  std::vector<float> ol(256, 9.0f);
  std::vector<float> orr(256, 9.0f);
  float* in[2] = {l.data(), r.data()};
  float* out[2] = {ol.data(), orr.data()};
  // One hop: the fill only reaches 0, no block; nothing written.
  EXPECT_EQ(e->Process(in, 1024, out), -1);
  EXPECT_EQ(ol[0], 9.0f);
  EXPECT_EQ(e->GetOutputFill(), 0);
  EXPECT_EQ(e->GetFramesNeeded(), 1024);
  EXPECT_EQ(e->Process(in, 1024, out), 0);
  EXPECT_EQ(e->GetOutputFill(), 768);
  EXPECT_EQ(ol[0], 0.0f);
  // Three more blocks come from what is buffered, without input.
  EXPECT_EQ(e->GetFramesNeeded(), 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(e->Process(in, 0, out), 0);
  EXPECT_EQ(e->GetOutputFill(), 0);
  EXPECT_EQ(e->Process(in, 0, out), -1);
}

TEST(CFlexio, SetStretchPitchRefusesAPitchBeyondTheResamplersReach) {
  // Each product lies in the accepted range, but a resampling factor outside
  // 0.1 ... 10 would drive the resamplers beyond what their buffers hold
  // (1000 needs a history of 4001 frames where the reserve holds 2004).
  const float nan = std::nanf("");
  struct Case {
    float stretch, pitch;
    ResultCode result;
  };
  // 0.0999999940 is the float just below 0.1f, 10.000001 the one above 10.
  const Case cases[] = {{0.01f, 1000.0f, ErrInvalidArgument}, {5.0f, 0.05f, ErrInvalidArgument},
                        {1.0f, 0.0999999940f, ErrInvalidArgument},
                        {0.5f, 10.000001f, ErrInvalidArgument},
                        {1.0f, nan, ErrInvalidArgument},
                        {1.0f, 0.1f, ErrNone},
                        {1.0f, 10.0f, ErrNone}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stretch << " x " << c.pitch);
    Engine e = Make();
    PlayerSetUp(e.get());
    float stretch = c.stretch;
    EXPECT_EQ(e->SetStretchPitch(&stretch, c.pitch), c.result);
    if (c.result == ErrNone) {
      EXPECT_EQ(Impl(e).GetResampleFactor(), c.pitch);
      continue;
    }
    EXPECT_EQ(stretch, c.stretch);
    EXPECT_EQ(Impl(e).GetInHop(), 1024);
    EXPECT_EQ(Impl(e).GetOutHop(), 1024);
    EXPECT_EQ(Impl(e).GetResampleFactor(), 1.0f);
    EXPECT_EQ(e->GetOutputFill(), -1024);
  }
}

TEST(CFlexio, EveryRequestGivesABlockThroughTempoChangesAndResets) {
  // The player hands exactly GetFramesNeeded() frames before each block and
  // uses the block without looking at the result: the answer must always
  // be enough, whatever tempo changes and resets came before.
  struct Case {
    float rate;
    std::int32_t channels;
  };
  const Case cases[] = {{44100.0f, 2}, {48000.0f, 2}, {22050.0f, 1}};
  std::vector<float> l(70000);
  std::vector<float> r(70000);
  std::vector<float> ol(256);
  std::vector<float> orr(256);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
    Engine e = Make(c.channels, c.rate);
    PlayerSetUp(e.get());
    std::uint32_t seed = 1u;
    float tempo = 1.0f;
    for (int step = 0; step < 3000; ++step) {
      if (step % 7 == 0) {
        seed = seed * 1103515245u + 12345u;
        tempo = 0.1f + static_cast<float>((seed >> 8) % 9900u) / 1000.0f;
        float pitch = 1.0f;
        ASSERT_EQ(e->SetTempoExact(tempo, &pitch), ErrNone);
      }
      if (step % 1000 == 999) e->Reset();
      const std::int32_t need = e->GetFramesNeeded();
      ASSERT_GE(need, 0);
      ASSERT_LE(need, 70000);
      for (std::int32_t i = 0; i < need; ++i) {
        l[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(0.01 * i));
        r[static_cast<std::size_t>(i)] = l[static_cast<std::size_t>(i)];
      }
      float* in[2] = {l.data(), r.data()};
      float* out[2] = {ol.data(), orr.data()};
      ASSERT_EQ(e->Process(in, need, out), 0) << "step " << step << " tempo " << tempo;
    }
  }
}

// The audio tests run once per core variant: the selection is forced to each
// processor level (the engines of one test are made and destroyed under it).
class CFlexioOnAudio : public testing::TestWithParam<std::uint32_t> {
 protected:
  void SetUp() override {
    qtxCpuFeaturesTest::InjectCpuid(GetParam(), false);
    qtxStretchCoreTest::ForgetSelection();
  }
  void TearDown() override {
    qtxCpuFeaturesTest::ClearInjection();
    qtxStretchCoreTest::ForgetSelection();
    StretchCoreSelectCpu();
  }
};

INSTANTIATE_TEST_SUITE_P(Variants, CFlexioOnAudio,
                         testing::Values(0u, CpuFeatureSSE, CpuFeatureSSE | CpuFeatureSSE2),
                         [](const testing::TestParamInfo<std::uint32_t>& p) {
                           return p.param == 0u              ? std::string("Generic")
                                  : p.param == CpuFeatureSSE ? std::string("Sse")
                                                                : std::string("Sse2");
                         });

TEST_P(CFlexioOnAudio, ASineKeepsItsPitchAndTheOutputLastsTempoTimesTheInput) {
  const double hz = 440.0;
  const std::vector<float> tone = qtxLoopTest::Tone(4 * 44100, hz, kRate, 0.5);
  const std::vector<float> in[2] = {tone, tone};
  for (float tempo : {0.5f, 0.8f, 1.0f, 1.3f, 1.7f, 2.5f, 4.0f}) {
    SCOPED_TRACE(tempo);
    float pitch = 1.0f;
    Engine e = MakeAtTempo(tempo, &pitch);
    const StretchRun run = Stretch(e.get(), in, 2);
    const double t = static_cast<double>(tempo);

    // Each core frame takes inHop resampled frames (inHop * f input frames)
    // and gives outHop = r inHop: t output frames per input frame. The
    // frames discarded are the latency of the hops the frames ran with (the
    // setting came before the first frame); what the engine and the
    // resampler still hold (less than a hop either side, plus the
    // resampler's look-ahead) is the tolerance.
    const double expected =
        t * static_cast<double>(run.framesIn) - static_cast<double>(Impl(e).GetLatency());
    const double produced = static_cast<double>(run.out[0].size() + 256);
    EXPECT_NEAR(produced, expected,
                static_cast<double>(2 * Impl(e).GetOutHop() + 256) + 16.0 * t);

    // The pitch moves by the resampling factor only (|f - 1| < 2 / (t inHop),
    // a few cents at most), measured over the steady part after 4 frames.
    const std::size_t lo = 8192;
    const std::size_t hi = run.out[0].size() - 2048;
    ASSERT_GT(hi, lo + 20000);
    for (int c = 0; c < 2; ++c) {
      const double f = qtxLoopTest::ToneFrequencyHz(run.out[c].data(), lo, hi, kRate);
      // Zero crossings over more than 20000 frames of a phase-locked tone:
      // within 0.5 cent of the expected pitch.
      EXPECT_NEAR(qtxLoopTest::Cents(f, hz * static_cast<double>(pitch)), 0.0, 0.5) << "c " << c;
      // Unit gain of the overlap-add (0.99 of the resampler): within 1 dB.
      EXPECT_NEAR(qtxLoopTest::Db(qtxLoopTest::Rms(run.out[c].data(), lo, hi) / (0.5 / std::sqrt(2.0))),
                  0.0, 1.0)
          << "c " << c;
    }
  }
}

TEST_P(CFlexioOnAudio, MidSideCodingKeepsTheChannelsApart) {
  const std::vector<float> in[2] = {qtxLoopTest::Tone(3 * 44100, 440.0, kRate, 0.5),
                                    qtxLoopTest::Tone(3 * 44100, 660.0, kRate, 0.25)};
  // In mode 1 the second channel still takes its phase rotations from the
  // first channel's peaks, which suits a correlated pair: two unrelated
  // tones keep their pitch in that mode only at unit stretch.
  for (std::int32_t mode : {0, 1}) {
    for (float tempo : {1.0f, 1.3f, 2.0f}) {
      if (mode == 1 && tempo != 1.0f) continue;
      SCOPED_TRACE(testing::Message() << "mode " << mode << " tempo " << tempo);
      Engine e = Make();
      PlayerSetUp(e.get());
      ASSERT_EQ(e->SetStereoMode(mode), ErrNone);
      float pitch = 1.0f;
      ASSERT_EQ(e->SetTempoExact(tempo, &pitch), ErrNone);
      const StretchRun run = Stretch(e.get(), in, 2);
      const std::size_t lo = 8192;
      const std::size_t hi = run.out[0].size() - 2048;
      const double amp[2] = {0.5, 0.25};
      const double hz[2] = {440.0, 660.0};
      for (int c = 0; c < 2; ++c) {
        const double level = qtxLoopTest::Rms(run.out[c].data(), lo, hi) / (amp[c] / std::sqrt(2.0));
        EXPECT_NEAR(qtxLoopTest::Db(level), 0.0, 1.0) << "c " << c;
        const double f = qtxLoopTest::ToneFrequencyHz(run.out[c].data(), lo, hi, kRate);
        EXPECT_NEAR(qtxLoopTest::Cents(f, hz[c] * static_cast<double>(pitch)), 0.0, 0.5) << "c " << c;
      }
    }
  }
}

TEST_P(CFlexioOnAudio, OneChannelAndAPitchShiftWithoutStretch) {
  const std::vector<float> in[2] = {qtxLoopTest::Tone(3 * 44100, 500.0, kRate, 0.5), {}};
  Engine e = Make(1);
  PlayerSetUp(e.get());
  float stretch = 1.0f;
  ASSERT_EQ(e->SetStretchPitch(&stretch, 1.25f), ErrNone);
  const StretchRun run = Stretch(e.get(), in, 1);
  // The output lasts r / pitch = 1 times the input at 1.25 times the pitch
  // (386.3 cents up).
  EXPECT_NEAR(static_cast<double>(run.out[0].size() + 256),
              static_cast<double>(run.framesIn) - Impl(e).GetLatency(), 2.0 * 1280 + 256 + 16);
  const std::size_t lo = 8192;
  const std::size_t hi = run.out[0].size() - 2048;
  const double f = qtxLoopTest::ToneFrequencyHz(run.out[0].data(), lo, hi, kRate);
  EXPECT_NEAR(qtxLoopTest::Cents(f, 500.0), 1200.0 * std::log2(1.25), 0.5);
}

TEST_P(CFlexioOnAudio, AtUnitStretchTheLatencyIsHiddenAndTheToneComesThroughInPlace) {
  const std::vector<float> tone = qtxLoopTest::Tone(2 * 44100, 440.0, kRate, 0.5);
  const std::vector<float> in[2] = {tone, tone};
  Engine e = Make();
  PlayerSetUp(e.get());
  const StretchRun run = Stretch(e.get(), in, 2);
  // Output frame j is input frame j: after the first frames the difference
  // is far below the tone.
  std::vector<double> ref;
  const std::size_t lo = 4096;
  const std::size_t hi = run.out[0].size();
  for (std::size_t j = lo; j < hi; ++j) ref.push_back(static_cast<double>(tone[j]));
  // A phase-locked vocoder on a steady sine at r = 1: at least 30 dB.
  qtxTest::ExpectSnrDbAtLeast(std::span<const float>(run.out[0].data() + lo, hi - lo), ref, 30.0);
}

TEST_P(CFlexioOnAudio, ProcessBeforeAnyStretchSettingRunsAtUnitStretch) {
  // No SetStretchPitch: the engine consumes and produces what the core does
  // (one hop each per frame), so the tone comes through in place.
  const std::vector<float> tone = qtxLoopTest::Tone(2 * 44100, 440.0, kRate, 0.5);
  const std::vector<float> in[2] = {tone, tone};
  Engine e = Make();
  EXPECT_EQ(e->GetFramesNeeded(), 2048);
  const StretchRun run = Stretch(e.get(), in, 2);
  EXPECT_NEAR(static_cast<double>(run.out[0].size() + 256),
              static_cast<double>(run.framesIn) - 1024.0, 2.0 * 1024 + 256);
  std::vector<double> ref;
  const std::size_t lo = 4096;
  const std::size_t hi = run.out[0].size();
  for (std::size_t j = lo; j < hi; ++j) ref.push_back(static_cast<double>(tone[j]));
  qtxTest::ExpectSnrDbAtLeast(std::span<const float>(run.out[0].data() + lo, hi - lo), ref, 30.0);
}

TEST_P(CFlexioOnAudio, ATempoChangeMidStreamKeepsThePitch) {
  const std::vector<float> tone = qtxLoopTest::Tone(4 * 44100, 440.0, kRate, 0.5);
  const std::vector<float> in[2] = {tone, tone};
  Engine e = Make();
  PlayerSetUp(e.get());
  StretchRun run;
  std::size_t at = 0;
  const std::vector<float> half[2] = {std::vector<float>(tone.begin(), tone.begin() + 88200),
                                      std::vector<float>(tone.begin(), tone.begin() + 88200)};
  Feed(e.get(), half, 2, run, at);
  const std::size_t before = run.out[0].size();
  float pitch = 1.0f;
  ASSERT_EQ(e->SetTempoExact(1.5f, &pitch), ErrNone);
  Feed(e.get(), in, 2, run, at);
  const double f1 = qtxLoopTest::ToneFrequencyHz(run.out[0].data(), 8192, before, kRate);
  const double f2 =
      qtxLoopTest::ToneFrequencyHz(run.out[0].data(), before + 8192, run.out[0].size() - 2048, kRate);
  EXPECT_NEAR(qtxLoopTest::Cents(f1, 440.0), 0.0, 0.5);
  EXPECT_NEAR(qtxLoopTest::Cents(f2, 440.0 * static_cast<double>(pitch)), 0.0, 0.5);
  // After the change one input frame makes 1.5 output frames.
  const double rest = static_cast<double>(run.out[0].size() - before);
  EXPECT_NEAR(rest / static_cast<double>(at - 88200 + 2048), 1.5, 0.05);
}

TEST_P(CFlexioOnAudio, AfterResetTheFirstOutputFrameIsTheFirstNewFrameAtFullLevel) {
  const std::vector<float> a = qtxLoopTest::Tone(44100, 440.0, kRate, 0.5);
  const std::vector<float> b = qtxLoopTest::Tone(2 * 44100, 880.0, kRate, 0.5);
  Engine e = Make();
  PlayerSetUp(e.get());
  const std::vector<float> inA[2] = {a, a};
  Stretch(e.get(), inA, 2);
  ASSERT_EQ(e->Reset(), ErrNone);
  EXPECT_EQ(e->GetOutputFill(), -1024);
  // Two hops of 1024 give the first block: the latency is discarded again.
  EXPECT_EQ(e->GetFramesNeeded(), 2048);
  const std::vector<float> inB[2] = {b, b};
  const StretchRun run = Stretch(e.get(), inB, 2);
  // Output frame j is new input frame j from the very first block on, at
  // the tone's level: none of the old tone, no ramp from silence.
  EXPECT_NEAR(qtxLoopTest::Db(qtxLoopTest::Rms(run.out[0].data(), 0, 256) / (0.5 / std::sqrt(2.0))),
              0.0, 0.5);
  std::vector<double> ref;
  for (std::size_t j = 0; j < run.out[0].size(); ++j) ref.push_back(static_cast<double>(b[j]));
  // As at the start of a fresh engine (the tone came through in place
  // there at 30 dB).
  qtxTest::ExpectSnrDbAtLeast(std::span<const float>(run.out[0].data(), ref.size()), ref, 30.0);
}

TEST_P(CFlexioOnAudio, TheFirstTempoChangeAfterAResetRunsOnWithoutAJump) {
  // A 441 Hz tone at 0.5 moves by at most 0.0314 per frame; across the
  // change the largest step must stay that of the steady tone.
  const std::vector<float> tone = qtxLoopTest::Tone(3 * 44100, 441.0, kRate, 0.5);
  const std::vector<float> in[2] = {tone, tone};
  Engine e = Make();
  PlayerSetUp(e.get());
  float pitch = 1.0f;
  ASSERT_EQ(e->SetTempoExact(1.0f, &pitch), ErrNone);
  StretchRun run;
  std::size_t at = 0;
  const std::vector<float> first[2] = {std::vector<float>(tone.begin(), tone.begin() + 20000),
                                       std::vector<float>(tone.begin(), tone.begin() + 20000)};
  Feed(e.get(), first, 2, run, at);
  ASSERT_EQ(e->Reset(), ErrNone);
  run = StretchRun();
  at = 0;
  const std::vector<float> head[2] = {std::vector<float>(tone.begin(), tone.begin() + 8000),
                                      std::vector<float>(tone.begin(), tone.begin() + 8000)};
  Feed(e.get(), head, 2, run, at);
  const std::size_t change = run.out[0].size();
  ASSERT_GT(change, 2048u);
  ASSERT_EQ(e->SetTempoExact(1.25f, &pitch), ErrNone);
  Feed(e.get(), in, 2, run, at);
  ASSERT_GT(run.out[0].size(), change + 8192);
  double largest = 0.0;
  for (std::size_t j = 1; j < change + 8192; ++j) {
    largest = std::max(largest, std::fabs(static_cast<double>(run.out[0][j]) -
                                          static_cast<double>(run.out[0][j - 1])));
  }
  // 2 pi 441 / 44100 * 0.5, and 10 % for what the vocoder adds.
  EXPECT_LT(largest, 0.0314 * 1.1);
}

TEST_P(CFlexioOnAudio, FlushPushesOutAtMostTheLatency) {
  const std::vector<float> tone = qtxLoopTest::Tone(20000, 440.0, kRate, 0.5);
  Engine e = Make();
  float pitch = 1.0f;
  ASSERT_EQ(e->SetTempoExact(2.0f, &pitch), ErrNone);
  const std::vector<float> in[2] = {tone, tone};
  const StretchRun run = Stretch(e.get(), in, 2);
  ASSERT_FALSE(run.out[0].empty());
  const std::int32_t fillBefore = e->GetOutputFill();
  std::vector<float> l(256);
  std::vector<float> r(256);
  float* out[2] = {l.data(), r.data()};
  std::int32_t total = 0;
  std::int32_t calls = 0;
  for (;;) {
    const std::int32_t n = e->Flush(out);
    if (n < 0) break;
    total += n;
    ASSERT_LE(n, 256);
    ASSERT_LT(++calls, 100);
    if (n < 256) {
      EXPECT_EQ(e->GetOutputFill(), 0);
      break;
    }
  }
  // What was finished plus at most the latency (2048 frames here) of
  // flushed output.
  EXPECT_GE(total, fillBefore);
  EXPECT_LE(total, fillBefore + Impl(e).GetLatency());
  // Nothing left: an empty partial block.
  EXPECT_EQ(e->Flush(out), 0);
}

TEST_P(CFlexioOnAudio, BassAndDcComeThroughAsCleanlyAsAMidTone) {
  // At unit stretch every rotation is 0: the output is the input, delayed by
  // nothing, up to rounding. Bass puts most of its energy into the DC and
  // first bins, and a DC offset into the DC bin, whose sign must survive.
  struct Case {
    const char* name;
    double hz;
    double amplitude;
    double offset;
  };
  const Case cases[] = {{"20 Hz", 20.0, 0.5, 0.0},
                        {"40 Hz", 40.0, 0.5, 0.0},
                        {"60 Hz", 60.0, 0.5, 0.0},
                        {"1 kHz", 1000.0, 0.5, 0.0},
                        {"35 Hz over a DC offset", 35.0, 0.3, -0.3},
                        {"a DC offset", 0.0, 0.0, -0.4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> x = qtxLoopTest::Tone(3 * 44100, c.hz, kRate, c.amplitude);
    for (float& v : x) v = static_cast<float>(static_cast<double>(v) + c.offset);
    const std::vector<float> in[2] = {x, x};
    Engine e = Make();
    PlayerSetUp(e.get());
    const StretchRun run = Stretch(e.get(), in, 2);
    const std::size_t lo = 8192;
    const std::size_t hi = run.out[0].size() - 4096;
    double error = 0.0;
    double level = 0.0;
    for (std::size_t j = lo; j < hi; ++j) {
      const double d = static_cast<double>(run.out[0][j]) - static_cast<double>(x[j]);
      error += d * d;
      level += static_cast<double>(x[j]) * static_cast<double>(x[j]);
    }
    // A 1 kHz tone comes through at about -95 dB (the rounding of two
    // transforms of 4096 points and the overlap-add); bass and DC must do as
    // well. -80 dB leaves a margin of 15 dB.
    EXPECT_LT(10.0 * std::log10(error / level), -80.0);
  }
}

TEST_P(CFlexioOnAudio, EveryIsolatedClickComesThroughAtTheLevelOfTheOthers) {
  // 32 clicks 8192 frames apart over a noise floor of -80 dBFS RMS (uniform
  // noise of amplitude 1e-4 sqrt 3): a click's frame has a flat spectrum.
  constexpr int kClicks = 32;
  constexpr std::size_t kSpacing = 8192;
  constexpr std::size_t kFirst = 6000;
  const std::size_t length = kFirst + kClicks * kSpacing + 8192;
  std::vector<float> x = qtxTest::WhiteNoise(length, 77u, static_cast<float>(1e-4 * std::sqrt(3.0)));
  for (int k = 0; k < kClicks; ++k) x[kFirst + static_cast<std::size_t>(k) * kSpacing] += 0.5f;
  const std::vector<float> in[2] = {x, x};
  for (float tempo : {0.667f, 0.8f, 1.0f, 1.25f, 1.5f}) {
    SCOPED_TRACE(tempo);
    float pitch = 1.0f;
    Engine e = MakeAtTempo(tempo, &pitch);
    const StretchRun run = Stretch(e.get(), in, 2);
    // Output frame t j comes from input frame j; a frame spreads a click
    // over at most its length (2048) around that.
    std::vector<double> energy;
    for (int k = 0; k < kClicks; ++k) {
      const double at = static_cast<double>(tempo) *
                        static_cast<double>(kFirst + static_cast<std::size_t>(k) * kSpacing);
      const auto from = static_cast<std::size_t>(at - 2048.0);
      const auto to = std::min(static_cast<std::size_t>(at + 2048.0), run.out[0].size());
      ASSERT_LT(from, to);
      double sum = 0.0;
      for (std::size_t j = from; j < to; ++j) {
        sum += static_cast<double>(run.out[0][j]) * static_cast<double>(run.out[0][j]);
      }
      energy.push_back(sum);
    }
    std::vector<double> sorted = energy;
    std::sort(sorted.begin(), sorted.end());
    const double median = 0.5 * (sorted[kClicks / 2 - 1] + sorted[kClicks / 2]);
    for (int k = 0; k < kClicks; ++k) {
      EXPECT_NEAR(10.0 * std::log10(energy[static_cast<std::size_t>(k)] / median), 0.0, 6.0)
          << "click " << k;
    }
  }
}

TEST_P(CFlexioOnAudio, TheSourceOfEachBlockIsWhereItsAudioCameFrom) {
  // Ten tone segments of 13230 frames, 500 and 800 Hz in turn: each of the
  // nine steps is heard where the two tones are equally strong, and the
  // source reported for the block it is heard in, advanced by its place in
  // the block over the tempo, must name the step's input frame (the median
  // over the steps, within 256 frames).
  constexpr std::size_t kSegment = 13230;
  constexpr int kSteps = 9;
  const double hz[2] = {500.0, 800.0};
  std::vector<float> x;
  for (int s = 0; s <= kSteps; ++s) {
    const std::vector<float> part = qtxLoopTest::Tone(kSegment, hz[s % 2], kRate, 0.4);
    x.insert(x.end(), part.begin(), part.end());
  }
  x.resize(x.size() + 8192, 0.0f);
  const std::vector<float> in[2] = {x, x};
  for (float tempo : {0.5f, 0.8f, 1.0f, 1.25f, 1.6f, 2.0f}) {
    SCOPED_TRACE(tempo);
    const double t = static_cast<double>(tempo);
    float pitch = 1.0f;
    Engine e = MakeAtTempo(tempo, &pitch);
    // The player's way, noting the source of every block.
    std::vector<double> source;
    std::vector<float> out;
    std::vector<float> stage[2] = {std::vector<float>(70000), std::vector<float>(70000)};
    std::vector<float> block[2] = {std::vector<float>(256), std::vector<float>(256)};
    std::size_t at = 0;
    for (;;) {
      const std::int32_t need = e->GetFramesNeeded();
      if (at + static_cast<std::size_t>(need) > x.size()) break;
      for (int c = 0; c < 2; ++c) {
        std::copy(x.begin() + static_cast<std::ptrdiff_t>(at),
                  x.begin() + static_cast<std::ptrdiff_t>(at) + need, stage[c].begin());
      }
      float* ins[2] = {stage[0].data(), stage[1].data()};
      float* outs[2] = {block[0].data(), block[1].data()};
      at += static_cast<std::size_t>(need);
      ASSERT_EQ(e->Process(ins, need, outs), 0);
      source.push_back(static_cast<double>(at) - e->GetSourceLag(256));
      out.insert(out.end(), block[0].begin(), block[0].end());
    }
    // Steady: from block to block the source moves by 256 / t (the
    // resampler's pitch factor moves it by under 0.2 %).
    for (std::size_t b = 8; b + 1 < source.size(); ++b) {
      ASSERT_NEAR(source[b + 1] - source[b], 256.0 / t, 1.0) << "block " << b;
    }
    EXPECT_NEAR(qtxLoopTest::MedianStepError(out, source, 256.0, t, 0.0, kSegment, kSteps, hz,
                                             kRate),
                0.0, 256.0);
  }
}
