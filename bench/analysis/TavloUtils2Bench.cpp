// Benchmark of TavloUtils2 end to end: Create, Preprocess in host-sized
// blocks (asking for the excerpt tempo until there is one), Finish, the
// readers and Destroy over 3 minutes of 44.1 kHz stereo, through the shared
// library loaded at run time. The counter audio_s_per_s is seconds of audio
// analysed per second (the goal is at least 1000, single-threaded).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "SharedLibrary.h"
#include "Signals.h"
#include "analysis/exports/TavloUtils2.h"

namespace {

constexpr std::int32_t kRate = 44100;
constexpr double kSeconds = 180.0;
constexpr std::int32_t kHostBlock = 4096;

// The library next to the benchmark program.
std::string LibraryPath() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string folder = "./";
  if (n > 0) {
    const std::string self(buffer, static_cast<std::size_t>(n));
    folder = self.substr(0, self.find_last_of('/') + 1);
  }
  return folder + qtxTest::DeliverableFileName("TavloUtils2");
}

// Clicks at 126 BPM with a quieter off-beat and a noise floor on the left,
// other noise on the right.
const std::vector<std::int16_t>& Track() {
  static const std::vector<std::int16_t> frames = [] {
    const auto n = static_cast<std::size_t>(kSeconds * kRate);
    auto left = qtxTest::ClickTrack(n, kRate, 126.0, 0.7f, 96, 1500);
    const auto offbeat = qtxTest::ClickTrack(n, kRate, 126.0, 0.3f, 48,
                                             1500 + static_cast<std::size_t>(kRate * 30.0 / 126.0));
    const auto floorNoise = qtxTest::WhiteNoise(n, 7u, 0.02f);
    const auto right = qtxTest::WhiteNoise(n, 11u, 0.2f);
    std::vector<std::int16_t> interleaved(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
      const double l = static_cast<double>(left[i]) + static_cast<double>(offbeat[i]) +
                       static_cast<double>(floorNoise[i]);
      interleaved[2 * i] = static_cast<std::int16_t>(std::lround(l * 32767.0));
      interleaved[2 * i + 1] = static_cast<std::int16_t>(std::lround(static_cast<double>(right[i]) * 32767.0));
    }
    return interleaved;
  }();
  return frames;
}

void BM_TavloUtils2CreateToFinish(benchmark::State& state) {
  const qtxTest::SharedLibrary library(LibraryPath());
  const auto create = library.Get<TavloCreateFn>("Create");
  const auto destroy = library.Get<TavloDestroyFn>("Destroy");
  const auto preprocess = library.Get<TavloPreprocessFn>("Preprocess");
  const auto finish = library.Get<TavloFinishFn>("Finish");
  const auto numMarks = library.Get<TavloGetNumMarksFn>("GetNumMarks");
  const auto numOnsets = library.Get<TavloGetNumOnsetsFn>("GetNumOnsets");
  if (!create || !destroy || !preprocess || !finish || !numMarks || !numOnsets) {
    state.SkipWithError("TavloUtils2 not found next to the benchmark");
    return;
  }
  const std::vector<std::int16_t>& frames = Track();
  const auto total = static_cast<std::int32_t>(frames.size() / 2);
  float bpm = 0.0f;
  float tempo24 = 0.0f;
  std::int32_t beats = 0;
  for (auto _ : state) {
    TavloHandle* handle = create(kTavloInterfaceVersion, kRate);
    tempo24 = 0.0f;
    for (std::int32_t done = 0; done < total; done += kHostBlock) {
      const std::int32_t n = std::min(kHostBlock, total - done);
      const float t = preprocess(handle, 0, n, frames.data() + 2 * static_cast<std::size_t>(done),
                                 tempo24 == 0.0f ? 1 : 0);
      if (tempo24 == 0.0f) tempo24 = t;
    }
    bpm = finish(handle);
    beats = numMarks(handle);
    benchmark::DoNotOptimize(numOnsets(handle));
    destroy(handle);
  }
  state.counters["audio_s_per_s"] =
      benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bpm"] = static_cast<double>(bpm);
  state.counters["tempo24"] = static_cast<double>(tempo24);
  state.counters["beats"] = beats;
}
// Several whole runs, so that the figure is an average over iterations.
BENCHMARK(BM_TavloUtils2CreateToFinish)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
