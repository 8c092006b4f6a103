// Benchmarks of the tempo estimator's FFT classes (one 2048-point frame:
// window, transform, magnitude) and of a whole 24-second excerpt estimate.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Signals.h"
#include "analysis/fft/CFFT.h"
#include "common/AlignedAlloc.h"
#include "analysis/tempo/CKurnoba.h"
#include "common/CpuFeatures.h"

namespace {

// 0: plain CFFT, 1: CFFT_SSE, 2: CFFT_SSE2, forced through the probe's hook.
std::uint32_t FeaturesFor(std::int64_t level) {
  // Level 2 sets both bits, since a processor with SSE2 also has SSE.
  if (level == 2) return CpuFeatureSSE | CpuFeatureSSE2;
  if (level == 1) return CpuFeatureSSE;
  return 0u;
}

void BM_CfftFrame(benchmark::State& state) {
  constexpr int kN = 2048;
  // The injected features cover creation alone: they are cleared before the first frame is timed.
  qtxCpuFeaturesTest::InjectCpuid(FeaturesFor(state.range(0)), false);
  CFFT* fft = nullptr;
  CFFT::CreateInstance(&fft, kN, 2);
  qtxCpuFeaturesTest::ClearInjection();
  const std::vector<float> noise = qtxTest::WhiteNoise(kN, 1u);
  float* x = static_cast<float*>(qtxAligned::Allocate16(kN * sizeof(float)));
  if (fft == nullptr || x == nullptr) {
    state.SkipWithError("no FFT");
  } else {
    for (auto _ : state) {
      // The calls below work in place, so the noise is reloaded for each frame and the copy is
      // part of the time.
      for (int i = 0; i < kN; ++i) x[i] = noise[static_cast<std::size_t>(i)];
      fft->Forward(x);
      fft->Magnitude(x);
      fft->ClampTiny(x, kN / 2);
      benchmark::DoNotOptimize(x[1]);
    }
  }
  qtxAligned::Free16(x);
  CFFT::DestroyInstance(fft);
}
BENCHMARK(BM_CfftFrame)->Arg(0)->Arg(1)->Arg(2);

void BM_KurnobaExcerpt(benchmark::State& state) {
  constexpr int kRate = 44100;
  const std::vector<float> clicks = qtxTest::ClickTrack(24 * kRate, kRate, 120.0);
  // Here the injection has to last for the whole loop, because each iteration creates a new
  // estimator. Creation and destruction are therefore timed along with the analysis.
  qtxCpuFeaturesTest::InjectCpuid(FeaturesFor(state.range(0)), false);
  for (auto _ : state) {
    CKurnoba* k = nullptr;
    CKurnoba::CreateInstance(&k, 3, 2048, 256, static_cast<int>(clicks.size()), kRate);
    if (k == nullptr) {
      state.SkipWithError("no estimator");
      break;
    }
    k->Analyse(clicks.data());
    benchmark::DoNotOptimize(k->GetTempo());
    CKurnoba::DestroyInstance(k);
  }
  // Reached after a failed creation too, as the loop is left with break and not return; otherwise
  // the injected features would carry over into the benchmarks that run next.
  qtxCpuFeaturesTest::ClearInjection();
}
BENCHMARK(BM_KurnobaExcerpt)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
