// Tests of libkvo's record, exports, description and the release and
// set-position callbacks, through the library loaded at run time.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "KvoTestSupport.h"
#include "loopplayer/plugin/LoopPlayer.h"
#include "platform/fmodex/testing/CalleePops.h"
#include "platform/fmodex/testing/DescriptionCheck.h"

namespace {

using qtxKvoTest::KvoPlayer;
using qtxKvoTest::PlayerSetup;

using LoopPlayerExports = KvoPlayer;

TEST_F(LoopPlayerExports, DescriptionMatchesByteForByte) {
  const auto entry = qtxFmodTest::FindPluginEntry(lib_);
  ASSERT_NE(entry, nullptr);
  const FMOD_DSP_DESCRIPTION* d = entry();
  EXPECT_EQ(d, entry()) << "the same record on every call";
  EXPECT_EQ(d, StandInGetDescription(plugin_));
  qtxFmodTest::ExpectDescription(
      d, {.name = "kvo",
          .create = false,
          .release = true,
          .read = true,
          .setposition = true,
          .setparameter = false,
          .parameters = {{0.0f, 2.0f, 1.0f, "tempo", "%", "tempo"},
                         {0.0f, 1.0f, 1.0f, "Level", "%", "Gain level Instant"},
                         {0.0f, 8.0f, 2.0f, "Level", "%", "Gain multiply"}}});
}

TEST_F(LoopPlayerExports, FreshPlayerIsPausedAtZeroWithoutLoop) {
  Make(PlayerSetup{});
  EXPECT_EQ(kvo_.GetPaused(player_), 1);
  EXPECT_EQ(kvo_.Position(player_), 0);
  EXPECT_EQ(kvo_.ReadPosition(player_), 0);
  EXPECT_EQ(kvo_.GetIsLoopExit(player_), 0);
  EXPECT_EQ(kvo_.GetLoopLength(player_), 0);
  EXPECT_EQ(kvo_.GetLoopBufferWritePosition(player_), 0);
}

TEST_F(LoopPlayerExports, SeekSetsBothPositionsAtOnce) {
  Make(PlayerSetup{});
  kvo_.Seek(player_, 777, 0, 1, 0, 0);
  EXPECT_EQ(kvo_.Position(player_), 777);
  EXPECT_EQ(kvo_.ReadPosition(player_), 777);
  kvo_.Seek(player_, 1234, 1, 0, 4096, 0);
  EXPECT_EQ(kvo_.Position(player_), 1234);
  EXPECT_EQ(kvo_.GetLoopLength(player_), 4096);
  EXPECT_EQ(kvo_.GetLoopBufferWritePosition(player_), 0);
}

TEST_F(LoopPlayerExports, ExitLoopWithoutActiveLoopIsIgnored) {
  Make(PlayerSetup{.loopFloats = 3000 * 2});
  kvo_.ExitLoop(player_);
  EXPECT_EQ(kvo_.GetIsLoopExit(player_), 0);
  kvo_.Seek(player_, 0, 1, 0, 3000, 0);
  kvo_.ExitLoop(player_);
  EXPECT_EQ(kvo_.GetIsLoopExit(player_), 1);
  kvo_.Seek(player_, 0, 0, 0, 0, 0);
  EXPECT_EQ(kvo_.GetIsLoopExit(player_), 0) << "a seek drops the pending exit";
}

// The pause states the exports move; a requested pause is seen through the
// next block (faded out) and GetPaused afterwards.
TEST_F(LoopPlayerExports, PauseRequestSurvivesUnpauseAndDiesWithPause) {
  Make(PlayerSetup{});
  kvo_.SetPaused(player_, 0);
  EXPECT_EQ(kvo_.GetPaused(player_), 0);

  // Requested, then SetPaused(false) on the playing player: still requested.
  kvo_.Seek(player_, 0, 0, 0, 0, 1);
  kvo_.SetPaused(player_, 0);
  Read(1024);
  EXPECT_EQ(kvo_.GetPaused(player_), 1) << "the request took effect";

  // Requested, then SetPaused(true) and (false): the request is gone.
  kvo_.SetPaused(player_, 0);
  kvo_.Seek(player_, 0, 0, 0, 0, 1);
  kvo_.SetPaused(player_, 1);
  kvo_.SetPaused(player_, 0);
  Read(1024);
  EXPECT_EQ(kvo_.GetPaused(player_), 0);

  // Seek with pauseAfter on a paused player requests nothing.
  kvo_.SetPaused(player_, 1);
  kvo_.Seek(player_, 0, 0, 0, 0, 1);
  kvo_.SetPaused(player_, 0);
  Read(1024);
  EXPECT_EQ(kvo_.GetPaused(player_), 0);
}

TEST_F(LoopPlayerExports, BooleansReadOnlyTheirLowByteAsAnyNonZero) {
  Make(PlayerSetup{});
  kvo_.SetPaused(player_, 0xFF);
  EXPECT_EQ(kvo_.GetPaused(player_), 1);
  kvo_.SetPaused(player_, 0);
  EXPECT_EQ(kvo_.GetPaused(player_), 0);
}

TEST_F(LoopPlayerExports, FillWithZeroClearsExactlyItsSamples) {
  struct Case {
    std::int32_t offset;
    std::uint32_t count;
  };
  const Case cases[] = {{10, 3}, {0, 1}, {5, 0}, {0, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " count " << c.count);
    std::vector<std::int16_t> buffer(32, 77);
    kvo_.FillWithZero(buffer.data(), c.offset, c.count);
    for (std::int32_t i = 0; i < 32; ++i) {
      const bool cleared = i >= c.offset && i < c.offset + static_cast<std::int32_t>(c.count);
      EXPECT_EQ(buffer[static_cast<std::size_t>(i)], cleared ? 0 : 77) << i;
    }
  }
  kvo_.FillWithZero(nullptr, 0, 16);  // nothing to clear
}

TEST_F(LoopPlayerExports, NullPlayerIsIgnoredByEveryExport) {
  kvo_.KVODestroy(nullptr);
  EXPECT_EQ(kvo_.KVOClear(nullptr), 0);
  kvo_.Seek(nullptr, 5, 1, 1, 100, 1);
  kvo_.BlockRead(nullptr, 1);
  kvo_.ExitLoop(nullptr);
  kvo_.SetBypass(nullptr, 1);
  kvo_.SetPaused(nullptr, 0);
  kvo_.SetTempo(nullptr, 1.5f);
  EXPECT_EQ(kvo_.Position(nullptr), 0);
  EXPECT_EQ(kvo_.ReadPosition(nullptr), 0);
  EXPECT_EQ(kvo_.GetPaused(nullptr), 0);
  EXPECT_EQ(kvo_.GetIsLoopExit(nullptr), 0);
  EXPECT_EQ(kvo_.GetLoopLength(nullptr), 0);
  EXPECT_EQ(kvo_.GetLoopBufferWritePosition(nullptr), 0);
}

// A unit whose user data was never attached writes silence.
TEST_F(LoopPlayerExports, UnitWithoutPlayerWritesSilence) {
  const std::vector<float> out = Read(1024);
  for (float v : out) ASSERT_EQ(v, 0.0f);
}

TEST_F(LoopPlayerExports, DestroyTwiceAndAfterReleaseIsHarmless) {
  Make(PlayerSetup{});
  kvo_.KVODestroy(player_);
  kvo_.KVODestroy(player_);
  // The release callback (in TearDown) runs it a third time; the record
  // still answers.
  EXPECT_EQ(kvo_.GetPaused(player_), 1);
  EXPECT_EQ(kvo_.Position(player_), 0);
}

TEST_F(LoopPlayerExports, ReleaseCallbackDestroysButKeepsRecord) {
  Make(PlayerSetup{});
  kvo_.Seek(player_, 42, 0, 0, 0, 0);
  EXPECT_EQ(StandInReleaseUnit(unit_), FMOD_OK);
  unit_ = nullptr;
  EXPECT_EQ(kvo_.Position(player_), 42);
  kvo_.KVODestroy(player_);
}

TEST_F(LoopPlayerExports, ClearWithoutDestroyFreesEverything) {
  // Under the sanitizers a leaked engine fails the run.
  Make(PlayerSetup{});
  StandInSetUserData(unit_, nullptr);
  EXPECT_EQ(kvo_.KVOClear(player_), 0);
  player_ = nullptr;
}

TEST_F(LoopPlayerExports, SetPositionCallbackDoesNothing) {
  Make(PlayerSetup{});
  kvo_.Seek(player_, 9, 0, 0, 0, 0);
  EXPECT_EQ(StandInSetPosition(unit_, 5000), FMOD_OK);
  EXPECT_EQ(kvo_.Position(player_), 9);
  EXPECT_EQ(kvo_.ReadPosition(player_), 9);
}

// Every rate band of the engine's frame length, without a ring or loop
// buffer (the player does not look at them until it plays).
TEST_F(LoopPlayerExports, HnvMakesPlayersAtEverySampleRate) {
  const std::uint32_t rates[] = {8000, 22050, 44100, 48000, 96000, 192000};
  for (std::uint32_t rate : rates) {
    SCOPED_TRACE(rate);
    LoopPlayer* p = kvo_.HNV(nullptr, nullptr, 0, 0, 0, rate, 0, 0, 6, 0);
    ASSERT_NE(p, nullptr);
    kvo_.KVODestroy(p);
    EXPECT_EQ(kvo_.KVOClear(p), 0);
  }
}

// Control calls made at a chosen point inside a read callback, through the
// player's test hook: the interleavings where a control call and the
// callback used to write the same field.
class ControlDuringTheCallback : public KvoPlayer {
 protected:
  // The next callback runs `action` at `point` (once).
  void At(qtxKvo::DspHookPoint point, std::function<void()> action) {
    point_ = point;
    action_ = std::move(action);
    player_->testHook = &ControlDuringTheCallback::Trampoline;
    player_->testHookContext = this;
  }

  static void Trampoline(LoopPlayer* player, int point, void* context) {
    auto* self = static_cast<ControlDuringTheCallback*>(context);
    if (point != self->point_ || !self->action_) return;
    std::function<void()> action = std::move(self->action_);
    self->action_ = nullptr;
    player->testHook = nullptr;
    action();
  }

  // The ramp ring's frame as played in bypass.
  static float Ramp(std::int32_t frame, int channel) {
    return qtxKvoTest::Converted(qtxKvoTest::RampSample(frame, channel));
  }

  int point_ = 0;
  std::function<void()> action_;
};

// A Seek to a loop while a block renders takes effect at the next block:
// the new loop records from its own target, not from the block that was
// rendering, and the positions read the target until then.
TEST_F(ControlDuringTheCallback, SeekToALoopWhileABlockRendersRecordsFromItsTarget) {
  Make(PlayerSetup{.ringFrames = 20000, .loopFloats = 2048 * 2});
  kvo_.SetPaused(player_, 0);
  Read(1024);
  At(qtxKvo::kHookRendered, [&] { kvo_.Seek(player_, 6000, 1, 0, 2048, 0); });
  const std::vector<float> old = Read(1024);
  EXPECT_EQ(old[0], Ramp(1024, 0)) << "the rendering block plays on";
  EXPECT_EQ(kvo_.ReadPosition(player_), 6000);
  EXPECT_EQ(kvo_.Position(player_), 6000);
  EXPECT_EQ(kvo_.GetLoopBufferWritePosition(player_), 0);
  Read(1024);
  Read(1024);
  const std::vector<float> replay = Read(1024);
  for (std::int32_t f = 0; f < 2048; ++f) {
    ASSERT_EQ(loop_[2 * static_cast<std::size_t>(f)], Ramp(6000 + f, 0)) << f;
  }
  EXPECT_EQ(replay[0], Ramp(6000, 0));
}

// A Seek to a new loop while the old loop's frames are copied out: the new
// loop records afresh and replays its own audio.
TEST_F(ControlDuringTheCallback, SeekToANewLoopDuringReplayReplaysTheNewLoop) {
  Make(PlayerSetup{.ringFrames = 20000, .loopFloats = 2048 * 2});
  kvo_.SetPaused(player_, 0);
  kvo_.Seek(player_, 100, 1, 0, 2048, 0);
  for (int i = 0; i < 3; ++i) Read(1024);  // recorded; the third block replays
  At(qtxKvo::kHookRendered, [&] { kvo_.Seek(player_, 9000, 1, 0, 2048, 0); });
  const std::vector<float> during = Read(1024);
  for (std::int32_t f = 0; f < 1024; ++f) {
    ASSERT_EQ(during[2 * static_cast<std::size_t>(f)], Ramp(100 + 1024 + f, 0))
        << "the old loop's replay to the block's end, frame " << f;
  }
  EXPECT_EQ(kvo_.GetLoopBufferWritePosition(player_), 0);
  EXPECT_EQ(Read(1024)[0], Ramp(9000, 0));
  EXPECT_EQ(Read(1024)[0], Ramp(10024, 0));
  EXPECT_EQ(kvo_.GetLoopBufferWritePosition(player_), 2048);
  EXPECT_EQ(Read(1024)[0], Ramp(9000, 0)) << "the new loop's audio";
  EXPECT_EQ(kvo_.ReadPosition(player_), 11048);
}

// A Seek just before the callback publishes its positions: the getters read
// the target, not the index the callback was about to publish.
TEST_F(ControlDuringTheCallback, SeekBeforeThePositionsArePublishedKeepsItsTarget) {
  Make(PlayerSetup{.ringFrames = 20000, .latencyOffset = 50});
  kvo_.SetPaused(player_, 0);
  Read(1024);
  At(qtxKvo::kHookPublishing, [&] { kvo_.Seek(player_, 7777, 0, 0, 0, 0); });
  Read(1024);
  EXPECT_EQ(kvo_.ReadPosition(player_), 7777);
  EXPECT_EQ(kvo_.Position(player_), 7777);
  EXPECT_EQ(Read(1024)[0], Ramp(7777, 0));
  EXPECT_EQ(kvo_.ReadPosition(player_), 7777 + 1024);
  // The block's first frame less the latency offset.
  EXPECT_EQ(kvo_.Position(player_), 7777 - 50);
}

// A second ExitLoop while the callback carries out the first: the exit does
// not stay pending once no loop is active.
TEST_F(ControlDuringTheCallback, SecondExitLoopDuringTheExitDoesNotStayPending) {
  Make(PlayerSetup{.ringFrames = 20000, .loopFloats = 1500 * 2});
  kvo_.SetPaused(player_, 0);
  kvo_.Seek(player_, 0, 1, 0, 1500, 0);
  Read(1024);
  Read(1024);  // recorded; replay position 548
  kvo_.ExitLoop(player_);
  At(qtxKvo::kHookPublishing, [&] { kvo_.ExitLoop(player_); });
  Read(1024);  // 548 ... 1499, then ring frames 1500 ... 1571: the exit is done
  EXPECT_EQ(kvo_.ReadPosition(player_), 1572);
  Read(1024);
  EXPECT_EQ(kvo_.GetIsLoopExit(player_), 0);
  kvo_.ExitLoop(player_);
  EXPECT_EQ(kvo_.GetIsLoopExit(player_), 0);
}

// SetPaused(true) and SetPaused(false) while the block of a pause-after seek
// renders, or just before it publishes: the player ends up playing.
TEST_F(ControlDuringTheCallback, PauseAndResumeDuringAPauseAfterSeekEndPlaying) {
  for (auto point : {qtxKvo::kHookRequestsTaken, qtxKvo::kHookRendered, qtxKvo::kHookPublishing}) {
    SCOPED_TRACE(point);
    Make(PlayerSetup{.ringFrames = 20000});
    kvo_.SetPaused(player_, 0);
    Read(1024);
    kvo_.Seek(player_, 3000, 0, 1, 0, 1);
    At(point, [&] {
      kvo_.SetPaused(player_, 1);
      kvo_.SetPaused(player_, 0);
      EXPECT_EQ(kvo_.GetPaused(player_), 0);
    });
    Read(1024);
    Read(1024);
    EXPECT_EQ(kvo_.GetPaused(player_), 0);
    bool sound = false;
    for (float v : Read(1024)) sound = sound || v != 0.0f;
    EXPECT_TRUE(sound);
    Discard();
  }
}

// The exports driven from a second thread while this one runs the read
// callback, at changing block lengths and widths: every sequence of control
// calls ends as it says once the callback has run twice after it. The
// sanitizer build checks the memory accesses; the outcomes check that no
// update is lost.
TEST_F(LoopPlayerExports, ControlFromAnotherThreadWhileTheCallbackRuns) {
  constexpr std::int32_t kLoop = 700;
  Make(PlayerSetup{.ringFrames = 40000, .bypass = false, .loopFloats = kLoop * 8});
  kvo_.SetPaused(player_, 0);
  std::atomic<std::uint32_t> callbacks{0};
  std::atomic<bool> done{false};
  // Written by the control thread only, read after it has joined.
  int stillPaused = 0, exitStuck = 0, wrongPosition = 0;
  const auto waitCallbacks = [&](std::uint32_t count) {
    const std::uint32_t until = callbacks.load(std::memory_order_acquire) + count;
    while (callbacks.load(std::memory_order_acquire) < until) std::this_thread::yield();
  };
  std::thread control([&] {
    for (int i = 0; i < 300; ++i) {
      // A pause-after seek cancelled by a pause and a resume.
      kvo_.Seek(player_, 1000 + 37 * i, 0, static_cast<unsigned char>(i & 1), 0, 1);
      kvo_.SetPaused(player_, 1);
      kvo_.SetPaused(player_, 0);
      if (kvo_.Position(player_) != 1000 + 37 * i) ++wrongPosition;
      waitCallbacks(2);
      if (kvo_.GetPaused(player_) != 0) ++stillPaused;
      // A short loop left twice over.
      kvo_.Seek(player_, 5000 + 11 * i, 1, 0, kLoop, 0);
      kvo_.ExitLoop(player_);
      kvo_.ExitLoop(player_);
      kvo_.SetTempo(player_, (i & 2) != 0 ? 1.25f : 1.0f);
      // The first pass ends within 700 frames of the block that takes the
      // seek; 13 blocks of the cycle below hold more than 1400.
      waitCallbacks(13);
      kvo_.ExitLoop(player_);  // the loop is left: nothing
      waitCallbacks(2);
      if (kvo_.GetIsLoopExit(player_) != 0) ++exitStuck;
    }
    done.store(true, std::memory_order_release);
  });
  const std::uint32_t lengths[] = {64, 1, 200, 256, 77, 128};
  const int widths[] = {2, 6, 1};
  // The engine's output of the ramp ring (a saw tooth below 0.5 in
  // magnitude) overshoots at the teeth, well within 4.
  int wild = 0;
  for (std::uint32_t n = 0; !done.load(std::memory_order_acquire); ++n) {
    const int width = widths[n % 3];
    const std::vector<float> out = Read(lengths[n % 6], width);
    for (float v : out) wild += std::fabs(v) <= 4.0f ? 0 : 1;
    callbacks.store(n + 1, std::memory_order_release);
  }
  control.join();
  EXPECT_EQ(wild, 0);
  EXPECT_EQ(stillPaused, 0);
  EXPECT_EQ(exitStuck, 0);
  EXPECT_EQ(wrongPosition, 0);
}

#if defined(QTX_CAN_MEASURE_CALLEE_POPS)
using qtxFmodTest::StackMoveOverCall;
using qtxFmodTest::Word;

// The callbacks pop their arguments, as the sound engine calls them; the
// exports leave them to the caller.
TEST_F(LoopPlayerExports, CallbacksPopTheirArgumentsAndExportsDoNot) {
  Make(PlayerSetup{});
  const FMOD_DSP_DESCRIPTION* d = StandInGetDescription(plugin_);
  FMOD_DSP_STATE* state = StandInGetState(unit_);
  float in[2 * 1024] = {};
  float out[2 * 1024] = {};
  const std::uint32_t read[6] = {Word(state), Word(&in[0]), Word(&out[0]),
                                 Word(1024u), Word(2),      Word(2)};
  EXPECT_EQ(StackMoveOverCall(reinterpret_cast<const void*>(d->read), read, 6), 0);
  const std::uint32_t setpos[2] = {Word(state), Word(0u)};
  EXPECT_EQ(StackMoveOverCall(reinterpret_cast<const void*>(d->setposition), setpos, 2), 0);
  const std::uint32_t seek[6] = {Word(player_), Word(5), Word(0), Word(0), Word(0), Word(0)};
  EXPECT_EQ(StackMoveOverCall(reinterpret_cast<const void*>(kvo_.Seek), seek, 6), -24);
  EXPECT_EQ(kvo_.Position(player_), 5);
  const std::uint32_t one[1] = {Word(player_)};
  EXPECT_EQ(StackMoveOverCall(reinterpret_cast<const void*>(kvo_.Position), one, 1), -4);
  const std::uint32_t release[1] = {Word(state)};
  EXPECT_EQ(StackMoveOverCall(reinterpret_cast<const void*>(d->release), release, 1), 0);
}
#endif

}  // namespace
