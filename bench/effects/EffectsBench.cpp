// Throughput of the lowpass filter (samples per second) and the phaser engine
// (frames per second), each beside a plain copy of the same data; the lowpass
// also beside a plain scalar filter of its shape.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "effects/lowpass/LowpassDesign.h"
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

// The yardstick for Lowpass: a plain scalar filter of the same shape (gain,
// two direct-form II biquads, 16-bit in and out with truncation and the
// 16-bit range) over the same coefficients, all in float with the history in
// locals. It does not reproduce Lowpass's numbers (those round double
// products and sums to float at every step); it shows what the shape costs.
void BM_PlainTwoBiquadInt16Samples(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<int16_t> src = NoiseInt16(n);
  std::vector<int16_t> dst(n);
  CreateLowpassFilter(2000.0f);
  float c[9];
  for (int k = 0; k < 9; ++k) c[k] = qtxMuffle::CurrentCascade().coefficients[k];
  DestroyLowpassFilter();
  float h[4] = {};
  for (auto _ : state) {
    float h0 = h[0], h1 = h[1], h2 = h[2], h3 = h[3];
    for (std::size_t i = 0; i < n; ++i) {
      float y = static_cast<float>(src[i]) * (1.0f / 32768.0f) * c[0];
      const float w0 = y - c[1] * h0 - c[2] * h1;
      y = w0 + c[3] * h0 + c[4] * h1;
      h1 = h0;
      h0 = w0;
      const float w1 = y - c[5] * h2 - c[6] * h3;
      y = w1 + c[7] * h2 + c[8] * h3;
      h3 = h2;
      h2 = w1;
      const float scaled = std::clamp(y * 32768.0f, -32768.0f, 32767.0f);
      dst[i] = static_cast<int16_t>(static_cast<std::int32_t>(scaled));
    }
    h[0] = h0;
    h[1] = h1;
    h[2] = h2;
    h[3] = h3;
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
  state.SetLabel("samples");
}
BENCHMARK(BM_PlainTwoBiquadInt16Samples)->Arg(4096)->Arg(44100);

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
