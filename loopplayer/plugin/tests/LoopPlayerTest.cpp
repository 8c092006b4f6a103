// Tests of libkvo's record, exports, description and the release and
// set-position callbacks, through the library loaded at run time.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KvoTestSupport.h"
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
