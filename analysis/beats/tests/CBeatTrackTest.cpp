// Tests of the beat tracker: initialisation, matching step, step updates,
// beat passes, tempo adaptation and downbeat phase.
#include "analysis/beats/CBeatTrack.h"

#include "Tolerance.h"
#include "analysis/marks/tests/MarkHeapFailure.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

// Reaches the tracker's private state and steps.
struct CBeatTrackTestPeer {
  static CBeatTrack& Of(CBeatTrackIf* t) { return *static_cast<CBeatTrack*>(t); }
  static BeatHypothesis* Hypotheses(CBeatTrackIf* t) { return Of(t).hypotheses; }
  static float& Exponent(CBeatTrackIf* t) { return Of(t).exponent; }
  static float& Sharpness(CBeatTrackIf* t) { return Of(t).sharpness; }
  static float& StrengthWeight(CBeatTrackIf* t) { return Of(t).strengthWeight; }
  static float SampleRate(CBeatTrackIf* t) { return Of(t).sampleRate; }
  static float Tempo(CBeatTrackIf* t) { return Of(t).tempo; }
  static std::int32_t& Prepared(CBeatTrackIf* t) { return Of(t).prepared; }
  static std::int32_t& StartGiven(CBeatTrackIf* t) { return Of(t).startGiven; }
  static std::int32_t TempoSmoothingFlag(CBeatTrackIf* t) { return Of(t).tempoSmoothing; }
  static std::int32_t& StepCount(CBeatTrackIf* t) { return Of(t).stepCount; }
  static std::int32_t& UnitHypothesis(CBeatTrackIf* t) { return Of(t).unitHypothesis; }
  static std::int32_t& LongestHypothesis(CBeatTrackIf* t) { return Of(t).longestHypothesis; }
  static std::int32_t& DottedHypothesis(CBeatTrackIf* t) { return Of(t).dottedHypothesis; }
  static std::int32_t& UnitOnset(CBeatTrackIf* t) { return Of(t).unitOnset; }

  static float ContextWeight(CBeatTrackIf* t, std::int32_t c) { return Of(t).ContextWeight(c); }
  static float BeatValue(CBeatTrackIf* t) { return Of(t).BeatValue(); }
  static double MatchSmoothing(CBeatTrackIf* t) { return Of(t).MatchSmoothing(); }
  static double TempoSmoothing(CBeatTrackIf* t, float bpm) { return Of(t).TempoSmoothing(bpm); }
  static float MatchForward(CBeatTrackIf* t, std::int32_t from, float& best, float& d, float& D,
                            std::int32_t& k, std::int32_t& onset) {
    return Of(t).MatchForward(from, best, d, D, k, onset);
  }
  static float MatchBackward(CBeatTrackIf* t, std::int32_t from, float& best, float& d,
                             float& D, std::int32_t& k, std::int32_t& onset) {
    return Of(t).MatchBackward(from, best, d, D, k, onset);
  }
  static double G(CBeatTrackIf* t, std::int32_t k) {
    CBeatTrack::StepFrame frame{};
    Of(t).Frame(k, +1, frame);
    return frame.g;
  }
  static bool StepUpdate(CBeatTrackIf* t, std::int32_t k, std::int32_t sigma, float& d,
                         float& D) {
    return Of(t).StepUpdate(k, sigma, d, D);
  }
  static bool AdaptStep(CBeatTrackIf* t, std::int32_t k, float& d, float& D) {
    return Of(t).AdaptStep(k, d, D);
  }
  static void PrepareBackward(CBeatTrackIf* t) { Of(t).PrepareBackward(); }
};

namespace {

using Peer = CBeatTrackTestPeer;

constexpr float kFactors[7] = {4.0f, 2.0f, 1.0f, 0.5f, 6.0f, 3.0f, 1.5f};
constexpr int kUnit = 2;     // record of factor 1
constexpr int kLongest = 4;  // record of factor 6
constexpr float kMatchFloor = 5.8774717541114375e-37f;

// A tracker over its own onset and beat lists.
struct Rig {
  COnsetMarks onsets;
  CBeatMarks beats;
  std::unique_ptr<CBeatTrackIf> tracker;

  explicit Rig(float tempoBpm = 0.0f, std::int32_t rate = 44100) {
    CBeatTrackIf* made = nullptr;
    EXPECT_EQ(CBeatTrack::CreateInstance(&made, &onsets, &beats, tempoBpm, rate), ErrNone);
    tracker.reset(made);
  }
  CBeatTrackIf* operator->() { return tracker.get(); }
  CBeatTrackIf* get() { return tracker.get(); }
  BeatHypothesis* h() { return Peer::Hypotheses(tracker.get()); }

  void AddOnsets(std::initializer_list<std::int32_t> positions, float value = 0.8f) {
    for (const std::int32_t p : positions) onsets.Add(p, value);
  }
  void AddRegular(std::int32_t first, std::int32_t step, int count, float value = 0.8f) {
    for (int i = 0; i < count; ++i) onsets.Add(first + i * step, value);
  }
  std::vector<Mark> Beats() {
    Mark* data = nullptr;
    beats.GetData(&data);
    const std::int32_t n = beats.GetCount();
    return n > 0 ? std::vector<Mark>(data, data + n) : std::vector<Mark>();
  }
};

// The seven records as the engine keeps them: the standard factors of one
// unit, every tempo the same.
std::array<BeatHypothesis, 7> StandardRecords(double unit, float tempoBpm, float smoothed) {
  std::array<BeatHypothesis, 7> records{};
  for (int j = 0; j < 7; ++j) {
    records[j].factor = kFactors[j];
    records[j].inverseFactor = static_cast<float>(1.0 / static_cast<double>(kFactors[j]));
    records[j].period = static_cast<float>(static_cast<double>(kFactors[j]) * unit);
    records[j].tempo = tempoBpm;
    records[j].smoothedMatch = smoothed;
    records[j].match = 0.25f;
    records[j].onsetIndex = 9;
  }
  return records;
}

double W(float x) { return static_cast<double>(x); }

// The engine's protocol: adapt twice, keep the hypotheses, then a backward
// pass (its beats discarded) and a forward pass.
std::vector<Mark> TrackLikeTheEngine(Rig& rig, float tempoBpm, float sharpness) {
  rig->SetStrengthWeight(0.0f);
  rig->SetTempoSmoothing(1);
  rig->AdaptTempo();
  rig->AdaptTempo();
  const BeatHypothesis* current = nullptr;
  float exponent = 0.0f;
  const std::int32_t n = rig->GetHypotheses(&current, &exponent);
  EXPECT_EQ(n, 7);
  std::array<BeatHypothesis, 7> saved{};
  std::memcpy(saved.data(), current, sizeof saved);
  rig->SetStrengthWeight(0.05f);
  if (sharpness != 0.0f)
    rig->Init(tempoBpm, sharpness, saved.data(), exponent, 0);
  else
    rig->InitAuto(tempoBpm, saved.data(), exponent, 0);
  rig.beats.Reset();
  rig->SetTempoSmoothing(1);
  EXPECT_EQ(rig->TrackBackward(), ErrNone);
  rig.beats.Reset();
  EXPECT_EQ(rig->TrackForward(), ErrNone);
  return rig.Beats();
}

// Distance from a position to the nearest beat.
std::int64_t DistanceToNearestBeat(const std::vector<Mark>& beats, std::int32_t position) {
  std::int64_t best = INT64_MAX;
  for (const Mark& b : beats) {
    const std::int64_t d = std::llabs(static_cast<std::int64_t>(b.position) - position);
    if (d < best) best = d;
  }
  return best;
}

using marksTest::RawHeapFailure;

// A small fixed-seed generator for jitter.
struct Lcg {
  std::uint32_t state;
  std::int32_t Next(std::int32_t range) {  // -range ... range
    state = state * 1664525u + 1013904223u;
    return static_cast<std::int32_t>((state >> 8) % static_cast<std::uint32_t>(2 * range + 1)) -
           range;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Creation and simple setters

TEST(CBeatTrack, NewTrackerStartsFromTheDocumentedState) {
  Rig rig(117.5f, 48000);
  ASSERT_NE(rig.get(), nullptr);
  CBeatTrackIf* t = rig.get();
  const BeatHypothesis* records = nullptr;
  float exponent = 0.0f;
  EXPECT_EQ(t->GetHypotheses(&records, &exponent), 7);
  EXPECT_EQ(records, rig.h());
  EXPECT_EQ(exponent, 1.0f);
  const BeatHypothesis zero{};
  for (int j = 0; j < 7; ++j) EXPECT_EQ(std::memcmp(&records[j], &zero, sizeof zero), 0) << j;
  EXPECT_EQ(Peer::Sharpness(t), 0.1f);
  EXPECT_EQ(Peer::StrengthWeight(t), 0.0f);
  EXPECT_EQ(Peer::TempoSmoothingFlag(t), 1);
  EXPECT_EQ(Peer::Prepared(t), 0);
  EXPECT_EQ(Peer::StartGiven(t), 0);
  EXPECT_EQ(Peer::StepCount(t), 0);
  EXPECT_EQ(Peer::UnitHypothesis(t), 0);
  EXPECT_EQ(Peer::LongestHypothesis(t), 0);
  EXPECT_EQ(Peer::DottedHypothesis(t), 0);
  EXPECT_EQ(Peer::UnitOnset(t), 0);
  EXPECT_EQ(Peer::SampleRate(t), 48000.0f);
  EXPECT_EQ(Peer::Tempo(t), 117.5f);
}

TEST(CBeatTrack, SettersStoreStrengthWeightAndTempoSmoothing) {
  Rig rig;
  rig->SetStrengthWeight(0.05f);
  rig->SetTempoSmoothing(0);
  EXPECT_EQ(Peer::StrengthWeight(rig.get()), 0.05f);
  EXPECT_EQ(Peer::TempoSmoothingFlag(rig.get()), 0);
}

// ---------------------------------------------------------------------------
// Init and InitAuto

TEST(CBeatTrack, InitRaisesSharpnessToOneHundredth) {
  const struct {
    float given;
    float stored;
  } rows[] = {{0.005f, 0.01f}, {0.0f, 0.01f}, {-3.0f, 0.01f}, {0.01f, 0.01f}, {40.0f, 40.0f}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.given);
    Rig rig;
    rig.AddRegular(0, 22050, 10);
    const auto records = StandardRecords(11025.0, 120.0f, 0.5f);
    EXPECT_EQ(rig->Init(0.0f, row.given, records.data(), 3.0f, 1000), ErrNone);
    EXPECT_EQ(Peer::Sharpness(rig.get()), row.stored);
    EXPECT_EQ(Peer::Exponent(rig.get()), 3.0f);
  }
}

TEST(CBeatTrack, InitWithATempoSetsPeriodsAndTempos) {
  Rig rig;
  rig.AddRegular(0, 22050, 30);
  // Records of another tempo, to see what is replaced and what is kept.
  const auto records = StandardRecords(9000.0, 147.0f, 0.6f);
  Peer::UnitOnset(rig.get()) = 5;
  Peer::Prepared(rig.get()) = 1;
  Peer::StepCount(rig.get()) = 12;
  rig->Init(120.0f, 40.0f, records.data(), 2.0f, 1000);
  for (int j = 0; j < 7; ++j) {
    SCOPED_TRACE(j);
    const BeatHypothesis& h = rig.h()[j];
    EXPECT_EQ(h.period, kFactors[j] * 11025.0f);  // 44100 x 30 / 120 = 11025, exact
    EXPECT_EQ(h.tempo, 120.0f);
    EXPECT_EQ(h.smoothedMatch, 0.6f);
    EXPECT_EQ(h.match, 0.0f);
    EXPECT_EQ(h.onsetIndex, 0);
    EXPECT_EQ(h.lastBeat, 1000.0f);
    EXPECT_EQ(h.nextBeat, 1000.0f + kFactors[j] * 11025.0f);
  }
  EXPECT_EQ(Peer::UnitOnset(rig.get()), 5);  // left as it was
  EXPECT_EQ(Peer::Prepared(rig.get()), 0);
  EXPECT_EQ(Peer::StepCount(rig.get()), 0);
  EXPECT_EQ(Peer::StartGiven(rig.get()), 1);
  EXPECT_EQ(Peer::LongestHypothesis(rig.get()), 4);
  EXPECT_EQ(Peer::UnitHypothesis(rig.get()), 2);
  EXPECT_EQ(Peer::DottedHypothesis(rig.get()), 6);
}

TEST(CBeatTrack, InitWithTempoZeroKeepsTheCopiedPeriodsAndTempos) {
  Rig rig;
  rig.AddRegular(0, 22050, 30);
  const auto records = StandardRecords(9000.0, 147.0f, 0.6f);
  rig->Init(0.0f, 40.0f, records.data(), 2.0f, 1000);
  for (int j = 0; j < 7; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(rig.h()[j].period, records[j].period);
    EXPECT_EQ(rig.h()[j].tempo, 147.0f);
    EXPECT_EQ(rig.h()[j].smoothedMatch, 0.6f);
    EXPECT_EQ(rig.h()[j].nextBeat, 1000.0f + records[j].period);
  }
}

TEST(CBeatTrack, InitWithEmptyRecordsAnchorsAtZeroWithoutSearching) {
  Rig rig;
  rig.AddRegular(5000, 22050, 30);
  Peer::StartGiven(rig.get()) = 1;
  const std::array<BeatHypothesis, 7> empty{};
  for (const std::int32_t start : {0, 1000, -5}) {
    SCOPED_TRACE(start);
    rig->Init(120.0f, 40.0f, empty.data(), 1.0f, start);
    for (int j = 0; j < 7; ++j) {
      EXPECT_EQ(rig.h()[j].lastBeat, 0.0f);
      EXPECT_EQ(rig.h()[j].nextBeat, 0.0f);
    }
    EXPECT_EQ(Peer::StartGiven(rig.get()), 1);
  }
}

TEST(CBeatTrack, PredictionsAddThePeriodToTheIntegerStart) {
  // Beyond 2^24 frames a float holds only every other frame: the anchor
  // 16777217 is stored as 16777216, but the prediction is the integer start
  // plus the period, rounded once (for the unit, 16788242, not 16788240).
  const std::int32_t start = 16777217;
  const auto records = StandardRecords(11025.0, 120.0f, 0.5f);
  for (const bool automatic : {false, true}) {
    SCOPED_TRACE(automatic ? "InitAuto" : "Init");
    Rig rig;
    rig.AddOnsets({0, 20000000});
    if (automatic)
      rig->InitAuto(120.0f, records.data(), 1.0f, start);
    else
      rig->Init(120.0f, 40.0f, records.data(), 1.0f, start);
    for (int j = 0; j < 7; ++j) {
      SCOPED_TRACE(j);
      EXPECT_EQ(rig.h()[j].lastBeat, 16777216.0f);
      EXPECT_EQ(rig.h()[j].nextBeat, static_cast<float>(16777217.0 + W(records[j].period)));
    }
    EXPECT_EQ(rig.h()[kUnit].nextBeat, 16788242.0f);
  }
}

TEST(CBeatTrack, IndexScanTakesTheFirstLargestFactor) {
  Rig rig;
  rig.AddRegular(0, 22050, 30);
  auto records = StandardRecords(11025.0, 120.0f, 0.5f);
  // Factors 1.5, 6, 1, 6, 0.5, 2, 4.
  const float factors[7] = {1.5f, 6.0f, 1.0f, 6.0f, 0.5f, 2.0f, 4.0f};
  for (int j = 0; j < 7; ++j) records[j].factor = factors[j];
  rig->Init(0.0f, 40.0f, records.data(), 1.0f, 1000);
  EXPECT_EQ(Peer::LongestHypothesis(rig.get()), 1);
  EXPECT_EQ(Peer::UnitHypothesis(rig.get()), 2);
  EXPECT_EQ(Peer::DottedHypothesis(rig.get()), 0);

  // Without positive factors, or a factor of 1 or 1.5, the indices stay.
  for (auto& r : records) r.factor = -2.0f;
  rig->Init(0.0f, 40.0f, records.data(), 1.0f, 1000);
  EXPECT_EQ(Peer::LongestHypothesis(rig.get()), 1);
  EXPECT_EQ(Peer::UnitHypothesis(rig.get()), 2);
  EXPECT_EQ(Peer::DottedHypothesis(rig.get()), 0);
}

TEST(CBeatTrack, ContextWeightRewardsOnsetsWithRoomAfterThem) {
  // At 40000 Hz the 25 ms tolerance is exactly 1000 frames, so both
  // thresholds can be met exactly and their strictness shows.
  const struct {
    const char* name;
    std::int32_t left;   // distance to the previous onset
    std::int32_t right;  // distance to the next onset
    float weight;
  } rows[] = {
      {"evenly spaced", 20000, 20000, 0.25f},
      {"right exactly two tolerances longer", 10000, 12000, 0.25f},
      {"right two tolerances and a frame longer", 10000, 12001, 0.5f},
      {"right one and a half times longer", 10000, 15000, 0.5f},
      {"right exactly at the doubling threshold", 10000, 19001, 0.5f},
      {"right a frame past the doubling threshold", 10000, 19002, 1.0f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig(0.0f, 40000);
    rig.AddOnsets({100000, 100000 + row.left, 100000 + row.left + row.right});
    EXPECT_EQ(Peer::ContextWeight(rig.get(), 1), row.weight);
  }
}

TEST(CBeatTrack, ContextWeightAtTheEndsOfTheList) {
  Rig rig(0.0f, 40000);
  rig.AddOnsets({100000, 120000, 140000});
  // The first onset has no left interval: anything after it stands apart.
  EXPECT_EQ(Peer::ContextWeight(rig.get(), 0), 1.0f);
  // The last onset's right neighbour reads as position -1: a negative
  // interval, the lowest weight.
  EXPECT_EQ(Peer::ContextWeight(rig.get(), 2), 0.25f);
}

TEST(CBeatTrack, AutomaticStartPicksTheBestCandidateOnset) {
  Rig rig;
  // 40 onsets: the candidates are onsets 2 ... 9. Onsets 1 and 10 are the
  // strongest but no candidates; 4 and 7 tie and 4, the earlier, wins.
  for (int i = 0; i < 40; ++i) {
    const float value = (i == 1 || i == 10) ? 0.95f : (i == 4 || i == 7) ? 0.7f : 0.3f;
    rig.onsets.Add(1000 + 22050 * i, value);
  }
  const auto records = StandardRecords(11025.0, 120.0f, 0.5f);
  Peer::StartGiven(rig.get()) = 1;
  rig->Init(0.0f, 40.0f, records.data(), 1.0f, 0);
  EXPECT_EQ(rig.h()[kUnit].lastBeat, 1000.0f + 22050.0f * 4);
  EXPECT_EQ(Peer::StartGiven(rig.get()), 0);
}

TEST(CBeatTrack, AutomaticStartChoosesOnsetZeroWithoutCandidates) {
  const auto records = StandardRecords(11025.0, 120.0f, 0.5f);
  {
    SCOPED_TRACE("3 onsets: no candidate");
    Rig rig;
    rig.AddOnsets({3000, 5000, 90000}, 0.9f);
    rig->Init(0.0f, 40.0f, records.data(), 1.0f, 0);
    EXPECT_EQ(rig.h()[kUnit].lastBeat, 3000.0f);
  }
  {
    SCOPED_TRACE("40 onsets of value 0");
    Rig rig;
    rig.AddRegular(7000, 22050, 40, 0.0f);
    rig->Init(0.0f, 40.0f, records.data(), 1.0f, 0);
    EXPECT_EQ(rig.h()[kUnit].lastBeat, 7000.0f);
  }
}

TEST(CBeatTrack, StartArgumentRules) {
  const struct {
    const char* name;
    std::initializer_list<std::int32_t> onsets;
    std::int32_t start;
    float anchor;
  } rows[] = {
      {"inside the list, not on an onset", {200, 250000, 500000}, 1000, 1000.0f},
      {"negative: the first onset", {200, 250000, 500000}, -5, 200.0f},
      {"at the last onset", {200, 250000, 500000}, 500000, 500000.0f},
      {"after the last onset: the last onset", {200, 250000, 500000}, 800000, 500000.0f},
      {"negative over a single onset: that onset", {4000}, -5, 4000.0f},
  };
  const auto records = StandardRecords(11025.0, 120.0f, 0.5f);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const bool automatic : {false, true}) {
      Rig rig;
      for (const std::int32_t p : row.onsets) rig.onsets.Add(p, 0.5f);
      if (automatic)
        rig->InitAuto(0.0f, records.data(), 1.0f, row.start);
      else
        rig->Init(0.0f, 40.0f, records.data(), 1.0f, row.start);
      for (int j = 0; j < 7; ++j) EXPECT_EQ(rig.h()[j].lastBeat, row.anchor);
      EXPECT_EQ(Peer::StartGiven(rig.get()), 1);
    }
  }
}

TEST(CBeatTrack, InitAutoDerivesSharpnessAndSmoothedMatchFromRegularity) {
  // Two onsets 2X apart: the interval sum 2X over the onset count 2 gives a
  // mean of X, against the unit period 11025 (120 BPM at 44100 Hz).
  const struct {
    const char* name;
    std::int32_t second;
    double sharpness;
    double smoothed;
  } rows[] = {
      {"mean equal to the unit", 22050, 5.0, 0.95},
      {"mean one and a half units", 33075, 0.5 * std::pow(10.0, 1.5), 0.5},
      {"mean half a unit: r becomes 1.125", 11025, 0.5 * std::pow(10.0, 1.125), 0.875},
      {"mean two units", 44100, 50.0, 0.95},
      {"mean three units", 66150, 50.0, 0.95},
  };
  const auto records = StandardRecords(11025.0, 120.0f, 0.3f);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.AddOnsets({0, row.second});
    Peer::UnitOnset(rig.get()) = 5;
    Peer::Prepared(rig.get()) = 1;
    Peer::StepCount(rig.get()) = 3;
    EXPECT_EQ(rig->InitAuto(0.0f, records.data(), 4.0f, 0), ErrNone);
    // The sharpness is 0.5 x 10^w rounded once to float.
    qtxTest::ExpectUlpNear(Peer::Sharpness(rig.get()), static_cast<float>(row.sharpness), 1);
    for (int j = 0; j < 7; ++j) {
      EXPECT_EQ(rig.h()[j].smoothedMatch, static_cast<float>(row.smoothed));
      EXPECT_EQ(rig.h()[j].match, 0.0f);
      EXPECT_EQ(rig.h()[j].onsetIndex, 0);
      EXPECT_EQ(rig.h()[j].lastBeat, 0.0f);
      EXPECT_EQ(rig.h()[j].nextBeat, records[j].period);
    }
    EXPECT_EQ(Peer::Exponent(rig.get()), 4.0f);
    EXPECT_EQ(Peer::UnitOnset(rig.get()), 0);
    EXPECT_EQ(Peer::Prepared(rig.get()), 0);
    EXPECT_EQ(Peer::StepCount(rig.get()), 0);
    EXPECT_EQ(Peer::StartGiven(rig.get()), 0);
  }
}

TEST(CBeatTrack, InitAutoDividesTheIntervalSumByTheOnsetCount) {
  // Five onsets 11025 apart: four intervals of one unit, a mean of
  // 4 x 11025 / 5 = 0.8 units, so r = 1 + 0.25 x 0.2 = 1.05.
  Rig rig;
  rig.AddRegular(0, 11025, 5);
  const auto records = StandardRecords(11025.0, 120.0f, 0.3f);
  rig->InitAuto(0.0f, records.data(), 1.0f, 0);
  qtxTest::ExpectUlpNear(Peer::Sharpness(rig.get()),
                         static_cast<float>(0.5 * std::pow(10.0, 1.05)), 1);
  EXPECT_EQ(rig.h()[0].smoothedMatch, static_cast<float>(0.95));
}

// ---------------------------------------------------------------------------
// InitHypotheses (through the first AdaptTempo)

TEST(CBeatTrack, PreparationOfTheWorkedExample) {
  // 44100 Hz, no tempo, onsets every 22050 frames: 60 BPM folds to a unit of
  // 11025 frames (120 BPM); the intervals divide evenly, so b = 0.
  Rig rig;
  rig.AddRegular(5000, 22050, 20);
  Peer::Exponent(rig.get()) = 3.0f;
  Peer::Sharpness(rig.get()) = 7.0f;
  Peer::UnitOnset(rig.get()) = 4;
  EXPECT_EQ(rig->AdaptTempo(), 0);
  EXPECT_EQ(Peer::Prepared(rig.get()), 1);
  for (int j = 0; j < 7; ++j) {
    SCOPED_TRACE(j);
    const BeatHypothesis& h = rig.h()[j];
    EXPECT_EQ(h.factor, kFactors[j]);
    EXPECT_EQ(h.inverseFactor, static_cast<float>(1.0 / W(kFactors[j])));
    EXPECT_EQ(h.period, kFactors[j] * 11025.0f);
    EXPECT_EQ(h.tempo, 120.0f);
    EXPECT_EQ(h.lastBeat, 5000.0f);
    EXPECT_EQ(h.nextBeat, 5000.0f + kFactors[j] * 11025.0f);
    EXPECT_EQ(h.smoothedMatch, 0.0f);
    EXPECT_EQ(h.match, 0.0f);
    EXPECT_EQ(h.onsetIndex, 0);
  }
  EXPECT_EQ(Peer::LongestHypothesis(rig.get()), 4);
  EXPECT_EQ(Peer::UnitHypothesis(rig.get()), 2);
  EXPECT_EQ(Peer::DottedHypothesis(rig.get()), 6);
  EXPECT_EQ(rig.beats.GetCount(), 0);
  // Not touched by the preparation.
  EXPECT_EQ(Peer::Exponent(rig.get()), 3.0f);
  EXPECT_EQ(Peer::Sharpness(rig.get()), 7.0f);
  EXPECT_EQ(Peer::UnitOnset(rig.get()), 4);
}

TEST(CBeatTrack, PreparationWithAKnownTempoIgnoresTheIntervals) {
  Rig rig(100.0f);
  rig.AddOnsets({3000, 4000, 9000, 9500, 30000, 31000, 70000});
  rig->AdaptTempo();
  ASSERT_EQ(Peer::Prepared(rig.get()), 1);
  for (int j = 0; j < 7; ++j) {
    EXPECT_EQ(rig.h()[j].period, kFactors[j] * 13230.0f);  // 44100 x 30 / 100
    EXPECT_EQ(rig.h()[j].lastBeat, 3000.0f);
    EXPECT_EQ(rig.h()[j].smoothedMatch, 0.4f);
    EXPECT_EQ(rig.h()[j].tempo, 100.0f);
  }
}

TEST(CBeatTrack, PreparationGathersAndFoldsOnsetIntervals) {
  const struct {
    const char* name;
    std::vector<std::int32_t> onsets;
    float unit;
    float smoothed;
  } rows[] = {
      // 3000 (441 BPM), 7000 (189), 12000 (110.25): gathering stops there.
      {"gathers until 180 BPM or slower", {0, 3000, 7000, 12000, 20000, 30000, 40000}, 12000.0f,
       0.4f},  // 3000 / 4000 leaves 0.75, lowered to 0.4
      {"fractional part of the first two intervals", {0, 3000, 12000, 20000, 30000, 40000},
       12000.0f, static_cast<float>(1.0 / 3.0)},
      // Six intervals of 1000 make 6000 (220.5 BPM), doubled to 12000.
      {"six intervals at most, then folded down",
       {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000}, 12000.0f, 0.0f},
      // With six onsets the sixth interval is the -1 of a missing onset:
      // 5 x 1000 - 1 = 4999, doubled to 9998.
      {"the missing sixth interval counts as -1", {0, 1000, 2000, 3000, 4000, 5000}, 9998.0f,
       0.0f},
      // 44101 frames (about 30 BPM) halve to 22050, then 11025.
      {"slow intervals halve with floor", {0, 44101, 88202, 132303, 176404, 220505}, 11025.0f,
       0.0f},
      // The second interval of 0 would divide by zero.
      {"a zero second interval gives 0.4", {0, 3000, 3000, 15000, 30000, 45000}, 15000.0f, 0.4f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    for (const std::int32_t p : row.onsets) rig.onsets.Add(p, 0.5f);
    EXPECT_EQ(rig->AdaptTempo(), 0);
    ASSERT_EQ(Peer::Prepared(rig.get()), 1);
    EXPECT_EQ(rig.h()[kUnit].period, row.unit);
    EXPECT_EQ(rig.h()[kUnit].smoothedMatch, row.smoothed);
    qtxTest::ExpectUlpNear(rig.h()[kUnit].tempo,
                           static_cast<float>(44100.0 * 30.0 / W(row.unit)), 0);
  }
}

TEST(CBeatTrack, PreparationWithoutAPositiveUnitPreparesNothing) {
  const struct {
    const char* name;
    std::vector<std::int32_t> onsets;
  } rows[] = {
      {"all onsets at one position", {1000, 1000, 1000, 1000, 1000, 1000, 1000}},
      {"positions running backward", {60000, 50000, 40000, 30000, 20000, 10000}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    for (const std::int32_t p : row.onsets) rig.onsets.Add(p, 0.5f);
    EXPECT_EQ(rig->AdaptTempo(), 0);
    EXPECT_EQ(rig->AdaptTempo(), 0);
    EXPECT_EQ(Peer::Prepared(rig.get()), 0);
    const BeatHypothesis zero{};
    for (int j = 0; j < 7; ++j) EXPECT_EQ(std::memcmp(&rig.h()[j], &zero, sizeof zero), 0);
    EXPECT_EQ(rig.beats.GetCount(), 0);
  }
}

// ---------------------------------------------------------------------------
// Coefficients

TEST(CBeatTrackMatch, SmoothingCoefficientsFollowTheTempo) {
  const struct {
    float bpm;
    double a;
    double c;
  } rows[] = {
      {60.0f, 0.9, 0.8521},   {100.0f, 0.9, 0.754756}, {120.0f, 0.955, 0.724336},
      {140.0f, 0.98, 0.706084}, {160.0f, 0.98, 0.7},   {200.0f, 0.98, 0.7},
  };
  Rig rig;
  rig.AddRegular(0, 22050, 10);
  const auto records = StandardRecords(11025.0, 120.0f, 0.5f);
  rig->Init(0.0f, 40.0f, records.data(), 1.0f, 1000);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bpm);
    rig.h()[kUnit].tempo = row.bpm;
    rig->SetTempoSmoothing(1);
    // Evaluated in double from short decimal constants: a few ulps of 1.
    qtxTest::ExpectRelNear(Peer::MatchSmoothing(rig.get()), row.a, 1e-14);
    qtxTest::ExpectRelNear(Peer::TempoSmoothing(rig.get(), row.bpm), row.c, 1e-14);
    rig->SetTempoSmoothing(0);
    EXPECT_EQ(Peer::MatchSmoothing(rig.get()), 0.98);
    EXPECT_EQ(Peer::TempoSmoothing(rig.get(), row.bpm), 0.9);
  }
}

TEST(CBeatTrackMatch, MatchSmoothingSquaresBeforeScaling) {
  // a = 0.98 - 0.1 * x^2: at 110.000854 BPM the grouping (0.1 * x) * x gives a
  // double one ulp lower. The expectation is formed the same way as the
  // code's, so on x87 both carry the same extended-register rounding.
  Rig rig;
  rig.AddRegular(0, 22050, 10);
  rig->Init(0.0f, 40.0f, StandardRecords(11025.0, 120.0f, 0.5f).data(), 1.0f, 1000);
  const float bpm = 0x1.b800ep+6f;  // 110.000854
  rig.h()[kUnit].tempo = bpm;
  const double x = (140.0 - W(bpm)) / 40.0;
  EXPECT_EQ(Peer::MatchSmoothing(rig.get()), 0.98 - 0.1 * (x * x));
}

// ---------------------------------------------------------------------------
// Matching step. At 48000 Hz and 120 BPM the unit is 12000 frames; with the
// anchor at 20000 the predictions are 68000, 44000, 32000, 26000, 92000,
// 56000 and 38000 for the factors 4, 2, 1, 0.5, 6, 3 and 1.5.

namespace {

struct MatchRig : Rig {
  explicit MatchRig(std::initializer_list<std::int32_t> positions, float exponent = 1.0f,
                    float value = 0.8f)
      : Rig(0.0f, 48000) {
    AddOnsets(positions, value);
    const auto records = StandardRecords(12000.0, 120.0f, 0.5f);
    tracker->Init(120.0f, 40.0f, records.data(), exponent, 20000);
  }
  // One forward matching step from onset 0; answers k.
  std::int32_t Forward(std::int32_t from = 0) {
    float best = 0.0f;
    float d = 0.0f;
    float D = 0.0f;
    std::int32_t k = kLongest;
    std::int32_t onset = -1;
    Peer::MatchForward(get(), from, best, d, D, k, onset);
    return k;
  }
};

}  // namespace

TEST(CBeatTrackMatch, OnsetOnThePredictionMatchesFullyForEveryExponent) {
  for (const float exponent : {1.0f, 7.5f, 50.0f}) {
    SCOPED_TRACE(exponent);
    MatchRig rig({0, 32000, 200000}, exponent);
    rig.Forward();
    EXPECT_EQ(rig.h()[kUnit].match, 1.0f);
    // Smoothed at 120 BPM: 0.955 x 0.5 + 0.045 x 1.
    // a is formed in double from 0.98 - 0.1 x 0.5^2; one float rounding.
    qtxTest::ExpectUlpNear(rig.h()[kUnit].smoothedMatch,
                           static_cast<float>(0.955 * 0.5 + (1.0 - 0.955)), 1);
    EXPECT_EQ(rig.h()[kUnit].onsetIndex, 1);
    EXPECT_EQ(Peer::UnitOnset(rig.get()), 1);
  }
}

TEST(CBeatTrackMatch, MatchFallsWithDistanceAndEndsAtOneUnit) {
  {
    SCOPED_TRACE("half a unit from the unit prediction");
    MatchRig rig({0, 38000, 200000});
    rig.Forward();
    EXPECT_EQ(rig.h()[kUnit].match, 0.5f);
    EXPECT_EQ(rig.h()[6].match, 1.0f);  // the 1.5 prediction is on it
  }
  {
    SCOPED_TRACE("a full unit from the factor-2 prediction");
    MatchRig rig({0, 56000, 200000});
    rig.Forward();
    EXPECT_EQ(rig.h()[1].match, 0.0f);  // within its own period, not within a unit
    EXPECT_EQ(rig.h()[5].match, 1.0f);
  }
  {
    SCOPED_TRACE("a frame less than a unit from the factor-2 prediction");
    MatchRig rig({0, 55999, 200000});
    rig.Forward();
    EXPECT_EQ(rig.h()[1].match, static_cast<float>(1.0 - 11999.0 / 24000.0));
  }
}

TEST(CBeatTrackMatch, PoorFitsUnderALargeExponentStopAtTheMatchFloor) {
  // 0.9 units off: 0.1^50 would underflow; it is held at 50 x FLT_MIN.
  MatchRig rig({0, 42800, 200000}, 50.0f);
  rig.Forward();
  EXPECT_EQ(rig.h()[kUnit].match, kMatchFloor);
  EXPECT_GT(rig.h()[kUnit].match, 0.0f);
  // The factor-2 prediction 44000 is 1200 off: an ordinary match.
  EXPECT_EQ(rig.h()[1].match, static_cast<float>(std::pow(1.0 - 1200.0 / 24000.0, 50.0)));
  // Outside the window it is exactly 0 (the factor-4 prediction is 25200 off).
  EXPECT_EQ(rig.h()[0].match, 0.0f);
}

TEST(CBeatTrackMatch, StrengthWeightBlendsTheOnsetValueIn) {
  MatchRig rig({0, 32000, 200000}, 2.0f, 0.6f);
  rig->SetStrengthWeight(0.5f);
  rig.Forward();
  // (0.6 x 0.5 + 1 - 0.5)^2 at distance 0, with the value as stored.
  const double strength = W(0.6f) * 0.5 + 1.0 - 0.5;
  EXPECT_EQ(rig.h()[kUnit].match, static_cast<float>(std::pow(strength, 2.0)));
}

TEST(CBeatTrackMatch, HypothesisWithoutAnOnsetIsLeftUnchanged) {
  // The factor-6 prediction 92000 lies beyond the last onset: no onset.
  MatchRig rig({0, 32000, 80000});
  const BeatHypothesis before = rig.h()[kLongest];
  rig.Forward();
  EXPECT_EQ(std::memcmp(&rig.h()[kLongest], &before, sizeof before), 0);
  EXPECT_EQ(rig.h()[0].onsetIndex, 2);  // 68000 finds 80000
}

TEST(CBeatTrackMatch, BestHypothesisTiesKeepTheEarlierRecord) {
  // Onsets on the factor-1 and factor-1.5 predictions: both reach the same
  // smoothed match; the factor-1 record comes first.
  MatchRig rig({0, 32000, 38000, 200000});
  float best = 0.0f;
  float d = 5.0f;
  float D = 5.0f;
  std::int32_t k = kLongest;
  std::int32_t onset = -1;
  const float answer = Peer::MatchForward(rig.get(), 0, best, d, D, k, onset);
  EXPECT_EQ(rig.h()[6].smoothedMatch, rig.h()[kUnit].smoothedMatch);
  EXPECT_EQ(k, kUnit);
  EXPECT_EQ(best, rig.h()[kUnit].smoothedMatch);
  EXPECT_EQ(answer, best);
  EXPECT_EQ(onset, 1);
  EXPECT_EQ(d, 0.0f);
  EXPECT_EQ(D, 0.0f);
}

TEST(CBeatTrackMatch, NoQualifyingHypothesisKeepsKAndTheDeviations) {
  // Searching from onset 1, every hypothesis finds onset 1 itself, which is
  // not beyond the start of the search.
  MatchRig rig({0, 32000, 200000});
  float best = 0.0f;
  float d = 7.0f;
  float D = 9.0f;
  std::int32_t k = kLongest;
  std::int32_t onset = -1;
  EXPECT_EQ(Peer::MatchForward(rig.get(), 1, best, d, D, k, onset), 0.0f);
  EXPECT_EQ(k, kLongest);
  EXPECT_EQ(d, 7.0f);
  EXPECT_EQ(D, 9.0f);
  EXPECT_EQ(onset, -1);
  EXPECT_EQ(rig.h()[kUnit].onsetIndex, 1);  // the records are still matched
}

TEST(CBeatTrackMatch, BackwardMatchSearchesTheWholeListAndMirrorsTheDeviation) {
  MatchRig rig({20000, 77000, 200000});
  // From an anchor at 100000: unit anchor 88000, unit prediction 76000.
  rig->Init(120.0f, 40.0f, StandardRecords(12000.0, 120.0f, 0.5f).data(), 1.0f, 100000);
  Peer::PrepareBackward(rig.get());
  ASSERT_EQ(rig.h()[kUnit].nextBeat, 76000.0f);
  float best = 0.0f;
  float d = 0.0f;
  float D = 0.0f;
  std::int32_t k = kLongest;
  std::int32_t onset = -1;
  Peer::MatchBackward(rig.get(), 2, best, d, D, k, onset);
  // Onset 77000 lies 1000 nearer the anchor than predicted: a negative d.
  EXPECT_EQ(k, kUnit);
  EXPECT_EQ(onset, 1);
  EXPECT_EQ(d, -1000.0f);
  EXPECT_EQ(D, 1000.0f);
  EXPECT_EQ(rig.h()[kUnit].match, static_cast<float>(1.0 - 1000.0 / 12000.0));
  EXPECT_EQ(Peer::UnitOnset(rig.get()), 1);
}

// ---------------------------------------------------------------------------
// Step updates

TEST(CBeatTrackStep, GDependsOnTheBestSmoothedMatch) {
  MatchRig rig({0, 32000, 200000});
  const struct {
    float s;
    double g;
  } rows[] = {{0.1f, 0.25}, {0.2f, 0.05 / W(0.2f)}, {0.25f, 0.2}, {0.5f, 0.1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.s);
    rig.h()[kUnit].smoothedMatch = row.s;
    EXPECT_EQ(Peer::G(rig.get(), kUnit), row.g);
  }
  // 0.2f lies a little above 0.2; g is then a hair below 0.25.
  qtxTest::ExpectRelNear(0.05 / W(0.2f), 0.25, 1e-7);
}

TEST(CBeatTrackStep, ExponentRisesToFiftyWithTheUnitMatch) {
  MatchRig rig({0, 32000, 200000});
  // Sharpness 40 and a unit smoothed match held at 0.5: each step adds
  // 0.1 x 40 / 0.25 = 16 to 0.9 x the exponent.
  const double expected[] = {16.9, 31.21, 44.089, 50.0, 50.0};
  for (const double e : expected) {
    SCOPED_TRACE(e);
    rig.h()[kUnit].smoothedMatch = 0.5f;
    float d = 0.0f;
    float D = 0.0f;
    ASSERT_TRUE(Peer::StepUpdate(rig.get(), kUnit, +1, d, D));
    // Rounded to float at every step: a few parts in 10^7.
    qtxTest::ExpectRelNear(W(Peer::Exponent(rig.get())), e, 1e-6);
  }
}

TEST(CBeatTrackStep, PassesWeighTheExponentWithTheUnitHypothesis) {
  MatchRig rig({0, 32000, 200000});
  rig.h()[kUnit].smoothedMatch = 0.5f;
  rig.h()[1].smoothedMatch = 0.8f;  // best, but not the unit hypothesis
  float d = 0.0f;
  float D = 0.0f;
  Peer::StepUpdate(rig.get(), 1, +1, d, D);
  qtxTest::ExpectRelNear(W(Peer::Exponent(rig.get())), 16.9, 1e-6);
}

TEST(CBeatTrackStep, UnitMatchOfExactlyOneSetsTheExponentToFifty) {
  for (const float sharpness : {40.0f, 0.01f}) {
    SCOPED_TRACE(sharpness);
    MatchRig rig({0, 32000, 200000});
    Peer::Sharpness(rig.get()) = sharpness;
    rig.h()[kUnit].smoothedMatch = 1.0f;
    float d = 0.0f;
    float D = 0.0f;
    Peer::StepUpdate(rig.get(), kUnit, +1, d, D);
    EXPECT_EQ(Peer::Exponent(rig.get()), 50.0f);
  }
}

TEST(CBeatTrackStep, AdaptingStepMovesOnOneUnitAndCorrectsIt) {
  MatchRig rig({0, 32000, 200000});
  rig.h()[kUnit].smoothedMatch = 0.5f;
  rig.h()[kUnit].match = 0.8f;
  float d = 100.0f;
  float D = 100.0f;
  ASSERT_TRUE(Peer::StepUpdate(rig.get(), kUnit, +1, d, D));
  // u = 12000, q = 20000 + 12000; B = 100 x 1 x 0.5 x 0.8 = 40; the limit
  // 12000 x 0.1 = 1200 is not below A = 100.
  const double c = 0.7 + (0.0039 * 40.0) * (0.0039 * 40.0);
  for (int j = 0; j < 7; ++j) {
    SCOPED_TRACE(j);
    const double f = W(kFactors[j]);
    const float period = static_cast<float>(f * 12040.0);
    EXPECT_EQ(rig.h()[j].lastBeat, 32000.0f);
    EXPECT_EQ(rig.h()[j].period, period);
    EXPECT_EQ(rig.h()[j].nextBeat, static_cast<float>(32000.0 + W(period)));
    EXPECT_EQ(rig.h()[j].tempo,
              static_cast<float>((1.0 - c) * (f * 48000.0 * 30.0 / W(period)) + c * 120.0));
  }
  EXPECT_EQ(d, 40.0f);
  EXPECT_EQ(D, 100.0f);
}

TEST(CBeatTrackStep, LargeDeviationReanchorsOnTheUnitPrediction) {
  MatchRig rig({0, 32000, 200000});
  rig.h()[1].smoothedMatch = 0.5f;
  rig.h()[1].match = 0.5f;
  rig.h()[1].tempo = 100.0f;  // the best hypothesis' tempo gives the new unit
  const float exponentBefore = Peer::Exponent(rig.get());
  float d = 2402.0f;
  float D = 2402.0f;  // 1201 units of the factor-2 record: A = 1201 > 1200
  ASSERT_TRUE(Peer::StepUpdate(rig.get(), 1, +1, d, D));
  for (int j = 0; j < 7; ++j) {
    SCOPED_TRACE(j);
    const float period = kFactors[j] * 14400.0f;  // 48000 x 30 / 100
    EXPECT_EQ(rig.h()[j].lastBeat, 32000.0f);     // the unit prediction before the step
    EXPECT_EQ(rig.h()[j].period, period);
    EXPECT_EQ(rig.h()[j].tempo, 100.0f);
    EXPECT_EQ(rig.h()[j].nextBeat, 32000.0f + period);
  }
  EXPECT_EQ(D, 1201.0f);
  EXPECT_EQ(d, static_cast<float>(2402.0 * 0.5 * 0.5 * 0.5));
  EXPECT_NE(Peer::Exponent(rig.get()), exponentBefore);  // the usual update still ran
}

TEST(CBeatTrackStep, DeviationEqualToTheLimitStillAdapts) {
  MatchRig rig({0, 32000, 200000});
  rig.h()[kUnit].smoothedMatch = 0.5f;
  rig.h()[kUnit].match = 0.0f;
  float d = 0.0f;
  float D = 1200.0f;  // the limit is exactly 12000 x 0.1
  Peer::StepUpdate(rig.get(), kUnit, +1, d, D);
  EXPECT_EQ(rig.h()[kUnit].lastBeat, 32000.0f);
  EXPECT_EQ(rig.h()[kUnit].period, 12000.0f);
  D = 1201.0f;
  rig.h()[kUnit].tempo = 100.0f;
  Peer::StepUpdate(rig.get(), kUnit, +1, d, D);
  EXPECT_EQ(rig.h()[kUnit].period, 14400.0f);  // re-anchored from 100 BPM
}

TEST(CBeatTrackStep, UnitCorrectionIsNeverZero) {
  const struct {
    const char* name;
    float d;
    float D;
    float match;
    float newD;
    float newBigD;
  } rows[] = {
      {"positive deviation, no match", 1.0f, 1.0f, 0.0f, kMatchFloor, 1.0f},
      {"negative deviation, no match", -1.0f, 1.0f, 0.0f, -kMatchFloor, 1.0f},
      {"no deviation", 0.0f, 0.0f, 0.8f, -kMatchFloor, 0.0f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MatchRig rig({0, 32000, 200000});
    rig.h()[kUnit].smoothedMatch = 0.5f;
    rig.h()[kUnit].match = row.match;
    float d = row.d;
    float D = row.D;
    Peer::StepUpdate(rig.get(), kUnit, +1, d, D);
    EXPECT_EQ(d, row.newD);
    EXPECT_EQ(D, row.newBigD);
    EXPECT_EQ(rig.h()[kUnit].period, 12000.0f);  // 12000 +- 5.9e-37 rounds back
  }
}

TEST(CBeatTrackStep, BackwardStepMovesTheAnchorBack) {
  MatchRig rig({0, 32000, 200000});
  rig.h()[kUnit].smoothedMatch = 0.5f;
  float d = 0.0f;
  float D = 0.0f;
  Peer::StepUpdate(rig.get(), kUnit, -1, d, D);
  for (int j = 0; j < 7; ++j) {
    EXPECT_EQ(rig.h()[j].lastBeat, 8000.0f);
    EXPECT_EQ(rig.h()[j].nextBeat, 8000.0f - kFactors[j] * 12000.0f);
  }
}

TEST(CBeatTrackStep, UnitBelowOneFrameEndsThePassUnchanged) {
  MatchRig rig({0, 32000, 200000});
  rig.h()[kUnit].period = 0.75f;
  const std::array<BeatHypothesis, 7> before = [&] {
    std::array<BeatHypothesis, 7> copy{};
    std::memcpy(copy.data(), rig.h(), sizeof copy);
    return copy;
  }();
  const float exponentBefore = Peer::Exponent(rig.get());
  float d = 3.0f;
  float D = 3.0f;
  EXPECT_FALSE(Peer::StepUpdate(rig.get(), kUnit, +1, d, D));
  EXPECT_FALSE(Peer::AdaptStep(rig.get(), kUnit, d, D));
  EXPECT_EQ(std::memcmp(rig.h(), before.data(), sizeof before), 0);
  EXPECT_EQ(Peer::Exponent(rig.get()), exponentBefore);
  EXPECT_EQ(d, 3.0f);
}

TEST(CBeatTrackStep, AdaptationStepFloorsTheCorrectionButNotTheDeviation) {
  const struct {
    const char* name;
    float d;
    float D;
    double correction;  // pc: floored
    float deviation;    // y: not floored
  } rows[] = {
      {"positive", 101.0f, 101.0f, 50.0, 50.5f},
      {"negative", -101.0f, 101.0f, -51.0, 50.5f},
      {"none", 0.0f, 0.0f, 0.0, 0.0f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MatchRig rig({0, 32000, 200000});
    rig.h()[kUnit].smoothedMatch = 0.5f;
    rig.h()[kUnit].match = 1.0f;
    float d = row.d;
    float D = row.D;
    ASSERT_TRUE(Peer::AdaptStep(rig.get(), kUnit, d, D));
    EXPECT_EQ(d, static_cast<float>(row.correction));
    EXPECT_EQ(D, row.deviation);
    EXPECT_EQ(rig.h()[kUnit].period, static_cast<float>(12000.0 + row.correction));
    EXPECT_EQ(rig.h()[kUnit].lastBeat, 32000.0f);
    // 0.9 x 1 + 0.1 / 0.5^2: the best hypothesis' match, numerator 0.1.
    qtxTest::ExpectRelNear(W(Peer::Exponent(rig.get())), 1.3, 1e-7);
  }
}

TEST(CBeatTrackStep, AdaptationCorrectionMultipliesFromTheLeft) {
  // d x inverseFactor x s x m for the factor-3 record, whose inverse factor
  // is not a power of two: taken from the left the product is exactly 49;
  // d x (inverseFactor x s x m) rounds to 48.999999999999993 and floors to
  // 48. Values found by a search; the same on x87 (extended registers give
  // 49 and 48.99... as well).
  MatchRig rig({0, 32000, 200000});
  const int k = 5;
  ASSERT_EQ(rig.h()[k].inverseFactor, static_cast<float>(1.0 / 3.0));
  rig.h()[k].smoothedMatch = 0x1.42d52p-1f;  // 0.630532265
  rig.h()[k].match = 0x1.6f988cp-1f;         // 0.717960715
  float d = 0x1.44b86p+8f;                   // 324.720215
  float D = 0.0f;
  ASSERT_TRUE(Peer::AdaptStep(rig.get(), k, d, D));
  EXPECT_EQ(d, 49.0f);
  EXPECT_EQ(rig.h()[kUnit].period, 12049.0f);  // u = floor(36000 x float(1/3)) = 12000
}

TEST(CBeatTrackStep, AdaptationReanchoringResetsTheExponent) {
  MatchRig rig({0, 32000, 200000}, 9.0f);
  rig.h()[kUnit].smoothedMatch = 0.5f;
  rig.h()[kUnit].match = 1.0f;
  rig.h()[kUnit].tempo = 100.0f;
  float d = 0.0f;
  float D = 2401.0f;  // y = 2401 x 0.5 = 1200.5, above the limit 1200
  ASSERT_TRUE(Peer::AdaptStep(rig.get(), kUnit, d, D));
  EXPECT_EQ(Peer::Exponent(rig.get()), 1.0f);
  EXPECT_EQ(rig.h()[kUnit].period, 14400.0f);
  EXPECT_EQ(rig.h()[kUnit].lastBeat, 32000.0f);
  EXPECT_EQ(D, 1200.5f);
}

TEST(CBeatTrackStep, BeatValueNeedsTheUnitOnsetWithinHalfAUnit) {
  MatchRig rig({0, 26000, 80000, 200000});
  // Onset 1 at 26000, anchor at 20000: 6000 off, exactly half a unit.
  Peer::UnitOnset(rig.get()) = 1;
  EXPECT_EQ(Peer::BeatValue(rig.get()), 0.0f);
  for (int j = 0; j < 7; ++j) rig.h()[j].lastBeat = 20001.0f;
  // 5999 off: the value times the context weight (26000 - 0 before,
  // 54000 after: more than twice as long, weight 1).
  EXPECT_EQ(Peer::BeatValue(rig.get()), 0.8f);

  // Evenly spaced onsets (26000 before and after) weigh 0.25, one followed
  // by half as long again (tolerance 1200 frames at 48000 Hz) 0.5.
  const struct {
    std::int32_t next;
    float value;
  } rows[] = {{52000, 0.2f}, {65000, 0.4f}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.next);
    MatchRig spaced({0, 26000, row.next, 200000});
    Peer::UnitOnset(spaced.get()) = 1;
    for (int j = 0; j < 7; ++j) spaced.h()[j].lastBeat = 20001.0f;
    EXPECT_EQ(Peer::BeatValue(spaced.get()), row.value);
  }
}

// ---------------------------------------------------------------------------
// Passes

TEST(CBeatTrackPass, BackwardPreparationFromAStartAt100000) {
  Rig rig;
  rig.AddOnsets({200, 250000, 500000});
  rig->Init(120.0f, 40.0f, StandardRecords(11025.0, 120.0f, 0.5f).data(), 1.0f, 100000);
  Peer::PrepareBackward(rig.get());
  EXPECT_EQ(rig.h()[kUnit].lastBeat, 100000.0f - 11025.0f);
  EXPECT_EQ(rig.h()[kUnit].nextBeat, 100000.0f - 2.0f * 11025.0f);
  EXPECT_EQ(rig.h()[1].lastBeat, 100000.0f - 11025.0f);
  EXPECT_EQ(rig.h()[1].nextBeat, 100000.0f - 2.0f * 22050.0f);
  for (int j = 0; j < 7; ++j) EXPECT_EQ(rig.h()[j].onsetIndex, 2);
  EXPECT_EQ(Peer::UnitOnset(rig.get()), 2);
}

TEST(CBeatTrackPass, ForwardPassThatCannotStepWritesOneRawBeat) {
  Rig rig;
  rig.onsets.Add(1000, 0.2f);
  rig.onsets.Add(30000, 0.3f);
  rig.onsets.Add(60000, 0.45f);
  rig->Init(120.0f, 40.0f, StandardRecords(11025.0, 120.0f, 0.64f).data(), 2.0f, 60000);
  Peer::UnitOnset(rig.get()) = 2;
  EXPECT_EQ(rig->TrackForward(), ErrNone);
  const auto beats = rig.Beats();
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_EQ(beats[0].position, 60000);
  EXPECT_EQ(beats[0].value, 0.45f);  // the onset's value, no context weight
  EXPECT_EQ(beats[0].tempo, 120.0f);
  EXPECT_EQ(beats[0].weight, 0.8f);  // 0.64^(1/2)
}

TEST(CBeatTrackPass, BackwardPassFromANegativeAnchorReanchorsWithoutBeats) {
  const auto records = StandardRecords(11025.0, 120.0f, 0.5f);
  {
    SCOPED_TRACE("on the earliest beat already in the list");
    Rig rig;
    rig.AddOnsets({200, 250000, 500000});
    rig->Init(120.0f, 40.0f, records.data(), 1.0f, 5000);
    rig.beats.Add(777, 0.5f, 120.0f, 1.0f);
    EXPECT_EQ(rig->TrackBackward(), ErrNone);
    EXPECT_EQ(rig.beats.GetCount(), 1);
    for (int j = 0; j < 7; ++j) {
      EXPECT_EQ(rig.h()[j].lastBeat, 777.0f);
      EXPECT_EQ(rig.h()[j].nextBeat, 777.0f + records[j].period);
    }
  }
  {
    SCOPED_TRACE("on the unit grid");
    Rig rig;
    rig.AddOnsets({200, 250000, 500000});
    rig->Init(120.0f, 40.0f, records.data(), 1.0f, 5000);
    EXPECT_EQ(rig->TrackBackward(), ErrNone);
    EXPECT_EQ(rig.beats.GetCount(), 0);
    for (int j = 0; j < 7; ++j) EXPECT_EQ(rig.h()[j].lastBeat, 5000.0f);  // -6025 + 11025
  }
}

TEST(CBeatTrackPass, ReanchoringAtTheEarliestBeatAddsThePeriodToItsPosition) {
  // As for the start of an initialisation: the beat's integer position plus
  // the period, rounded once, even where the float anchor is a frame off.
  const auto records = StandardRecords(11025.0, 120.0f, 0.5f);
  Rig rig;
  rig.AddOnsets({200, 250000, 20000000});
  rig->Init(120.0f, 40.0f, records.data(), 1.0f, 5000);
  rig.beats.Add(16777217, 0.5f, 120.0f, 1.0f);
  EXPECT_EQ(rig->TrackBackward(), ErrNone);
  ASSERT_EQ(rig.beats.GetCount(), 1);
  for (int j = 0; j < 7; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(rig.h()[j].lastBeat, 16777216.0f);
    EXPECT_EQ(rig.h()[j].nextBeat, static_cast<float>(16777217.0 + W(records[j].period)));
  }
}

TEST(CBeatTrackPass, ReanchoringOnAGridThatCannotAdvanceAnchorsAtZero) {
  const struct {
    const char* name;
    float period;
  } rows[] = {{"zero", 0.0f},
              {"negative", -50.0f},
              {"infinite", INFINITY},
              {"too small to move the anchor", 1e-6f}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.AddOnsets({200, 250000, 500000});
    auto records = StandardRecords(11025.0, 120.0f, 0.5f);
    records[kUnit].period = row.period;
    rig->Init(0.0f, 40.0f, records.data(), 1.0f, 1000);
    for (int j = 0; j < 7; ++j) rig.h()[j].lastBeat = -3000.0f;
    EXPECT_EQ(rig->TrackBackward(), ErrNone);
    EXPECT_EQ(rig.beats.GetCount(), 0);
    EXPECT_EQ(rig.h()[kUnit].lastBeat, 0.0f);
  }
}

TEST(CBeatTrackPass, BackwardPassOverNoOnsetsWritesOneBeatAndStops) {
  Rig rig;
  rig.AddOnsets({200, 250000, 500000});
  rig->Init(120.0f, 40.0f, StandardRecords(11025.0, 120.0f, 0.5f).data(), 1.0f, 100000);
  rig.onsets.Reset();
  EXPECT_EQ(rig->TrackBackward(), ErrNone);
  const auto beats = rig.Beats();
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_EQ(beats[0].position, 100000 - 11025);
  EXPECT_EQ(Peer::UnitOnset(rig.get()), -1);
}

TEST(CBeatTrackPass, FirstStepWithoutAQualifyingHypothesisMakesNoCorrection) {
  // Smoothed matches of 0 and no onset within a unit of any prediction that
  // lies beyond the search start: nothing qualifies in the first step, and
  // the pass starts from no deviation, stepping exactly one unit.
  Rig rig(0.0f, 48000);
  rig.AddOnsets({0, 100000});
  rig->Init(120.0f, 40.0f, StandardRecords(12000.0, 120.0f, 0.0f).data(), 1.0f, 1000);
  rig->TrackForward();
  const auto beats = rig.Beats();
  ASSERT_GE(beats.size(), 2u);
  EXPECT_EQ(beats[0].position, 1000);
  EXPECT_EQ(beats[1].position, 13000);
}

TEST(CBeatTrackPass, PassesReportABeatListThatCannotGrow) {
  Rig rig;
  rig.AddRegular(0, 22050, 20);
  rig->Init(120.0f, 40.0f, StandardRecords(11025.0, 120.0f, 0.5f).data(), 1.0f, 100000);
  {
    RawHeapFailure failure;
    EXPECT_EQ(rig->TrackForward(), ErrNoMemory);
    EXPECT_EQ(rig.beats.GetCount(), 0);
  }
  rig->Init(120.0f, 40.0f, StandardRecords(11025.0, 120.0f, 0.5f).data(), 1.0f, 100000);
  {
    RawHeapFailure failure;
    EXPECT_EQ(rig->TrackBackward(), ErrNoMemory);
    EXPECT_EQ(rig.beats.GetCount(), 0);
  }
}

TEST(CBeatTrackPass, AllZeroRecordsEndWithoutHanging) {
  const std::array<BeatHypothesis, 7> zero{};
  for (const bool automatic : {false, true}) {
    SCOPED_TRACE(automatic ? "InitAuto" : "Init");
    Rig rig;
    rig.AddRegular(3000, 22050, 40);
    if (automatic)
      rig->InitAuto(0.0f, zero.data(), 1.0f, 0);
    else
      rig->Init(0.0f, 40.0f, zero.data(), 1.0f, 0);
    EXPECT_EQ(rig->TrackBackward(), ErrNone);
    EXPECT_EQ(rig->TrackForward(), ErrNone);
    EXPECT_LE(rig.beats.GetCount(), 4);
  }
}

// The whole-pass scenarios run the engine's protocol with the engine's tempo
// estimate (120 BPM), which sets the periods of the passes; the adaptation
// alone only supplies the smoothed matches and the exponent.

TEST(CBeatTrackPass, SteadyListGivesBeatsOneUnitApart) {
  for (const float sharpness : {40.0f, 0.0f}) {
    SCOPED_TRACE(sharpness);
    Rig rig;
    rig.AddRegular(10000, 22050, 100);  // 120 BPM for about 50 s
    const auto beats = TrackLikeTheEngine(rig, 120.0f, sharpness);
    ASSERT_GT(beats.size(), 190u);
    for (std::size_t i = 1; i < beats.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(beats[i].position - beats[i - 1].position, 11025);
      EXPECT_EQ(beats[i].tempo, 120.0f);
    }
    // The whole list is covered, from the first onset to the last unit
    // before the last onset, and every onset but the last lies on a beat.
    EXPECT_EQ(beats.front().position, 10000);
    EXPECT_EQ(beats.back().position, 10000 + 99 * 22050 - 11025);
    for (int i = 0; i < 99; ++i)
      EXPECT_EQ(DistanceToNearestBeat(beats, 10000 + i * 22050), 0) << i;
  }
}

TEST(CBeatTrackPass, AdaptationAndBeatsCarryOnAcrossTheWrapOfThePositions) {
  // 100 onsets at 120 BPM whose positions pass 2^31 frames after the 50th:
  // from then on they read negative. The tracker adapts over them and
  // tracks forward from the first onset (a backward pass would walk the
  // empty 2^31 frames before them).
  Rig rig;
  const std::uint32_t first = (1u << 31) - 50u * 22050u + 1000u;
  for (std::uint32_t i = 0; i < 100; ++i)
    rig.onsets.Add(static_cast<std::int32_t>(first + i * 22050u), 0.8f);
  rig->SetTempoSmoothing(1);
  EXPECT_EQ(rig->AdaptTempo(), 0);
  EXPECT_EQ(rig->AdaptTempo(), 0);
  // The adaptation went on past the wrap: the longest hypothesis found the
  // last onset.
  EXPECT_EQ(rig.h()[kLongest].onsetIndex, 99);
  const BeatHypothesis* current = nullptr;
  float exponent = 0.0f;
  rig->GetHypotheses(&current, &exponent);
  std::array<BeatHypothesis, 7> saved{};
  std::memcpy(saved.data(), current, sizeof saved);
  rig->Init(120.0f, 40.0f, saved.data(), exponent, static_cast<std::int32_t>(first));
  rig.beats.Reset();
  EXPECT_EQ(rig->TrackForward(), ErrNone);
  const std::vector<Mark> beats = rig.Beats();
  ASSERT_GT(beats.size(), 190u);

  // Past 2^30 frames a float anchor holds every 128th or 256th frame only:
  // a step lands up to 256 frames off the unit, and the tempo, which
  // follows those steps, drifts by about 1 %.
  std::size_t negative = 0;
  for (std::size_t i = 0; i < beats.size(); ++i) {
    SCOPED_TRACE(i);
    if (beats[i].position < 0) ++negative;
    EXPECT_NEAR(beats[i].tempo, 120.0f, 1.5f);
    if (i == 0) continue;
    const std::int32_t step = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(beats[i].position) -
        static_cast<std::uint32_t>(beats[i - 1].position));
    EXPECT_NEAR(step, 11025, 256);
  }
  // About half of the beats lie past the wrap.
  EXPECT_GT(negative, 90u);
  EXPECT_LT(negative, beats.size() - 90u);
  // Beats stay on the onsets to within a few float steps.
  for (std::uint32_t i = 0; i < 99; ++i) {
    const std::uint32_t onset = first + i * 22050u;
    std::int64_t nearest = INT64_MAX;
    for (const Mark& b : beats) {
      const std::int64_t d = std::llabs(static_cast<std::int64_t>(static_cast<std::int32_t>(
          static_cast<std::uint32_t>(b.position) - onset)));
      nearest = std::min(nearest, d);
    }
    EXPECT_LE(nearest, 1024) << i;
  }
}

TEST(CBeatTrackPass, JitteredListStillTracks) {
  Rig rig;
  Lcg random{12345u};
  std::vector<std::int32_t> positions;
  for (int i = 0; i < 100; ++i) positions.push_back(10000 + i * 22050 + random.Next(300));
  for (const std::int32_t p : positions) rig.onsets.Add(p, 0.8f);
  const auto beats = TrackLikeTheEngine(rig, 120.0f, 40.0f);
  ASSERT_GT(beats.size(), 190u);
  // Onsets up to 300 frames (7 ms) off the grid. A step corrects the unit
  // by the deviation times two matches of at most 1, so no spacing moves
  // further from the unit than the jitter; beats stay within twice the
  // jitter of every onset.
  for (std::size_t i = 1; i < beats.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(beats[i].position - beats[i - 1].position, 11025, 300);
    EXPECT_NEAR(beats[i].tempo, 120.0f, 1.0f);
  }
  for (std::size_t i = 0; i + 1 < positions.size(); ++i)
    EXPECT_LE(DistanceToNearestBeat(beats, positions[i]), 600) << i;
}

TEST(CBeatTrackPass, TempoRampIsFollowed) {
  // From 118 to 122 BPM over 120 beats (about a minute).
  Rig rig;
  std::vector<std::int32_t> positions;
  double at = 10000.0;
  const int count = 120;
  for (int i = 0; i < count; ++i) {
    positions.push_back(static_cast<std::int32_t>(at));
    at += 44100.0 * 60.0 / (118.0 + 4.0 * i / (count - 1));
  }
  for (const std::int32_t p : positions) rig.onsets.Add(p, 0.8f);
  const auto beats = TrackLikeTheEngine(rig, 120.0f, 40.0f);
  ASSERT_GT(beats.size(), 230u);
  for (std::size_t i = 1; i < beats.size(); ++i)
    ASSERT_GT(beats[i].position, beats[i - 1].position);
  // Once settled, every onset (but the last, after the final beat) lies
  // within the tracker's own 25 ms tolerance of a beat.
  for (std::size_t i = 10; i + 1 < positions.size(); ++i)
    EXPECT_LE(DistanceToNearestBeat(beats, positions[i]), 1102) << i;
  // The beats carry the tempo of their part of the ramp.
  EXPECT_NEAR(beats.back().tempo, 122.0f, 0.5f);
  EXPECT_LT(beats[beats.size() / 4].tempo, beats[3 * beats.size() / 4].tempo);
}

TEST(CBeatTrackPass, MissingOnsetsAreBridged) {
  Rig rig;
  Lcg random{99u};
  std::vector<std::int32_t> kept;
  for (int i = 0; i < 100; ++i) {
    // Every fifth onset and about one in five of the others are missing.
    if (i % 5 == 3 || (i > 2 && random.Next(2) == 2)) continue;
    kept.push_back(10000 + i * 22050);
  }
  for (const std::int32_t p : kept) rig.onsets.Add(p, 0.8f);
  const auto beats = TrackLikeTheEngine(rig, 120.0f, 40.0f);
  ASSERT_GT(beats.size(), 190u);
  for (std::size_t i = 1; i < beats.size(); ++i)
    ASSERT_EQ(beats[i].position - beats[i - 1].position, 11025) << i;
  for (std::size_t i = 0; i + 1 < kept.size(); ++i)
    EXPECT_EQ(DistanceToNearestBeat(beats, kept[i]), 0) << i;
}

// ---------------------------------------------------------------------------
// AdaptTempo

TEST(CBeatTrackAdapt, FiveOnsetsAreTooFew) {
  Rig rig;
  rig.AddRegular(5000, 22050, 5);
  EXPECT_EQ(rig->AdaptTempo(), 0);
  EXPECT_EQ(rig->AdaptTempo(), 0);
  EXPECT_EQ(Peer::Prepared(rig.get()), 0);
  const BeatHypothesis zero{};
  for (int j = 0; j < 7; ++j) EXPECT_EQ(std::memcmp(&rig.h()[j], &zero, sizeof zero), 0);
  EXPECT_EQ(rig.beats.GetCount(), 0);
}

TEST(CBeatTrackAdapt, SixOnsetsPrepareThenAdapt) {
  Rig rig;
  rig.onsets.Add(5000, 0.3f);
  for (int i = 1; i < 6; ++i) rig.onsets.Add(5000 + i * 22050, 0.8f);
  EXPECT_EQ(rig->AdaptTempo(), 0);
  EXPECT_EQ(Peer::Prepared(rig.get()), 1);
  EXPECT_EQ(rig.beats.GetCount(), 0);
  EXPECT_EQ(rig->AdaptTempo(), 0);
  const auto beats = rig.Beats();
  ASSERT_GE(beats.size(), 1u);
  EXPECT_EQ(static_cast<std::int32_t>(beats.size()), Peer::StepCount(rig.get()));
  // The first beat: the anchor, the raw value of onset unitOnset (0) and
  // the unit hypothesis' latest match (0 after the preparation).
  EXPECT_EQ(beats[0].position, 5000);
  EXPECT_EQ(beats[0].value, 0.3f);
  EXPECT_EQ(beats[0].tempo, 120.0f);
  EXPECT_EQ(beats[0].weight, 0.0f);
  for (std::size_t i = 1; i < beats.size(); ++i)
    EXPECT_EQ(beats[i].position - beats[i - 1].position, 11025);
}

TEST(CBeatTrackAdapt, LongListAdaptsToTheEnd) {
  Rig rig;
  rig.AddRegular(5000, 22050, 40);
  rig->AdaptTempo();
  EXPECT_EQ(rig->AdaptTempo(), 0);
  const BeatHypothesis& longest = rig.h()[kLongest];
  const std::int32_t last = rig.onsets.GetLastPosition();
  // It stops once the longest hypothesis reaches the last onset.
  EXPECT_TRUE(W(longest.nextBeat) >= last || longest.onsetIndex == rig.onsets.GetCount() - 1);
  const auto beats = rig.Beats();
  EXPECT_EQ(static_cast<std::int32_t>(beats.size()), Peer::StepCount(rig.get()));
  ASSERT_GT(beats.size(), 60u);
  for (std::size_t i = 1; i < beats.size(); ++i)
    EXPECT_GT(beats[i].position, beats[i - 1].position);
  // Early on the dotted hypothesis, half a unit off every other onset,
  // pulls the unit away; by the end the adaptation is back near 120 BPM.
  EXPECT_NEAR(rig.h()[kUnit].tempo, 120.0f, 1.0f);
  EXPECT_GT(Peer::Exponent(rig.get()), 1.0f);
}

TEST(CBeatTrackAdapt, StopsWhenTheLongestHypothesisFoundTheLastOnset) {
  // A last onset well after the regular ones: the longest hypothesis finds
  // it while its prediction still lies before it.
  Rig rig;
  rig.AddRegular(0, 22050, 6);
  rig.onsets.Add(110250 + 40000, 0.8f);
  rig->AdaptTempo();
  EXPECT_EQ(rig->AdaptTempo(), 0);
  const BeatHypothesis& longest = rig.h()[kLongest];
  EXPECT_EQ(longest.onsetIndex, rig.onsets.GetCount() - 1);
  EXPECT_LT(W(longest.nextBeat), 150250.0);
}

TEST(CBeatTrackAdapt, PredictionBeyondTheLastOnsetAnswersMinusOne) {
  const struct {
    const char* name;
    float tempoBpm;
    std::int32_t answer;
  } rows[] = {
      {"six units of 22050 pass the last onset at 110250", 60.0f, -1},
      {"six units of 18375 end exactly on it: no step", 72.0f, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig(row.tempoBpm);
    rig.AddRegular(0, 22050, 6);
    EXPECT_EQ(rig->AdaptTempo(), 0);
    const std::array<BeatHypothesis, 7> before = [&] {
      std::array<BeatHypothesis, 7> copy{};
      std::memcpy(copy.data(), rig.h(), sizeof copy);
      return copy;
    }();
    EXPECT_EQ(rig->AdaptTempo(), row.answer);
    EXPECT_EQ(rig.beats.GetCount(), 0);
    EXPECT_EQ(std::memcmp(rig.h(), before.data(), sizeof before), 0);
  }
}

TEST(CBeatTrackAdapt, InitSendsTheNextAdaptationBackToPreparation) {
  Rig rig;
  rig.AddRegular(5000, 22050, 20);
  rig->AdaptTempo();
  ASSERT_EQ(Peer::Prepared(rig.get()), 1);
  rig->InitAuto(0.0f, StandardRecords(9000.0, 147.0f, 0.5f).data(), 1.0f, 0);
  EXPECT_EQ(Peer::Prepared(rig.get()), 0);
  EXPECT_EQ(rig->AdaptTempo(), 0);
  EXPECT_EQ(rig.beats.GetCount(), 0);
  EXPECT_EQ(rig.h()[kUnit].period, 11025.0f);
}

// ---------------------------------------------------------------------------
// GetDownbeatPhase

TEST(CBeatTrackDownbeat, PhaseWithTheLargestWeightedSum) {
  const struct {
    const char* name;
    std::int32_t beats;
    std::vector<int> strong;  // beats whose weight x value is 1, else 0
    std::int32_t n;
    std::int32_t phase;
  } rows[] = {
      {"strong beats 3 and 11 of 16", 16, {3, 11}, 8, 3},
      {"nothing positive", 16, {}, 8, 0},
      {"equal sums at phases 2 and 5", 16, {2, 5}, 8, 2},
      {"fewer beats than phases", 5, {4}, 8, 4},
      {"a cycle far longer than the list", 5, {4}, 2147483647, 4},
      {"cycle length 0", 16, {3}, 0, 0},
      {"negative cycle length", 16, {3}, -8, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    for (int i = 0; i < row.beats; ++i) {
      bool strong = false;
      for (const int s : row.strong) strong = strong || s == i;
      rig.beats.Add(1000 * i, strong ? 0.5f : 0.0f, 120.0f, strong ? 2.0f : 0.7f);
    }
    EXPECT_EQ(rig->GetDownbeatPhase(row.n), row.phase);
  }
}

TEST(CBeatTrackDownbeat, EmptyBeatListAnswersZero) {
  Rig rig;
  EXPECT_EQ(rig->GetDownbeatPhase(8), 0);
}
