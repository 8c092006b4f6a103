// Tests of the analysis engine CTempra: construction, the excerpt, the
// analysis, beat tracking, the saved state and the readers.
#include "analysis/engine/CTempra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Signals.h"
#include "Tolerance.h"
#include "analysis/beats/CBeatTrack.h"
#include "analysis/marks/CBeatMarks.h"
#include "analysis/marks/COnsetMarks.h"
#include "analysis/marks/tests/MarkHeapFailure.h"
#include "analysis/marks/tests/NothrowNewFailure.h"
#include "analysis/onsets/COnsetTracking.h"
#include "analysis/tempo/CKurnoba.h"

namespace {

constexpr std::int32_t kRate = 44100;
constexpr std::int32_t kCap = kRate * 24;
constexpr std::int32_t kBlock = 11026;

// An onset tracker that reports onsets at scripted positions: each one is
// added to the onset list in the Process call that brings the input to at
// least reportAt frames. Lets the excerpt tests place the first onset
// exactly.
class ScriptedOnsetTracker final : public COnsetTracking {
 public:
  struct Onset {
    std::int32_t position;
    std::int64_t reportAt;
    float value = 1.0f;
    bool added = false;
  };

  explicit ScriptedOnsetTracker(std::vector<Onset> onsets = {}, bool* destroyed = nullptr)
      : script(std::move(onsets)), destroyedFlag(destroyed) {}
  ~ScriptedOnsetTracker() override {
    if (destroyedFlag) *destroyedFlag = true;
  }

  std::int32_t Process(float** channels, std::int32_t frames) override {
    ++processCalls;
    if (channels != nullptr && frames > 0) {
      fed += frames;
      lastChannel1First = channels[1 % channelCount][0];
    }
    for (Onset& o : script) {
      if (!o.added && fed >= o.reportAt) {
        static_cast<void>(onsetMarks->Add(o.position, o.value));
        o.added = true;
      }
    }
    return processResult;
  }
  std::int32_t Finish() override {
    ++finishCalls;
    return finishResult;
  }

  // What Process and Finish answer.
  std::int32_t processResult = 0;
  std::int32_t finishResult = 0;

  std::vector<Onset> script;
  bool* destroyedFlag;
  std::int64_t fed = 0;
  int processCalls = 0;
  int finishCalls = 0;
  int channelCount = 1;
  float lastChannel1First = 0.0f;
};

// Regular onsets every `spacing` frames from `first`, each reported at once.
std::vector<ScriptedOnsetTracker::Onset> RegularOnsets(int count, std::int32_t first,
                                                       std::int32_t spacing) {
  std::vector<ScriptedOnsetTracker::Onset> onsets;
  for (int i = 0; i < count; ++i) {
    const std::int32_t p = first + i * spacing;
    onsets.push_back({p, p + 1});
  }
  return onsets;
}

// Puts the real factories back when a test has replaced one.
class FactoryOverride {
 public:
  FactoryOverride() : saved(gTempraFactories) {}
  ~FactoryOverride() { gTempraFactories = saved; }
  FactoryOverride(const FactoryOverride&) = delete;
  FactoryOverride& operator=(const FactoryOverride&) = delete;

 private:
  TempraFactories saved;
};

ResultCode NoBeatMarks(CBeatMarksIf** out) {
  *out = nullptr;
  return ErrNone;
}
ResultCode NoBeatTracker(CBeatTrackIf** out, COnsetMarks*, CBeatMarks*, float, std::int32_t) {
  *out = nullptr;
  return ErrNone;
}
ResultCode NoEstimator(CKurnoba** out, int, int, int, int, int) {
  *out = nullptr;
  return ErrNone;
}

struct EstimatorCall {
  int bands, frameLength, hop, excerptLength, sampleRate;
};
std::vector<EstimatorCall> gEstimatorCalls;
ResultCode CountingEstimator(CKurnoba** out, int bands, int frameLength, int hop,
                             int excerptLength, int sampleRate) {
  gEstimatorCalls.push_back({bands, frameLength, hop, excerptLength, sampleRate});
  return CKurnoba::CreateInstance(out, bands, frameLength, hop, excerptLength, sampleRate);
}

// The excerpt tempo that FixedTempo hands the engine in place of a real
// estimate.
float gFixedTempo = 0.0f;
float FixedTempo(CKurnoba*, const float*) { return gFixedTempo; }

// The tempos with which the engine made its beat trackers.
std::vector<float> gTrackerTempos;
ResultCode RecordingBeatTracker(CBeatTrackIf** out, COnsetMarks* onsetMarks,
                                CBeatMarks* beatMarks, float tempo, std::int32_t sampleRate) {
  gTrackerTempos.push_back(tempo);
  return CBeatTrack::CreateInstance(out, onsetMarks, beatMarks, tempo, sampleRate);
}

// A beat tracker that writes every call the engine makes into a log and
// passes it on to a real tracker.
class LoggingBeatTracker final : public CBeatTrackIf {
 public:
  LoggingBeatTracker(CBeatTrackIf* tracker, std::vector<std::string>* calls)
      : inner(tracker), log(calls) {}
  ~LoggingBeatTracker() override { delete inner; }

  ResultCode Init(float tempo, float sharpness, const BeatHypothesis* hypotheses, float exponent,
                  std::int32_t start) override {
    Log() << "Init " << tempo << " " << sharpness << " " << start;
    return inner->Init(tempo, sharpness, hypotheses, exponent, start);
  }
  ResultCode InitAuto(float tempo, const BeatHypothesis* hypotheses, float exponent,
                      std::int32_t start) override {
    Log() << "InitAuto " << tempo << " " << start;
    return inner->InitAuto(tempo, hypotheses, exponent, start);
  }
  std::int32_t GetHypotheses(const BeatHypothesis** hypotheses, float* exponent) override {
    Log() << "GetHypotheses";
    return inner->GetHypotheses(hypotheses, exponent);
  }
  ResultCode TrackForward() override {
    Log() << "TrackForward";
    return inner->TrackForward();
  }
  ResultCode TrackBackward() override {
    Log() << "TrackBackward";
    return inner->TrackBackward();
  }
  std::int32_t AdaptTempo() override {
    Log() << "AdaptTempo";
    return inner->AdaptTempo();
  }
  std::int32_t GetDownbeatPhase(std::int32_t n) override {
    Log() << "GetDownbeatPhase " << n;
    return inner->GetDownbeatPhase(n);
  }
  void SetStrengthWeight(float weight) override {
    Log() << "SetStrengthWeight " << weight;
    inner->SetStrengthWeight(weight);
  }
  void SetTempoSmoothing(std::int32_t flag) override {
    Log() << "SetTempoSmoothing " << flag;
    inner->SetTempoSmoothing(flag);
  }

 private:
  // Each call is one log entry, written when the stream goes.
  struct Entry {
    explicit Entry(std::vector<std::string>* calls) : log(calls) {}
    ~Entry() { log->push_back(text.str()); }
    template <typename T>
    Entry& operator<<(const T& value) {
      text << value;
      return *this;
    }
    std::vector<std::string>* log;
    std::ostringstream text;
  };
  Entry Log() { return Entry(log); }

  CBeatTrackIf* inner;
  std::vector<std::string>* log;
};

std::vector<std::string> gTrackerCalls;
ResultCode LoggingTracker(CBeatTrackIf** out, COnsetMarks* onsetMarks, CBeatMarks* beatMarks,
                          float tempo, std::int32_t sampleRate) {
  CBeatTrackIf* real = nullptr;
  static_cast<void>(CBeatTrack::CreateInstance(&real, onsetMarks, beatMarks, tempo, sampleRate));
  *out = real ? new LoggingBeatTracker(real, &gTrackerCalls) : nullptr;
  std::ostringstream made;
  made << "CreateInstance " << tempo << " " << sampleRate;
  gTrackerCalls.push_back(made.str());
  return ErrNone;
}

// A beat list already reserved for 10 records: the engine's own reservation
// is then refused, and the list grows only by reallocation.
ResultCode TenBeatList(CBeatMarksIf** out) {
  static_cast<void>(CBeatMarks::CreateInstance(out));
  if (*out != nullptr) static_cast<void>((*out)->Reserve(10));
  return ErrNone;
}

// A beat tracker whose forward pass writes 20 beats a unit of 13230 frames
// apart, all at gScriptedBeatTempo, and which records the tempo of every
// Init: lets a test choose the beat-period tempo and see the tempo of the
// trial tracking.
float gScriptedBeatTempo = 0.0f;
std::vector<float> gScriptedInitTempos;
class ScriptedBeatTracker final : public CBeatTrackIf {
 public:
  explicit ScriptedBeatTracker(CBeatMarks* beatMarks) : beats(beatMarks) {}
  ResultCode Init(float tempo, float, const BeatHypothesis*, float, std::int32_t) override {
    gScriptedInitTempos.push_back(tempo);
    return ErrNone;
  }
  ResultCode InitAuto(float, const BeatHypothesis*, float, std::int32_t) override {
    return ErrNone;
  }
  std::int32_t GetHypotheses(const BeatHypothesis** out, float* exponent) override {
    *out = records;
    *exponent = 1.0f;
    return kBeatHypothesisCount;
  }
  ResultCode TrackForward() override {
    for (std::int32_t i = 0; i < 20; ++i)
      static_cast<void>(beats->Add(1000 + i * 13230, 1.0f, gScriptedBeatTempo, 1.0f));
    return ErrNone;
  }
  ResultCode TrackBackward() override { return ErrNone; }
  std::int32_t AdaptTempo() override { return 0; }
  std::int32_t GetDownbeatPhase(std::int32_t) override { return 0; }
  void SetStrengthWeight(float) override {}
  void SetTempoSmoothing(std::int32_t) override {}

 private:
  CBeatMarks* beats;
  BeatHypothesis records[kBeatHypothesisCount] = {};
};
ResultCode MakeScriptedBeatTracker(CBeatTrackIf** out, COnsetMarks*, CBeatMarks* beatMarks,
                                   float, std::int32_t) {
  *out = new ScriptedBeatTracker(beatMarks);
  return ErrNone;
}

// An engine over a scripted onset tracker, destroyed with the test.
struct ScriptedEngine {
  explicit ScriptedEngine(std::vector<ScriptedOnsetTracker::Onset> onsets = {},
                          std::int32_t channels = 1, std::int32_t rate = kRate)
      : tracker(std::move(onsets)) {
    tracker.channelCount = channels;
    result = CTempra::CreateInstance(&engine, rate, channels, &tracker);
  }
  ~ScriptedEngine() {
    if (engine) CTempra::DestroyInstance(&engine);
  }
  ScriptedEngine(const ScriptedEngine&) = delete;
  ScriptedEngine& operator=(const ScriptedEngine&) = delete;

  // Feeds frames [fed, fed + frames) of a ramp, sample n being n on channel
  // 0 and 2n on channel 1 (exact in float up to 2^24), in blocks.
  void FeedRamp(std::int64_t frames, std::int32_t block = kBlock) {
    std::vector<float> c0(static_cast<std::size_t>(block)), c1(static_cast<std::size_t>(block));
    while (frames > 0) {
      const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(block, frames));
      for (std::int32_t i = 0; i < n; ++i) {
        c0[static_cast<std::size_t>(i)] = static_cast<float>(rampAt + i);
        c1[static_cast<std::size_t>(i)] = static_cast<float>(2 * (rampAt + i));
      }
      float* channels[2] = {c0.data(), c1.data()};
      EXPECT_EQ(engine->Process(channels, n), ErrNone);
      rampAt += n;
      frames -= n;
    }
  }

  ScriptedOnsetTracker tracker;
  CTempra* engine = nullptr;
  ResultCode result = ErrNone;
  std::int64_t rampAt = 0;
};

// The excerpt's first sample and its length, as the ramp's frame indices.
void ExpectExcerptIs(const CTempra& engine, std::int64_t firstFrame, std::int32_t fill,
                     float channelFactor = 1.0f) {
  ASSERT_EQ(engine.ExcerptFill(), fill);
  ASSERT_NE(engine.ExcerptData(), nullptr);
  if (fill == 0) return;
  EXPECT_EQ(engine.ExcerptData()[0], channelFactor * static_cast<float>(firstFrame));
  EXPECT_EQ(engine.ExcerptData()[fill - 1],
            channelFactor * static_cast<float>(firstFrame + fill - 1));
}

// ---------------------------------------------------------------------------
// Construction and removal

TEST(CTempra, CreateInstanceRefusesWhatTheEngineCannotRun) {
  struct Case {
    const char* name;
    std::int32_t sampleRate, channels;
    ResultCode expected;
  } const cases[] = {
      {"lowest sample rate", 11025, 1, ErrNone},
      {"below the lowest sample rate", 11024, 1, ErrNoMemory},
      {"two channels", 44100, 2, ErrNone},
      {"no channels", 44100, 0, ErrNoMemory},
      {"negative channels", 44100, -1, ErrNoMemory},
      {"zero sample rate", 0, 1, ErrNoMemory},
      {"negative sample rate", -44100, 1, ErrNoMemory},
      {"excerpt size overflows", TempraMaxSampleRate() + 1, 1, ErrNoMemory},
      {"largest int32", std::numeric_limits<std::int32_t>::max(), 1, ErrNoMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A non-null start value shows that a failure clears the pointer.
    CTempra_If* engine = reinterpret_cast<CTempra_If*>(std::uintptr_t{64});
    EXPECT_EQ(CTempra_If::CreateInstance(&engine, c.sampleRate, c.channels), c.expected);
    EXPECT_EQ(engine == nullptr, c.expected != ErrNone);
    if (engine) {
      EXPECT_EQ(CTempra_If::DestroyInstance(&engine), ErrNone);
      EXPECT_EQ(engine, nullptr);
    }
  }
  EXPECT_EQ(CTempra_If::CreateInstance(nullptr, 44100, 1), ErrInvalidArgument);
  EXPECT_EQ(CTempra::CreateInstance(nullptr, 44100, 1, nullptr), ErrInvalidArgument);
}

TEST(CTempra, DestroyInstanceRefusesNullAndKeepsAnExternalTracker) {
  CTempra_If* none = nullptr;
  EXPECT_EQ(CTempra_If::DestroyInstance(&none), ErrInvalidArgument);
  EXPECT_EQ(CTempra_If::DestroyInstance(nullptr), ErrInvalidArgument);
  CTempra* noEngine = nullptr;
  EXPECT_EQ(CTempra::DestroyInstance(&noEngine), ErrInvalidArgument);

  bool destroyed = false;
  ScriptedOnsetTracker tracker({}, &destroyed);
  CTempra* engine = nullptr;
  ASSERT_EQ(CTempra::CreateInstance(&engine, kRate, 1, &tracker), ErrNone);
  EXPECT_EQ(CTempra::DestroyInstance(&engine), ErrNone);
  EXPECT_EQ(engine, nullptr);
  EXPECT_FALSE(destroyed);
}

TEST(CTempra, CreateInstanceFailsWithoutABeatList) {
  FactoryOverride restore;
  gTempraFactories.createBeatMarks = NoBeatMarks;
  CTempra_If* engine = nullptr;
  EXPECT_EQ(CTempra_If::CreateInstance(&engine, kRate, 1), ErrNoMemory);
  EXPECT_EQ(engine, nullptr);
  bool destroyed = false;
  ScriptedOnsetTracker tracker({}, &destroyed);
  CTempra* withTracker = nullptr;
  EXPECT_EQ(CTempra::CreateInstance(&withTracker, kRate, 1, &tracker), ErrNoMemory);
  EXPECT_EQ(withTracker, nullptr);
  EXPECT_FALSE(destroyed);
}

TEST(CTempra, FreshEngineAnswersAsBeforeAnalysis) {
  CTempra_If* engine = nullptr;
  ASSERT_EQ(CTempra_If::CreateInstance(&engine, kRate, 1), ErrNone);
  EXPECT_FALSE(engine->IsExcerptFull());
  EXPECT_EQ(engine->GetNumBeats(), 0);
  EXPECT_EQ(engine->GetDownbeatPhase(8), -1);
  EXPECT_EQ(engine->GetTempoRelation(), -1);
  EXPECT_EQ(engine->GetTempo(), 0.0f);
  EXPECT_EQ(engine->GetAverageBeatTempo(), 0.0f);

  const Mark* onsets = reinterpret_cast<const Mark*>(&engine);
  std::int32_t numOnsets = 77, numHypotheses = 77;
  float* hypotheses = reinterpret_cast<float*>(&engine);
  float exponent = 77.0f;
  EXPECT_EQ(engine->GetAnalysisState(&onsets, &numOnsets, &hypotheses, &numHypotheses, &exponent),
            ErrNotAllowed);
  EXPECT_EQ(onsets, reinterpret_cast<const Mark*>(&engine));
  EXPECT_EQ(numOnsets, 77);
  EXPECT_EQ(numHypotheses, 77);
  EXPECT_EQ(hypotheses, reinterpret_cast<float*>(&engine));
  EXPECT_EQ(exponent, 77.0f);

  BeatInfo beat{5, 6.0f, 7.0f};
  EXPECT_EQ(engine->GetBeat(&beat, 0), ErrInvalidArgument);
  EXPECT_EQ(beat.position, 5);
  EXPECT_EQ(engine->TrackBeats(40.0f, 0, false, true), ErrNotAllowed);
  EXPECT_EQ(CTempra_If::DestroyInstance(&engine), ErrNone);
}

// ---------------------------------------------------------------------------
// The excerpt

TEST(CTempra, ExcerptIsFullExactlyAtTwentyFourSeconds) {
  ScriptedEngine s;
  ASSERT_EQ(s.result, ErrNone);
  s.FeedRamp(kCap - 1);
  EXPECT_FALSE(s.engine->IsExcerptFull());
  EXPECT_EQ(s.engine->ExcerptFill(), kCap - 1);
  s.FeedRamp(1);
  EXPECT_TRUE(s.engine->IsExcerptFull());
  EXPECT_EQ(s.engine->ExcerptDropped(), 0);
}

TEST(CTempra, ExcerptKeepsTheLatestTwentyFourSecondsUntilAnOnset) {
  ScriptedEngine s;
  const std::int64_t total = 30 * kRate;
  s.FeedRamp(total);
  EXPECT_TRUE(s.engine->IsExcerptFull());
  EXPECT_FALSE(s.engine->ExcerptAligned());
  ExpectExcerptIs(*s.engine, total - kCap, kCap);
  EXPECT_EQ(s.engine->ExcerptDropped(), total - kCap);
}

TEST(CTempra, ExcerptStartsAtTheFirstOnset) {
  // The onset at p is reported in the block that brings the input to T.
  const std::int32_t p = 30000;
  ScriptedEngine s({{p, 50000}, {p + 9000, 50000}});
  s.FeedRamp(4 * kBlock);
  EXPECT_FALSE(s.engine->ExcerptAligned());
  s.FeedRamp(kBlock);
  const std::int64_t t = 5 * kBlock;
  EXPECT_TRUE(s.engine->ExcerptAligned());
  ExpectExcerptIs(*s.engine, p, static_cast<std::int32_t>(t - p));
  // Later onsets change nothing; the aligned excerpt fills up.
  s.FeedRamp(kBlock);
  ExpectExcerptIs(*s.engine, p, static_cast<std::int32_t>(t + kBlock - p));
}

TEST(CTempra, ExcerptAlignsAtAnOnsetFoundAfterSamplesWereDropped) {
  const std::int32_t p = 25 * kRate;
  ScriptedEngine s({{p, p + 10000}});
  s.FeedRamp(p + 10000);
  ASSERT_TRUE(s.engine->ExcerptAligned());
  const std::int64_t t = s.rampAt;
  const std::int64_t dropped = t - kCap;
  EXPECT_EQ(s.engine->ExcerptDropped(), dropped);
  ExpectExcerptIs(*s.engine, p, static_cast<std::int32_t>(t - p));
}

TEST(CTempra, AlignedExcerptFillsUpSlidingInTheLastBlockAndThenFreezes) {
  const std::int32_t p = 30000;
  ScriptedEngine s({{p, p + 1}});
  s.FeedRamp(kBlock * 3);  // aligned in the third block
  ASSERT_TRUE(s.engine->ExcerptAligned());
  while (!s.engine->IsExcerptFull()) s.FeedRamp(kBlock);
  const std::int64_t t = s.rampAt;
  // The block that completes it drops as many of the oldest samples as it
  // does not fit: the excerpt ends with the latest sample.
  ExpectExcerptIs(*s.engine, t - kCap, kCap);
  EXPECT_GE(t - kCap, p);
  EXPECT_LT(t - kCap, p + kBlock);
  const std::int32_t dropped = s.engine->ExcerptDropped();
  s.FeedRamp(3 * kBlock);
  ExpectExcerptIs(*s.engine, t - kCap, kCap);
  EXPECT_EQ(s.engine->ExcerptDropped(), dropped);
}

TEST(CTempra, AlignmentIndexStaysInsideTheExcerpt) {
  {
    SCOPED_TRACE("onset that already left the excerpt");
    ScriptedEngine s({{5, 30 * kRate}});
    s.FeedRamp(30 * kRate);
    EXPECT_TRUE(s.engine->ExcerptAligned());
    ExpectExcerptIs(*s.engine, 30 * kRate - kCap, kCap);
  }
  {
    SCOPED_TRACE("onset reported beyond the input");
    ScriptedEngine s({{10 * kRate, 1}});
    s.FeedRamp(kBlock);
    EXPECT_TRUE(s.engine->ExcerptAligned());
    EXPECT_EQ(s.engine->ExcerptFill(), 0);
    s.FeedRamp(kBlock);
    ExpectExcerptIs(*s.engine, kBlock, kBlock);
  }
}

TEST(CTempra, ExcerptHoldsTheChannelSumAndTheTrackerGetsEveryChannel) {
  ScriptedEngine s({}, 2);
  ASSERT_EQ(s.result, ErrNone);
  s.FeedRamp(3 * kBlock);
  // Channel 0 holds n and channel 1 holds 2n.
  ExpectExcerptIs(*s.engine, 0, 3 * kBlock, 3.0f);
  EXPECT_EQ(s.tracker.lastChannel1First, static_cast<float>(2 * 2 * kBlock));
}

TEST(CTempra, BlockLongerThanTheExcerptKeepsItsLatestSamples) {
  const std::int32_t rate = 11025;
  const std::int32_t cap = rate * 24;
  ScriptedEngine s({}, 1, rate);
  s.FeedRamp(1000);
  s.FeedRamp(cap + 5000, cap + 5000);
  const std::int64_t t = s.rampAt;
  ExpectExcerptIs(*s.engine, t - cap, cap);
  EXPECT_EQ(s.engine->ExcerptDropped(), t - cap);
}

TEST(CTempra, ProcessWithoutFramesFeedsNothing) {
  ScriptedEngine s;
  s.FeedRamp(100);
  float sample = 1.0f;
  float* channels[1] = {&sample};
  EXPECT_EQ(s.engine->Process(channels, 0), ErrNone);
  EXPECT_EQ(s.engine->Process(channels, -5), ErrNone);
  EXPECT_EQ(s.engine->Process(nullptr, 10), ErrNone);
  EXPECT_EQ(s.engine->ExcerptFill(), 100);
  EXPECT_EQ(s.tracker.fed, 100);
}

// ---------------------------------------------------------------------------
// Tempo estimate

TEST(CTempra, EstimateTempoNeedsFourThousandNinetySixSamples) {
  FactoryOverride restore;
  gTempraFactories.createEstimator = CountingEstimator;
  gEstimatorCalls.clear();
  ScriptedEngine s;
  s.FeedRamp(4095);
  ASSERT_EQ(s.engine->SetTempo(99.0f), ErrNone);
  EXPECT_EQ(s.engine->EstimateTempo(), 0.0f);
  EXPECT_EQ(s.engine->GetTempo(), 0.0f);
  EXPECT_TRUE(gEstimatorCalls.empty());

  s.FeedRamp(1);
  const float tempo = s.engine->EstimateTempo();
  ASSERT_EQ(gEstimatorCalls.size(), 1u);
  EXPECT_EQ(gEstimatorCalls[0].bands, 3);
  EXPECT_EQ(gEstimatorCalls[0].frameLength, 2048);
  EXPECT_EQ(gEstimatorCalls[0].hop, 256);
  EXPECT_EQ(gEstimatorCalls[0].excerptLength, 4096);
  EXPECT_EQ(gEstimatorCalls[0].sampleRate, kRate);
  EXPECT_EQ(s.engine->GetTempo(), tempo);
  // Every call runs a whole estimate.
  s.engine->EstimateTempo();
  EXPECT_EQ(gEstimatorCalls.size(), 2u);
}

TEST(CTempra, AnalyseDoublesASlowExcerptTempoAndReconcilesIt) {
  FactoryOverride restore;
  gTempraFactories.measureTempo = FixedTempo;
  gTempraFactories.createBeatTracker = RecordingBeatTracker;
  // Three onsets are too few for the trial tracking, so the beat-period
  // vote answers its lowest bin, 240 BPM at 44100 Hz, halved to 120. The
  // tracker is made with the excerpt tempo before it is folded.
  struct Case {
    float estimate;  // what the estimator answers
    float seeded;    // the excerpt tempo after Analyse's doubling
    float reconciled;
    std::int32_t relation;
  } const cases[] = {
      // 110 and 120 agree to 0.909, below 0.94: 120 replaces it, nearest 1 x 110
      {55.0f, 110.0f, 120.0f, 0},
      // 55.5 is not doubled; 120 replaces it, nearest 2 x 55.5
      {55.5f, 55.5f, 120.0f, 0},
      // agreement 0.983: the excerpt tempo stays
      {118.0f, 118.0f, 118.0f, 0},
      // 100 and 120 agree to 0.8; 120 is nearest 1.25 x 100
      {100.0f, 100.0f, 120.0f, 1},
      // 160 folds to 80 before the comparison; 120 is 0.75 x 160
      {160.0f, 160.0f, 120.0f, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.estimate);
    gFixedTempo = c.estimate;
    gTrackerTempos.clear();
    ScriptedEngine s(RegularOnsets(3, 1000, 22050));
    s.FeedRamp(5 * kBlock);
    // The doubling belongs to Analyse alone.
    EXPECT_EQ(s.engine->EstimateTempo(), c.estimate);
    EXPECT_EQ(s.engine->GetTempo(), c.estimate);
    ASSERT_EQ(s.engine->Analyse(true), ErrNone);
    ASSERT_EQ(gTrackerTempos.size(), 1u);
    EXPECT_EQ(gTrackerTempos[0], c.seeded);
    EXPECT_EQ(s.engine->GetTempo(), c.reconciled);
    EXPECT_EQ(s.engine->GetTempoRelation(), c.relation);
  }
}

TEST(CTempra, TrialTrackingRunsAtTheHalvedTempoAndTheRelationUsesTheWholeOne) {
  FactoryOverride restore;
  gTempraFactories.measureTempo = FixedTempo;
  gTempraFactories.createBeatTracker = MakeScriptedBeatTracker;
  // Excerpt tempo 160 is halved to 80 before the trial tracking, which runs
  // at 80. Its beats at 100 BPM vote for 100 (a period of 26400 frames,
  // 100.227 BPM, floored): agreement 1 - 20/80 = 0.75, so 100 replaces 80.
  // Of the multiples of the whole excerpt tempo 160, 0.75 x 160 = 120 is
  // the first at the least distance 20 (0.5 x 160 = 80 ties later): relation
  // 2. Of the halved tempo, 1.25 x 80 would give relation 1.
  gFixedTempo = 160.0f;
  gScriptedBeatTempo = 100.0f;
  gScriptedInitTempos.clear();
  ScriptedEngine s(RegularOnsets(12, 1000, 22050));
  s.FeedRamp(13 * 22050);
  ASSERT_EQ(s.engine->Analyse(true), ErrNone);
  ASSERT_EQ(gScriptedInitTempos.size(), 1u);
  EXPECT_EQ(gScriptedInitTempos[0], 80.0f);
  EXPECT_EQ(s.engine->GetTempo(), 100.0f);
  EXPECT_EQ(s.engine->GetTempoRelation(), 2);
  // Later trackings start from the reconciled tempo.
  ASSERT_EQ(s.engine->TrackBeats(40.0f, 0, false, true), ErrNone);
  ASSERT_EQ(gScriptedInitTempos.size(), 2u);
  EXPECT_EQ(gScriptedInitTempos[1], 100.0f);
}

TEST(CTempra, NoEstimatorMeansTempoZero) {
  FactoryOverride restore;
  gTempraFactories.createEstimator = NoEstimator;
  ScriptedEngine s(RegularOnsets(16, 0, 22050));
  ASSERT_EQ(s.engine->SetTempo(99.0f), ErrNone);
  s.FeedRamp(10 * kRate);
  EXPECT_EQ(s.engine->EstimateTempo(), 0.0f);
  EXPECT_EQ(s.engine->GetTempo(), 0.0f);
  EXPECT_EQ(s.engine->Analyse(true), ErrNone);
  // No excerpt tempo: the reconciliation is skipped.
  EXPECT_EQ(s.engine->GetTempo(), 0.0f);
  EXPECT_EQ(s.engine->GetTempoRelation(), -1);
  EXPECT_GT(s.engine->GetNumBeats(), 0);
}

// ---------------------------------------------------------------------------
// Analysis and beat tracking

TEST(CTempra, BeatTrackingNeedsSevenOnsets) {
  for (int count : {5, 6, 7, 8}) {
    SCOPED_TRACE(count);
    ScriptedEngine s(RegularOnsets(count, 1000, 22050));
    s.FeedRamp(static_cast<std::int64_t>(count + 1) * 22050);
    ASSERT_EQ(s.engine->Analyse(false), ErrNone);
    const ResultCode tracked = s.engine->TrackBeats(40.0f, 0, false, true);
    if (count <= 6) {
      EXPECT_EQ(tracked, ErrNotAllowed);
      // The adaptation's scratch beats are gone: nothing to read.
      EXPECT_EQ(s.engine->GetNumBeats(), 0);
      EXPECT_EQ(s.engine->GetAverageBeatTempo(), 0.0f);
      BeatInfo beat{1, 2.0f, 3.0f};
      EXPECT_EQ(s.engine->GetBeat(&beat, 0), ErrInvalidArgument);
      EXPECT_EQ(beat.position, 1);
    } else {
      EXPECT_EQ(tracked, ErrNone);
      EXPECT_GT(s.engine->GetNumBeats(), 0);
    }
    std::int32_t numOnsets = -1;
    EXPECT_EQ(s.engine->GetAnalysisState(nullptr, &numOnsets, nullptr, nullptr, nullptr), ErrNone);
    EXPECT_EQ(numOnsets, count);
  }
}

TEST(CTempra, RefusedTrackBeatsKeepsTheBeatList) {
  // 7 onsets at 120 BPM give beats; removing onsets afterwards makes the next
  // TrackBeats refuse and leave those beats as they were.
  ScriptedEngine s(RegularOnsets(7, 1000, 22050));
  s.FeedRamp(8 * 22050);
  ASSERT_EQ(s.engine->Analyse(false), ErrNone);
  const std::int32_t beats = s.engine->GetNumBeats();
  ASSERT_GT(beats, 0);
  BeatInfo first{};
  ASSERT_EQ(s.engine->GetBeat(&first, 0), ErrNone);
  static_cast<void>(s.tracker.onsetMarks->RemoveLast());
  EXPECT_EQ(s.engine->TrackBeats(40.0f, 0, false, true), ErrNotAllowed);
  EXPECT_EQ(s.engine->GetNumBeats(), beats);
  BeatInfo again{};
  ASSERT_EQ(s.engine->GetBeat(&again, 0), ErrNone);
  EXPECT_EQ(again.position, first.position);
}

TEST(CTempra, TrackBeatsKeepsTheLastNonZeroSharpness) {
  ScriptedEngine s(RegularOnsets(12, 1000, 22050));
  s.FeedRamp(13 * 22050);
  ASSERT_EQ(s.engine->Analyse(false), ErrNone);
  // The trial tracking of Analyse runs with 1.1.
  EXPECT_EQ(s.engine->Sharpness(), 1.1f);
  EXPECT_EQ(s.engine->TrackBeats(0.0f, 0, false, true), ErrNone);
  EXPECT_EQ(s.engine->Sharpness(), 1.1f);
  EXPECT_EQ(s.engine->TrackBeats(40.0f, 0, true, false), ErrNone);
  EXPECT_EQ(s.engine->Sharpness(), 40.0f);
}

TEST(CTempra, AnalyseAndTrackBeatsDriveTheTrackerInOrder) {
  FactoryOverride restore;
  gTempraFactories.createBeatTracker = LoggingTracker;
  gTrackerCalls.clear();
  ScriptedEngine s(RegularOnsets(12, 1000, 22050));
  s.FeedRamp(13 * 22050);
  // No excerpt tempo: the tracker starts at 0 BPM.
  ASSERT_EQ(s.engine->Analyse(false), ErrNone);
  const std::vector<std::string> analyse = {
      "CreateInstance 0 44100", "SetStrengthWeight 0", "SetTempoSmoothing 1", "AdaptTempo",
      "AdaptTempo", "GetHypotheses",
      // the trial tracking with sharpness 1.1
      "Init 0 1.1 0", "SetTempoSmoothing 1", "TrackBackward", "TrackForward",
      "SetStrengthWeight 0.05"};
  EXPECT_EQ(gTrackerCalls, analyse);

  struct Case {
    const char* name;
    float sharpness;
    std::int32_t start;
    bool keepBackward, smoothing;
    std::vector<std::string> calls;
  } const cases[] = {
      {"sharpness 0 derives its own", 0.0f, 5, false, false,
       {"InitAuto 0 5", "SetTempoSmoothing 0", "TrackBackward", "TrackForward"}},
      {"the backward beats kept: initialised again", 40.0f, 0, true, true,
       {"Init 0 40 0", "SetTempoSmoothing 1", "TrackBackward", "Init 0 40 0", "TrackForward"}},
      {"the export's tracking", 40.0f, 0, false, true,
       {"Init 0 40 0", "SetTempoSmoothing 1", "TrackBackward", "TrackForward"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gTrackerCalls.clear();
    ASSERT_EQ(s.engine->TrackBeats(c.sharpness, c.start, c.keepBackward, c.smoothing), ErrNone);
    EXPECT_EQ(gTrackerCalls, c.calls);
  }
  gTrackerCalls.clear();
  static_cast<void>(s.engine->GetDownbeatPhase(8));
  EXPECT_EQ(gTrackerCalls, std::vector<std::string>{"GetDownbeatPhase 8"});

  // The saved state goes back into the same tracker at the engine's tempo.
  const Mark* onsets = nullptr;
  std::int32_t numOnsets = 0;
  float* hypotheses = nullptr;
  float exponent = 0.0f;
  ASSERT_EQ(s.engine->GetAnalysisState(&onsets, &numOnsets, &hypotheses, nullptr, &exponent),
            ErrNone);
  const std::vector<float> saved(hypotheses, hypotheses + 63);
  const std::vector<Mark> savedOnsets(onsets, onsets + numOnsets);
  gTrackerCalls.clear();
  ASSERT_EQ(s.engine->SetTempo(90.0f), ErrNone);
  ASSERT_EQ(s.engine->SetAnalysisState(savedOnsets.data(), numOnsets, saved.data(), 7, exponent),
            ErrNone);
  ASSERT_EQ(s.engine->Reset(), ErrNone);
  const std::vector<std::string> restored = {"InitAuto 90 0", "InitAuto 90 0", "GetHypotheses",
                                             "InitAuto 0 0"};
  EXPECT_EQ(gTrackerCalls, restored);
}

TEST(CTempra, GetBeatRefusesIndicesOutsideTheList) {
  ScriptedEngine s(RegularOnsets(12, 1000, 22050));
  s.FeedRamp(13 * 22050);
  ASSERT_EQ(s.engine->Analyse(false), ErrNone);
  ASSERT_EQ(s.engine->TrackBeats(40.0f, 0, false, true), ErrNone);
  const std::int32_t n = s.engine->GetNumBeats();
  ASSERT_GT(n, 0);
  for (std::int32_t index : {-1, n, n + 1, std::numeric_limits<std::int32_t>::max()}) {
    SCOPED_TRACE(index);
    BeatInfo beat{11, 12.0f, 13.0f};
    EXPECT_EQ(s.engine->GetBeat(&beat, index), ErrInvalidArgument);
    EXPECT_EQ(beat.position, 11);
    EXPECT_EQ(beat.tempo, 12.0f);
    EXPECT_EQ(beat.weight, 13.0f);
  }
  EXPECT_EQ(s.engine->GetBeat(nullptr, 0), ErrInvalidArgument);
  BeatInfo last{};
  EXPECT_EQ(s.engine->GetBeat(&last, n - 1), ErrNone);
  EXPECT_GT(last.tempo, 0.0f);
}

TEST(CTempra, WithoutABeatTrackerTheEngineIsAnalysedWithNoBeats) {
  FactoryOverride restore;
  gTempraFactories.createBeatTracker = NoBeatTracker;
  ScriptedEngine s(RegularOnsets(12, 1000, 22050));
  s.FeedRamp(13 * 22050);
  EXPECT_EQ(s.engine->Analyse(true), ErrNone);
  EXPECT_TRUE(s.engine->IsAnalysed());
  EXPECT_EQ(s.engine->GetNumBeats(), 0);
  EXPECT_EQ(s.engine->TrackBeats(40.0f, 0, false, true), ErrNoMemory);
  EXPECT_EQ(s.engine->GetDownbeatPhase(8), -1);
  EXPECT_EQ(s.engine->GetAverageBeatTempo(), 0.0f);
  EXPECT_EQ(s.engine->SetTempo(100.0f), ErrNoMemory);
  EXPECT_EQ(s.engine->GetTempo(), 100.0f);

  // The saved hypotheses were never filled: they read as zeros, not as
  // whatever the heap held.
  float* hypotheses = nullptr;
  std::int32_t numHypotheses = 0;
  float exponent = 0.0f;
  ASSERT_EQ(s.engine->GetAnalysisState(nullptr, nullptr, &hypotheses, &numHypotheses, &exponent),
            ErrNone);
  EXPECT_EQ(numHypotheses, 7);
  EXPECT_EQ(exponent, 1.0f);
  ASSERT_NE(hypotheses, nullptr);
  for (int i = 0; i < 63; ++i) EXPECT_EQ(hypotheses[i], 0.0f) << i;

  const std::vector<float> saved(63, 0.0f);
  EXPECT_EQ(s.engine->SetAnalysisState(nullptr, 0, saved.data(), 7, 1.0f), ErrNoMemory);
}

TEST(CTempra, AfterAnalyseTheReleasedExcerptTakesNoMoreInput) {
  ScriptedEngine s(RegularOnsets(12, 1000, 22050));
  s.FeedRamp(13 * 22050);
  ASSERT_EQ(s.engine->Analyse(true), ErrNone);
  EXPECT_EQ(s.engine->ExcerptData(), nullptr);
  EXPECT_EQ(s.tracker.finishCalls, 1);
  const float tempo = s.engine->GetTempo();
  const int calls = s.tracker.processCalls;
  const std::int32_t onsets = s.tracker.onsetMarks->GetCount();

  float block[16] = {};
  float* channels[1] = {block};
  EXPECT_EQ(s.engine->Process(channels, 16), ErrNotAllowed);
  EXPECT_EQ(s.tracker.processCalls, calls);
  EXPECT_EQ(s.tracker.onsetMarks->GetCount(), onsets);
  EXPECT_EQ(s.engine->EstimateTempo(), 0.0f);
  EXPECT_EQ(s.engine->GetTempo(), tempo);
  EXPECT_EQ(s.engine->Analyse(true), ErrNotAllowed);
  EXPECT_EQ(s.engine->Analyse(false), ErrNotAllowed);
  EXPECT_EQ(s.tracker.finishCalls, 1);
}

TEST(CTempra, ShortExcerptGetsNoTempoAndIsKept) {
  FactoryOverride restore;
  gTempraFactories.createEstimator = CountingEstimator;
  gEstimatorCalls.clear();
  ScriptedEngine s(RegularOnsets(3, 2000, 1000));
  s.FeedRamp(4095 + 2000);  // aligned at 2000: 4095 samples remain
  ASSERT_EQ(s.engine->ExcerptFill(), 4095);
  EXPECT_EQ(s.engine->Analyse(true), ErrNone);
  EXPECT_TRUE(gEstimatorCalls.empty());
  EXPECT_EQ(s.engine->GetTempo(), 0.0f);
  EXPECT_NE(s.engine->ExcerptData(), nullptr);
  EXPECT_EQ(s.engine->Analyse(true), ErrNotAllowed);
  // The excerpt is still held, but the onset tracker has finished: no more
  // input reaches either.
  const int calls = s.tracker.processCalls;
  float block[16] = {};
  float* channels[1] = {block};
  EXPECT_EQ(s.engine->Process(channels, 16), ErrNotAllowed);
  EXPECT_EQ(s.tracker.processCalls, calls);
  EXPECT_EQ(s.engine->ExcerptFill(), 4095);
}

TEST(CTempra, OnsetsTheTrackerCouldNotStoreAreReported) {
  ScriptedEngine s(RegularOnsets(12, 1000, 22050));
  s.tracker.processResult = ErrNoMemory;
  float block[16] = {};
  float* channels[1] = {block};
  EXPECT_EQ(s.engine->Process(channels, 16), ErrNoMemory);
  // The block was fed all the same.
  EXPECT_EQ(s.engine->ExcerptFill(), 16);
  s.tracker.processResult = 0;
  s.FeedRamp(13 * 22050);
  // Lost while finishing: the analysis completes and says so.
  s.tracker.finishResult = ErrNoMemory;
  EXPECT_EQ(s.engine->Analyse(false), ErrNoMemory);
  EXPECT_TRUE(s.engine->IsAnalysed());
  EXPECT_EQ(s.engine->TrackBeats(40.0f, 0, false, true), ErrNone);
  EXPECT_GT(s.engine->GetNumBeats(), 0);
}

TEST(CTempra, TrackBeatsReportsABeatListThatCannotGrow) {
  FactoryOverride restore;
  gTempraFactories.createBeatMarks = TenBeatList;
  ScriptedEngine s(RegularOnsets(50, 1000, 22050));
  s.FeedRamp(51 * 22050);
  marksTest::RawHeapFailure noGrowth;
  ASSERT_EQ(s.engine->Analyse(false), ErrNone);
  // About a hundred beats would be placed; ten fit.
  EXPECT_EQ(s.engine->TrackBeats(40.0f, 0, false, true), ErrNoMemory);
  ASSERT_EQ(s.engine->GetNumBeats(), 10);
  BeatInfo previous{-1, 0.0f, 0.0f};
  for (std::int32_t i = 0; i < 10; ++i) {
    BeatInfo beat{};
    ASSERT_EQ(s.engine->GetBeat(&beat, i), ErrNone);
    EXPECT_GT(beat.position, previous.position);
    previous = beat;
  }
  EXPECT_GT(s.engine->GetAverageBeatTempo(), 0.0f);
}

TEST(CTempra, ReconciliationIsSkippedWhenTheBeatPeriodVoteCannotRun) {
  FactoryOverride restore;
  gTempraFactories.measureTempo = FixedTempo;
  gFixedTempo = 100.0f;
  // Beats seeded at 100 BPM vote for 100: the tempo stays and relates as 1 x
  // the excerpt tempo. Without the vote's 420 counters there is no
  // beat-period tempo: the excerpt tempo stays (it must not be replaced by
  // a tempo of 0) and no relation is set.
  for (bool voteRuns : {true, false}) {
    SCOPED_TRACE(voteRuns);
    ScriptedEngine s(RegularOnsets(12, 1000, 22050));
    s.FeedRamp(13 * 22050);
    marksTest::ArrayAllocationFailure noCounters(voteRuns ? 0 : 420 * sizeof(std::int32_t));
    ASSERT_EQ(s.engine->Analyse(true), ErrNone);
    EXPECT_EQ(noCounters.Refused(), voteRuns ? 0 : 1);
    EXPECT_EQ(s.engine->GetTempo(), 100.0f);
    EXPECT_EQ(s.engine->GetTempoRelation(), voteRuns ? 0 : -1);
  }
}

TEST(CTempra, AnalysisStateRoundTripsIntoAnotherEngine) {
  ScriptedEngine a(RegularOnsets(12, 1000, 22050));
  a.FeedRamp(13 * 22050);
  ASSERT_EQ(a.engine->Analyse(false), ErrNone);
  const Mark* onsets = nullptr;
  std::int32_t numOnsets = 0, numHypotheses = 0;
  float* hypotheses = nullptr;
  float exponent = 0.0f;
  ASSERT_EQ(a.engine->GetAnalysisState(&onsets, &numOnsets, &hypotheses, &numHypotheses,
                                       &exponent),
            ErrNone);
  EXPECT_EQ(onsets, a.tracker.GetOnsetData());
  EXPECT_EQ(numOnsets, 12);
  EXPECT_EQ(numHypotheses, 7);

  ScriptedEngine b;
  EXPECT_EQ(b.engine->SetAnalysisState(onsets, numOnsets, nullptr, 7, exponent),
            ErrInvalidArgument);
  EXPECT_FALSE(b.engine->IsAnalysed());
  ASSERT_EQ(b.engine->SetAnalysisState(onsets, numOnsets, hypotheses, 0, exponent), ErrNone);
  EXPECT_TRUE(b.engine->IsAnalysed());
  const Mark* copied = nullptr;
  std::int32_t copiedCount = 0;
  ASSERT_EQ(b.engine->GetAnalysisState(&copied, &copiedCount, nullptr, nullptr, nullptr),
            ErrNone);
  ASSERT_EQ(copiedCount, numOnsets);
  for (std::int32_t i = 0; i < copiedCount; ++i) {
    EXPECT_EQ(copied[i].position, onsets[i].position);
    EXPECT_EQ(copied[i].value, onsets[i].value);
  }
  EXPECT_EQ(b.engine->TrackBeats(40.0f, 0, false, true), ErrNone);
  EXPECT_GT(b.engine->GetNumBeats(), 0);
}

TEST(CTempra, ResetReturnsTheEngineToFreshAnswers) {
  ScriptedEngine s(RegularOnsets(12, 1000, 22050));
  s.FeedRamp(13 * 22050);
  ASSERT_EQ(s.engine->Analyse(true), ErrNone);
  ASSERT_EQ(s.engine->TrackBeats(40.0f, 0, false, true), ErrNone);
  ASSERT_GT(s.engine->GetNumBeats(), 0);
  EXPECT_EQ(s.engine->Reset(), ErrNone);
  EXPECT_FALSE(s.engine->IsAnalysed());
  EXPECT_EQ(s.engine->GetNumBeats(), 0);
  EXPECT_EQ(s.engine->GetTempoRelation(), -1);
  EXPECT_EQ(s.engine->GetTempo(), 0.0f);
  EXPECT_EQ(s.engine->GetDownbeatPhase(8), -1);
  EXPECT_EQ(s.engine->GetAverageBeatTempo(), 0.0f);
  EXPECT_EQ(s.engine->Sharpness(), 1.0f);
  EXPECT_EQ(s.engine->ExcerptFill(), 0);
  EXPECT_FALSE(s.engine->ExcerptAligned());
  EXPECT_EQ(s.tracker.onsetMarks->GetCount(), 0);
  EXPECT_EQ(s.engine->TrackBeats(40.0f, 0, false, true), ErrNotAllowed);
}

// ---------------------------------------------------------------------------
// With the engine's own onset tracker

TEST(CTempra, ClickTrackAlignsTheExcerptAtTheFirstOnsetAndTracksOneUnitApart) {
  CTempra* engine = nullptr;
  ASSERT_EQ(CTempra::CreateInstance(&engine, kRate, 1, nullptr), ErrNone);
  const std::size_t frames = 30 * kRate;
  auto clicks = qtxTest::ClickTrack(frames, kRate, 120.0, 0.8f, 64, 10000);
  const std::vector<float> original = clicks;
  std::size_t fullAt = 0;
  for (std::size_t at = 0; at < frames; at += kBlock) {
    float* channels[1] = {clicks.data() + at};
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(kBlock, frames - at));
    ASSERT_EQ(engine->Process(channels, n), ErrNone);
    if (at == 0) {
      EXPECT_FALSE(engine->ExcerptAligned());
    }
    if (fullAt == 0 && engine->IsExcerptFull()) fullAt = at + static_cast<std::size_t>(n);
  }
  ASSERT_TRUE(engine->ExcerptAligned());
  ASSERT_TRUE(engine->IsExcerptFull());
  // Cut at the first onset (the first click, at frame 10000), then slid by
  // less than a block when it filled up, then frozen.
  const std::size_t start = fullAt - static_cast<std::size_t>(kCap);
  EXPECT_LT(std::abs(static_cast<double>(start) - 10000.0), kBlock + 2048.0);
  const float* excerpt = engine->ExcerptData();
  for (std::size_t i = 0; i < static_cast<std::size_t>(kCap); i += 997) {
    ASSERT_EQ(excerpt[i], original[start + i]) << i;
  }
  EXPECT_EQ(excerpt[kCap - 1], original[fullAt - 1]);

  ASSERT_EQ(engine->Analyse(true), ErrNone);
  // A click track at 120 BPM: the reconciled tempo is the click tempo to
  // within the estimator's lag step of 256 frames (about 0.7 BPM).
  qtxTest::ExpectRelNear(engine->GetTempo(), 120.0, 0.01);
  ASSERT_EQ(engine->TrackBeats(40.0f, 0, false, true), ErrNone);
  const std::int32_t n = engine->GetNumBeats();
  ASSERT_GT(n, 40);
  BeatInfo previous{};
  ASSERT_EQ(engine->GetBeat(&previous, 0), ErrNone);
  for (std::int32_t i = 1; i < n; ++i) {
    BeatInfo beat{};
    ASSERT_EQ(engine->GetBeat(&beat, i), ErrNone);
    EXPECT_GT(beat.position, previous.position);
    // One unit, sampleRate x 30 / tempo frames, apart: 11025 at 120 BPM,
    // the tracker's tempo having adapted to the clicks to within half a
    // percent over 30 seconds.
    qtxTest::ExpectRelNear(beat.position - previous.position, 11025.0, 0.005);
    previous = beat;
  }
  EXPECT_GE(engine->GetDownbeatPhase(8), 0);
  EXPECT_LT(engine->GetDownbeatPhase(8), 8);
  qtxTest::ExpectRelNear(engine->GetAverageBeatTempo(), 120.0, 0.005);
  EXPECT_EQ(CTempra::DestroyInstance(&engine), ErrNone);
}

}  // namespace
