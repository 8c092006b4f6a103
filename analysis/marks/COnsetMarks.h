// The onset list: a mark container with a threshold view.
#pragma once

#include "analysis/marks/CBeatMarks.h"

#include <cstdint>

// A CBeatMarks with a threshold view: SetThreshold takes a snapshot of the
// indices of the records whose value exceeds a level, after which GetCount
// and GetPosition look through that view (and only they; every other
// operation addresses the records directly). Records added, removed, reset
// or replaced later do not change the view until the next SetThreshold; a
// view entry that no longer names a record in use reads as position -1.
// Once built, a view stays active for the object's life.
//
// No factory: the onset tracker constructs it (with new (std::nothrow)) and
// owns it; the engine and the beat tracker borrow it. Threads: one at a time.
class COnsetMarks : public CBeatMarks {
 public:
  COnsetMarks() = default;
  ~COnsetMarks() override;

  std::int32_t GetCount() override;
  std::int32_t GetPosition(std::int32_t i) override;

  // Builds the view of the records among the first count whose value is
  // strictly greater than level, in ascending order. ErrNone. When the view
  // cannot be allocated, ErrNoMemory and the previous view (and threshold)
  // stay as they were.
  ResultCode SetThreshold(float level) override;

 protected:
  std::int32_t* viewIndices = nullptr;  // language allocator; null until the first SetThreshold
  std::int32_t viewCount = 0;           // entries in viewIndices
  std::int32_t viewActive = 0;          // 1 after the first SetThreshold
  float threshold = 0.0f;               // the level last given to SetThreshold
};
