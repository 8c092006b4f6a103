// Switches that make the non-throwing allocations of a test executable fail,
// to reach the paths of memory that cannot be had. An executable that uses
// them links NothrowNewFailure.cpp, which replaces the non-throwing
// operator new and new[].
#pragma once

#include <cstddef>

namespace marksTest {

// While alive, every non-throwing operator new and new[] of the test
// executable returns null (the throwing forms still work).
class NothrowNewFailure {
 public:
  NothrowNewFailure();
  ~NothrowNewFailure();
  NothrowNewFailure(const NothrowNewFailure&) = delete;
  NothrowNewFailure& operator=(const NothrowNewFailure&) = delete;
};

// While alive, every non-throwing operator new[] of exactly `bytes` bytes in
// the test executable returns null; other sizes and forms still work.
class ArrayAllocationFailure {
 public:
  explicit ArrayAllocationFailure(std::size_t bytes);
  ~ArrayAllocationFailure();
  ArrayAllocationFailure(const ArrayAllocationFailure&) = delete;
  ArrayAllocationFailure& operator=(const ArrayAllocationFailure&) = delete;

  // How many allocations were refused.
  int Refused() const;
};

}  // namespace marksTest
