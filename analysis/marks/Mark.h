// The 16-byte beat and onset record held by the mark containers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// One beat or onset. The host receives arrays of these records (the onset
// list), so the byte layout is fixed: 16 bytes, little-endian, no padding.
//   position  sample frames from the first frame the engine was given
//   value     onset strength; for a beat, the value the beat tracker gives it
//   tempo     for a beat, the tempo in BPM of the hypothesis that placed it; 0 for onsets
//   weight    for a beat, the weight of that hypothesis; 0 for onsets
struct Mark {
  std::int32_t position;
  float value;
  float tempo;
  float weight;
};

static_assert(std::is_standard_layout_v<Mark> && std::is_trivially_copyable_v<Mark>);
static_assert(sizeof(Mark) == 16);
static_assert(offsetof(Mark, position) == 0);
static_assert(offsetof(Mark, value) == 4);
static_assert(offsetof(Mark, tempo) == 8);
static_assert(offsetof(Mark, weight) == 12);
