// A switch that makes the mark containers' raw heap fail, for the tests of
// every unit that grows a mark list.
#pragma once

#include <cstddef>

#include "analysis/marks/CBeatMarks.h"

namespace marksTest {

// While alive, every raw-heap allocation and resize of the mark containers
// fails; the previous entry points come back on destruction.
class RawHeapFailure {
 public:
  RawHeapFailure() : saved_(gMarkRawHeap) {
    gMarkRawHeap = MarkRawHeap{[](std::size_t) -> void* { return nullptr; },
                               [](void*, std::size_t) -> void* { return nullptr; }};
  }
  ~RawHeapFailure() { gMarkRawHeap = saved_; }
  RawHeapFailure(const RawHeapFailure&) = delete;
  RawHeapFailure& operator=(const RawHeapFailure&) = delete;

 private:
  MarkRawHeap saved_;
};

}  // namespace marksTest
