// Sameness guard of the whole analysis: a hash of everything an analysis
// reports (excerpt tempo, average and reconciled tempo, tempo relation,
// beats, first downbeat, onset records, saved hypotheses and exponent) for a
// few tracks, sample rates and processor levels, compared with values
// recorded from this code before any speed work on it. A speed
// change must leave every bit of these outputs as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "SharedLibrary.h"
#include "Signals.h"
#include "analysis/engine/CTempra.h"
#include "analysis/exports/Staging.h"
#include "analysis/exports/TavloUtils2Api.h"
#include "analysis/fft/qtxfVectorTableTestHooks.h"
#include "analysis/marks/Mark.h"
#include "common/CpuFeatures.h"

namespace {

// FNV-1a, 64 bits, over the bit patterns of what is added.
class Hash {
 public:
  void Add(const void* data, std::size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < bytes; ++i) {
      value_ ^= p[i];
      value_ *= 0x100000001B3ull;
    }
  }
  void Add(std::int32_t v) { Add(&v, sizeof v); }
  void Add(float v) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    Add(&bits, sizeof bits);
  }
  std::uint64_t Value() const { return value_; }

 private:
  std::uint64_t value_ = 0xCBF29CE484222325ull;
};

std::string Hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(v));
  return text;
}

enum class Signal {
  // Clicks with a quieter off-beat over a noise floor (the benchmark's track).
  ClicksAndNoise,
  // Low square-wave kicks and noise hats on the off-beats.
  KicksAndHats,
  // Clicks with every fourth one missing, over noise whose level steps.
  GappedClicks,
};

// Interleaved 16-bit stereo frames; only arithmetic, so every platform makes
// the same samples. The right channel is noise of its own.
std::vector<std::int16_t> MakeTrack(Signal signal, std::int32_t rate, double seconds) {
  const auto n = static_cast<std::size_t>(seconds * rate);
  const double r = static_cast<double>(rate);
  std::vector<double> left(n, 0.0);
  auto addFloats = [&left](const std::vector<float>& x, double gain) {
    for (std::size_t i = 0; i < left.size(); ++i) left[i] += gain * static_cast<double>(x[i]);
  };
  switch (signal) {
    case Signal::ClicksAndNoise: {
      const auto ms = [r](double v) { return static_cast<std::size_t>(r * v / 1000.0); };
      addFloats(qtxTest::ClickTrack(n, r, 126.0, 0.7f, ms(2.2), ms(34.0)), 1.0);
      addFloats(qtxTest::ClickTrack(n, r, 126.0, 0.3f, ms(1.1), ms(34.0) + ms(30000.0 / 126.0)),
                1.0);
      addFloats(qtxTest::WhiteNoise(n, 7u, 0.02f), 1.0);
      break;
    }
    case Signal::KicksAndHats: {
      const double beat = r * 60.0 / 97.0;
      const auto kickLength = static_cast<std::size_t>(r * 0.12);
      const auto halfCycle = static_cast<std::size_t>(r / 110.0);  // a 55 Hz square
      const auto hatLength = static_cast<std::size_t>(r * 0.03);
      const std::vector<float> hats = qtxTest::WhiteNoise(n, 23u, 0.5f);
      for (double start = r * 0.05; start < static_cast<double>(n); start += beat) {
        const auto s = static_cast<std::size_t>(start);
        for (std::size_t k = 0; k < kickLength && s + k < n; ++k) {
          const double decay = 1.0 - static_cast<double>(k) / static_cast<double>(kickLength);
          left[s + k] += ((k / halfCycle) % 2 ? -0.6 : 0.6) * decay;
        }
        const auto h = static_cast<std::size_t>(start + beat / 2.0);
        for (std::size_t k = 0; k < hatLength && h + k < n; ++k) {
          const double decay = 1.0 - static_cast<double>(k) / static_cast<double>(hatLength);
          left[h + k] += static_cast<double>(hats[h + k]) * decay;
        }
      }
      addFloats(qtxTest::WhiteNoise(n, 5u, 0.01f), 1.0);
      break;
    }
    case Signal::GappedClicks: {
      const double beat = r * 60.0 / 143.0;
      const auto clickLength = static_cast<std::size_t>(r * 0.002);
      std::size_t count = 0;
      for (double start = r * 0.2; start < static_cast<double>(n); start += beat, ++count) {
        if (count % 4 == 3) continue;
        const auto s = static_cast<std::size_t>(start);
        for (std::size_t k = 0; k < clickLength && s + k < n; ++k) {
          const double decay = 1.0 - static_cast<double>(k) / static_cast<double>(clickLength);
          left[s + k] += (k % 2 ? -0.8 : 0.8) * decay;
        }
      }
      const std::vector<float> noise = qtxTest::WhiteNoise(n, 99u, 1.0f);
      for (std::size_t i = 0; i < n; ++i) {
        const double level = 0.01 * static_cast<double>(1 + (i / static_cast<std::size_t>(r * 7.0)) % 5);
        left[i] += level * static_cast<double>(noise[i]);
      }
      break;
    }
  }
  const std::vector<float> right = qtxTest::WhiteNoise(n, 11u, 0.2f);
  std::vector<std::int16_t> frames(2 * n);
  auto toInt16 = [](double x) {
    double s = x * 32767.0;
    s = s < -32768.0 ? -32768.0 : (s > 32767.0 ? 32767.0 : s);
    // Rounded half away from zero without the C library.
    return static_cast<std::int16_t>(s < 0.0 ? -static_cast<std::int32_t>(-s + 0.5)
                                             : static_cast<std::int32_t>(s + 0.5));
  };
  for (std::size_t i = 0; i < n; ++i) {
    frames[2 * i] = toInt16(left[i]);
    frames[2 * i + 1] = toInt16(static_cast<double>(right[i]) * 0.5);
  }
  return frames;
}

// The host's side of the benchmark: blocks of 4096 frames, the excerpt tempo
// asked for until there is one.
constexpr std::int32_t kHostBlock = 4096;

// Everything the analysis reports, hashed; also the excerpt tempo, so that a
// set-up can show it reached a tempo estimate.
struct Outcome {
  std::uint64_t hash = 0;
  float excerptTempo = 0.0f;
  std::int32_t beats = 0;
  std::int32_t onsets = 0;
};

// Streams the track through an engine as the exports do (staging, the tempo
// question after each host block, Finish's Analyse and TrackBeats) and
// returns the excerpt tempo that the host got.
float StreamAndFinish(CTempra* engine, const std::vector<std::int16_t>& frames) {
  std::vector<float> block(qtxTavlo::kBlockFrames);
  float excerptTempo = 0.0f;
  const auto total = static_cast<std::int32_t>(frames.size() / 2);
  for (std::int32_t done = 0; done < total; done += kHostBlock) {
    const std::int32_t n = std::min(kHostBlock, total - done);
    qtxTavlo::StageBlocks(frames.data() + 2 * static_cast<std::size_t>(done), n, block.data(),
                          [engine](float* b, std::int32_t count) {
                            float* channels[1] = {b};
                            static_cast<void>(engine->Process(channels, count));
                          });
    if (excerptTempo == 0.0f && engine->IsExcerptFull()) excerptTempo = engine->EstimateTempo();
  }
  static_cast<void>(engine->Analyse(true));
  static_cast<void>(engine->TrackBeats(40.0f, 0, false, true));
  return excerptTempo;
}

// One whole analysis in this process, everything it reports hashed.
Outcome AnalyseInProcess(const std::vector<std::int16_t>& frames, std::int32_t rate) {
  Outcome out;
  CTempra* engine = nullptr;
  if (CTempra::CreateInstance(&engine, rate, 1, nullptr) != ErrNone || engine == nullptr) {
    ADD_FAILURE() << "no engine";
    return out;
  }
  out.excerptTempo = StreamAndFinish(engine, frames);

  Hash h;
  h.Add(out.excerptTempo);
  h.Add(engine->GetAverageBeatTempo());
  h.Add(engine->GetTempo());
  h.Add(engine->GetTempoRelation());
  h.Add(engine->GetDownbeatPhase(8));
  out.beats = engine->GetNumBeats();
  h.Add(out.beats);
  for (std::int32_t i = 0; i < out.beats; ++i) {
    BeatInfo beat{};
    static_cast<void>(engine->GetBeat(&beat, i));
    h.Add(beat.position);
    h.Add(beat.tempo);
    h.Add(beat.weight);
  }
  const Mark* onsets = nullptr;
  float* hypotheses = nullptr;
  std::int32_t numHypotheses = 0;
  float exponent = 0.0f;
  static_cast<void>(
      engine->GetAnalysisState(&onsets, &out.onsets, &hypotheses, &numHypotheses, &exponent));
  h.Add(out.onsets);
  for (std::int32_t i = 0; i < out.onsets; ++i) {
    h.Add(onsets[i].position);
    h.Add(onsets[i].value);
    h.Add(onsets[i].tempo);
    h.Add(onsets[i].weight);
  }
  h.Add(numHypotheses);
  for (std::int32_t i = 0; hypotheses != nullptr && i < 7 * 9; ++i) h.Add(hypotheses[i]);
  h.Add(exponent);
  out.hash = h.Value();
  static_cast<void>(CTempra::DestroyInstance(&engine));
  return out;
}

// Processor levels of a set-up: the table of vector primitives (the onset
// tracker's FFT and magnitudes) and the excerpt estimator's FFT class.
enum class TableLevel { Portable, None, Sse, Sse2, Sse3 };

void ForceLevels(TableLevel table, std::uint32_t estimatorEdx) {
  namespace hooks = qtxfVectorTableTest;
  hooks::ResetTable();
  switch (table) {
    case TableLevel::Portable: hooks::InstallPortableSet(); break;
    case TableLevel::None: hooks::InjectCpuid(0, 0); break;
    case TableLevel::Sse: hooks::InjectCpuid(0, CpuFeatureSSE); break;
    case TableLevel::Sse2: hooks::InjectCpuid(0, CpuFeatureSSE | CpuFeatureSSE2); break;
    case TableLevel::Sse3: hooks::InjectCpuid(1, CpuFeatureSSE | CpuFeatureSSE2); break;
  }
  qtxCpuFeaturesTest::InjectCpuid(estimatorEdx, false);
}

void ReleaseLevels() {
  qtxfVectorTableTest::ClearInjection();
  qtxfVectorTableTest::ResetTable();
  qtxCpuFeaturesTest::ClearInjection();
}

constexpr std::uint32_t kPlain = 0;
constexpr std::uint32_t kSse = CpuFeatureSSE;
constexpr std::uint32_t kSse2 = CpuFeatureSSE | CpuFeatureSSE2;

struct Case {
  const char* name;
  Signal signal;
  std::int32_t rate;
  double seconds;
  TableLevel table;
  std::uint32_t estimatorEdx;
  // Recorded from this code before its speed work, the
  // same in the native and the 32-bit Windows builds.
  std::uint64_t expected;
};

constexpr Case kCases[] = {
    {"44100 Hz clicks, SSE3 table, SSE2 estimator", Signal::ClicksAndNoise, 44100, 40.0,
     TableLevel::Sse3, kSse2, 0x9BAA37403BF7B07Aull},
    {"44100 Hz kicks, SSE2 table, SSE estimator", Signal::KicksAndHats, 44100, 36.0,
     TableLevel::Sse2, kSse, 0x02C4411987281573ull},
    {"48000 Hz gapped clicks, SSE table, plain estimator", Signal::GappedClicks, 48000, 32.0,
     TableLevel::Sse, kPlain, 0xDBA80D45B09AE90Eull},
    {"22050 Hz kicks, no-SSE table, SSE2 estimator", Signal::KicksAndHats, 22050, 36.0,
     TableLevel::None, kSse2, 0xF881B349E67C6189ull},
    {"96000 Hz clicks, SSE3 table, SSE2 estimator", Signal::ClicksAndNoise, 96000, 30.0,
     TableLevel::Sse3, kSse2, 0xC50C89188B40B448ull},
    {"11025 Hz gapped clicks, portable table, plain estimator", Signal::GappedClicks, 11025,
     40.0, TableLevel::Portable, kPlain, 0x8A0E13DF3F59FB57ull},
};

TEST(OutputHash, WholeOutputsMatchTheRecordedHashes) {
  for (const Case& s : kCases) {
    SCOPED_TRACE(s.name);
    const std::vector<std::int16_t> frames = MakeTrack(s.signal, s.rate, s.seconds);
    ForceLevels(s.table, s.estimatorEdx);
    const Outcome o = AnalyseInProcess(frames, s.rate);
    ReleaseLevels();
    // Each set-up reaches the excerpt estimate, the beat tracker and the
    // onset clustering, so that the hash covers all of them.
    EXPECT_GT(o.excerptTempo, 0.0f);
    EXPECT_GT(o.beats, 0);
    EXPECT_GT(o.onsets, 6);
    EXPECT_EQ(Hex(o.hash), Hex(s.expected));
  }
}

// The library, at the processor's own levels, reports exactly what the same
// engine driven in this process reports: staging and exports add nothing.
TEST(OutputHash, LibraryReportsWhatTheEngineReports) {
  const std::int32_t rate = 44100;
  const std::vector<std::int16_t> frames = MakeTrack(Signal::ClicksAndNoise, rate, 40.0);

  ReleaseLevels();
  const qtxTest::SharedLibrary library(qtxTest::DeliverableFileName("TavloUtils2"));
  const TavloUtils2Api<qtxTest::SharedLibrary> api(library);
  ASSERT_TRUE(api.Complete()) << "TavloUtils2 or an export not found";
  TavloHandle* handle = api.Create(kTavloInterfaceVersion, rate);
  ASSERT_NE(handle, nullptr);
  float excerptTempo = 0.0f;
  const auto total = static_cast<std::int32_t>(frames.size() / 2);
  for (std::int32_t done = 0; done < total; done += kHostBlock) {
    const std::int32_t n = std::min(kHostBlock, total - done);
    const float t = api.Preprocess(handle, 0, n, frames.data() + 2 * static_cast<std::size_t>(done),
                                   excerptTempo == 0.0f ? 1 : 0);
    if (excerptTempo == 0.0f) excerptTempo = t;
  }
  const float average = api.Finish(handle);
  std::vector<std::int32_t> beats(static_cast<std::size_t>(api.GetNumMarks(handle)));
  api.GetMarks(handle, static_cast<std::int32_t>(beats.size()), beats.data());
  const std::int32_t downbeat = api.GetFirstDownBeat(handle);
  const std::int32_t numOnsets = api.GetNumOnsets(handle);
  const TavloOnset* onsets = api.GetOnsets(handle);
  Hash fromLibrary;
  fromLibrary.Add(excerptTempo);
  fromLibrary.Add(average);
  fromLibrary.Add(downbeat);
  for (const std::int32_t b : beats) fromLibrary.Add(b);
  for (std::int32_t i = 0; i < numOnsets; ++i) {
    fromLibrary.Add(onsets[i].position);
    fromLibrary.Add(onsets[i].strength);
  }
  api.Destroy(handle);

  CTempra* engine = nullptr;
  ASSERT_EQ(CTempra::CreateInstance(&engine, rate, 1, nullptr), ErrNone);
  const float engineTempo = StreamAndFinish(engine, frames);
  Hash fromEngine;
  fromEngine.Add(engineTempo);
  fromEngine.Add(engine->GetAverageBeatTempo());
  fromEngine.Add(engine->GetDownbeatPhase(8));
  for (std::int32_t i = 0; i < engine->GetNumBeats(); ++i) {
    BeatInfo beat{};
    static_cast<void>(engine->GetBeat(&beat, i));
    fromEngine.Add(beat.position);
  }
  const Mark* records = nullptr;
  std::int32_t count = 0;
  static_cast<void>(engine->GetAnalysisState(&records, &count, nullptr, nullptr, nullptr));
  for (std::int32_t i = 0; i < count; ++i) {
    fromEngine.Add(records[i].position);
    fromEngine.Add(records[i].value);
  }
  static_cast<void>(CTempra::DestroyInstance(&engine));
  ReleaseLevels();

  EXPECT_GT(excerptTempo, 0.0f);
  EXPECT_EQ(Hex(fromLibrary.Value()), Hex(fromEngine.Value()));
}

}  // namespace
