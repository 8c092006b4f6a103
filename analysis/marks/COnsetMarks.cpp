// The onset list: a mark container with a threshold view.
#include "analysis/marks/COnsetMarks.h"

#include <new>

COnsetMarks::~COnsetMarks() { delete[] viewIndices; }

std::int32_t COnsetMarks::GetCount() {
  return viewActive != 0 ? viewCount : CBeatMarks::GetCount();
}

std::int32_t COnsetMarks::GetPosition(std::int32_t i) {
  if (viewActive == 0) return CBeatMarks::GetPosition(i);
  if (i < 0 || i >= viewCount) return -1;
  // The view is a snapshot: after Reset, KeepLast, RemoveLast or a shorter
  // SetData an entry may name a record no longer in use.
  const std::int32_t index = viewIndices[i];
  if (index >= count) return -1;
  return records[index].position;
}

ResultCode COnsetMarks::SetThreshold(float level) {
  std::int32_t selected = 0;
  for (std::int32_t i = 0; i < count; ++i)
    if (records[i].value > level) ++selected;
  // The new view is complete before the old one goes, so a failed allocation
  // leaves the previous view in force.
  std::int32_t* fresh = new (std::nothrow) std::int32_t[static_cast<std::size_t>(selected)];
  if (fresh == nullptr) return ErrNoMemory;
  std::int32_t filled = 0;
  for (std::int32_t i = 0; i < count; ++i)
    if (records[i].value > level) fresh[filled++] = i;
  delete[] viewIndices;
  viewIndices = fresh;
  viewCount = selected;
  viewActive = 1;
  threshold = level;
  return ErrNone;
}
