// Record helpers for the mark container tests.
#include "MarksTestSupport.h"

#include <cstring>

namespace marksTest {

Mark MakeMark(std::int32_t position, float value) {
  const float tag = static_cast<float>(position);
  // Position 20 gives tempo 120 and weight 5, so a record whose fields were mixed with a
  // neighbour's no longer matches.
  return Mark{position, value, 100.0f + tag, 0.25f * tag};
}

std::vector<Mark> RecordsOf(CBeatMarksIf& marks, std::int32_t count) {
  Mark* data = nullptr;
  marks.GetData(&data);
  // The caller's count must not exceed the capacity; nothing here checks it.
  if (data == nullptr || count <= 0) return {};
  return std::vector<Mark>(data, data + count);
}

std::vector<std::int32_t> PositionsOf(CBeatMarksIf& marks) {
  std::vector<std::int32_t> positions;
  const std::int32_t n = marks.GetCount();
  for (std::int32_t i = 0; i < n; ++i) positions.push_back(marks.GetPosition(i));
  return positions;
}

// Comparing bytes works because Mark has no padding; 0.0 and -0.0 count as different.
bool SameMark(const Mark& a, const Mark& b) { return std::memcmp(&a, &b, sizeof(Mark)) == 0; }

}  // namespace marksTest
