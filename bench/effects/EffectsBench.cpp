// Throughput of the lowpass filter (samples per second) and the phaser engine
// (frames per second), each beside a plain copy of the same data.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "effects/lowpass/libmuffle.h"
#include "effects/phaser/CPhaserIf.h"

namespace {

std::vector<int16_t> NoiseInt16(std::size_t n) {
  std::vector<int16_t> x(n);
  std::uint32_t s = 12345u;
  for (auto& v : x) {
    s = s * 1664525u + 1013904223u;
    v = static_cast<int16_t>(static_cast<std::int32_t>(s) >> 17);
  }
  return x;
}

void BM_LowpassSamples(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<int16_t> src = NoiseInt16(n);
  std::vector<int16_t> dst(n);
  CreateLowpassFilter(2000.0f);
  for (auto _ : state) {
    Lowpass(src.data(), dst.data(), 0, static_cast<int32_t>(n));
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  DestroyLowpassFilter();
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
  state.SetLabel("samples");
}
BENCHMARK(BM_LowpassSamples)->Arg(4096)->Arg(44100);

void BM_CopyInt16Samples(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<int16_t> src = NoiseInt16(n);
  std::vector<int16_t> dst(n);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), n * sizeof(int16_t));
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
  state.SetLabel("samples");
}
BENCHMARK(BM_CopyInt16Samples)->Arg(4096)->Arg(44100);

// The plug-in's set-up: 44100 Hz, 2 channels, five stages, in place.
void BM_PhaserFrames(benchmark::State& state) {
  const auto frames = static_cast<std::int32_t>(state.range(0));
  qtxPhaser::CPhaserIf* phaser = nullptr;
  if (qtxPhaser::CPhaserIf::CreateInstance(&phaser, 44100.0f, 2) != qtxPhaser::PhaserErrNone) {
    state.SkipWithError("no engine");
    return;
  }
  std::vector<float> left(static_cast<std::size_t>(frames), 0.25f);
  std::vector<float> right(static_cast<std::size_t>(frames), -0.25f);
  float* channels[2] = {left.data(), right.data()};
  for (auto _ : state) {
    phaser->Process(channels, channels, frames);
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  qtxPhaser::CPhaserIf::DestroyInstance(&phaser);
  state.SetItemsProcessed(state.iterations() * frames);
  state.SetLabel("frames");
}
BENCHMARK(BM_PhaserFrames)->Arg(1024)->Arg(22096);

void BM_CopyStereoFloatFrames(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  std::vector<float> inL(frames, 0.25f), inR(frames, -0.25f), outL(frames), outR(frames);
  for (auto _ : state) {
    std::memcpy(outL.data(), inL.data(), frames * sizeof(float));
    std::memcpy(outR.data(), inR.data(), frames * sizeof(float));
    benchmark::DoNotOptimize(outL.data());
    benchmark::DoNotOptimize(outR.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frames));
  state.SetLabel("frames");
}
BENCHMARK(BM_CopyStereoFloatFrames)->Arg(1024)->Arg(22096);

}  // namespace
