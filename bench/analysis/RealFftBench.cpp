// Timings of the portable split-radix real FFT, n = 256 ... 16384.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "common/qtxfRealFFT.h"

namespace {

// Holds a sine signal, an untouched copy of it and the sine and cosine tables that both benchmarks
// pass to the transforms. Everything is built for one length n before the timed loop starts, so
// the cost of the tables stays out of the figures.
struct FftFixture {
  explicit FftFixture(std::int64_t n) : data(static_cast<std::size_t>(n)) {
    const std::int64_t e = n / 8;
    // Each table holds two runs of e - 1 entries: angles k * theta first, then 3 * k * theta from
    // index e - 1 on. For n = 256, e is 32 and the size 62, with the runs at 0 ... 30 and 31 ...
    // 61. Below n = 16 the tables stay empty.
    const auto size = static_cast<std::size_t>(e > 1 ? 2 * (e - 1) : 0);
    sine.resize(size);
    cosine.resize(size);
    const double theta = 2.0 * std::numbers::pi / static_cast<double>(n);
    for (std::int64_t k = 1; k < e; ++k) {
      sine[static_cast<std::size_t>(k - 1)] = static_cast<float>(std::sin(k * theta));
      cosine[static_cast<std::size_t>(k - 1)] = static_cast<float>(std::cos(k * theta));
      sine[static_cast<std::size_t>(e - 2 + k)] = static_cast<float>(std::sin(3 * k * theta));
      cosine[static_cast<std::size_t>(e - 2 + k)] = static_cast<float>(std::cos(3 * k * theta));
    }
    for (std::size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<float>(std::sin(0.1 * static_cast<double>(i)));
    input = data;
  }
  // Restores the input, so that repeated unscaled transforms never overflow.
  void Refill() { std::copy(input.begin(), input.end(), data.begin()); }
  std::vector<float> data, input, sine, cosine;
};

void BM_qtxfRealFFT(benchmark::State& state) {
  FftFixture f(state.range(0));
  for (auto _ : state) {
    f.Refill();
    qtxfRealFFT(f.data.data(), state.range(0), f.sine.data(), f.cosine.data());
    benchmark::DoNotOptimize(f.data.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_qtxfRealIFFT(benchmark::State& state) {
  FftFixture f(state.range(0));
  for (auto _ : state) {
    // The inverse gets the same sine samples, taken as if they were a spectrum.
    f.Refill();
    qtxfRealIFFT(f.data.data(), state.range(0), f.sine.data(), f.cosine.data());
    benchmark::DoNotOptimize(f.data.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_qtxfRealFFT)->RangeMultiplier(2)->Range(256, 16384);
BENCHMARK(BM_qtxfRealIFFT)->RangeMultiplier(2)->Range(256, 16384);

}  // namespace
