// libkvo's read callback through the stand-in sound engine: 256-frame blocks
// of stereo at 44.1 kHz, at tempos 0.8, 1.25 and 1.5, once per core variant
// (the player's sources are built into this program, so the variant can be
// forced before the player makes its engine), and in bypass. Reports the
// real-time factor (seconds of output per second of processing) and the
// slowest callback.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/CpuFeatures.h"
#include "loopplayer/plugin/libkvo.h"
#include "loopplayer/stretch/StretchCoreInternal.h"
#include "platform/fmodex/StandInEngine.h"

extern "C" FMOD_DSP_DESCRIPTION* QTX_FMOD_CALLBACK FMODGetDSPDescription(void);

namespace {

constexpr std::uint32_t kBlockFrames = 256;
constexpr double kRateHz = 44100.0;
constexpr std::int32_t kRingFrames = 44100 * 10;

std::vector<std::int16_t> MusicLikeRing() {
  std::vector<std::int16_t> ring(2 * static_cast<std::size_t>(kRingFrames));
  std::uint32_t s = 12345u;
  for (std::int32_t f = 0; f < kRingFrames; ++f) {
    s = s * 1664525u + 1013904223u;
    const double noise = static_cast<double>(static_cast<std::int32_t>(s) >> 20);
    const double t = f / kRateHz;
    const double tone = 8000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * t) +
                        4000.0 * std::sin(2.0 * 3.14159265358979 * 1320.0 * t);
    ring[2 * static_cast<std::size_t>(f)] = static_cast<std::int16_t>(tone + noise);
    ring[2 * static_cast<std::size_t>(f) + 1] = static_cast<std::int16_t>(tone - noise);
  }
  return ring;
}

// The core variant every engine made from now on uses (edx: the processor
// features to pretend; all-ones: the processor's own).
bool ForceVariant(std::uint32_t edx) {
  if ((GetCpuFeatures() & edx) != edx) return false;
  qtxCpuFeaturesTest::InjectCpuid(edx, false);
  qtxStretchCoreTest::ForgetSelection();
  return true;
}

void RestoreVariant() {
  qtxCpuFeaturesTest::ClearInjection();
  qtxStretchCoreTest::ForgetSelection();
}

// One timed callback; its duration raises *slowestSeconds. Kept out of line
// so that a profiler can count the timed callbacks alone
// (valgrind --tool=callgrind --toggle-collect='*TimedRead*').
__attribute__((noinline)) void TimedRead(FMOD_DSP* unit, float* in, float* out,
                                         double* slowestSeconds) {
  const auto start = std::chrono::steady_clock::now();
  StandInRead(unit, in, out, kBlockFrames, 2, 2);
  const auto stop = std::chrono::steady_clock::now();
  *slowestSeconds = std::max(*slowestSeconds, std::chrono::duration<double>(stop - start).count());
}

// state.range(0): tempo in thousandths; state.range(1): 1 for bypass.
void ReadBlocks(benchmark::State& state, std::uint32_t edx) {
  if (!ForceVariant(edx)) {
    state.SkipWithError("processor lacks the level");
    return;
  }
  std::vector<std::int16_t> ring = MusicLikeRing();
  const float tempo = static_cast<float>(state.range(0)) / 1000.0f;
  LoopPlayer* player = HNV(ring.data(), nullptr, kRingFrames, 0, 0,
                           static_cast<std::uint32_t>(kRateHz), 0, 0, 2, state.range(1) ? 1 : 0);
  RestoreVariant();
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
  // The first block after the start carries the engine's latency; the
  // timed blocks are the steady ones.
  for (int i = 0; i < 16; ++i) StandInRead(unit, in.data(), out.data(), kBlockFrames, 2, 2);
  double slowestSeconds = 0.0;
  for (auto _ : state) {
    TimedRead(unit, in.data(), out.data(), &slowestSeconds);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  StandInReleaseUnit(unit);
  StandInUnloadPlugin(plugin);
  KVODestroy(player);
  KVOClear(player);
  const double outputSeconds =
      static_cast<double>(state.iterations()) * kBlockFrames / kRateHz;
  // Output seconds per second of processing time.
  state.counters["realtime"] =
      benchmark::Counter(outputSeconds, benchmark::Counter::kIsRate);
  state.counters["slowest_us"] = slowestSeconds * 1e6;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBlockFrames));
}

void Tempos(benchmark::internal::Benchmark* b) {
  for (std::int64_t tempo : {800, 1250, 1500}) b->Args({tempo, 0});
}

BENCHMARK_CAPTURE(ReadBlocks, generic, 0u)->Apply(Tempos);
BENCHMARK_CAPTURE(ReadBlocks, sse, CpuFeatureSSE)->Apply(Tempos);
BENCHMARK_CAPTURE(ReadBlocks, sse2, CpuFeatureSSE | CpuFeatureSSE2)->Apply(Tempos);
BENCHMARK_CAPTURE(ReadBlocks, bypass, 0u)->Args({1000, 1});

}  // namespace
