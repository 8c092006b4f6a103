// Tests of libkvo's read callback, through the library loaded at run time
// and a unit of the stand-in sound engine: silence, bypass copies, fan-out,
// seeks and their fades measured at named frames, loops, positions, tempo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "KvoTestSupport.h"
#include "loopplayer/resample/tests/ToneMeasure.h"
#include "Tolerance.h"

namespace {

using qtxKvoTest::Converted;
using qtxKvoTest::KvoPlayer;
using qtxKvoTest::PlayerSetup;
using qtxKvoTest::RampSample;

using DspRead = KvoPlayer;

constexpr double kPi = 3.14159265358979323846;

// The expected bypass frame `frame` of the ramp ring, scaled by gain the way
// a fade scales it (one rounding of the double product).
float RampOut(std::int32_t frame, int channel, double gain = 1.0) {
  return static_cast<float>(static_cast<double>(Converted(RampSample(frame, channel))) * gain);
}

// Expects out (stereo) to be the ramp ring from ring frame `from` on, frame j
// scaled by gain(j).
template <typename Gain>
void ExpectRamp(const std::vector<float>& out, std::int32_t from, std::int32_t ringFrames,
                Gain gain) {
  const auto frames = static_cast<std::int32_t>(out.size() / 2);
  for (std::int32_t j = 0; j < frames; ++j) {
    const std::int32_t f = (from + j) % ringFrames;
    const double g = gain(j);
    ASSERT_EQ(out[2 * static_cast<std::size_t>(j)], RampOut(f, 0, g)) << "frame " << j;
    ASSERT_EQ(out[2 * static_cast<std::size_t>(j) + 1], RampOut(f, 1, g)) << "frame " << j;
  }
}

void ExpectRamp(const std::vector<float>& out, std::int32_t from, std::int32_t ringFrames) {
  ExpectRamp(out, from, ringFrames, [](std::int32_t) { return 1.0; });
}

void ExpectSilence(const std::vector<float>& out) {
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

TEST_F(DspRead, PausedPlayerWritesSilenceAndKeepsPositions) {
  Make(PlayerSetup{});
  kvo_.Seek(player_, 300, 0, 0, 0, 0);
  for (int c : {2, 6}) {
    ExpectSilence(Read(1024, c));
  }
  EXPECT_EQ(kvo_.ReadPosition(player_), 300);
  EXPECT_EQ(kvo_.Position(player_), 300);
}

TEST_F(DspRead, BypassCopiesAcrossTheRingEnd) {
  Make(PlayerSetup{});
  kvo_.Seek(player_, 1000, 0, 0, 0, 0);
  kvo_.SetPaused(player_, 0);
  const std::vector<float> out = Read(1024);
  // 500 frames from ring frame 1000, then 524 from ring frame 0.
  ExpectRamp(out, 1000, 1500);
  EXPECT_EQ(kvo_.ReadPosition(player_), 2024);
  // The block's first frame, as through the engine.
  EXPECT_EQ(kvo_.Position(player_), 1000);
}

TEST_F(DspRead, SamplesAreScaledByTwoToTheMinus15AndPointNine) {
  const std::int16_t values[] = {-32768, 16384, 32767, 1, -1, 0};
  std::vector<std::int16_t> ring(2 * 512);
  for (std::size_t f = 0; f < 512; ++f) {
    ring[2 * f] = values[f % 6];
    ring[2 * f + 1] = values[(f + 1) % 6];
  }
  Make(PlayerSetup{.ringFrames = 512}, ring);
  kvo_.SetPaused(player_, 0);
  const std::vector<float> out = Read(512);
  // The single-precision results the host's mix relies on.
  EXPECT_EQ(out[0], -0.89999998f);
  EXPECT_EQ(out[1], 0.45f);
  EXPECT_EQ(out[2], 0.45f);
  for (std::size_t i = 0; i < ring.size(); ++i) ASSERT_EQ(out[i], Converted(ring[i])) << i;
}

// The stereo pair over the speaker setting's fan-out, in frames as wide as
// the block: cut to the block's width, and silence in the channels beyond
// the fan-out, whatever the host's buffer held before.
TEST_F(DspRead, FansTheStereoPairOutOverTheSpeakerChannels) {
  struct Case {
    std::int32_t speakerChannels;
    int width;  // the block's
    int fan;
  };
  const Case cases[] = {{2, 2, 2}, {4, 4, 4}, {6, 6, 6}, {8, 8, 8}, {1, 2, 2}, {3, 2, 2},
                        {5, 2, 2}, {0, 2, 2}, {-4, 2, 2}, {2, 6, 2}, {2, 3, 2}, {2, 1, 2},
                        {4, 6, 4}, {4, 3, 4}, {6, 8, 6}, {8, 1, 8}, {8, 5, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.speakerChannels << " over " << c.width);
    for (bool bypass : {true, false}) {
      SCOPED_TRACE(bypass ? "bypass" : "engine");
      Make(PlayerSetup{.ringFrames = 8192, .speakerChannels = c.speakerChannels,
                       .bypass = bypass});
      kvo_.SetPaused(player_, 0);
      std::vector<float> out;
      for (int block = 0; block < 4; ++block) out = Read(1024, c.width);
      bool sound = false;
      for (std::size_t f = 0; f < 1024; ++f) {
        const float* frame = &out[f * static_cast<std::size_t>(c.width)];
        for (int k = 0; k < c.width; ++k) {
          ASSERT_EQ(frame[k], k < c.fan ? frame[k % 2] : 0.0f) << f << " " << k;
        }
        sound = sound || frame[0] != 0.0f;
      }
      EXPECT_TRUE(sound);
      if (bypass) {
        EXPECT_EQ(out[0], Converted(RampSample(3072, 0)));
        if (c.width > 1) {
          EXPECT_EQ(out[1], Converted(RampSample(3072, 1)));
        }
      }
      Discard();
    }
  }
}

// The sound engine's frame width decides the block's size: a fan-out wider
// than it is cut to the frame width instead of running past the block.
TEST_F(DspRead, FanOutWiderThanTheBlockStaysInsideIt) {
  for (bool bypass : {true, false}) {
    SCOPED_TRACE(bypass ? "bypass" : "engine");
    Make(PlayerSetup{.ringFrames = 8192, .speakerChannels = 8, .bypass = bypass});
    kvo_.SetPaused(player_, 0);
    for (int block = 0; block < 4; ++block) {
      const std::vector<float> out = Read(1024, 2);  // checks the guard frame
      if (bypass && block == 0) ExpectRamp(out, 0, 8192);
    }
    const std::vector<float> mono = Read(1024, 1);
    if (bypass) {
      EXPECT_EQ(mono[1], Converted(RampSample(4097, 0)));
    }
    Discard();
  }
}

TEST_F(DspRead, SeekWithoutFadeReadsFromTheTargetAtTheNextBlock) {
  Make(PlayerSetup{});
  kvo_.SetPaused(player_, 0);
  Read(1024);
  kvo_.Seek(player_, 1234 + 1500 * 3, 0, 0, 0, 0);
  ExpectRamp(Read(1024), 1234, 1500);
  EXPECT_EQ(kvo_.ReadPosition(player_), 1234 + 1500 * 3 + 1024);
}

// A fading seek plays the current block on from the old index and fades its
// last 512 frames out (frame L - 1 at 1/512); the next block reads from the
// target and fades in (frame 0 silent, frame 511 at 511/512).
TEST_F(DspRead, FadingSeekFadesOutThenInAtNamedFrames) {
  Make(PlayerSetup{.ringFrames = 20000});
  kvo_.SetPaused(player_, 0);
  Read(1024);
  kvo_.Seek(player_, 9000, 0, 1, 0, 0);
  const std::vector<float> out = Read(1024);
  ExpectRamp(out, 1024, 20000, [](std::int32_t j) { return j < 512 ? 1.0 : 1.0 - (j - 512) / 512.0; });
  EXPECT_EQ(out[2 * 1023], RampOut(2047, 0, 1.0 / 512.0));
  EXPECT_EQ(kvo_.ReadPosition(player_), 9000);
  EXPECT_EQ(kvo_.Position(player_), 9000);

  const std::vector<float> in = Read(1024);
  ExpectRamp(in, 9000, 20000, [](std::int32_t j) { return j < 512 ? j / 512.0 : 1.0; });
  EXPECT_EQ(in[0], 0.0f);
  EXPECT_EQ(in[2 * 511], RampOut(9511, 0, 511.0 / 512.0));
  EXPECT_EQ(kvo_.ReadPosition(player_), 10024);

  ExpectRamp(Read(1024), 10024, 20000);  // idle again: no fades
}

// Through the engine: the fading block reports the target itself, whatever
// the latency offset, and the next block starts silent.
TEST_F(DspRead, FadingSeekThroughTheEngineReportsTheTarget) {
  Make(PlayerSetup{.ringFrames = 40000, .latencyOffset = 100, .bypass = false});
  kvo_.SetPaused(player_, 0);
  for (int i = 0; i < 4; ++i) Read(1024);
  kvo_.Seek(player_, 20000, 0, 1, 0, 0);
  const std::vector<float> out = Read(1024);
  EXPECT_EQ(kvo_.Position(player_), 20000);
  EXPECT_EQ(kvo_.ReadPosition(player_), 20000);
  // The fade-out scales the last frame by 1/512, and the engine's output of
  // the ramp ring stays below 1 in magnitude.
  qtxTest::ExpectRelNear(static_cast<double>(out[2 * 1023]), 0.0, 0.0, 1.0 / 512.0);
  const std::vector<float> in = Read(1024);
  EXPECT_EQ(in[0], 0.0f);
  EXPECT_EQ(in[1], 0.0f);
  EXPECT_GT(kvo_.ReadPosition(player_), 20000);
}

// A seek resets the engine: whatever the player played before, the blocks
// after a seek to the same target are the same, bit for bit, for a seek
// without fade (from its first block) and for a fading one (from the block
// that fades in).
TEST_F(DspRead, SeekThroughTheEngineStartsFromAResetEngine) {
  for (bool fade : {false, true}) {
    SCOPED_TRACE(fade ? "fading seek" : "seek without fade");
    std::vector<std::vector<float>> runs;
    for (std::int32_t before : {1, 3}) {
      Make(PlayerSetup{.ringFrames = 40000, .bypass = false});
      kvo_.SetTempo(player_, 1.25f);
      kvo_.SetPaused(player_, 0);
      kvo_.Seek(player_, 3000 * before, 0, 0, 0, 0);
      for (std::int32_t i = 0; i < before; ++i) Read(1024);
      kvo_.Seek(player_, 20000, 0, fade ? 1 : 0, 0, 0);
      if (fade) Read(1024);  // the fade-out block, still from the old position
      std::vector<float> after;
      for (int i = 0; i < 2; ++i) {
        const std::vector<float> block = Read(1024);
        after.insert(after.end(), block.begin(), block.end());
      }
      runs.push_back(after);
      Discard();
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    for (std::size_t i = 0; i < runs[0].size(); ++i) ASSERT_EQ(runs[0][i], runs[1][i]) << i;
  }
}

// A seek without fade that pauses after: one block from the target, faded
// out, then silence; the pause goes back to the target, so the resume plays
// from there again (at full level, as a seek without fade does).
TEST_F(DspRead, PauseRequestFadesTheBlockOutThenResumesAtTheTarget) {
  Make(PlayerSetup{.ringFrames = 20000});
  kvo_.SetPaused(player_, 0);
  Read(1024);
  kvo_.Seek(player_, 5000, 0, 0, 0, 1);
  ExpectRamp(Read(1024), 5000, 20000,
             [](std::int32_t j) { return j < 512 ? 1.0 : 1.0 - (j - 512) / 512.0; });
  EXPECT_EQ(kvo_.GetPaused(player_), 1);
  EXPECT_EQ(kvo_.ReadPosition(player_), 5000);
  EXPECT_EQ(kvo_.Position(player_), 5000);
  ExpectSilence(Read(1024));
  kvo_.SetPaused(player_, 0);
  ExpectRamp(Read(1024), 5000, 20000);
  EXPECT_EQ(kvo_.ReadPosition(player_), 6024);
}

// A fading seek with a pause: the block fades out and the seek is carried
// out with the pause; after SetPaused(false) the first block fades in from
// the target.
TEST_F(DspRead, FadingSeekCarriedOutByAPauseFadesInAtTheResume) {
  Make(PlayerSetup{.ringFrames = 20000, .loopFloats = 0});
  kvo_.SetPaused(player_, 0);
  Read(1024);
  kvo_.Seek(player_, 7000, 0, 1, 0, 1);
  const auto fadeOut = [](std::int32_t j) { return j < 512 ? 1.0 : 1.0 - (j - 512) / 512.0; };
  ExpectRamp(Read(1024), 1024, 20000, fadeOut);
  EXPECT_EQ(kvo_.GetPaused(player_), 1);
  EXPECT_EQ(kvo_.ReadPosition(player_), 7000);
  ExpectSilence(Read(1024));
  kvo_.SetPaused(player_, 0);
  ExpectRamp(Read(1024), 7000, 20000, [](std::int32_t j) { return j < 512 ? j / 512.0 : 1.0; });
  ExpectRamp(Read(1024), 8024, 20000);
}

// A block shorter than a fade fades over its whole length, from the full
// level down and from silence up.
TEST_F(DspRead, FadesOfShortBlocksRunOverTheWholeBlock) {
  Make(PlayerSetup{.ringFrames = 20000});
  kvo_.SetPaused(player_, 0);
  Read(100);
  kvo_.Seek(player_, 3000, 0, 1, 0, 0);
  ExpectRamp(Read(100), 100, 20000, [](std::int32_t j) { return 1.0 - j / 100.0; });
  ExpectRamp(Read(100), 3000, 20000, [](std::int32_t j) { return j / 100.0; });
  // Through the engine, with blocks that are not a multiple of its step.
  kvo_.SetBypass(player_, 0);
  for (std::uint32_t length : {300u, 100u, 700u, 1u}) {
    SCOPED_TRACE(length);
    kvo_.Seek(player_, 500, 0, 1, 0, 0);
    Read(length);
    Read(length);
  }
}

// A fading seek at every block length, bypassing the engine so that every
// frame is known: the fade runs over F = min(512, L) frames of the block it
// falls in, out from the full level (the block's last frame at 1/F) and in
// from silence (the first frame at 0, frame F - 1 at (F - 1)/F), so the gain
// never moves by more than 1/F from one frame to the next.
TEST_F(DspRead, FadesRunOverTheBlockUpTo512Frames) {
  const std::uint32_t lengths[] = {1, 2, 3, 100, 255, 256, 300, 511, 512, 513, 1000, 1024};
  for (std::uint32_t L : lengths) {
    SCOPED_TRACE(L);
    const auto F = static_cast<std::int32_t>(std::min(L, 512u));
    const auto length = static_cast<std::int32_t>(L);
    Make(PlayerSetup{.ringFrames = 40000});
    kvo_.SetPaused(player_, 0);
    Read(L);
    kvo_.Seek(player_, 20000, 0, 1, 0, 0);
    ExpectRamp(Read(L), length, 40000, [&](std::int32_t j) {
      return j < length - F ? 1.0 : 1.0 - static_cast<double>(j - (length - F)) / F;
    });
    ExpectRamp(Read(L), 20000, 40000,
               [&](std::int32_t j) { return j < F ? static_cast<double>(j) / F : 1.0; });
    ExpectRamp(Read(L), 20000 + length, 40000);
    Discard();
  }
}

// Steps of the engine are 256 frames; a block of any other length takes the
// frames a step produced beyond the previous block first. So every block
// length gives the stream that 256-frame blocks give, bit for bit: plain
// playback, a loop that records and replays, and a loop left during its
// first pass (which is plain playback again).
TEST_F(DspRead, EveryBlockLengthPlaysTheSameStream) {
  constexpr std::uint32_t kTotal = 3 * 8192 + 77;
  constexpr std::int32_t kLoop = 5000;
  const std::uint32_t lengths[] = {1,   2,    3,    7,    100,  255,  257,  300,  511,  512,
                                   999, 1000, 1023, 1024, 1025, 2047, 4095, 4096, 8191, 8192};
  enum Case { kPlain, kLoopReplay, kLoopLeftInFirstPass };
  const auto stream = [&](Case c, std::uint32_t block) {
    Make(PlayerSetup{.ringFrames = 40000, .bypass = false, .loopFloats = kLoop * 2});
    kvo_.SetTempo(player_, 1.25f);
    kvo_.SetPaused(player_, 0);
    kvo_.Seek(player_, 1000, c != kPlain, 0, kLoop, 0);
    if (c == kLoopLeftInFirstPass) kvo_.ExitLoop(player_);
    std::vector<float> out;
    for (std::uint32_t done = 0; done < kTotal; done += block) {
      const std::vector<float> b = Read(std::min(block, kTotal - done));
      out.insert(out.end(), b.begin(), b.end());
    }
    Discard();
    return out;
  };
  const std::vector<float> plain = stream(kPlain, 256);
  for (Case c : {kPlain, kLoopReplay, kLoopLeftInFirstPass}) {
    SCOPED_TRACE(c);
    const std::vector<float> reference = c == kLoopReplay ? stream(c, 256) : plain;
    for (std::uint32_t block : lengths) {
      SCOPED_TRACE(block);
      const std::vector<float> out = stream(c, block);
      ASSERT_EQ(out.size(), reference.size());
      for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], reference[i]) << i;
    }
  }
}

// Loop of 3000 frames, blocks of 1024: the first pass lasts exactly 3000
// frames (the third call records 2048 ... 2999 and goes on with loop frames
// 0 ... 71); then 72 ... 1095, 1096 ... 2119, 2120 ... 2999 followed by
// 0 ... 143. The read index rests during replay.
TEST_F(DspRead, LoopRecordsThenReplaysWhatItRecorded) {
  const std::size_t loopFloats = (3000 + 2 * 1024 - 1) * 2;
  Make(PlayerSetup{.ringFrames = 20000, .loopFloats = loopFloats});
  kvo_.SetPaused(player_, 0);
  kvo_.Seek(player_, 100, 1, 0, 3000, 0);
  std::vector<float> recorded;
  for (int i = 0; i < 2; ++i) {
    const std::vector<float> out = Read(1024);
    ExpectRamp(out, 100 + 1024 * i, 20000);
    recorded.insert(recorded.end(), out.begin(), out.end());
  }
  EXPECT_EQ(kvo_.GetLoopBufferWritePosition(player_), 2048);
  const std::vector<float> third = Read(1024);
  ExpectRamp({third.begin(), third.begin() + 952 * 2}, 100 + 2048, 20000);
  ExpectRamp({third.begin() + 952 * 2, third.end()}, 100, 20000);
  EXPECT_EQ(kvo_.GetLoopBufferWritePosition(player_), 3000);
  EXPECT_EQ(kvo_.ReadPosition(player_), 100 + 3000);
  std::int32_t at = 72;
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    const std::vector<float> out = Read(1024);
    for (std::int32_t j = 0; j < 1024; ++j) {
      const std::int32_t f = 100 + (at + j) % 3000;
      ASSERT_EQ(out[2 * static_cast<std::size_t>(j)], RampOut(f, 0)) << j;
    }
    at = (at + 1024) % 3000;
  }
  EXPECT_EQ(kvo_.ReadPosition(player_), 100 + 3000);
  EXPECT_EQ(kvo_.Position(player_), 100 + 3000);
  // The loop buffer holds the recorded output, nothing beyond 3000 frames.
  for (std::size_t i = 0; i < recorded.size(); ++i) ASSERT_EQ(loop_[i], recorded[i]) << i;
  EXPECT_EQ(loop_[3000 * 2], qtxKvoTest::kGuard);
}

// Through the engine at another tempo, in six channels: the replay is the
// recorded output itself, bit for bit, cycle after cycle.
TEST_F(DspRead, LoopThroughTheEngineReplaysTheRecordedOutputExactly) {
  constexpr int kWidth = 6;
  constexpr std::uint32_t kLoop = 2560;  // 2.5 blocks
  Make(PlayerSetup{.ringFrames = 40000, .speakerChannels = kWidth, .bypass = false,
                   .loopFloats = (kLoop + 2 * 1024 - 1) * kWidth});
  kvo_.SetTempo(player_, 1.25f);
  kvo_.SetPaused(player_, 0);
  for (int i = 0; i < 4; ++i) Read(1024, kWidth);
  kvo_.Seek(player_, 5000, 1, 0, static_cast<std::int32_t>(kLoop), 0);
  std::vector<float> recorded;
  for (int i = 0; i < 2; ++i) {
    const std::vector<float> out = Read(1024, kWidth);
    recorded.insert(recorded.end(), out.begin(), out.end());
  }
  for (std::size_t i = 0; i < recorded.size(); ++i) ASSERT_EQ(loop_[i], recorded[i]) << i;
  // The third call records loop frames 2048 ... 2559 and goes on replaying
  // from frame 0; the read index rests from then on.
  const std::vector<float> third = Read(1024, kWidth);
  for (std::size_t i = 0; i < third.size(); ++i) {
    ASSERT_EQ(third[i], loop_[(2048 * kWidth + i) % (kLoop * kWidth)]) << i;
  }
  const std::int32_t readPos = kvo_.ReadPosition(player_);
  std::uint32_t at = 512;
  for (int call = 0; call < 6; ++call) {
    SCOPED_TRACE(call);
    const std::vector<float> replayed = Read(1024, kWidth);
    for (std::uint32_t j = 0; j < 1024; ++j) {
      const std::size_t loopFrame = (at + j) % kLoop;
      for (std::size_t k = 0; k < kWidth; ++k) {
        ASSERT_EQ(replayed[j * kWidth + k], loop_[loopFrame * kWidth + k]) << j;
      }
    }
    at = (at + 1024) % kLoop;
  }
  EXPECT_EQ(kvo_.ReadPosition(player_), readPos);
}

// A fading seek into a loop: the fade-out block from the old position is not
// recorded; recording starts with the target's block, taken before its
// fade-in, so the replay starts unfaded.
TEST_F(DspRead, FadingSeekIntoALoopRecordsFromTheTarget) {
  Make(PlayerSetup{.ringFrames = 20000, .loopFloats = (2048 + 2047) * 2});
  kvo_.SetPaused(player_, 0);
  Read(1024);
  kvo_.Seek(player_, 6000, 1, 1, 2048, 0);
  Read(1024);
  EXPECT_EQ(kvo_.GetLoopBufferWritePosition(player_), 0);
  ExpectRamp(Read(1024), 6000, 20000, [](std::int32_t j) { return j < 512 ? j / 512.0 : 1.0; });
  EXPECT_EQ(kvo_.GetLoopBufferWritePosition(player_), 1024);
  ExpectRamp(Read(1024), 7024, 20000);  // the first pass ends with this block
  EXPECT_EQ(kvo_.GetLoopBufferWritePosition(player_), 2048);
  ExpectRamp(Read(1024), 6000, 20000);
  ExpectRamp(Read(1024), 7024, 20000);
}

// A fading seek, or one that pauses after its fade, arriving while a loop
// replays: the fade-out block goes on with the replay and fades it; the seek
// then fades in from its target (at once, or at the resume).
TEST_F(DspRead, FadeOutDuringReplayFadesTheReplay) {
  const auto fadeOut = [](std::int32_t j) { return j < 512 ? 1.0 : 1.0 - (j - 512) / 512.0; };
  const auto fadeIn = [](std::int32_t j) { return j < 512 ? j / 512.0 : 1.0; };
  for (bool pauseAfter : {false, true}) {
    SCOPED_TRACE(pauseAfter ? "with a pause" : "seek only");
    Make(PlayerSetup{.ringFrames = 20000, .loopFloats = 2048 * 2});
    kvo_.SetPaused(player_, 0);
    kvo_.Seek(player_, 100, 1, 0, 2048, 0);
    for (int i = 0; i < 3; ++i) Read(1024);  // recorded, replay position now 1024
    kvo_.Seek(player_, 9000, 0, 1, 0, pauseAfter ? 1 : 0);
    ExpectRamp(Read(1024), 100 + 1024, 20000, fadeOut);
    EXPECT_EQ(kvo_.GetPaused(player_), pauseAfter ? 1 : 0);
    if (pauseAfter) {
      ExpectSilence(Read(1024));
      kvo_.SetPaused(player_, 0);
    }
    ExpectRamp(Read(1024), 9000, 20000, fadeIn);
    ExpectRamp(Read(1024), 10024, 20000);
    Discard();
  }
}

// A fading seek that finds the player paused has nothing to fade out: the
// first block after the resume fades in from the target.
TEST_F(DspRead, FadingSeekWhilePausedFadesInAtTheResume) {
  Make(PlayerSetup{.ringFrames = 20000});
  kvo_.SetPaused(player_, 0);
  Read(1024);
  kvo_.SetPaused(player_, 1);
  ExpectSilence(Read(1024));
  kvo_.Seek(player_, 4000, 0, 1, 0, 0);
  ExpectSilence(Read(1024));
  EXPECT_EQ(kvo_.ReadPosition(player_), 4000);
  kvo_.SetPaused(player_, 0);
  ExpectRamp(Read(1024), 4000, 20000, [](std::int32_t j) { return j < 512 ? j / 512.0 : 1.0; });
}

// A loop recorded in blocks of one width and replayed in blocks of another
// keeps the frames it recorded: the common channels, silence beyond.
TEST_F(DspRead, LoopReplayedInAWiderBlockKeepsItsFrames) {
  Make(PlayerSetup{.ringFrames = 20000, .loopFloats = 2048 * 2});
  kvo_.SetPaused(player_, 0);
  kvo_.Seek(player_, 0, 1, 0, 2048, 0);
  Read(1024);
  Read(1024);
  const std::vector<float> wide = Read(1024, 6);
  for (std::size_t f = 0; f < 1024; ++f) {
    const auto frame = static_cast<std::int32_t>(f);
    ASSERT_EQ(wide[6 * f], RampOut(frame, 0)) << f;
    ASSERT_EQ(wide[6 * f + 1], RampOut(frame, 1)) << f;
    for (std::size_t k = 2; k < 6; ++k) ASSERT_EQ(wide[6 * f + k], 0.0f) << f;
  }
  EXPECT_EQ(loop_[2048 * 2], qtxKvoTest::kGuard);
}

TEST_F(DspRead, LoopOfWholeBlocksReplaysFromItsStart) {
  Make(PlayerSetup{.ringFrames = 20000, .loopFloats = (4096 + 2047) * 2});
  kvo_.SetPaused(player_, 0);
  kvo_.Seek(player_, 0, 1, 0, 4096, 0);
  for (int i = 0; i < 3; ++i) ExpectRamp(Read(1024), 1024 * i, 20000);
  for (std::int32_t start : {3072, 0, 1024, 2048, 3072, 0}) {
    SCOPED_TRACE(start);
    ExpectRamp(Read(1024), start, 20000);
  }
}

// The exit waits for the end of the pass: the replay finishes it, and the
// frame after the loop's last is the frame after the recorded part, in the
// same block, without a gap or a repeated frame.
TEST_F(DspRead, ExitLoopLeavesAtTheEndOfThePass) {
  Make(PlayerSetup{.ringFrames = 20000, .loopFloats = 3000 * 2});
  kvo_.SetPaused(player_, 0);
  kvo_.Seek(player_, 0, 1, 0, 3000, 0);
  for (int i = 0; i < 4; ++i) Read(1024);  // replay position now 72 + 1024
  kvo_.ExitLoop(player_);
  EXPECT_EQ(kvo_.GetIsLoopExit(player_), 1);
  ExpectRamp(Read(1024), 1096, 20000);  // loop frames 1096 ... 2119
  EXPECT_EQ(kvo_.GetIsLoopExit(player_), 1) << "left at the pass's end only";
  EXPECT_EQ(kvo_.ReadPosition(player_), 3000);
  ExpectRamp(Read(1024), 2120, 20000);  // 2120 ... 2999, then ring frames 3000 ... 3143
  EXPECT_EQ(kvo_.GetIsLoopExit(player_), 0);
  EXPECT_EQ(kvo_.GetLoopBufferWritePosition(player_), 3000);
  EXPECT_EQ(kvo_.ReadPosition(player_), 3144);
  ExpectRamp(Read(1024), 3144, 20000);
  kvo_.ExitLoop(player_);
  EXPECT_EQ(kvo_.GetIsLoopExit(player_), 0) << "the loop is no longer active";
}

// A loop of length 0 or below, or one asked for without a loop buffer, is
// no loop: playback goes on, nothing is recorded, and ExitLoop has no loop
// to leave.
TEST_F(DspRead, LoopWithoutLengthOrBufferPlaysOn) {
  for (std::int32_t loopLength : {0, -1, -4096}) {
    SCOPED_TRACE(loopLength);
    Make(PlayerSetup{.ringFrames = 20000, .loopFloats = 4096});
    kvo_.SetPaused(player_, 0);
    kvo_.Seek(player_, 0, 1, 0, loopLength, 0);
    for (int i = 0; i < 3; ++i) ExpectRamp(Read(1024), 1024 * i, 20000);
    EXPECT_EQ(loop_[0], qtxKvoTest::kGuard);
    EXPECT_EQ(kvo_.GetLoopBufferWritePosition(player_), 0);
    kvo_.ExitLoop(player_);
    EXPECT_EQ(kvo_.GetIsLoopExit(player_), 0);
    ExpectRamp(Read(1024), 3072, 20000);
    Discard();
  }
  Make(PlayerSetup{.ringFrames = 20000});
  kvo_.SetPaused(player_, 0);
  kvo_.Seek(player_, 0, 1, 0, 2048, 0);
  for (int i = 0; i < 3; ++i) ExpectRamp(Read(1024), 1024 * i, 20000);
  kvo_.ExitLoop(player_);
  ExpectRamp(Read(1024), 3072, 20000);
  EXPECT_EQ(kvo_.GetIsLoopExit(player_), 0);
}

// Index arithmetic that leaves the ring's range: a negative target counts
// back from the ring's end, and the frame count wraps past 2^31 - 1.
TEST_F(DspRead, ReadIndexOutsideTheRingStaysInsideIt) {
  Make(PlayerSetup{});
  kvo_.SetPaused(player_, 0);
  kvo_.Seek(player_, -10, 0, 0, 0, 0);
  ExpectRamp(Read(1024), 1490, 1500);
  EXPECT_EQ(kvo_.ReadPosition(player_), 1014);
  // The bypass takes each piece from the slot of the index it has reached,
  // so where the count wraps the ring slot jumps to that of -2^31.
  const std::int32_t nearMax = std::numeric_limits<std::int32_t>::max() - 100;
  kvo_.Seek(player_, nearMax, 0, 0, 0, 0);
  const std::vector<float> out = Read(1024);
  const std::int32_t head = 1500 - nearMax % 1500;  // frames up to the ring's end
  ExpectRamp({out.begin(), out.begin() + 2 * head}, nearMax % 1500, 1500);
  const std::int64_t wrapped = static_cast<std::int64_t>(nearMax) + head - (std::int64_t{1} << 32);
  const auto slot = static_cast<std::int32_t>(((wrapped % 1500) + 1500) % 1500);
  ExpectRamp({out.begin() + 2 * head, out.end()}, slot, 1500);
  EXPECT_EQ(kvo_.ReadPosition(player_),
            static_cast<std::int32_t>(static_cast<std::int64_t>(nearMax) + 1024 - (std::int64_t{1} << 32)));
}

TEST_F(DspRead, PlayerWithoutRingPlaysSilence) {
  for (bool bypass : {true, false}) {
    SCOPED_TRACE(bypass);
    Make(PlayerSetup{.ringFrames = 0, .bypass = bypass});
    kvo_.SetPaused(player_, 0);
    for (int i = 0; i < 3; ++i) ExpectSilence(Read(1024));
    Discard();
  }
}

// A ring shorter than one engine request is read round as often as the
// request needs; the sanitizer build shows that no read leaves the ring.
TEST_F(DspRead, RingShorterThanAnEngineRequestIsReadRoundAgain) {
  for (std::int32_t ringFrames : {1, 300, 1500}) {
    SCOPED_TRACE(ringFrames);
    Make(PlayerSetup{.ringFrames = ringFrames, .bypass = false});
    kvo_.SetPaused(player_, 0);
    bool sound = false;
    for (int i = 0; i < 6; ++i) {
      for (float v : Read(1024)) sound = sound || v != 0.0f;
    }
    EXPECT_TRUE(sound);
    EXPECT_GE(kvo_.ReadPosition(player_), 5 * 1024) << "the ring is read on, not held";
    Discard();
  }
}

// A block without frame width, or without an output buffer, is left alone:
// nothing is written and nothing is read from the ring.
TEST_F(DspRead, BlockWithoutWidthOrOutputIsLeftAlone) {
  Make(PlayerSetup{});
  kvo_.SetPaused(player_, 0);
  std::vector<float> out(2 * 1024, qtxKvoTest::kGuard);
  for (int width : {0, -2}) {
    SCOPED_TRACE(width);
    EXPECT_EQ(StandInRead(unit_, nullptr, out.data(), 1024, width, 2), FMOD_OK);
  }
  for (float v : out) ASSERT_EQ(v, qtxKvoTest::kGuard);
  EXPECT_EQ(StandInRead(unit_, nullptr, nullptr, 1024, 2, 2), FMOD_OK);
  EXPECT_EQ(kvo_.ReadPosition(player_), 0);
  ExpectRamp(Read(1024), 0, 1500);
}

TEST_F(DspRead, UnitAfterDestroyWritesSilence) {
  Make(PlayerSetup{});
  kvo_.SetPaused(player_, 0);
  kvo_.KVODestroy(player_);
  ExpectSilence(Read(1024));
}

// Latency offset: subtracted from the ring frame that the play position
// names, alike in bypass and through the engine.
TEST_F(DspRead, PositionSubtractsTheLatencyOffset) {
  for (bool bypass : {true, false}) {
    SCOPED_TRACE(bypass ? "bypass" : "engine");
    std::vector<std::int32_t> readPositions, positions;
    for (std::int32_t lat : {0, 300}) {
      Make(PlayerSetup{.ringFrames = 40000, .latencyOffset = lat, .bypass = bypass});
      kvo_.SetPaused(player_, 0);
      kvo_.Seek(player_, 1000, 0, 0, 0, 0);
      for (int i = 0; i < 5; ++i) Read(1024);
      readPositions.push_back(kvo_.ReadPosition(player_));
      positions.push_back(kvo_.Position(player_));
      Discard();
    }
    EXPECT_EQ(readPositions[0], readPositions[1]);
    EXPECT_EQ(positions[0] - positions[1], 300);
    // In bypass the last block's first frame.
    if (bypass) {
      EXPECT_EQ(positions[0], 1000 + 4 * 1024);
    }
    // Through the engine, the block's first frame comes from input read
    // before it: behind the read index, by at most 2048 frames at tempo 1.
    if (!bypass) {
      EXPECT_LE(positions[0], readPositions[0]);
      EXPECT_GE(positions[0], readPositions[0] - 2048);
    }
  }
}

// A ring of a tone at hz (amplitude 12000, both channels alike) at 44100 Hz.
std::vector<std::int16_t> ToneRing(std::int32_t frames, double hz) {
  std::vector<std::int16_t> ring(2 * static_cast<std::size_t>(frames));
  for (std::int32_t f = 0; f < frames; ++f) {
    const double s = 12000.0 * std::sin(2.0 * kPi * hz * f / 44100.0);
    ring[2 * static_cast<std::size_t>(f)] = static_cast<std::int16_t>(std::lrint(s));
    ring[2 * static_cast<std::size_t>(f) + 1] = static_cast<std::int16_t>(std::lrint(s));
  }
  return ring;
}

// Frequency of a stereo block's left channel from its upward zero
// crossings, interpolated linearly between samples.
double MeasureFrequencyHz(const std::vector<float>& stereo, double sampleRateHz) {
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (std::size_t f = 1; f < stereo.size() / 2; ++f) {
    const double a = static_cast<double>(stereo[2 * (f - 1)]);
    const double b = static_cast<double>(stereo[2 * f]);
    if (a < 0.0 && b >= 0.0) {
      const double t = static_cast<double>(f - 1) + a / (a - b);
      if (first < 0.0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * sampleRateHz / (last - first) : 0.0;
}

// The tempo moves the speed at which the ring is read, not the pitch. The
// engine resamples by r / tempo, within 2 / (tempo * hop) of 1: at most
// 2.4e-3 (4.2 cents) at tempo 0.8 with hop 1024, 0 at 1.25 where the hops
// are exact; the measurement over 2 s of a 1 kHz tone adds well under a
// cent. Reading speed: the read index advances by output / tempo, within
// about three engine hops (3072 frames) over the run. Tempos the engine
// rejects (20, 0.05) leave it at 1.0.
TEST_F(DspRead, TempoChangesSpeedAndKeepsPitch) {
  const std::int32_t ringFrames = 44100 * 8;
  const std::vector<std::int16_t> ring = ToneRing(ringFrames, 1000.0);
  struct Case {
    float tempo;
    double speed;  // ring frames per output frame
  };
  const Case cases[] = {{1.0f, 1.0}, {1.25f, 0.8}, {0.8f, 1.25}, {20.0f, 1.0}, {0.05f, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tempo);
    Make(PlayerSetup{.ringFrames = ringFrames, .bypass = false}, ring);
    kvo_.SetTempo(player_, c.tempo);
    kvo_.SetPaused(player_, 0);
    kvo_.Seek(player_, 0, 0, 0, 0, 0);
    for (int i = 0; i < 8; ++i) Read(1024);  // past the start-up
    const std::int32_t start = kvo_.ReadPosition(player_);
    std::vector<float> out;
    constexpr int kBlocks = 86;  // about 2 s
    for (int i = 0; i < kBlocks; ++i) {
      const std::vector<float> block = Read(1024);
      out.insert(out.end(), block.begin(), block.end());
    }
    const double cents = 1200.0 * std::log2(MeasureFrequencyHz(out, 44100.0) / 1000.0);
    qtxTest::ExpectRelNear(cents, 0.0, 0.0, 5.0);  // bound: see above
    const double read = kvo_.ReadPosition(player_) - start;
    // Bound: three engine hops over the run, see above.
    qtxTest::ExpectRelNear(read / (kBlocks * 1024.0), c.speed, 0.0, 3072.0 / (kBlocks * 1024.0));
    Discard();
  }
}

// Largest change between consecutive left samples of a stereo stream, and
// its largest magnitude.
struct Smoothness {
  double largestStep = 0.0;
  double peak = 0.0;
};

Smoothness MeasureSmoothness(const std::vector<float>& stereo) {
  Smoothness m;
  for (std::size_t f = 0; f < stereo.size() / 2; ++f) {
    const double x = static_cast<double>(stereo[2 * f]);
    m.peak = std::max(m.peak, std::fabs(x));
    if (f > 0) m.largestStep = std::max(m.largestStep, std::fabs(x - static_cast<double>(stereo[2 * (f - 1)])));
  }
  return m;
}

// Switching bypass while playing a 441 Hz tone goes through a fade-out and a
// fade-in from the frame being played, and the engine restarts clean. A sine
// of amplitude A moves by at most A * 2 pi f / fs a frame, and a fade adds
// at most A / 512 to that, so no step around a switch may exceed the steady
// largest step by more than A / 512 (plus 1e-6 for the float samples). After
// the fade-in the level is the steady level again, within 1 dB.
TEST_F(DspRead, SwitchingBypassWhilePlayingDoesNotJump) {
  const std::int32_t ringFrames = 44100 * 6;
  const std::vector<std::int16_t> ring = ToneRing(ringFrames, 441.0);
  const auto blocks = [&](int count) {
    std::vector<float> out;
    for (int i = 0; i < count; ++i) {
      const std::vector<float> b = Read(1024);
      out.insert(out.end(), b.begin(), b.end());
    }
    return out;
  };
  Make(PlayerSetup{.ringFrames = ringFrames, .bypass = false}, ring);
  kvo_.SetPaused(player_, 0);
  kvo_.Seek(player_, 0, 0, 0, 0, 0);
  blocks(8);  // past the start-up
  const Smoothness steady = MeasureSmoothness(blocks(8));
  const double bound = steady.largestStep + steady.peak / 512.0 + 1e-6;  // see above
  for (bool toBypass : {true, false}) {
    SCOPED_TRACE(toBypass ? "switching bypass on" : "switching bypass off");
    // The last block before the switch is part of the measured stream.
    std::vector<float> around = blocks(1);
    kvo_.SetBypass(player_, toBypass ? 1 : 0);
    const std::vector<float> after = blocks(6);
    around.insert(around.end(), after.begin(), after.end());
    // Up to the fade-out's end: the old mode's output faded out.
    EXPECT_LE(MeasureSmoothness({around.begin(), around.begin() + 2 * 2048}).largestStep, bound);
    EXPECT_LE(MeasureSmoothness(around).largestStep, bound);
    // The level after the fade-in (fade-out and fade-in take the first two
    // blocks after the switch).
    const Smoothness level = MeasureSmoothness({after.begin() + 2 * 2048, after.end()});
    qtxTest::ExpectRelNear(20.0 * std::log10(level.peak / steady.peak), 0.0, 0.0, 1.0);
    blocks(4);
  }
}

// Engine requests beyond the staging: tempo 0.1 right after a seek asks for
// some 13 hops at once, and 192000 Hz asks for 8192 frames on its first
// step. The sanitizer build shows that nothing runs past a buffer.
TEST_F(DspRead, LargeEngineRequestsAreFedInPieces) {
  struct Case {
    std::uint32_t rate;
    float tempo;
  };
  const Case cases[] = {{44100, 0.1f}, {44100, 0.15f}, {192000, 1.0f}, {44100, std::nanf("")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    Make(PlayerSetup{.ringFrames = 40000, .sampleRateHz = c.rate, .bypass = false});
    kvo_.SetTempo(player_, c.tempo);
    kvo_.SetPaused(player_, 0);
    kvo_.Seek(player_, 0, 0, 0, 0, 0);
    bool sound = false;
    for (int i = 0; i < 6; ++i) {
      const std::vector<float> out = Read(1024);
      for (float v : out) sound = sound || v != 0.0f;
    }
    EXPECT_TRUE(sound);
    Discard();
  }
}

// A ring of a steady 441 Hz tone at amplitude 12000 (both channels).
std::vector<std::int16_t> ToneRing(std::int32_t frames) {
  std::vector<std::int16_t> ring(2 * static_cast<std::size_t>(frames));
  for (std::int32_t f = 0; f < frames; ++f) {
    const double s = 12000.0 * std::sin(2.0 * kPi * 441.0 * f / 44100.0);
    ring[2 * static_cast<std::size_t>(f)] = static_cast<std::int16_t>(std::lrint(s));
    ring[2 * static_cast<std::size_t>(f) + 1] = static_cast<std::int16_t>(std::lrint(s));
  }
  return ring;
}

// RMS of the left channel of stereo frames first ... last - 1.
double LeftRms(const std::vector<float>& stereo, std::size_t first, std::size_t last) {
  double sum = 0.0;
  for (std::size_t f = first; f < last; ++f) {
    sum += static_cast<double>(stereo[2 * f]) * static_cast<double>(stereo[2 * f]);
  }
  return std::sqrt(sum / static_cast<double>(last - first));
}

// After a seek the engine starts again with its latency discarded: the first
// frame of the next block is the target's audio at its steady level, and a
// fading seek's fade-in shapes that audio (frame i scaled by i / 512: the
// RMS of the faded half is 1 / sqrt 3 of the level). The tone's steady level
// through the player is 12000 / 32768 * 0.9 / sqrt 2, less 0.09 dB of the
// resampler's gain 0.99 at a tempo other than 1; 0.5 dB allows for the
// vocoder.
TEST_F(DspRead, TheFirstBlockAfterASeekIsTheTargetAtItsLevel) {
  const double steady = 12000.0 / 32768.0 * 0.9 / std::sqrt(2.0);
  for (float tempo : {1.0f, 1.25f, 0.8f}) {
    for (bool fade : {false, true}) {
      SCOPED_TRACE(testing::Message() << "tempo " << tempo << (fade ? ", fading" : ""));
      Make(PlayerSetup{.ringFrames = 100000, .bypass = false}, ToneRing(100000));
      kvo_.SetTempo(player_, tempo);
      kvo_.SetPaused(player_, 0);
      for (int i = 0; i < 4; ++i) Read(1024);
      kvo_.Seek(player_, 50000, 0, fade ? 1 : 0, 0, 0);
      if (fade) Read(1024);  // the fade-out block
      const std::vector<float> out = Read(1024);
      const double gain = tempo == 1.0f ? 1.0 : 0.99;
      if (fade) {
        EXPECT_NEAR(qtxLoopTest::Db(LeftRms(out, 0, 512) * std::sqrt(3.0) / (steady * gain)), 0.0,
                    0.5);
        EXPECT_NEAR(qtxLoopTest::Db(LeftRms(out, 512, 1024) / (steady * gain)), 0.0, 0.5);
      } else {
        EXPECT_NEAR(qtxLoopTest::Db(LeftRms(out, 0, 256) / (steady * gain)), 0.0, 0.5);
        EXPECT_NEAR(qtxLoopTest::Db(LeftRms(out, 0, 1024) / (steady * gain)), 0.0, 0.5);
      }
      Discard();
    }
  }
}

// A loop recorded from a seek starts with the target's audio, so its seam
// has no silent head: the first recorded frames are at the tone's level.
TEST_F(DspRead, ALoopRecordedFromASeekStartsAtItsLevel) {
  const double steady = 12000.0 / 32768.0 * 0.9 / std::sqrt(2.0) * 0.99;  // as above
  Make(PlayerSetup{.ringFrames = 100000, .bypass = false, .loopFloats = 2 * (4096 + 2 * 1024)},
       ToneRing(100000));
  kvo_.SetTempo(player_, 1.25f);
  kvo_.SetPaused(player_, 0);
  for (int i = 0; i < 4; ++i) Read(1024);
  kvo_.Seek(player_, 50000, 1, 0, 4096, 0);
  Read(1024);
  ASSERT_EQ(kvo_.GetLoopBufferWritePosition(player_), 1024);
  EXPECT_NEAR(qtxLoopTest::Db(LeftRms(loop_, 0, 256) / steady), 0.0, 0.5);
}

// Position is the ring frame that the block's first output frame comes
// from. Ten tone segments of 13230 frames, 500 and 800 Hz in turn, from ring
// frame 1000: each of the nine steps is heard where the two tones are
// equally strong, and the Position of the block it falls in, advanced by its
// place in the block over the tempo, must name the step's ring frame (the
// median over the steps, within 256 frames), while from block to block
// Position moves steadily by the block over the tempo.
TEST_F(DspRead, PositionIsTheRingFrameTheBlockCameFrom) {
  constexpr std::int32_t kStart = 1000;
  constexpr std::int32_t kSegment = 13230;
  constexpr int kSteps = 9;
  constexpr std::int32_t kRing = kStart + (kSteps + 2) * kSegment;
  const double hz[2] = {500.0, 800.0};
  std::vector<std::int16_t> ring(2 * static_cast<std::size_t>(kRing), 0);
  for (std::int32_t f = kStart; f < kRing; ++f) {
    const int segment = (f - kStart) / kSegment;
    const double s = 13000.0 * std::sin(2.0 * kPi * hz[segment % 2] * f / 44100.0);
    ring[2 * static_cast<std::size_t>(f)] = static_cast<std::int16_t>(std::lrint(s));
    ring[2 * static_cast<std::size_t>(f) + 1] = static_cast<std::int16_t>(std::lrint(s));
  }
  // Blocks of the engine's step, of several steps and of no multiple of it
  // (whose frames come partly from the carry).
  for (std::uint32_t block : {1024u, 256u, 1000u}) {
    for (float tempo : {0.5f, 0.8f, 1.0f, 1.25f, 1.6f, 2.0f}) {
      SCOPED_TRACE(testing::Message() << "block " << block << ", tempo " << tempo);
      const double t = static_cast<double>(tempo);
      const double frames = static_cast<double>(block);
      Make(PlayerSetup{.ringFrames = kRing, .bypass = false}, ring);
      kvo_.SetTempo(player_, tempo);
      kvo_.SetPaused(player_, 0);
      kvo_.Seek(player_, kStart, 0, 0, 0, 0);
      std::vector<float> left;
      std::vector<double> position;
      const auto blocks = static_cast<int>(t * (kSteps + 0.5) * kSegment / frames);
      for (int b = 0; b < blocks; ++b) {
        const std::vector<float> out = Read(block);
        for (std::size_t f = 0; f < block; ++f) left.push_back(out[2 * f]);
        position.push_back(kvo_.Position(player_));
      }
      // The resampler's pitch factor (within 0.2 % of 1) moves it by a frame
      // or two per block.
      for (std::size_t b = 2; b + 1 < position.size(); ++b) {
        ASSERT_NEAR(position[b + 1] - position[b], frames / t, 3.0) << "block " << b;
      }
      EXPECT_NEAR(qtxLoopTest::MedianStepError(left, position, frames, t, kStart, kSegment, kSteps,
                                               hz, 44100.0),
                  0.0, 256.0);
      Discard();
    }
  }
}

}  // namespace
