// A switch that makes the engine's non-throwing array allocations of one size
// fail, to reach the paths of a temporary array that cannot be had.
#pragma once

#include <cstddef>

namespace engineTest {

// While alive, every non-throwing operator new[] of exactly `bytes` bytes in
// this test executable returns null; other sizes and forms still work.
class ArrayAllocationFailure {
 public:
  explicit ArrayAllocationFailure(std::size_t bytes);
  ~ArrayAllocationFailure();
  ArrayAllocationFailure(const ArrayAllocationFailure&) = delete;
  ArrayAllocationFailure& operator=(const ArrayAllocationFailure&) = delete;

  // How many allocations were refused.
  int Refused() const;
};

}  // namespace engineTest
