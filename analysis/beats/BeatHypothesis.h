// One period hypothesis of the beat tracker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// A beat period hypothesis: a multiple (factor) of the tracker's common unit
// period, with its own prediction and match history. Positions and periods
// are sample frames held as float (exact to the frame up to 2^24 frames),
// tempos are BPM, match scores lie in 0 ... 1.
//
// The engine copies the tracker's seven records as one block of 63 32-bit
// values and hands them back later, so the order and width of the members
// are fixed: nine 32-bit members, no padding.
struct BeatHypothesis {
  std::int32_t onsetIndex;  // onset found at the latest matching step (index in the onset list)
  float lastBeat;           // anchor position in frames; the same in all seven records
  float period;             // period in frames, normally factor x unit
  float nextBeat;           // predicted position: lastBeat + period (lastBeat - period going backward)
  float factor;             // multiple of the unit
  float inverseFactor;      // 1 / factor
  float tempo;              // BPM
  float smoothedMatch;      // exponentially smoothed match, 0 ... 1
  float match;              // match of the latest matching step, 0 ... 1
};

// The tracker always follows this many hypotheses.
inline constexpr std::int32_t kBeatHypothesisCount = 7;

static_assert(std::is_standard_layout_v<BeatHypothesis> &&
              std::is_trivially_copyable_v<BeatHypothesis>);
static_assert(sizeof(float) == 4 && sizeof(BeatHypothesis) == 36);
static_assert(offsetof(BeatHypothesis, onsetIndex) == 0);
static_assert(offsetof(BeatHypothesis, lastBeat) == 4);
static_assert(offsetof(BeatHypothesis, period) == 8);
static_assert(offsetof(BeatHypothesis, nextBeat) == 12);
static_assert(offsetof(BeatHypothesis, factor) == 16);
static_assert(offsetof(BeatHypothesis, inverseFactor) == 20);
static_assert(offsetof(BeatHypothesis, tempo) == 24);
static_assert(offsetof(BeatHypothesis, smoothedMatch) == 28);
static_assert(offsetof(BeatHypothesis, match) == 32);
