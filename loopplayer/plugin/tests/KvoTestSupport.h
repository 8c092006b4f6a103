// Test support for libkvo: the library loaded at run time as the host loads
// it, its exports looked up by name, and a player attached to a unit of the
// stand-in sound engine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "SharedLibrary.h"
#include "loopplayer/plugin/KvoApi.h"
#include "loopplayer/plugin/libkvo.h"
#include "platform/fmodex/StandInEngine.h"

namespace qtxKvoTest {

inline const std::string kLibraryFile = qtxTest::DeliverableFileName("libkvo");
// Written past the end of every output block; a callback must leave it.
inline constexpr float kGuard = 12345.0f;

using KvoExports = KvoApi<qtxTest::SharedLibrary>;

// How a test's player is made.
struct PlayerSetup {
  std::int32_t ringFrames = 1500;
  std::uint32_t sampleRateHz = 44100;
  std::int32_t latencyOffset = 0;
  std::int32_t speakerChannels = 2;
  bool bypass = true;
  std::size_t loopFloats = 0;
};

// A ring sample that differs from frame to frame and between the channels,
// so every frame read shows where it came from.
inline std::int16_t RampSample(std::int32_t frame, int channel) {
  const std::int32_t v = (frame * 7 + channel * 3001) % 30000 - 15000;
  return static_cast<std::int16_t>(v);
}

// The library, the stand-in's plug-in and one unit with a player attached.
class KvoPlayer : public ::testing::Test {
 protected:
  KvoPlayer() : lib_(kLibraryFile), kvo_(lib_) {}

  void SetUp() override {
    ASSERT_TRUE(lib_.IsLoaded());
    ASSERT_TRUE(kvo_.Complete());
    plugin_ = StandInLoadPlugin(kLibraryFile.c_str());
    ASSERT_NE(plugin_, nullptr);
    unit_ = StandInCreateUnit(plugin_, nullptr);
    ASSERT_NE(unit_, nullptr);
  }

  void TearDown() override {
    StandInReleaseUnit(unit_);
    if (player_) {
      EXPECT_EQ(kvo_.KVOClear(player_), 0);
    }
    StandInUnloadPlugin(plugin_);
  }

  // Makes the player over a ramp ring (or `ring` when given) and attaches it.
  void Make(const PlayerSetup& setup, std::vector<std::int16_t> ring = {}) {
    setup_ = setup;
    if (ring.empty()) {
      ring.resize(2 * static_cast<std::size_t>(setup.ringFrames));
      for (std::int32_t f = 0; f < setup.ringFrames; ++f) {
        ring[2 * static_cast<std::size_t>(f)] = RampSample(f, 0);
        ring[2 * static_cast<std::size_t>(f) + 1] = RampSample(f, 1);
      }
    }
    ring_ = std::move(ring);
    loop_.assign(setup.loopFloats + 64, kGuard);
    player_ = kvo_.HNV(ring_.data(), setup.loopFloats ? loop_.data() : nullptr, setup.ringFrames,
                       0, 0, setup.sampleRateHz, 0, setup.latencyOffset, setup.speakerChannels,
                       setup.bypass ? 1 : 0);
    ASSERT_NE(player_, nullptr);
    ASSERT_EQ(StandInSetUserData(unit_, player_), FMOD_OK);
  }

  // Detaches the player from the unit and frees it, so that the next Make
  // starts afresh.
  void Discard() {
    StandInSetUserData(unit_, nullptr);
    EXPECT_EQ(kvo_.KVOClear(player_), 0);
    player_ = nullptr;
  }

  // One read callback of `frames` frames of `channels` floats; the result
  // has one guard frame after the block, which the test checks.
  std::vector<float> Read(std::uint32_t frames, int channels = 2) {
    std::vector<float> in(static_cast<std::size_t>(frames) * channels, 0.25f);
    std::vector<float> out((static_cast<std::size_t>(frames) + 1) * channels, kGuard);
    EXPECT_EQ(StandInRead(unit_, in.data(), out.data(), frames, channels, channels), FMOD_OK);
    for (int k = 0; k < channels; ++k) {
      EXPECT_EQ(out[static_cast<std::size_t>(frames) * channels + k], kGuard) << "past the block";
    }
    out.resize(static_cast<std::size_t>(frames) * channels);
    return out;
  }

  qtxTest::SharedLibrary lib_;
  KvoExports kvo_;
  StandInPlugin* plugin_ = nullptr;
  FMOD_DSP* unit_ = nullptr;
  LoopPlayer* player_ = nullptr;
  PlayerSetup setup_;
  std::vector<std::int16_t> ring_;
  std::vector<float> loop_;
};

// The player's conversion of a ring sample: x * 2^-15 * 0.9f, rounded once.
inline float Converted(std::int16_t x) {
  return static_cast<float>(static_cast<double>(x) / 32768.0 * static_cast<double>(0.9f));
}

}  // namespace qtxKvoTest
