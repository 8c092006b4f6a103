// Timings of the qtxIpp real FFT of each processor-level copy against the
// portable split-radix kernel, n = 256 ... 16384, and of the table's
// magnitude entry in each set.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "analysis/fft/qtxfVectorTable.h"
#include "analysis/fft/qtxfVectorTableTestHooks.h"
#include "common/qtxfRealFFT.h"
#include "platform/ipp/qtxIpp.h"

namespace {

using namespace qtxIpp;

using Transform = IppStatus (*)(const Ipp32f*, Ipp32f*, const IppsFFTSpec_R_32f*, Ipp8u*);

// Entry points of one processor-level copy, kept together so that a benchmark selects them all
// with one index and runs a transform on a specification set up by the same copy.
struct IppCopy {
  decltype(&generic::ippsFFTInitAlloc_R_32f) init;
  decltype(&generic::ippsFFTGetBufSize_R_32f) bufSize;
  Transform forward;
  Transform inverse;
};

// The order matters: the registrations below pick a copy by position, 0 for generic, 1 for sse, 2
// for sse2 and 3 for sse3. A copy moved here without changing them would be timed under another
// one's name.
const IppCopy kCopies[] = {
    {generic::ippsFFTInitAlloc_R_32f, generic::ippsFFTGetBufSize_R_32f,
     generic::ippsFFTFwd_RToPerm_32f, generic::ippsFFTInv_PermToR_32f},
    {sse::ippsFFTInitAlloc_R_32f, sse::ippsFFTGetBufSize_R_32f, sse::ippsFFTFwd_RToPerm_32f,
     sse::ippsFFTInv_PermToR_32f},
    {sse2::ippsFFTInitAlloc_R_32f, sse2::ippsFFTGetBufSize_R_32f, sse2::ippsFFTFwd_RToPerm_32f,
     sse2::ippsFFTInv_PermToR_32f},
    {sse3::ippsFFTInitAlloc_R_32f, sse3::ippsFFTGetBufSize_R_32f, sse3::ippsFFTFwd_RToPerm_32f,
     sse3::ippsFFTInv_PermToR_32f},
};

// The same sine as in the portable kernel's benchmark, so that both sides transform equal data.
std::vector<float> Input(std::int64_t n) {
  std::vector<float> x(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<float>(std::sin(0.1 * static_cast<double>(i)));
  return x;
}

// Every timing restores the input and transforms in place, as the portable
// kernel's benchmark does, so the copy is counted on both sides.
void BM_IppRealFFT(benchmark::State& state, int copyIndex, bool forward) {
  const IppCopy& c = kCopies[copyIndex];
  const std::int64_t n = state.range(0);
  IppsFFTSpec_R_32f* spec = nullptr;
  // The length is given as its base-two logarithm, 11 for 2048. The cast drops any fraction, so n
  // has to be a power of two: 3000 would also give 11 and time a shorter transform than the one
  // reported. With no division in either direction, values would grow from pass to pass if the
  // input were not restored.
  c.init(&spec, static_cast<int>(std::log2(static_cast<double>(n))), IPP_FFT_NODIV_BY_ANY,
         ippAlgHintFast);
  int bytes = 0;
  // The size is asked of the finished specification, so this has to follow init.
  c.bufSize(spec, &bytes);
  std::vector<Ipp8u> work(static_cast<std::size_t>(bytes));
  // One allocator serves all copies, so the choice of copy does not change how the data is
  // allocated.
  Ipp32f* data = sse::ippsMalloc_32f(static_cast<int>(n));
  const std::vector<float> input = Input(n);
  const Transform t = forward ? c.forward : c.inverse;
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), data);
    t(data, data, spec, work.data());
    benchmark::DoNotOptimize(data);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
  sse::ippsFree(data);
  generic::ippsFFTFree_R_32f(spec);
}

// The same with no work buffer: the transform works in the scratch its
// specification holds (how the table's FFT objects call it).
void BM_IppRealFFTNoBuffer(benchmark::State& state, int copyIndex) {
  const IppCopy& c = kCopies[copyIndex];
  const std::int64_t n = state.range(0);
  IppsFFTSpec_R_32f* spec = nullptr;
  c.init(&spec, static_cast<int>(std::log2(static_cast<double>(n))), IPP_FFT_NODIV_BY_ANY,
         ippAlgHintFast);
  Ipp32f* data = sse::ippsMalloc_32f(static_cast<int>(n));
  const std::vector<float> input = Input(n);
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), data);
    c.forward(data, data, spec, nullptr);
    benchmark::DoNotOptimize(data);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
  sse::ippsFree(data);
  generic::ippsFFTFree_R_32f(spec);
}

// Lengths double from 256 to 16384, seven timings for each registration, and all are powers of two
// as the setup needs.
BENCHMARK_CAPTURE(BM_IppRealFFT, generic_forward, 0, true)->RangeMultiplier(2)->Range(256, 16384);
BENCHMARK_CAPTURE(BM_IppRealFFT, sse_forward, 1, true)->RangeMultiplier(2)->Range(256, 16384);
BENCHMARK_CAPTURE(BM_IppRealFFT, sse2_forward, 2, true)->RangeMultiplier(2)->Range(256, 16384);
BENCHMARK_CAPTURE(BM_IppRealFFT, sse3_forward, 3, true)->RangeMultiplier(2)->Range(256, 16384);
BENCHMARK_CAPTURE(BM_IppRealFFT, generic_inverse, 0, false)->RangeMultiplier(2)->Range(256, 16384);
BENCHMARK_CAPTURE(BM_IppRealFFT, sse_inverse, 1, false)->RangeMultiplier(2)->Range(256, 16384);
BENCHMARK_CAPTURE(BM_IppRealFFT, sse2_inverse, 2, false)->RangeMultiplier(2)->Range(256, 16384);
BENCHMARK_CAPTURE(BM_IppRealFFT, sse3_inverse, 3, false)->RangeMultiplier(2)->Range(256, 16384);
// Both lengths also occur in the sse2_forward run with a work buffer, so the two can be compared
// directly.
BENCHMARK_CAPTURE(BM_IppRealFFTNoBuffer, sse2_forward, 2)->Arg(2048)->Arg(16384);

// The onset tracker's use: magnitudes in place over a frame's spectrum,
// h = frame / 2, in the portable set and in each IPP set.
void BM_qtxfMagnitude(benchmark::State& state, int set) {
  const std::int32_t n = static_cast<std::int32_t>(state.range(0));
  const CpuLevel levels[] = {CpuLevelNone, CpuLevelSSE, CpuLevelSSE2, CpuLevelSSE3};
  // A negative set means the portable one; otherwise set indexes levels and has to lie in 0 ... 3.
  const qtxfVectorTableType& t =
      set < 0 ? qtxfVectorTableTest::PortableSet() : qtxfVectorTableTest::IppSet(levels[set]);
  // The buffer comes from the set being timed and goes back through the same set's qtxfFree.
  float* spec = t.qtxfAlloc(n);
  const std::vector<float> input = Input(n);
  for (auto _ : state) {
    // The magnitudes overwrite their input, so the spectrum is restored each time and the copy is
    // counted.
    std::copy(input.begin(), input.end(), spec);
    t.qtxfMagnitude(spec, spec, n / 2);
    benchmark::DoNotOptimize(spec);
    benchmark::ClobberMemory();
  }
  // Items are magnitudes here, 1024 for a frame of 2048, whereas the transforms above count all n
  // samples; the two item rates are not on the same scale.
  state.SetItemsProcessed(state.iterations() * (n / 2));
  t.qtxfFree(&spec);
}

BENCHMARK_CAPTURE(BM_qtxfMagnitude, portable, -1)->Arg(2048);
BENCHMARK_CAPTURE(BM_qtxfMagnitude, no_sse, 0)->Arg(2048);
BENCHMARK_CAPTURE(BM_qtxfMagnitude, sse, 1)->Arg(2048);
BENCHMARK_CAPTURE(BM_qtxfMagnitude, sse2, 2)->Arg(2048);
BENCHMARK_CAPTURE(BM_qtxfMagnitude, sse3, 3)->Arg(2048);

}  // namespace
