// Throughput of the onset tracker over three minutes of 44.1 kHz audio, with
// the set of vector primitives the table chose for this processor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "analysis/onsets/COnsetTracking.h"
#include "common/testing/Signals.h"

namespace {

constexpr std::int32_t kSampleRate = 44100;
constexpr std::int32_t kSeconds = 180;
constexpr std::int32_t kBlockFrames = 11026;  // the engine's largest block

// Clicks at 120 BPM over low-level noise: onsets to find, spectra that move.
std::vector<float> MakeSignal() {
  const std::size_t frames = static_cast<std::size_t>(kSampleRate) * kSeconds;
  std::vector<float> x = qtxTest::ClickTrack(frames, kSampleRate, 120.0, 0.8f, 64, 11025);
  const std::vector<float> noise = qtxTest::WhiteNoise(frames, 4242u, 0.05f);
  for (std::size_t i = 0; i < frames; ++i) x[i] += noise[i];
  return x;
}

// One iteration: create, feed the whole signal in engine-sized blocks,
// finish and destroy. The counter audio_s_per_s is seconds of audio
// analysed per second of processing.
void BM_OnsetTracking(benchmark::State& state) {
  const std::vector<float> signal = MakeSignal();
  std::int64_t onsets = 0;
  for (auto _ : state) {
    COnsetTracking* tracker = nullptr;
    if (COnsetTracking::CreateInstance(&tracker, kSampleRate, 1, 0, 1, nullptr, 0) != ErrNone) {
      state.SkipWithError("CreateInstance failed");
      break;
    }
    for (std::size_t at = 0; at < signal.size(); at += kBlockFrames) {
      const std::size_t n = std::min<std::size_t>(kBlockFrames, signal.size() - at);
      float* channel = const_cast<float*>(signal.data() + at);
      tracker->Process(&channel, static_cast<std::int32_t>(n));
    }
    tracker->Finish();
    onsets = tracker->onsetMarks->GetCount();
    benchmark::DoNotOptimize(tracker->GetOnsetData());
    COnsetTracking::DestroyInstance(&tracker);
  }
  state.counters["audio_s_per_s"] = benchmark::Counter(
      static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  state.counters["onsets"] = static_cast<double>(onsets);
}
BENCHMARK(BM_OnsetTracking)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
