// Tests of the beat-period vote, the tempo reconciliation and the average
// beat tempo.
#include "analysis/engine/TempoStatistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Tolerance.h"
#include "analysis/marks/tests/NothrowNewFailure.h"

namespace {

using qtxTempra::AverageBeatTempo;
using qtxTempra::BeatPeriodRange;
using qtxTempra::DoubleAtOrBelow55;
using qtxTempra::FoldAbove150;
using qtxTempra::ReconcileTempo;
using qtxTempra::VoteBeatPeriodTempo;

// Beat tempos, and the indices that the beat list refuses.
struct Beats {
  std::vector<float> tempos;
  std::vector<bool> refused;
};

bool ReadBeat(const void* context, std::int32_t index, float* tempo) {
  const auto* beats = static_cast<const Beats*>(context);
  const auto i = static_cast<std::size_t>(index);
  if (i < beats->refused.size() && beats->refused[i]) return false;
  *tempo = beats->tempos[i];
  return true;
}

float Vote(std::int32_t sampleRate, const Beats& beats, std::int32_t* nonEmpty) {
  return VoteBeatPeriodTempo(sampleRate, static_cast<std::int32_t>(beats.tempos.size()), ReadBeat,
                             &beats, nonEmpty);
}

float Average(const Beats& beats) {
  return AverageBeatTempo(static_cast<std::int32_t>(beats.tempos.size()), ReadBeat, &beats);
}

TEST(TempoStatistics, BeatPeriodRangeFollowsTheSampleRate) {
  struct Case {
    std::int32_t sampleRate, lo, hi;
  } const cases[] = {{44100, 110, 529}, {48000, 120, 576}, {11025, 27, 132}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sampleRate);
    const auto range = BeatPeriodRange(c.sampleRate);
    EXPECT_EQ(range.lo, c.lo);
    EXPECT_EQ(range.hi, c.hi);
  }
}

TEST(TempoStatistics, BeatPeriodVoteGivesTheTempoOfTheVotedBin) {
  // All results are floors of exact quotients: compared exactly. 120 BPM
  // votes into counter 110, the period of 22000 samples.
  struct Case {
    float tempo;
    float expected;
  } const cases[] = {{120.0f, 120.0f}, {128.0f, 128.0f}, {239.9f, 240.0f}, {50.05f, 50.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tempo);
    const Beats beats{std::vector<float>(9, c.tempo), {}};
    std::int32_t nonEmpty = -1;
    EXPECT_EQ(Vote(44100, beats, &nonEmpty), c.expected);
    EXPECT_EQ(nonEmpty, 1);
  }
}

TEST(TempoStatistics, BeatPeriodVoteWithoutVotesAnswersTheLowestBin) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::int32_t sampleRate;
    std::vector<float> tempos;
    float expected;
  } const cases[] = {
      {"no beats", 44100, {}, 240.0f},
      {"no beats at 48000 Hz", 48000, {}, 240.0f},
      {"no beats at 11025 Hz", 11025, {}, 245.0f},
      {"bounds are strict", 44100, {50.0f, 240.0f, 50.0f}, 240.0f},
      {"outside the bounds", 44100, {20.0f, 400.0f, 0.0f, -120.0f}, 240.0f},
      {"not finite", 44100, {nan, inf, -inf}, 240.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Beats beats{c.tempos, {}};
    std::int32_t nonEmpty = -1;
    EXPECT_EQ(Vote(c.sampleRate, beats, &nonEmpty), c.expected);
    EXPECT_EQ(nonEmpty, 0);
  }
}

TEST(TempoStatistics, BeatPeriodVoteLetsTheFirstFullestBinWin) {
  // 120 BPM votes for period 22000, 100 BPM for 26400: the shorter period's
  // counter comes first.
  std::int32_t nonEmpty = 0;
  EXPECT_EQ(Vote(44100, Beats{{100.0f, 120.0f, 100.0f, 120.0f}, {}}, &nonEmpty), 120.0f);
  EXPECT_EQ(nonEmpty, 2);
  EXPECT_EQ(Vote(44100, Beats{{100.0f, 120.0f, 100.0f}, {}}, &nonEmpty), 100.0f);
}

TEST(TempoStatistics, BeatPeriodVoteSkipsRefusedBeats) {
  const Beats beats{{100.0f, 120.0f, 100.0f, 120.0f}, {true, false, true, false}};
  EXPECT_EQ(Vote(44100, beats, nullptr), 120.0f);
  const Beats allRefused{{100.0f, 100.0f}, {true, true}};
  EXPECT_EQ(Vote(44100, allRefused, nullptr), 240.0f);
}

TEST(TempoStatistics, FoldHalvesTempoAboveOneHundredFifty) {
  EXPECT_EQ(FoldAbove150(180.0f), 90.0f);
  EXPECT_EQ(FoldAbove150(160.0f), 80.0f);
  EXPECT_EQ(FoldAbove150(150.0f), 150.0f);
  EXPECT_EQ(FoldAbove150(0.0f), 0.0f);
}

TEST(TempoStatistics, SlowTempoDoublesAtOrBelowFiftyFive) {
  EXPECT_EQ(DoubleAtOrBelow55(55.0f), 110.0f);
  EXPECT_EQ(DoubleAtOrBelow55(55.5f), 55.5f);
  EXPECT_EQ(DoubleAtOrBelow55(30.0f), 60.0f);
  EXPECT_EQ(DoubleAtOrBelow55(0.0f), 0.0f);
}

TEST(TempoStatistics, ReconciliationWeighsTheTwoTempos) {
  struct Case {
    const char* name;
    float tempo, excerptTempo, beatPeriodTempo;
    float expected;
    std::int32_t relation;
  } const cases[] = {
      // agreement 0.98333 keeps the tempo
      {"agreeing tempos", 120.0f, 120.0f, 118.0f, 120.0f, 0},
      // agreement 0.67: 133 replaces it; 125 = 1.25 * 100 is nearest (8)
      {"disagreeing tempos", 100.0f, 100.0f, 133.0f, 133.0f, 1},
      // excerpt 160 folded to 80 beforehand; 0.5 * 160 is at distance 0
      {"folded excerpt tempo", 80.0f, 160.0f, 80.0f, 80.0f, 0},
      // 12.5 to both 100 and 125: the earlier pair keeps its code
      {"equal distances", 100.0f, 100.0f, 112.5f, 112.5f, 0},
      {"75 percent", 100.0f, 100.0f, 76.0f, 76.0f, 2},
      {"150 percent", 100.0f, 100.0f, 149.0f, 149.0f, 2},
      {"55 doubles", 55.0f, 110.0f, 55.0f, 110.0f, 0},
      {"56 stays", 56.0f, 56.0f, 56.0f, 56.0f, 0},
      {"replaced by a slow tempo that doubles", 100.0f, 100.0f, 50.0f, 100.0f, 0},
      // The agreement is stored as a float and compared with 0.94 as a
      // double: 1 - 6/100 rounds to 0.93999999762f, below 0.94, so a
      // difference of exactly 6 percent replaces the tempo.
      {"six percent below", 100.0f, 100.0f, 94.0f, 94.0f, 0},
      {"six percent above", 100.0f, 100.0f, 106.0f, 106.0f, 0},
      {"five percent below", 100.0f, 100.0f, 95.0f, 100.0f, 0},
      // Step by step in float: the difference -3.0566025, the ratio
      // 0.0599999726 and the agreement 0.940000057 keep the tempo, which
      // then doubles; one rounding of the double quotient would give
      // 0.939999998 and take 54.
      {"agreement rounded step by step", 50.9433975f, 101.886795f, 54.0f, 101.886795f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int32_t relation = -1;
    EXPECT_EQ(ReconcileTempo(c.tempo, c.excerptTempo, c.beatPeriodTempo, &relation), c.expected);
    EXPECT_EQ(relation, c.relation);
  }
}

TEST(TempoStatistics, ReconciliationWithoutTempoChangesNothing) {
  std::int32_t relation = -1;
  EXPECT_EQ(ReconcileTempo(0.0f, 0.0f, 120.0f, &relation), 0.0f);
  EXPECT_EQ(relation, -1);
  relation = 2;
  EXPECT_EQ(ReconcileTempo(0.0f, 0.0f, 240.0f, &relation), 0.0f);
  EXPECT_EQ(relation, 2);
}

TEST(TempoStatistics, ReconciliationWithoutBeatPeriodTempoKeepsTheTempo) {
  // A vote whose counters could not be allocated answers 0: there is
  // nothing to weigh, not a tempo of 0 to take.
  EXPECT_EQ(FoldAbove150(0.0f), 0.0f);
  std::int32_t relation = -1;
  EXPECT_EQ(ReconcileTempo(100.0f, 100.0f, 0.0f, &relation), 100.0f);
  EXPECT_EQ(relation, -1);
  // Not even the doubling of a slow tempo.
  EXPECT_EQ(ReconcileTempo(50.0f, 50.0f, 0.0f, &relation), 50.0f);
  EXPECT_EQ(relation, -1);
}

TEST(TempoStatistics, BeatPeriodVoteWithoutCountersAnswersZero) {
  // 420 int32 counters at 44100 Hz.
  marksTest::ArrayAllocationFailure noCounters(420 * sizeof(std::int32_t));
  std::int32_t nonEmpty = -1;
  EXPECT_EQ(Vote(44100, Beats{std::vector<float>(9, 120.0f), {}}, &nonEmpty), 0.0f);
  EXPECT_EQ(nonEmpty, 0);
  EXPECT_EQ(noCounters.Refused(), 1);
}

TEST(TempoStatistics, AverageBeatTempoWithoutCountersAveragesEveryBeat) {
  // 118 ... 131 BPM make 4 counters; without them the mean covers all five
  // beats: 620 / 5, exact in float.
  marksTest::ArrayAllocationFailure noCounters(4 * sizeof(std::int32_t));
  EXPECT_EQ(Average(Beats{{118.0f, 120.0f, 121.0f, 130.0f, 131.0f}, {}}), 124.0f);
  EXPECT_EQ(noCounters.Refused(), 1);
  // Non-finite and refused tempos stay out as before.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  marksTest::ArrayAllocationFailure noCounter(sizeof(std::int32_t));
  EXPECT_EQ(Average(Beats{{nan, 90.0f, 300.0f}, {false, false, true}}), 90.0f);
  EXPECT_EQ(noCounter.Refused(), 1);
}

TEST(TempoStatistics, AverageBeatTempoAveragesAroundTheFullestBin) {
  struct Case {
    const char* name;
    std::vector<float> tempos;
    float expected;
  } const cases[] = {
      // 4 bins, counts 2 1 1 1, window 115.5 ... 125.5: (118 + 120 + 121) / 3
      {"four bins", {118.0f, 120.0f, 121.0f, 130.0f, 131.0f}, 359.0f / 3.0f},
      // 3 bins, counts 2 0 3, window 107.5 ... 117.5
      {"fullest later bin", {100.0f, 100.0f, 110.0f, 110.0f, 110.0f}, 110.0f},
      // counts 2 0 2: the first bin wins, window 97.5 ... 107.5
      {"first fullest bin wins", {100.0f, 100.0f, 110.0f, 110.0f}, 100.0f},
      {"a single beat", {90.0f}, 90.0f},
      {"no beats", {}, 0.0f},
      // counts 1 2 0 1, window 92.5 ... 102.5 with both ends included
      {"window ends inclusive", {90.0f, 92.5f, 92.5f, 102.5f}, 287.5f / 3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sum and the quotient are each rounded to float once per step, as
    // the mean is computed: at most one ulp from the exactly rounded mean.
    qtxTest::ExpectUlpNear(Average(Beats{c.tempos, {}}), c.expected, 1);
  }
}

TEST(TempoStatistics, AverageBeatTempoSkipsRefusedAndNonFiniteTempos) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(Average(Beats{{nan, 100.0f, inf, 100.0f, -inf}, {}}), 100.0f);
  EXPECT_EQ(Average(Beats{{nan, inf}, {}}), 0.0f);
  EXPECT_EQ(Average(Beats{{300.0f, 100.0f, 100.0f}, {true, false, false}}), 100.0f);
}

}  // namespace
