// Allocation-failure switches and record helpers for the mark container tests.
#pragma once

#include "analysis/marks/CBeatMarks.h"
#include "analysis/marks/tests/MarkHeapFailure.h"
#include "analysis/marks/tests/NothrowNewFailure.h"

#include <cstdint>
#include <vector>

namespace marksTest {

// A record with the given position and value, tempo and weight derived from
// the position so that a shifted or lost record shows.
Mark MakeMark(std::int32_t position, float value = 0.5f);

// The records in use, read through GetData (not through any view).
std::vector<Mark> RecordsOf(CBeatMarksIf& marks, std::int32_t count);

// Positions of records 0 ... GetCount()-1 as GetPosition answers them.
std::vector<std::int32_t> PositionsOf(CBeatMarksIf& marks);

bool SameMark(const Mark& a, const Mark& b);

}  // namespace marksTest
