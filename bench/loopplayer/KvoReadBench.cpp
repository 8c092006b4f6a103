// Throughput of libkvo's read callback (output frames per second) at tempo
// 1.0 and 1.25 through the time-stretch engine, and in bypass, with the
// player attached to a unit of the stand-in sound engine.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "loopplayer/plugin/libkvo.h"
#include "platform/fmodex/StandInEngine.h"

extern "C" FMOD_DSP_DESCRIPTION* QTX_FMOD_CALLBACK FMODGetDSPDescription(void);

namespace {

constexpr std::uint32_t kBlockFrames = 1024;
constexpr std::int32_t kRingFrames = 44100 * 10;

std::vector<std::int16_t> MusicLikeRing() {
  std::vector<std::int16_t> ring(2 * static_cast<std::size_t>(kRingFrames));
  std::uint32_t s = 12345u;
  for (std::int32_t f = 0; f < kRingFrames; ++f) {
    s = s * 1664525u + 1013904223u;
    const double noise = static_cast<double>(static_cast<std::int32_t>(s) >> 20);
    const double t = f / 44100.0;
    const double tone = 8000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * t) +
                        4000.0 * std::sin(2.0 * 3.14159265358979 * 1320.0 * t);
    ring[2 * static_cast<std::size_t>(f)] = static_cast<std::int16_t>(tone + noise);
    ring[2 * static_cast<std::size_t>(f) + 1] = static_cast<std::int16_t>(tone - noise);
  }
  return ring;
}

// state.range(0): tempo in thousandths; state.range(1): 1 for bypass.
void BM_KvoReadFrames(benchmark::State& state) {
  std::vector<std::int16_t> ring = MusicLikeRing();
  const float tempo = static_cast<float>(state.range(0)) / 1000.0f;
  LoopPlayer* player =
      HNV(ring.data(), nullptr, kRingFrames, 0, 0, 44100, 0, 0, 2, state.range(1) ? 1 : 0);
  StandInPlugin* plugin = StandInWrapDescription(FMODGetDSPDescription());
  FMOD_DSP* unit = StandInCreateUnit(plugin, nullptr);
  if (!player || !unit) {
    StandInReleaseUnit(unit);
    StandInUnloadPlugin(plugin);
    KVOClear(player);
    state.SkipWithError("no player");
    return;
  }
  StandInSetUserData(unit, player);
  SetTempo(player, tempo);
  SetPaused(player, 0);
  std::vector<float> in(2 * kBlockFrames), out(2 * kBlockFrames);
  for (auto _ : state) {
    StandInRead(unit, in.data(), out.data(), kBlockFrames, 2, 2);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  StandInReleaseUnit(unit);
  StandInUnloadPlugin(plugin);
  KVOClear(player);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBlockFrames));
  state.SetLabel("output frames");
}
BENCHMARK(BM_KvoReadFrames)->Args({1000, 0})->Args({1250, 0})->Args({1000, 1});

}  // namespace
