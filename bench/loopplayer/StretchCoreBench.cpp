// Timings of one whole frame of the time-stretch core (5 steps per channel)
// in each variant, for the frame sizes the engine uses at 22.05 to 96 kHz.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Signals.h"
#include "common/CpuFeatures.h"
#include "loopplayer/stretch/StretchCore.h"
#include "loopplayer/stretch/StretchCoreInternal.h"

namespace {

struct VariantSet {
  StretchCoreInitFn init;
  StretchCoreStepFn step;
  StretchCoreDestroyFn destroy;
};

// The functions the selection installs with the processor forced to edx.
VariantSet Forced(std::uint32_t edx) {
  qtxCpuFeaturesTest::InjectCpuid(edx, false);
  qtxStretchCoreTest::ForgetSelection();
  StretchCoreSelectCpu();
  const VariantSet set{StretchCoreInitPtr.load(), StretchCoreStepPtr.load(),
                       StretchCoreDestroyPtr.load()};
  qtxCpuFeaturesTest::ClearInjection();
  qtxStretchCoreTest::ForgetSelection();
  StretchCoreSelectCpu();
  return set;
}

// Arguments: frame size N, output hop in per cent of the input hop N/2.
void FrameStep(benchmark::State& state, std::uint32_t edx) {
  if ((GetCpuFeatures() & edx) != edx) {
    state.SkipWithError("processor lacks the level");
    return;
  }
  const VariantSet v = Forced(edx);
  const auto n = static_cast<std::int32_t>(state.range(0));
  const std::int32_t inHop = n / 2;
  const std::int32_t outHop = (static_cast<std::int32_t>(state.range(1)) * inHop / 100) & ~1;
  constexpr std::int32_t kChannels = 2;
  StretchCore* core = nullptr;
  StretchCoreAlloc(&core);
  if (core == nullptr ||
      v.init(core, n, n * outHop / inHop, inHop, outHop, 2,
             static_cast<float>(100.0 * outHop / inHop), kChannels) != ErrNone) {
    state.SkipWithError("set-up failed");
    v.destroy(core);
    return;
  }
  const std::size_t length = 64 * static_cast<std::size_t>(inHop);
  const auto left = qtxTest::WhiteNoise(length, 1u, 0.5f);
  const auto right = qtxTest::WhiteNoise(length, 2u, 0.5f);
  std::vector<float> outL(static_cast<std::size_t>(outHop)), outR(static_cast<std::size_t>(outHop));
  float* out[] = {outL.data(), outR.data()};
  std::size_t offset = 0;
  for (auto _ : state) {
    float* in[] = {const_cast<float*>(left.data()) + offset,
                   const_cast<float*>(right.data()) + offset};
    for (std::int32_t k = 0; k < 5 * kChannels; ++k) v.step(core, in, out, k);
    benchmark::DoNotOptimize(outL.data());
    offset += static_cast<std::size_t>(inHop);
    if (offset + static_cast<std::size_t>(inHop) > length) offset = 0;
  }
  // Items: input frames (one sample per channel) consumed.
  state.SetItemsProcessed(state.iterations() * inHop);
  v.destroy(core);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t n : {1024, 2048, 4096}) {
    for (std::int64_t percent : {100, 150}) b->Args({n, percent});
  }
}

BENCHMARK_CAPTURE(FrameStep, generic, 0u)->Apply(Sizes);
BENCHMARK_CAPTURE(FrameStep, sse, CpuFeatureSSE)->Apply(Sizes);
BENCHMARK_CAPTURE(FrameStep, sse2, CpuFeatureSSE | CpuFeatureSSE2)->Apply(Sizes);

}  // namespace
